/*
 * Cuts a self-extracting file into program, cabinet and trailer, by arithmetic on its length and
 * ELF headers. LocateCabinet first checks the trailer against the file length, then takes the end
 * of the ELF image as the cabinet's start and wants the signature there. ElfImageEnd reports
 * failure as zero, which LocateCabinet turns into the same ECabSfxError as a bad trailer.
 */
#include "cabsfx/cab_locate.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qm::cabsfx {
namespace {

constexpr const char* kNoCabinetText =
    "This program holds no cabinet, or its file is damaged (the length check at its end failed)";

bool ReadAt(int fd, void* buffer, size_t count, uint64_t offset) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        ssize_t n = ::pread(fd, p, count, static_cast<off_t>(offset));
        // Zero means the file ended early, so a partly filled buffer counts as failure.
        if (n <= 0) return false;
        p += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// a + b * c, saturated, so that crafted header fields cannot wrap around.
uint64_t EndOf(uint64_t a, uint64_t b, uint64_t c) {
    // Dividing first keeps the test itself from overflowing. A table at 64 with 13 entries of 56
    // bytes ends at 792.
    if (c != 0 && b > (UINT64_MAX - a) / c) return UINT64_MAX;
    return a + b * c;
}

}  // namespace

bool TrailerMatches(const uint8_t* lastFour, uint64_t size) {
    if (size < kTrailerSize || size > UINT32_MAX) return false;
    const uint32_t stored =
        uint32_t{lastFour[0]} | uint32_t{lastFour[1]} << 8 | uint32_t{lastFour[2]} << 16 | uint32_t{lastFour[3]} << 24;
    // A 1000-byte file (0x3E8) ends in 17 FC FF FF, which reads as 0xFFFFFC17 and complements back
    // to 1000.
    return static_cast<uint32_t>(~stored) == size;
}

uint64_t ElfImageEnd(int fd, uint64_t fileSize) {
    Elf64_Ehdr eh{};
    if (fileSize < sizeof eh || !ReadAt(fd, &eh, sizeof eh, 0)) return 0;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return 0;
    uint64_t end = sizeof eh;
    const uint64_t phEnd = EndOf(eh.e_phoff, eh.e_phnum, eh.e_phentsize);
    const uint64_t shEnd = EndOf(eh.e_shoff, eh.e_shnum, eh.e_shentsize);
    // With both tables inside the file, the entry offsets computed below cannot wrap.
    if (phEnd > fileSize || shEnd > fileSize) return 0;
    end = std::max({end, phEnd, shEnd});
    if (eh.e_phnum > 0 && eh.e_phentsize >= sizeof(Elf64_Phdr)) {
        for (uint64_t i = 0; i < eh.e_phnum; ++i) {
            Elf64_Phdr ph{};
            if (!ReadAt(fd, &ph, sizeof ph, eh.e_phoff + i * eh.e_phentsize)) return 0;
            end = std::max(end, EndOf(ph.p_offset, ph.p_filesz, 1));
        }
    }
    if (eh.e_shnum > 0 && eh.e_shentsize >= sizeof(Elf64_Shdr)) {
        for (uint64_t i = 0; i < eh.e_shnum; ++i) {
            Elf64_Shdr sh{};
            if (!ReadAt(fd, &sh, sizeof sh, eh.e_shoff + i * eh.e_shentsize)) return 0;
            // A NOBITS section such as .bss has a size but takes no bytes in the file; counting it
            // would push the end too far.
            if (sh.sh_type != SHT_NOBITS) end = std::max(end, EndOf(sh.sh_offset, sh.sh_size, 1));
        }
    }
    // A saturated end fails this test too.
    return end <= fileSize ? end : 0;
}

TCabPlacement LocateCabinet(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw ECabSfxError(kNoCabinetText);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint8_t trailer[kTrailerSize];
    // The size test comes first because the unsigned subtraction would wrap for a file under four
    // bytes.
    if (size < kTrailerSize || !ReadAt(fd, trailer, sizeof trailer, size - kTrailerSize) ||
        !TrailerMatches(trailer, size))
        throw ECabSfxError(kNoCabinetText);
    const uint64_t start = ElfImageEnd(fd, size);
    uint8_t signature[4];
    if (start == 0 || start >= size - kTrailerSize || !ReadAt(fd, signature, sizeof signature, start) ||
        std::memcmp(signature, "MSCF", 4) != 0)
        throw ECabSfxError(kNoCabinetText);
    // For size 1000 and start 600, the cabinet has 396 bytes.
    return {start, size - kTrailerSize - start};
}

TCabPlacement LocateCabinet(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ECabSfxError("Cannot read this program's own file");
    try {
        const TCabPlacement placement = LocateCabinet(fd);
        ::close(fd);
        return placement;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

}  // namespace qm::cabsfx

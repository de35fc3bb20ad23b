// TarHeader checks and repair.
#include "tarengine/tar_header.h"

#include <cstdio>
#include <cstring>

namespace qm::tar {

using namespace layout;

std::string TarHeader::Name() const {
    const char* name = reinterpret_cast<const char*>(bytes.data() + kName.offset);
    return std::string(name, strnlen(name, kName.width));
}

std::string TarHeader::PosixName() const {
    const char* prefix = reinterpret_cast<const char*>(bytes.data() + kPrefix.offset);
    const size_t length = strnlen(prefix, kPrefix.width);
    return length == 0 ? Name() : std::string(prefix, length) + "/" + Name();
}

namespace {

bool InChecksum(size_t i) { return i >= kChecksum.offset && i < kChecksum.offset + kChecksum.width; }

}  // namespace

// The sums run over the whole block and then take the checksum field's
// own bytes back out for its eight blanks: a loop without a test per byte,
// which the compiler does sixteen bytes at a time (the test per byte was a
// tenth of a run over many small members).
uint32_t TarHeader::ComputeChecksum() const {
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) sum += bytes[i];
    for (size_t i = kChecksum.offset; i < kChecksum.offset + kChecksum.width; ++i) sum += uint32_t{' '} - bytes[i];
    return sum;
}

bool TarHeader::SameButChecksum(const TarHeader& other) const {
    for (size_t i = 0; i < kBlockSize; ++i)
        if (!InChecksum(i) && bytes[i] != other.bytes[i]) return false;
    return true;
}

bool TarHeader::ChecksumHolds() const {
    const std::optional<int64_t> stored = ReadNumber(bytes.data(), kChecksum);
    if (!stored || bytes[kChecksum.offset] == 0x80 || bytes[kChecksum.offset] == 0xFF) return false;
    int32_t signedSum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) signedSum += static_cast<int8_t>(bytes[i]);
    for (size_t i = kChecksum.offset; i < kChecksum.offset + kChecksum.width; ++i)
        signedSum += ' ' - static_cast<int8_t>(bytes[i]);
    return *stored == ComputeChecksum() || *stored == signedSum;
}

bool TarHeader::IsV7() const {
    const uint8_t* block = bytes.data();
    for (size_t i = 0; i < kMagic.width; ++i)
        if (block[kMagic.offset + i] != 0) return false;
    if (block[kName.offset] == 0) return false;
    const uint8_t type = block[kTypeflag];
    if (type != 0 && (type < '0' || type > '7')) return false;
    for (Field f : {kMode, kUid, kGid, kSize, kMtime}) {
        // Base-256 came long after v7.
        if (block[f.offset] == 0x80 || block[f.offset] == 0xFF || !ReadNumber(block, f)) return false;
    }
    return ChecksumHolds();
}

namespace {

bool IsReadable(const uint8_t* block, Field f) { return ReadNumber(block, f).has_value(); }

// Sizes of 8 GiB and more do not fit 11 octal digits; the base-256 form
// keeps them inside the size field.
void WriteSize(uint8_t* block, uint64_t size) { WriteNumber(block, kSize, size); }

}  // namespace

void TarHeader::SetSize(uint64_t size) {
    WriteSize(bytes.data(), size);
    UpdateChecksum();
}

void TarHeader::UpdateChecksum() { WriteOctal(bytes.data(), kChecksum, ComputeChecksum()); }

TarHeader::Sized TarHeader::Repair(uint32_t number, uint64_t dataStart, uint64_t sourceLength,
                                   const std::function<std::optional<uint64_t>()>& nextHeader, const Rules& rules) {
    uint8_t* block = bytes.data();
    if (block[kName.offset] == 0) {
        char name[32];
        int n = std::snprintf(name, sizeof name, "FixedFile_%u", number);
        std::memcpy(block + kName.offset, name, static_cast<size_t>(n) + 1);
    }
    if (!IsReadable(block, kMode)) std::memcpy(block + kMode.offset, kDefaultMode, kMode.width);
    if (!IsReadable(block, kUid)) std::memcpy(block + kUid.offset, kDefaultId, kUid.width);
    if (!IsReadable(block, kGid)) std::memcpy(block + kGid.offset, kDefaultId, kGid.width);

    // A readable size that fits stays byte for byte. One that runs past the
    // source's end would take the following entries' bytes as its data, so
    // like an unreadable one it ends where the next header starts (an
    // estimate, which the caller trims of the padding); with no header
    // left, an unreadable one takes what the source still holds (an
    // estimate too) and a readable one is cut short.
    const uint64_t available = sourceLength > dataStart ? sourceLength - dataStart : 0;
    Sized result;
    const std::optional<int64_t> field = ReadNumber(block, kSize);
    const bool readable = rules.extendedSize.has_value() || (field && *field >= 0);
    if (readable) result.recorded = rules.extendedSize ? *rules.extendedSize : static_cast<uint64_t>(*field);
    if (CarriesNoData(block[kTypeflag])) {
        // Readers that trust the field would take the next header for
        // data: it is written as zero unless it reads so already.
        if (!field || *field != 0) WriteSize(block, 0);
    } else if (readable && result.recorded <= available) {
        result.size = result.recorded;
        // With the size in a pax record the field is secondary, but a
        // reader that ignores the record must still be able to read it.
        if (!field || *field < 0) WriteSize(block, result.size);
    } else {
        const std::optional<uint64_t> next = nextHeader();
        result.size = next ? *next : available;
        result.cutShort = readable && !next;
        result.estimated = !result.cutShort;
        WriteSize(block, result.size);
    }

    if (!IsReadable(block, kMtime)) std::memcpy(block + kMtime.offset, kDefaultMtime, kMtime.width);
    const uint8_t type = block[kTypeflag];
    const bool paxType = IsPaxNextType(type) || type == kPaxGlobalType;
    if (!IsKnownTypeflag(type) && !(rules.posix && paxType) && !(rules.v7 && type == 0)) block[kTypeflag] = '0';

    // Seven digits always suffice: the largest sum is 512 * 255.
    WriteOctal(block, kChecksum, ComputeChecksum());
    return result;
}

}  // namespace qm::tar

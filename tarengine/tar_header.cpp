// TarHeader checks and repair.
#include "tar_header.h"

#include <cstdio>
#include <cstring>

namespace qm::tar {

using namespace layout;

std::string TarHeader::Name() const {
    const char* name = reinterpret_cast<const char*>(bytes.data() + kName.offset);
    return std::string(name, strnlen(name, kName.width));
}

uint32_t TarHeader::ComputeChecksum() const {
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) {
        bool inChecksum = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.width;
        sum += inChecksum ? ' ' : bytes[i];
    }
    return sum;
}

namespace {

bool IsReadable(const uint8_t* block, Field f) { return ReadNumber(block, f).has_value(); }

}  // namespace

TarHeader::Sized TarHeader::Repair(uint32_t number, uint64_t dataStart, uint64_t sourceLength,
                                   const std::function<std::optional<uint64_t>()>& nextHeader) {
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
    // like an unreadable one it ends where the next header starts; with no
    // header left, the entry keeps what the source still holds.
    const uint64_t available = sourceLength > dataStart ? sourceLength - dataStart : 0;
    Sized result;
    const std::optional<int64_t> stored = ReadNumber(block, kSize);
    const bool readable = stored && *stored >= 0;
    if (readable) result.recorded = static_cast<uint64_t>(*stored);
    if (readable && result.recorded <= available) {
        result.size = result.recorded;
    } else {
        const std::optional<uint64_t> next = nextHeader();
        result.size = next ? *next : available;
        result.cutShort = readable && !next;
        // Sizes of 8 GiB and more do not fit 11 octal digits; the base-256
        // form keeps them inside the size field.
        if (result.size < kOctalSizeLimit) {
            WriteOctal(block, kSize, result.size);
        } else {
            WriteBase256(block, kSize, result.size);
        }
    }

    if (!IsReadable(block, kMtime)) std::memcpy(block + kMtime.offset, kDefaultMtime, kMtime.width);
    if (!IsKnownTypeflag(block[kTypeflag])) block[kTypeflag] = '0';

    // Seven digits always suffice: the largest sum is 512 * 255.
    WriteOctal(block, kChecksum, ComputeChecksum());
    return result;
}

}  // namespace qm::tar

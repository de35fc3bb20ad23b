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

uint64_t TarHeader::Repair(uint32_t number, uint64_t dataStart, uint64_t sourceLength,
                           const std::function<uint64_t()>& estimateSize) {
    uint8_t* block = bytes.data();
    if (block[kName.offset] == 0) {
        char name[32];
        int n = std::snprintf(name, sizeof name, "FixedFile_%u", number);
        std::memcpy(block + kName.offset, name, static_cast<size_t>(n) + 1);
    }
    if (!IsOctalField(block, kMode)) std::memcpy(block + kMode.offset, kDefaultMode, kMode.width);
    if (!IsOctalField(block, kUid)) std::memcpy(block + kUid.offset, kDefaultId, kUid.width);
    if (!IsOctalField(block, kGid)) std::memcpy(block + kGid.offset, kDefaultId, kGid.width);

    const uint64_t available = sourceLength > dataStart ? sourceLength - dataStart : 0;
    uint64_t size;
    bool rewrite;
    if (IsOctalField(block, kSize)) {
        size = ReadOctal(block, kSize);
        rewrite = size > available;  // a valid size that fits stays exactly as it was
        if (rewrite) size = available;
    } else {
        size = estimateSize();
        rewrite = true;
    }
    if (rewrite) {
        // Sizes of 8 GiB and more do not fit 11 octal digits; the base-256
        // form keeps them inside the size field.
        if (size < kOctalSizeLimit) {
            WriteOctal(block, kSize, size);
        } else {
            WriteBase256(block, kSize, size);
        }
    }

    if (!IsOctalField(block, kMtime)) std::memcpy(block + kMtime.offset, kDefaultMtime, kMtime.width);
    if (block[kTypeflag] < '0' || block[kTypeflag] > '7') block[kTypeflag] = '0';

    // Seven digits always suffice: the largest sum is 512 * 255.
    WriteOctal(block, kChecksum, ComputeChecksum());
    return size;
}

}  // namespace qm::tar

// TarHeader: one 512-byte header block, its field checks and its repair
// into a form any TAR reader accepts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "tar_layout.h"

namespace qm::tar {

class TarHeader {
public:
    std::array<uint8_t, layout::kBlockSize> bytes{};  // the block, magic at offset 257

    void Clear() { bytes.fill(0); }

    // The name field up to its first NUL, at most 100 characters.
    std::string Name() const;

    // Rewrites the block: empty name, invalid mode/uid/gid/mtime, a typeflag
    // outside '0'..'7' and an unusable size are replaced; the checksum is
    // always recomputed. number: the entry's number from 1; dataStart: the
    // data's position in the source; sourceLength: the source's length;
    // estimateSize: called only when the size field is invalid. Returns the
    // entry's data size.
    uint64_t Repair(uint32_t number, uint64_t dataStart, uint64_t sourceLength,
                    const std::function<uint64_t()>& estimateSize);

    // Sum of the block with the checksum field counted as blanks.
    uint32_t ComputeChecksum() const;
};

}  // namespace qm::tar

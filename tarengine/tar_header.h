// TarHeader: one 512-byte header block, its field checks and its repair
// into a form any TAR reader accepts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tarengine/tar_layout.h"

namespace qm::tar {

class TarHeader {
public:
    std::array<uint8_t, layout::kBlockSize> bytes{};  // the block, magic at offset 257

    void Clear() { bytes.fill(0); }

    // The name field up to its first NUL, at most 100 characters.
    std::string Name() const;
    // The name of a POSIX header: its prefix, a '/' and the name field
    // when the prefix is not empty, else the name field.
    std::string PosixName() const;

    // Writes a size into the size field and recomputes the checksum.
    void SetSize(uint64_t size);
    // Recomputes the checksum after a change to the block.
    void UpdateChecksum();

    struct Sized {
        uint64_t size = 0;       // the entry's data size
        uint64_t recorded = 0;   // the size field's value when it could be read
        bool cutShort = false;   // the recorded size ran past the source's end and no header follows
        bool estimated = false;  // the size field was unreadable, or ran into the next header
    };

    // How a header found by the POSIX magic differs.
    struct Rules {
        bool posix = false;  // typeflags 'x' and 'g' are kept
        // The size a pax record gave for this member: it takes the place
        // of the size field, which is written only when unreadable or cut.
        std::optional<uint64_t> extendedSize;
        bool v7 = false;  // an old-style header: its typeflag NUL is kept
    };

    // Rewrites the block: an empty name, a mode/uid/gid/mtime no reader can
    // read, a typeflag GNU tar does not know and an unusable size are
    // replaced; the checksum is always recomputed. number: the entry's
    // number from 1; dataStart: the data's position in the source;
    // sourceLength: the source's length; nextHeader: the distance from the
    // data to the next header, or nothing when none follows; called only
    // when the size field is unreadable or runs past the source's end.
    // Links, devices, folders and FIFOs get the size 0 whatever their
    // field holds.
    Sized Repair(uint32_t number, uint64_t dataStart, uint64_t sourceLength,
                 const std::function<std::optional<uint64_t>()>& nextHeader, const Rules& rules);
    Sized Repair(uint32_t number, uint64_t dataStart, uint64_t sourceLength,
                 const std::function<std::optional<uint64_t>()>& nextHeader) {
        return Repair(number, dataStart, sourceLength, nextHeader, Rules{});
    }

    // Sum of the block with the checksum field counted as blanks.
    uint32_t ComputeChecksum() const;
    // The stored checksum matches the block, summed as unsigned bytes or,
    // as some old writers did, as signed ones.
    bool ChecksumHolds() const;
    // The same bytes as other's outside the checksum field.
    bool SameButChecksum(const TarHeader& other) const;
    // An old-style (v7) header: no magic at all, so it is taken only where
    // a member is expected, and only when everything else agrees: a valid
    // checksum, octal mode, ids, size and time, a name, and a typeflag v7
    // writers use (NUL or '0' to '7'; a folder is a name ending in '/').
    bool IsV7() const;
};

}  // namespace qm::tar

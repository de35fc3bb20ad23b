// The TAR header block as the engine sees it: named field offsets and
// widths, the two GNU magics it searches for, and the octal readers and
// writers shared by the header checks.
//
// Format notes: a header is one 512-byte block; numeric fields hold ASCII
// octal digits, NUL-terminated when shorter than the field. Only the GNU
// layouts are recognised: the POSIX magic "ustar\0" + "00" is not, so a
// POSIX archive yields no entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::tar::layout {

inline constexpr size_t kBlockSize = 512;

struct Field {
    size_t offset;
    size_t width;
};

inline constexpr Field kName{0, 100};
inline constexpr Field kMode{100, 8};
inline constexpr Field kUid{108, 8};
inline constexpr Field kGid{116, 8};
inline constexpr Field kSize{124, 12};
inline constexpr Field kMtime{136, 12};
inline constexpr Field kChecksum{148, 8};
inline constexpr size_t kTypeflag = 156;
inline constexpr Field kLinkname{157, 100};
inline constexpr Field kMagic{257, 8};  // magic and version together
inline constexpr Field kUname{265, 32};
inline constexpr Field kGname{297, 32};
inline constexpr Field kDevmajor{329, 8};
inline constexpr Field kDevminor{337, 8};

// The header's magic sits this far into the block, so a header found at
// magic position P starts at P - 257 and its data at P + 255.
inline constexpr size_t kMagicOffset = kMagic.offset;
inline constexpr size_t kBytesAfterMagic = kBlockSize - kMagicOffset;  // 255

// Old GNU "ustar  \0" first, then the older "GNUtar \0".
inline constexpr const char* kSignatureText =
    "\\x75\\x73\\x74\\x61\\x72\\x20\\x20\\x00 \\x47\\x4E\\x55\\x74\\x61\\x72\\x20\\x00";

// Defaults written into a field that fails its check; each fills its field
// exactly, NUL included.
inline constexpr char kDefaultMode[] = "0100666";       // regular file, rw for all
inline constexpr char kDefaultId[] = "0000666";         // uid/gid 438
inline constexpr char kDefaultMtime[] = "07201326536";  // 2000-11-05 18:56:30 UTC
static_assert(sizeof kDefaultMode == kMode.width && sizeof kDefaultId == kUid.width &&
              sizeof kDefaultMtime == kMtime.width);

// An 11-digit octal size field holds values below 8 GiB.
inline constexpr uint64_t kOctalSizeLimit = uint64_t{1} << 33;

// Valid when the text up to the first NUL (at most the field's width) is
// not empty and holds only the digits 0 to 7. Blanks and signs are invalid.
inline bool IsOctalField(const uint8_t* block, Field f) {
    size_t n = 0;
    for (; n < f.width && block[f.offset + n] != 0; ++n) {
        uint8_t c = block[f.offset + n];
        if (c < '0' || c > '7') return false;
    }
    return n > 0;
}

// The value of a field that passed IsOctalField (12 digits at most, so it
// cannot overflow).
inline uint64_t ReadOctal(const uint8_t* block, Field f) {
    uint64_t value = 0;
    for (size_t n = 0; n < f.width && block[f.offset + n] != 0; ++n) value = value * 8 + (block[f.offset + n] - '0');
    return value;
}

// Writes value as width - 1 octal digits with leading zeros and a NUL; the
// value must fit.
inline void WriteOctal(uint8_t* block, Field f, uint64_t value) {
    block[f.offset + f.width - 1] = 0;
    for (size_t n = f.width - 1; n-- > 0;) {
        block[f.offset + n] = static_cast<uint8_t>('0' + (value & 7));
        value >>= 3;
    }
}

// Base-256 form for a number too large for the octal digits: 0x80 in the
// first byte, the value big-endian in the rest, as GNU tar and libarchive
// read it.
inline void WriteBase256(uint8_t* block, Field f, uint64_t value) {
    for (size_t n = f.width; n-- > 1;) {
        block[f.offset + n] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    block[f.offset] = 0x80;
}

}  // namespace qm::tar::layout

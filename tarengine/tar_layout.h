// The TAR header block as the engine sees it: named field offsets and
// widths, the two GNU magics it searches for, and the octal readers and
// writers shared by the header checks.
//
// Format notes: a header is one 512-byte block; numeric fields hold ASCII
// octal digits, NUL-terminated when shorter than the field, or GNU's
// base-256 form for values the digits cannot hold. By default only the
// GNU layouts are recognised: the POSIX magic "ustar\0" + "00" is not, so
// a POSIX archive yields no entry. As an option the POSIX magic is
// searched for too; its headers differ where the engine looks in two
// places: bytes 345 to 499 hold a prefix of the name instead of GNU's
// times and sparse map, and typeflags 'x' and 'g' carry pax records
// (the first for the member that follows, the second for all later ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qm::tar::layout {

inline constexpr size_t kBlockSize = 512;

// Bytes from the start of data of size bytes to its next block boundary.
constexpr uint64_t Padded(uint64_t size) { return (size + kBlockSize - 1) / kBlockSize * kBlockSize; }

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
inline constexpr Field kPrefix{345, 155};  // POSIX headers only
// Old GNU sparse header: the flag that extension blocks follow the header
// (before the data), and the same flag's place in each extension block.
inline constexpr size_t kSparseIsExtended = 482;
inline constexpr size_t kSparseExtensionIsExtended = 504;
// The map itself: parts of an offset and a size field each, four in the
// header from offset 386, 21 in each extension block from its start; the
// map ends at a part whose size field begins with NUL. The real size is
// the whole file's, holes included.
inline constexpr size_t kSparseMapOffset = 386;
inline constexpr size_t kSparsePartWidth = 24;
inline constexpr size_t kSparsePartsInHeader = 4;
inline constexpr size_t kSparsePartsInExtension = 21;
inline constexpr Field kSparseRealSize{483, 12};
inline constexpr Field SparsePartOffset(size_t at) { return {at, 12}; }
inline constexpr Field SparsePartSize(size_t at) { return {at + 12, 12}; }

// Typeflags GNU tar writes and reads; any other is replaced by '0'.
// 'L' and 'K' carry, as their data, the long name and the long link target
// of the member that follows; 'S' is a sparse file whose data holds only
// the stored parts.
inline constexpr char kLongNameType = 'L';
inline constexpr char kLongLinkType = 'K';
inline constexpr char kSparseType = 'S';
inline constexpr char kPaxNextType = 'x';
inline constexpr char kPaxGlobalType = 'g';
inline constexpr char kSolarisNextType = 'X';  // older writers' 'x', read alike
inline bool IsPaxNextType(uint8_t c) { return c == kPaxNextType || c == kSolarisNextType; }
inline bool IsKnownTypeflag(uint8_t c) {
    return (c >= '0' && c <= '7') || c == 'D' || c == kLongLinkType || c == kLongNameType || c == 'M' || c == 'N' ||
           c == kSparseType || c == 'V';
}

// Types whose size field GNU tar ignores: links, devices, folders and
// FIFOs have no data after their header, whatever the field says.
inline bool CarriesNoData(uint8_t c) { return c >= '1' && c <= '6'; }

// The header's magic sits this far into the block, so a header found at
// magic position P starts at P - 257 and its data at P + 255.
inline constexpr size_t kMagicOffset = kMagic.offset;
inline constexpr size_t kBytesAfterMagic = kBlockSize - kMagicOffset;  // 255

// Old GNU "ustar  \0" first, then the older "GNUtar \0".
inline constexpr const char* kSignatureText =
    "\\x75\\x73\\x74\\x61\\x72\\x20\\x20\\x00 \\x47\\x4E\\x55\\x74\\x61\\x72\\x20\\x00";

// The POSIX magic and version "ustar\0" "00", searched for as a third
// signature when the option is on; it matches at the index that follows
// the GNU ones.
inline constexpr const char* kPosixSignatureText = "\\x75\\x73\\x74\\x61\\x72\\x00\\x30\\x30";
inline constexpr int kPosixSignatureIndex = 2;

// Defaults written into a field that fails its check; each fills its field
// exactly, NUL included.
inline constexpr char kDefaultMode[] = "0100666";       // regular file, rw for all
inline constexpr char kDefaultId[] = "0000666";         // uid/gid 438
inline constexpr char kDefaultMtime[] = "07201326536";  // 2000-11-05 18:56:30 UTC
static_assert(sizeof kDefaultMode == kMode.width && sizeof kDefaultId == kUid.width &&
              sizeof kDefaultMtime == kMtime.width);

// An 11-digit octal size field holds values below 8 GiB.
inline constexpr uint64_t kOctalSizeLimit = uint64_t{1} << 33;

inline bool IsBlank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A numeric field as GNU tar reads it, or nothing when no reader can read
// it. Two forms:
// - octal: optional leading blanks, at least one digit 0 to 7, ended by a
//   blank, a NUL or the field's end ("0000644\0", old GNU's "000644 \0", a
//   size as 11 digits and a blank, "   644 ");
// - base-256: first byte 0x80 (positive) or 0xFF (negative, two's
//   complement), the value big-endian in the other bytes; a value beyond 64
//   signed bits is unreadable.
// An empty or all-blank field is unreadable here: it is what a zeroed or
// blanked header holds, and the repair puts its default there.
inline std::optional<int64_t> ReadNumber(const uint8_t* block, Field f) {
    const uint8_t* p = block + f.offset;
    if (p[0] == 0x80 || p[0] == 0xFF) {
        uint64_t value = p[0] == 0xFF ? ~uint64_t{0} : 0;
        const uint64_t signBits = p[0] == 0xFF ? 0x1FF : 0;
        for (size_t n = 1; n < f.width; ++n) {
            if ((value >> 55) != signBits) return std::nullopt;  // the next byte would overflow
            value = (value << 8) | p[n];
        }
        return static_cast<int64_t>(value);
    }
    size_t n = 0;
    while (n < f.width && IsBlank(p[n])) ++n;
    const size_t digits = n;
    uint64_t value = 0;  // 12 octal digits at most: cannot overflow
    for (; n < f.width && p[n] >= '0' && p[n] <= '7'; ++n) value = value * 8 + (p[n] - '0');
    if (n == digits) return std::nullopt;
    // GNU tar looks only at the byte that ends the digits.
    if (n < f.width && p[n] != 0 && !IsBlank(p[n])) return std::nullopt;
    return static_cast<int64_t>(value);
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

// A number in the octal digits when they hold it, else in base-256.
inline void WriteNumber(uint8_t* block, Field f, uint64_t value) {
    if (value < (uint64_t{1} << (3 * (f.width - 1)))) {
        WriteOctal(block, f, value);
    } else {
        WriteBase256(block, f, value);
    }
}

}  // namespace qm::tar::layout

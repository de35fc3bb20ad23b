// On-disk layout of the classic ZIP records: signatures, sizes and the
// offsets of every field we read or write, with little-endian accessors.
// Offsets are counted from the record's signature unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::zip {

inline constexpr uint32_t kLocalHeaderSig = 0x04034B50;     // "PK\3\4"
inline constexpr uint32_t kCentralHeaderSig = 0x02014B50;   // "PK\1\2"
inline constexpr uint32_t kEndOfCentralSig = 0x06054B50;    // "PK\5\6"
inline constexpr uint32_t kDataDescriptorSig = 0x08074B50;  // "PK\7\8"

// Local file header: 4-byte signature, then the 26-byte fixed part that a
// TLocalEntry reads and writes as one block, then name and extra field.
namespace local {
inline constexpr size_t kSignatureSize = 4;
inline constexpr size_t kFixedSize = 26;  // offsets 4..29
// Offsets within the fixed part (signature excluded).
inline constexpr size_t kVersionNeeded = 0;
inline constexpr size_t kFlags = 2;
inline constexpr size_t kMethod = 4;
inline constexpr size_t kModTime = 6;
inline constexpr size_t kModDate = 8;
inline constexpr size_t kCrc32 = 10;
inline constexpr size_t kCompressedSize = 14;
inline constexpr size_t kUncompressedSize = 18;
inline constexpr size_t kNameLength = 22;
inline constexpr size_t kExtraLength = 24;
}  // namespace local

// Central directory header: signature, 42-byte fixed part, name, extra, comment.
namespace central {
inline constexpr size_t kSignatureSize = 4;
inline constexpr size_t kFixedSize = 42;  // offsets 4..45
// Offsets within the fixed part (signature excluded).
inline constexpr size_t kVersionMadeBy = 0;
inline constexpr size_t kVersionNeeded = 2;
inline constexpr size_t kFlags = 4;
inline constexpr size_t kMethod = 6;
inline constexpr size_t kModTime = 8;
inline constexpr size_t kModDate = 10;
inline constexpr size_t kCrc32 = 12;
inline constexpr size_t kCompressedSize = 16;
inline constexpr size_t kUncompressedSize = 20;
inline constexpr size_t kNameLength = 24;
inline constexpr size_t kExtraLength = 26;
inline constexpr size_t kCommentLength = 28;
inline constexpr size_t kDiskNumberStart = 30;
inline constexpr size_t kInternalAttributes = 32;
inline constexpr size_t kExternalAttributes = 34;
inline constexpr size_t kLocalHeaderOffset = 38;
}  // namespace central

// End of central directory record (22 bytes with its signature).
namespace eocd {
inline constexpr size_t kSize = 22;
inline constexpr size_t kDiskNumber = 4;
inline constexpr size_t kCentralDisk = 6;
inline constexpr size_t kEntriesOnDisk = 8;
inline constexpr size_t kEntriesTotal = 10;
inline constexpr size_t kCentralSize = 12;
inline constexpr size_t kCentralOffset = 16;
inline constexpr size_t kCommentLength = 20;
}  // namespace eocd

// Data descriptor written after an entry's data when flag bit 3 is set:
// CRC-32, compressed size, uncompressed size (no signature). Found in a
// damaged archive it may also carry kDataDescriptorSig in front.
inline constexpr size_t kDataDescriptorSize = 12;
namespace descriptor {
// Offsets counted from the CRC-32, signature excluded.
inline constexpr size_t kCrc32 = 0;
inline constexpr size_t kCompressedSize = 4;
inline constexpr size_t kUncompressedSize = 8;
}  // namespace descriptor

// Compression method numbers of the method field. We decode Stored to
// Imploded, Deflated, Deflate64, BZip2, LZMA, Zstandard and XZ; the others
// are named so that a report can say what an entry needs.
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodShrunk = 1;
inline constexpr uint16_t kMethodReducedFirst = 2;  // reduced with compression factor 1
inline constexpr uint16_t kMethodReducedLast = 5;   // ... factor 4
inline constexpr uint16_t kMethodImploded = 6;
inline constexpr uint16_t kMethodTokenized = 7;
inline constexpr uint16_t kMethodDeflated = 8;
inline constexpr uint16_t kMethodDeflate64 = 9;
inline constexpr uint16_t kMethodDclImploded = 10;
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLzma = 14;
inline constexpr uint16_t kMethodZstd = 93;
inline constexpr uint16_t kMethodXz = 95;
inline constexpr uint16_t kMethodJpeg = 96;
inline constexpr uint16_t kMethodWavPack = 97;
inline constexpr uint16_t kMethodPpmd = 98;
inline constexpr uint16_t kMethodAes = 99;  // AES encryption: the real method is in its extra block

// General purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagLzmaEndMarker = 0x0002;  // LZMA: the data ends with an end marker
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagUtf8Name = 0x0800;
inline constexpr uint16_t kFlagCentralEncrypted = 0x2000;  // the central directory is encrypted

// ZIP64 records, written only when the rebuilt archive outgrows the classic
// 32-bit offsets or 16-bit entry counts.
inline constexpr uint32_t kZip64EndSig = 0x06064B50;      // "PK\6\6"
inline constexpr uint32_t kZip64LocatorSig = 0x07064B50;  // "PK\6\7"
inline constexpr uint16_t kZip64ExtraId = 0x0001;
// Version made by and needed to extract that we write with ZIP64 records: 4.5.
inline constexpr uint16_t kZip64Version = 45;

// Block of an extra field: 2-byte id, 2-byte data size, then the data.
// Offsets counted from the block's start.
namespace extrablock {
inline constexpr size_t kId = 0;
inline constexpr size_t kDataSize = 2;
inline constexpr size_t kHeaderSize = 4;
}  // namespace extrablock

// The ZIP64 extended information block (id 1) holds, in this order, the
// 64-bit uncompressed size, compressed size and local header offset and the
// 32-bit disk number, each only when its classic field is all ones. A local
// header carries the two sizes, a central record whichever fields need it.
inline constexpr uint32_t kZip64Marker32 = 0xFFFFFFFFu;
inline constexpr uint16_t kZip64Marker16 = 0xFFFFu;

// The data descriptor of a ZIP64 entry: CRC-32, then 8-byte compressed and
// uncompressed sizes (no signature), 20 bytes.
inline constexpr size_t kDataDescriptor64Size = 20;
namespace descriptor64 {
inline constexpr size_t kCrc32 = 0;
inline constexpr size_t kCompressedSize = 4;
inline constexpr size_t kUncompressedSize = 12;
}  // namespace descriptor64

// ZIP64 end of central directory record (56 bytes with its signature).
namespace zip64end {
inline constexpr size_t kSize = 56;
// Size of the record after this field: the signature and the field itself
// (12 bytes) are not counted.
inline constexpr size_t kRecordSize = 4;
inline constexpr size_t kUncountedSize = 12;
inline constexpr size_t kVersionMadeBy = 12;
inline constexpr size_t kVersionNeeded = 14;
inline constexpr size_t kDiskNumber = 16;
inline constexpr size_t kCentralDisk = 20;
inline constexpr size_t kEntriesOnDisk = 24;
inline constexpr size_t kEntriesTotal = 32;
inline constexpr size_t kCentralSize = 40;
inline constexpr size_t kCentralOffset = 48;
}  // namespace zip64end

// ZIP64 end of central directory locator (20 bytes with its signature),
// right before the classic end record.
namespace zip64locator {
inline constexpr size_t kSize = 20;
inline constexpr size_t kEndDisk = 4;
inline constexpr size_t kEndOffset = 8;  // position of the ZIP64 end record
inline constexpr size_t kTotalDisks = 16;
}  // namespace zip64locator

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p) { return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32); }
inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace qm::zip

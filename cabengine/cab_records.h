// The cabinet's on-disk records: named offsets and sizes of the header, the
// folder, file and data block records, their flag values, little-endian
// field access and the data block checksum. Every number is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::cab::layout {

// Cabinet header (fixed part).
inline constexpr uint8_t kSignature[4] = {'M', 'S', 'C', 'F'};
inline constexpr size_t kHeaderSignature = 0;  // "MSCF"
inline constexpr size_t kHeaderReserved1 = 4;  // 0
inline constexpr size_t kHeaderCabinetSize = 8;
inline constexpr size_t kHeaderReserved2 = 12;
inline constexpr size_t kHeaderFilesOffset = 16;  // first file record, from the cabinet's start
inline constexpr size_t kHeaderReserved3 = 20;
inline constexpr size_t kHeaderVersionMinor = 24;  // 3
inline constexpr size_t kHeaderVersionMajor = 25;  // 1
inline constexpr size_t kHeaderFolderCount = 26;
inline constexpr size_t kHeaderFileCount = 28;
inline constexpr size_t kHeaderFlags = 30;
inline constexpr size_t kHeaderSetId = 32;
inline constexpr size_t kHeaderCabinetIndex = 34;
inline constexpr size_t kHeaderSize = 36;
// With kFlagReservePresent, these follow the fixed part, then the header's
// reserved bytes.
inline constexpr size_t kHeaderReserveHeader = 36;  // 16-bit: bytes reserved in the header
inline constexpr size_t kHeaderReserveFolder = 38;  // 8-bit: bytes reserved in each folder record
inline constexpr size_t kHeaderReserveData = 39;    // 8-bit: bytes reserved in each data block
inline constexpr size_t kHeaderReserveFieldsSize = 4;
inline constexpr uint16_t kMaxHeaderReserve = 60000;

inline constexpr uint16_t kFlagPrevCabinet = 0x0001;  // previous cabinet's name and disk follow
inline constexpr uint16_t kFlagNextCabinet = 0x0002;  // next cabinet's name and disk follow
inline constexpr uint16_t kFlagReservePresent = 0x0004;
inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 3;

// Folder record.
inline constexpr size_t kFolderDataOffset = 0;  // first data block, from the cabinet's start
inline constexpr size_t kFolderBlockCount = 4;
inline constexpr size_t kFolderCompression = 6;
inline constexpr size_t kFolderSize = 8;

inline constexpr uint16_t kCompressionMask = 0x000F;
inline constexpr uint16_t kCompressionNone = 0;
inline constexpr uint16_t kCompressionMszip = 1;
inline constexpr uint16_t kCompressionQuantum = 2;
inline constexpr uint16_t kCompressionLzx = 3;

// File record; the NUL-ended name follows.
inline constexpr size_t kFileSize = 0;
inline constexpr size_t kFileFolderOffset = 4;  // offset of the file's bytes in its folder's data
inline constexpr size_t kFileFolder = 8;
inline constexpr size_t kFileDate = 10;
inline constexpr size_t kFileTime = 12;
inline constexpr size_t kFileAttributes = 14;
inline constexpr size_t kFileName = 16;
inline constexpr size_t kMaxNameLength = 256;  // name bytes without the NUL

// Folder numbers of files that cross a cabinet boundary.
inline constexpr uint16_t kFolderContinuedFromPrev = 0xFFFD;
inline constexpr uint16_t kFolderContinuedToNext = 0xFFFE;
inline constexpr uint16_t kFolderContinuedPrevAndNext = 0xFFFF;
// Attribute bits a file record may carry: read-only, hidden, system,
// archive, executable, name in UTF-8.
inline constexpr uint16_t kKnownAttributes = 0x0001 | 0x0002 | 0x0004 | 0x0020 | 0x0040 | 0x0080;

// Data block header; the reserved bytes and then the data follow.
inline constexpr size_t kDataChecksum = 0;
inline constexpr size_t kDataCompressedSize = 4;
inline constexpr size_t kDataUncompressedSize = 6;
inline constexpr size_t kDataHeaderSize = 8;
inline constexpr uint32_t kMaxUncompressedBlock = 32768;
inline constexpr uint32_t kMaxCompressedBlock = 32768 + 6144;
// MSZIP blocks start with these two bytes before the Deflate data.
inline constexpr uint8_t kMszipSignature[2] = {'C', 'K'};

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The checksum of bytes, folded into seed: 32-bit little-endian words
// XORed together, a last partial word taken with its first byte highest.
inline uint32_t ChecksumOf(const uint8_t* data, size_t bytes, uint32_t seed) {
    uint32_t sum = seed;
    size_t i = 0;
    for (; i + 4 <= bytes; i += 4) sum ^= Get32(data + i);
    uint32_t tail = 0;
    switch (bytes & 3) {
        case 3: tail |= static_cast<uint32_t>(data[i++]) << 16; [[fallthrough]];
        case 2: tail |= static_cast<uint32_t>(data[i++]) << 8; [[fallthrough]];
        case 1: tail |= data[i]; break;
        default: break;
    }
    return sum ^ tail;
}

// A data block's checksum: over its data, then its two size fields. The
// reserved bytes are not covered. A stored checksum of 0 means none.
inline uint32_t BlockChecksum(const uint8_t* header, const uint8_t* data, size_t dataSize) {
    return ChecksumOf(header + kDataCompressedSize, 4, ChecksumOf(data, dataSize, 0));
}

}  // namespace qm::cab::layout

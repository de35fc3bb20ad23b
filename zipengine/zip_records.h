// The in-memory ZIP entries that carry an entry through the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zipengine/zip_layout.h"

namespace qm::zip {

struct TCentralEntry;

// One entry on its way from the source to the output. The first ten fields
// are the 26 bytes that follow a local header's signature; the two sizes
// are 64 bits wide, taken from the ZIP64 block of the extra field where the
// 32-bit fields say so.
struct TLocalEntry {
    uint16_t VersionNeeded = 0;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint16_t ModTime = 0;
    uint16_t ModDate = 0;
    uint32_t Crc32 = 0;
    uint64_t CompressedSize = 0;  // length of the data copied to the output
    uint64_t UncompressedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
    std::vector<uint8_t> Name;       // NameLength bytes, as stored
    std::vector<uint8_t> Extra;      // ExtraLength bytes, as stored
    uint64_t LocalHeaderOffset = 0;  // position of the local header in the output
    // The source's local header carried a ZIP64 block or marked a size as
    // all ones: its data descriptor has 8-byte sizes, and the output keeps
    // the entry in ZIP64 form.
    bool Zip64 = false;

    // What the source's central record of this entry says beyond the local
    // header; kept in the rebuilt central record when HasCentral.
    bool HasCentral = false;
    uint16_t VersionMadeBy = 0;
    uint16_t CentralVersionNeeded = 0;  // the central record's own value
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    std::vector<uint8_t> Comment;
    // The central record's extra field, which may hold what the local one
    // does not (NTFS times, a shorter timestamp form, owner ids); kept when
    // it was read in full (HasCentralExtra). Its ZIP64 block is written
    // anew from the output's values, for the fields CentralZip64Marks says
    // the source marked there (TCentralEntry::Zip64Marks).
    bool HasCentralExtra = false;
    std::vector<uint8_t> CentralExtra;
    uint8_t CentralZip64Marks = 0;

    // Where Name, Extra and Comment stand byte for byte in the source, or
    // -1: a long list of entries keeps only these places, not the bytes.
    int64_t NameAt = -1;
    int64_t ExtraAt = -1;
    int64_t CommentAt = -1;
    int64_t CentralExtraAt = -1;
    // The index of the record that lists this entry's local header in the
    // source's whole directory, or -1: the output's directory follows the
    // source's order when every entry has one.
    int64_t ListedIndex = -1;

    void ReadFixed(const uint8_t (&fixed)[local::kFixedSize]);
    // The sizes as 32-bit fields: all ones for a ZIP64 entry or a size that
    // does not fit.
    void WriteFixed(uint8_t (&fixed)[local::kFixedSize]) const;
    // Whether the output needs a ZIP64 block for this entry's sizes.
    bool NeedsZip64() const { return Zip64 || CompressedSize >= kZip64Marker32 || UncompressedSize >= kZip64Marker32; }
    // Takes the sizes whose 32-bit field is all ones from the ZIP64 block of
    // the extra field (after ReadFixed and reading Extra). A size the block
    // does not hold becomes 0, unknown, for the cross-check to complete.
    void ApplyZip64Extra();
    // Keeps the attributes, versions, extra field and comment of the
    // source's central record.
    void TakeCentralAttributes(const TCentralEntry& central);
    // The name as text, byte for byte.
    std::string NameText() const { return std::string(Name.begin(), Name.end()); }
};

// One central directory header gathered from the source. Sizes and offset
// are 64 bits wide, from the ZIP64 block where the 32-bit fields say so.
struct TCentralEntry {
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint16_t ModTime = 0;
    uint16_t ModDate = 0;
    uint32_t Crc32 = 0;
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
    uint16_t CommentLength = 0;
    uint32_t DiskNumberStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint64_t LocalHeaderOffset = 0;
    std::vector<uint8_t> Name;
    std::vector<uint8_t> Extra;    // may be empty although ExtraLength is not 0 (file ended)
    std::vector<uint8_t> Comment;  // likewise
    bool HasExtra = false;         // the extra field was read in full
    // The fields whose 32-bit (16-bit) value was all ones with a ZIP64
    // block present: kZip64Mark* bits.
    uint8_t Zip64Marks = 0;
    bool HasComment = false;  // the comment was read in full
    // Where Name, Extra and Comment stand back to back in the source, or -1.
    int64_t FieldsAt = -1;

    void ReadFixed(const uint8_t (&fixed)[central::kFixedSize]);
    // Takes the fields whose 32-bit (or 16-bit) value is all ones from the
    // ZIP64 block of Extra; a field the block does not hold keeps its
    // all-ones value. Call after the extra field was read.
    void ApplyZip64Extra();
};

// Which fields of a central record a ZIP64 block holds, in the block's
// order.
inline constexpr uint8_t kZip64MarkUncompressed = 1;
inline constexpr uint8_t kZip64MarkCompressed = 2;
inline constexpr uint8_t kZip64MarkOffset = 4;
inline constexpr uint8_t kZip64MarkDisk = 8;

// The data of the first well-formed ZIP64 block (id 1) of an extra field:
// its bytes are never read beyond the block's own length, nor the block
// beyond the field. Returns false when there is none.
bool FindZip64Block(const std::vector<uint8_t>& extra, const uint8_t*& data, size_t& size);

// The extra field without any ZIP64 block, so that one written afterwards
// is the only one a reader sees. A malformed tail (a block running past the
// field) is kept as it stands, or dropped: a block appended after it would
// be out of every reader's sight.
std::vector<uint8_t> WithoutZip64Blocks(const std::vector<uint8_t>& extra, bool keepMalformedTail = true);

// A ZIP64 block of the given 64-bit values, in order.
std::vector<uint8_t> Zip64Block(const std::vector<uint64_t>& values);

// Where size bytes from start end, but not past limit: a 64-bit size from a
// damaged record may be larger than any file.
inline int64_t EndWithin(int64_t start, uint64_t size, int64_t limit) {
    if (start >= limit) return limit;
    return size >= static_cast<uint64_t>(limit - start) ? limit : start + static_cast<int64_t>(size);
}

}  // namespace qm::zip

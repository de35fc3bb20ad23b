// The in-memory ZIP entries that carry an entry through the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zipengine/zip_layout.h"

namespace qm::zip {

// One entry on its way from the source to the output. The first ten fields
// are exactly the 26 bytes that follow a local header's signature.
struct TLocalEntry {
    uint16_t VersionNeeded = 0;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint16_t ModTime = 0;
    uint16_t ModDate = 0;
    uint32_t Crc32 = 0;
    uint32_t CompressedSize = 0;  // length of the data copied to the output
    uint32_t UncompressedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
    std::vector<uint8_t> Name;       // NameLength bytes, as stored
    std::vector<uint8_t> Extra;      // ExtraLength bytes, as stored
    uint64_t LocalHeaderOffset = 0;  // position of the local header in the output

    void ReadFixed(const uint8_t (&fixed)[local::kFixedSize]);
    void WriteFixed(uint8_t (&fixed)[local::kFixedSize]) const;
    // The name as text, byte for byte.
    std::string NameText() const { return std::string(Name.begin(), Name.end()); }
};

// One central directory header gathered from the source.
struct TCentralEntry {
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint16_t ModTime = 0;
    uint16_t ModDate = 0;
    uint32_t Crc32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
    uint16_t CommentLength = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint32_t LocalHeaderOffset = 0;
    std::vector<uint8_t> Name;
    std::vector<uint8_t> Extra;    // may be empty although ExtraLength is not 0 (file ended)
    std::vector<uint8_t> Comment;  // likewise
    bool HasExtra = false;         // the extra field was read in full
    bool HasComment = false;       // the comment was read in full

    void ReadFixed(const uint8_t (&fixed)[central::kFixedSize]);
};

}  // namespace qm::zip

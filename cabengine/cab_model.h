// What the engine learns about a source: the cabinets it holds, their
// folders and files, and which stretches of each folder's data stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::cab {

struct FileRecord {
    std::string name;
    uint32_t size = 0;
    uint32_t folderOffset = 0;  // offset of the file's bytes in the folder's data
    uint16_t folder = 0;        // index into the cabinet's folders, or a continued value
    uint16_t date = 0;
    uint16_t time = 0;
    uint16_t attributes = 0;
    bool generated = false;  // a name made for data whose record was lost
    // The record's fixed part was damaged and its name stands: size,
    // offset and folder are to be taken from the records beside it.
    bool inferred = false;
    // Records before this one could not be read: the one read before it
    // is no neighbour of it.
    bool afterLost = false;
};

// A record's date, time and attributes when nothing tells them: 1 January
// 1980, an ordinary file.
inline void SetUnknownDetails(FileRecord& file) {
    file.date = 0x0021;
    file.time = 0;
    file.attributes = 0x0020;
}

// One data block that passed its checks.
struct Block {
    uint64_t position = 0;  // of its header in the source
    uint16_t compressedSize = 0;
    uint16_t uncompressedSize = 0;
    // Only the start of the block's data is used: its first compressedSize
    // bytes decode to uncompressedSize bytes, and then the source ends or
    // the data goes wrong.
    bool partial = false;
};

// A run of blocks whose data decodes, one after the other, with a known
// place in the folder's data.
struct Segment {
    uint64_t start = 0;  // offset in the folder's data of the first block's bytes
    uint64_t end = 0;
    bool fromFolderStart = false;  // decoded from the folder's first block on
    std::vector<Block> blocks;
    // Stretches of data (offsets in the folder's data once placed, from the
    // segment's start before) from blocks whose checksum did not match but
    // that decode to their size, or that needed such a block's data.
    std::vector<std::pair<uint64_t, uint64_t>> unverified;
};

struct Folder {
    uint64_t dataStart = 0;  // first block in the source
    uint16_t declaredBlocks = 0;
    uint16_t compression = 0;      // the record's whole field (method and window bits)
    uint8_t dataReserve = 0;       // bytes reserved in each of its blocks
    std::vector<uint8_t> reserve;  // the record's reserved bytes, as they stand
    std::vector<Segment> segments;
    // Every declared block passed its checks and decoded in one run.
    bool intact = false;
    uint64_t decodedSize = 0;  // bytes of data known from the blocks
    uint64_t dataEnd = 0;      // where the walk stopped in the source

    uint16_t Method() const { return static_cast<uint16_t>(compression & 0x000F); }
};

struct Cabinet {
    uint64_t base = 0;  // of the header in the source; for a lost header, of the first record found
    bool headerFound = false;
    uint32_t declaredSize = 0;
    uint16_t flags = 0;
    uint16_t setId = 0;
    uint16_t index = 0;
    // The neighbouring parts' file names the header stores (empty when it
    // names none).
    std::string previousName;
    std::string nextName;
    // The reserved areas the header declares: its own, as they stand, and
    // the sizes of the folder records' and data blocks' areas.
    bool reservePresent = false;
    std::vector<uint8_t> headerReserve;
    uint8_t folderReserve = 0;
    std::vector<Folder> folders;
    std::vector<FileRecord> files;
    bool recordsLost = false;   // some file records could not be read
    bool recordsCut = false;    // the last ones among them: the last record read is not the last
    uint64_t scannedUntil = 0;  // the search for further cabinets resumes here
};

}  // namespace qm::cab

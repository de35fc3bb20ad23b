// The map of an old GNU sparse member (typeflag 'S'): which parts of the
// real file its stored data holds. A map that cannot be true makes GNU tar
// refuse the member ("invalid sparse archive member") or read the next
// header as data, so it is checked against the real size and the data
// found, and mended to the parts that hold.
//
// Format notes: the parts are read in order, the header's four first and
// then 21 per extension block while the block before says another
// follows; the map ends at a part whose size field begins with NUL. Each
// part's data follows the last one's in the stored data, so the stored
// size is the sum of the part sizes. GNU tar writes the parts in
// ascending order and ends the map with a part of size 0 at the real size,
// which is what sets the extracted file's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarengine/pax_records.h"
#include "tarengine/tar_header.h"

namespace qm::tar {

struct SparsePart {
    uint64_t offset = 0;  // where the part lies in the real file
    uint64_t size = 0;    // its bytes, stored one part after another
};

// What a map holds, checked.
struct SparseMap {
    bool sound = true;             // every part holds: the member goes out as it stands
    std::vector<SparsePart> kept;  // the parts before the first that cannot be true
    uint32_t parts = 0;            // the parts the map lists, as far as they could be read
    std::string reason;            // when not sound: the first thing that cannot be true
    uint64_t realSize = 0;         // the real size to write: the header's when readable
    uint64_t storedSize = 0;       // the data the kept parts take
};

// Checks parts (nothing: a part whose numbers cannot be read) in their
// order against the real size (nothing: unreadable) and storedSize.
SparseMap CheckSparseParts(const std::vector<std::optional<SparsePart>>& parts, std::optional<uint64_t> realSize,
                           uint64_t storedSize);

// The map of header (a repaired 'S' header), its extension blocks as found
// after it, against storedSize, the data the source holds for the member.
SparseMap ReadSparseMap(const TarHeader& header, std::string_view extensions, uint64_t storedSize);

// Writes map's kept parts and real size into header, ended by a part of
// size 0 at the real size when the last one ends before it, sets the size
// field to the data they take and returns the extension blocks they need.
std::string WriteSparseMap(TarHeader& header, const SparseMap& map);

// The header of a sparse member whose map holds nothing: a regular file
// ('0') of its stored data, the sparse fields cleared.
void MakeRegularFile(TarHeader& header);

// The map of a pax sparse member, in any of GNU's formats: 0.0 (offset
// and numbytes records in turn), 0.1 (one map record of numbers separated
// by commas) and 1.0 (the map in decimal lines at the start of the data,
// padded to a block), checked. data: the member's data as far as read;
// memberSize: all of it.
struct PaxSparse {
    bool present = false;   // the extended header describes a sparse member
    SparseMap map;          // its map, checked
    uint64_t mapBytes = 0;  // 1.0: the map's blocks at the start of the data (0 when unreadable)
};
PaxSparse ReadPaxSparse(const PaxSparseRecords& records, std::string_view data, uint64_t memberSize);

}  // namespace qm::tar

// The map of a salvaged member's output: which byte ranges came from the
// stream and which stand in for what the damage took. The engines pass it on
// to the report and the salvage folder; offsets are in the decoded output,
// which holds zeros wherever the content is not known.
#pragma once

#include <cstdint>
#include <vector>

namespace qm::salvage {

enum class RangeKind : uint8_t {
    Known,    // decoded from the stream
    Suspect,  // decoded in the block where decoding failed: the damage lies somewhere before the failure was noticed
    Unknown,  // content lost, length known (a back-reference into the lost window)
    Lost,     // the damaged span itself, length estimated
};

struct ByteRange {
    uint64_t offset;  // first byte in the decoded output
    uint64_t length;  // bytes; 0 only for a Lost span whose length nothing tells (no zeros hold its place)
    RangeKind kind;
    bool operator==(const ByteRange&) const = default;
};

using RangeMap = std::vector<ByteRange>;

// Appends length bytes of kind at offset, merging with the last range when
// that one has the same kind and ends at offset. A Lost range of unknown
// length (0) is kept as a range of its own, as a marker; other empty ranges
// are dropped.
void AppendRange(RangeMap& map, uint64_t offset, uint64_t length, RangeKind kind);

// Appends length bytes of kind right after the last range (at 0 for an
// empty map).
void AppendNext(RangeMap& map, uint64_t length, RangeKind kind);

// The end of the map: one past the last byte it covers.
uint64_t MapEnd(const RangeMap& map);

// Bytes of one kind in the map.
uint64_t BytesOf(const RangeMap& map, RangeKind kind);

// Stored data: the bytes present are the bytes, only one span is damaged.
// total: the member's size; the damaged span [damagedOffset, +damagedLength)
// is clipped to it.
RangeMap StoredRanges(uint64_t total, uint64_t damagedOffset, uint64_t damagedLength);

}  // namespace qm::salvage

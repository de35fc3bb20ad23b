// Building range maps; see byte_ranges.h.
#include "salvage/byte_ranges.h"

#include <algorithm>

namespace qm::salvage {

// Only the last entry is checked for a merge, and MapEnd reads only that one too, so callers
// append in ascending offset order; nothing here sorts or detects overlap.
void AppendRange(RangeMap& map, uint64_t offset, uint64_t length, RangeKind kind) {
    if (length == 0 && kind != RangeKind::Lost) return;
    if (length != 0 && !map.empty()) {
        ByteRange& last = map.back();
        // A Lost marker of unknown length never absorbs bytes: it tells the
        // reader that something is missing between its neighbours.
        if (last.kind == kind && last.length != 0 && last.offset + last.length == offset) {
            last.length += length;
            return;
        }
    }
    map.push_back(ByteRange{offset, length, kind});
}

void AppendNext(RangeMap& map, uint64_t length, RangeKind kind) { AppendRange(map, MapEnd(map), length, kind); }

uint64_t MapEnd(const RangeMap& map) { return map.empty() ? 0 : map.back().offset + map.back().length; }

// A Lost marker of unknown length adds 0, so the sum for Lost can be less than what is really
// missing.
uint64_t BytesOf(const RangeMap& map, RangeKind kind) {
    uint64_t sum = 0;
    for (const ByteRange& r : map)
        if (r.kind == kind) sum += r.length;
    return sum;
}

RangeMap StoredRanges(uint64_t total, uint64_t damagedOffset, uint64_t damagedLength) {
    RangeMap map;
    const uint64_t from = std::min(damagedOffset, total);
    // Limiting the length to total - from avoids a sum that could overflow: total 100 with damage
    // at 90 for 20 gives to = 100.
    const uint64_t to = from + std::min(damagedLength, total - from);
    AppendRange(map, 0, from, RangeKind::Known);
    // AppendRange would keep an empty Lost range as a marker, so a span clipped to nothing is
    // skipped and the Known pieces around it merge.
    if (to > from) AppendRange(map, from, to - from, RangeKind::Lost);
    AppendRange(map, to, total - to, RangeKind::Known);
    return map;
}

}  // namespace qm::salvage

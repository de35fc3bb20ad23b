// The range map's helpers: merging neighbours of one kind, keeping Lost
// markers of unknown length apart, and the stored-data shape.
#include "salvage/byte_ranges.h"

#include <gtest/gtest.h>

namespace qm::salvage {
namespace {

TEST(ByteRanges, AdjacentRangesOfOneKindMerge) {
    RangeMap map;
    AppendNext(map, 10, RangeKind::Known);
    AppendNext(map, 5, RangeKind::Known);
    AppendNext(map, 3, RangeKind::Unknown);
    AppendNext(map, 0, RangeKind::Known);  // empty: dropped
    AppendNext(map, 2, RangeKind::Known);
    const RangeMap want{{0, 15, RangeKind::Known}, {15, 3, RangeKind::Unknown}, {18, 2, RangeKind::Known}};
    EXPECT_EQ(map, want);
    EXPECT_EQ(MapEnd(map), 20u);
    EXPECT_EQ(BytesOf(map, RangeKind::Known), 17u);
}

TEST(ByteRanges, GapKeepsRangesApart) {
    RangeMap map;
    AppendRange(map, 0, 4, RangeKind::Known);
    AppendRange(map, 8, 4, RangeKind::Known);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[1].offset, 8u);
}

TEST(ByteRanges, LostMarkerOfUnknownLengthStaysAlone) {
    // A Lost span whose length nothing tells is a marker between its
    // neighbours; neither it nor a following Lost span may swallow the other.
    RangeMap map;
    AppendNext(map, 7, RangeKind::Known);
    AppendNext(map, 0, RangeKind::Lost);
    AppendNext(map, 4, RangeKind::Lost);
    AppendNext(map, 0, RangeKind::Lost);
    const RangeMap want{
        {0, 7, RangeKind::Known}, {7, 0, RangeKind::Lost}, {7, 4, RangeKind::Lost}, {11, 0, RangeKind::Lost}};
    EXPECT_EQ(map, want);
}

TEST(ByteRanges, StoredDataHasOneDamagedSpan) {
    struct Case {
        uint64_t total, offset, length;
        RangeMap want;
    };
    const Case cases[] = {
        {100, 40, 10, {{0, 40, RangeKind::Known}, {40, 10, RangeKind::Lost}, {50, 50, RangeKind::Known}}},
        {100, 0, 10, {{0, 10, RangeKind::Lost}, {10, 90, RangeKind::Known}}},
        {100, 95, 10, {{0, 95, RangeKind::Known}, {95, 5, RangeKind::Lost}}},  // clipped to the size
        {100, 120, 10, {{0, 100, RangeKind::Known}}},                          // beyond the end
        {100, 30, 0, {{0, 100, RangeKind::Known}}},                            // nothing damaged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " " << c.offset << " " << c.length);
        EXPECT_EQ(StoredRanges(c.total, c.offset, c.length), c.want);
    }
}

}  // namespace
}  // namespace qm::salvage

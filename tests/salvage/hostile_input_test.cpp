// Input with no valid block anywhere, or with decoys that pass the first
// checks: the decoder must end within its bound of search work (counted by
// the decoder, never timed) and call nothing known that it did not decode.
#include <gtest/gtest.h>

#include "tests/salvage/deflate_streams.h"
#include "tests/support/test_support.h"

namespace qm::salvage::test {
namespace {

// A trial that starts below the bound may finish after it: at most a
// thousand or so symbols and a few headers.
constexpr uint64_t kTrialSlack = 4096;

std::vector<uint8_t> StoredDecoys(size_t size) {
    // Two empty stored blocks that look real, then a byte whose block type
    // is invalid, over and over: every decoy fails its third header.
    const uint8_t unit[] = {0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff};
    std::vector<uint8_t> v;
    while (v.size() < size) v.insert(v.end(), unit, unit + sizeof unit);
    v.resize(size);
    return v;
}

TEST(SalvageHostile, EndsWithinItsWorkBound) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool structured;  // holds runs of valid stored blocks, whose bytes are the stream's own
    };
    const Case cases[] = {
        {"random bytes", qm::test::RandomBytes(1 << 20, 5), false},
        {"all zeros", std::vector<uint8_t>(1 << 20, 0x00), false},
        {"all 0xff", std::vector<uint8_t>(1 << 20, 0xff), false},
        {"stored decoys", StoredDecoys(1 << 20), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The default bound, and a tight one that must cut the search short.
        SalvageOptions tight;
        tight.workPerInputByte = 1;
        tight.workBase = 1 << 16;
        tight.searchBitsPerResync = 1 << 16;
        tight.resumeBitsPerResync = 1 << 10;
        for (const SalvageOptions& options : {SalvageOptions{}, tight}) {
            const Salvaged s = RunSalvage(c.input, options);
            const SalvageCounters& n = s.result.counters;
            EXPECT_EQ(n.workLimit, options.workPerInputByte * c.input.size() + options.workBase);
            EXPECT_LE(n.work, n.workLimit + kTrialSlack);
            EXPECT_EQ(n.work, n.bitsSearched + n.trialSymbols + n.redecoded);
            EXPECT_LE(n.bitsSearched, n.failures * (options.searchBitsPerResync + options.resumeBitsPerResync));
            EXPECT_EQ(s.result.status, SalvageStatus::Damaged);
            EXPECT_EQ(s.result.produced, MapEnd(s.result.ranges));
            EXPECT_EQ(s.bytes.size(), s.result.produced);
            if (!c.structured) {
                EXPECT_LT(BytesOf(s.result.ranges, RangeKind::Known), 1u << 16);
            }
        }
        if (c.structured) continue;
        const Salvaged t = RunSalvage(c.input, tight);
        EXPECT_TRUE(t.result.counters.gaveUp);
        ASSERT_FALSE(t.result.ranges.empty());
        EXPECT_EQ(t.result.ranges.back().kind, RangeKind::Lost);
    }
}

}  // namespace
}  // namespace qm::salvage::test

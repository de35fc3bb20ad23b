// The salvage decoder on intact streams (it must agree with zlib and call
// everything known) and on the simplest damages, where the map is exact.
#include "salvage/salvage_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "tests/salvage/deflate_streams.h"

namespace qm::salvage::test {
namespace {

std::vector<Sample> SamplesAndEdges() {
    std::vector<Sample> samples = Samples(150000);
    samples.push_back({"empty", {}});
    samples.push_back({"one byte", {0x41}});
    return samples;
}

uint32_t CrcOf(const std::vector<uint8_t>& v) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), v.data(), static_cast<uInt>(v.size())));
}

TEST(SalvageInflate, IntactStreamsDecodeAsZlibDoesWithOneKnownRange) {
    for (const Sample& sample : SamplesAndEdges()) {
        for (const StreamRecipe& recipe : Recipes()) {
            SCOPED_TRACE(std::string(sample.name) + ", " + recipe.name);
            const std::vector<uint8_t> stream = Compress(sample.bytes, recipe);
            const std::vector<uint8_t> zlibOut = ZlibInflate(stream);
            ASSERT_EQ(zlibOut, sample.bytes);
            // Told the size and CRC, and told nothing: the same result.
            SalvageOptions told;
            told.declaredSize = sample.bytes.size();
            told.declaredCrc = CrcOf(sample.bytes);
            for (const SalvageOptions& options : {told, SalvageOptions{}}) {
                const Salvaged s = RunSalvage(stream, options);
                EXPECT_EQ(s.result.status, SalvageStatus::Intact);
                EXPECT_TRUE(s.bytes == zlibOut);
                EXPECT_EQ(s.result.produced, zlibOut.size());
                EXPECT_EQ(s.result.consumed, stream.size());
                if (zlibOut.empty()) {
                    EXPECT_TRUE(s.result.ranges.empty());
                } else {
                    ASSERT_EQ(s.result.ranges.size(), 1u);
                    EXPECT_EQ(s.result.ranges[0].kind, RangeKind::Known);
                    EXPECT_EQ(s.result.ranges[0].length, zlibOut.size());
                }
                EXPECT_EQ(s.result.counters.failures, 0u);
            }
        }
    }
}

TEST(SalvageInflate, WrongCrcMakesAnErrorFreeDecodeSuspect) {
    // A damage that decodes without error cannot be located: with a CRC
    // that disagrees, no byte may be called known.
    const std::vector<uint8_t> text = TextSample(50000);
    const std::vector<uint8_t> stream = Compress(text, Recipe("level 6"));
    SalvageOptions options;
    options.declaredSize = text.size();
    options.declaredCrc = CrcOf(text) ^ 1;
    const Salvaged s = RunSalvage(stream, options);
    EXPECT_EQ(s.result.status, SalvageStatus::Damaged);
    EXPECT_EQ(BytesOf(s.result.ranges, RangeKind::Known), 0u);
    EXPECT_EQ(BytesOf(s.result.ranges, RangeKind::Suspect), text.size());
}

TEST(SalvageInflate, CutStreamKeepsItsPrefixAndSizesTheLostTail) {
    const std::vector<uint8_t> text = TextSample(120000);
    const std::vector<uint8_t> stream = Compress(text, Recipe("level 6 sync flush"));  // a block every 20000 bytes
    const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    const std::vector<uint8_t> prefix = ZlibInflate(cut);
    ASSERT_GT(prefix.size(), 1000u);

    SalvageOptions options;
    options.declaredSize = text.size();
    const Salvaged sized = RunSalvage(cut, options);
    EXPECT_EQ(sized.result.status, SalvageStatus::Damaged);
    ASSERT_EQ(sized.bytes.size(), text.size());
    EXPECT_EQ(FirstWrongKnownByte(sized, text), -1);
    // The last blocks before the cut are suspect (the end of the input is
    // where the failure shows); their bytes are there and right all the same.
    EXPECT_GT(BytesOf(sized.result.ranges, RangeKind::Known), 0u);
    EXPECT_GE(BytesOf(sized.result.ranges, RangeKind::Known) + MatchingBytes(sized, text, RangeKind::Suspect),
              prefix.size() - 300);  // zlib may hold back a little
    ASSERT_FALSE(sized.result.ranges.empty());
    const ByteRange& tail = sized.result.ranges.back();
    EXPECT_EQ(tail.kind, RangeKind::Lost);
    EXPECT_EQ(tail.offset + tail.length, text.size());

    // Without a size the tail is a marker of unknown length.
    const Salvaged unsized = RunSalvage(cut);
    ASSERT_FALSE(unsized.result.ranges.empty());
    EXPECT_EQ(unsized.result.ranges.back().kind, RangeKind::Lost);
    EXPECT_EQ(unsized.result.ranges.back().length, 0u);
    EXPECT_EQ(unsized.result.produced, MapEnd(unsized.result.ranges));
}

TEST(SalvageInflate, DamagedFirstBlockLeavesUnknownBytesThatLaterBlocksResolve) {
    // Text, then source code: the text's blocks refer back into each other.
    // With the first block's middle zeroed, the decoder restarts at a later block;
    // references into the lost part give unknown bytes, and once the window
    // holds only bytes decoded after the restart, everything is known again.
    std::vector<uint8_t> text = TextSample(100000);
    const std::vector<uint8_t> source = SourceSample(300000);  // other words: few references back into the text
    text.insert(text.end(), source.begin(), source.end());
    const std::vector<uint8_t> stream = Compress(text, Recipe("level 6 sync flush"));  // blocks that refer across
    const std::vector<uint64_t> starts = BlockStarts(stream);
    ASSERT_GE(starts.size(), 4u);
    std::vector<uint8_t> damaged = stream;
    const size_t at = static_cast<size_t>(starts[1] / 8 / 2);
    std::fill(damaged.begin() + static_cast<long>(at), damaged.begin() + static_cast<long>(at + 512), 0x00);
    std::fill(damaged.begin() + static_cast<long>(at + 10), damaged.begin() + static_cast<long>(at + 20), 0xff);

    SalvageOptions options;
    options.declaredSize = text.size();
    const Salvaged s = RunSalvage(damaged, options);
    EXPECT_EQ(s.result.status, SalvageStatus::Damaged);
    EXPECT_GE(s.result.counters.resyncs, 1u);
    EXPECT_EQ(FirstWrongKnownByte(s, text), -1);
    EXPECT_GT(BytesOf(s.result.ranges, RangeKind::Unknown), 0u);
    EXPECT_GT(BytesOf(s.result.ranges, RangeKind::Lost), 0u);
    // Unknown and lost bytes are zeros in the output.
    for (const ByteRange& r : s.result.ranges) {
        if (r.kind != RangeKind::Unknown && r.kind != RangeKind::Lost) continue;
        for (uint64_t i = r.offset; i < r.offset + r.length; ++i) ASSERT_EQ(s.bytes[i], 0) << i;
    }
    // Near the end, references reach mostly output decoded after the
    // restart: most bytes are known again (the text's words still pass
    // some unknown bytes on from copy to copy).
    uint64_t tailKnown = 0;
    const uint64_t tailFrom = text.size() - 65536;
    for (const ByteRange& r : s.result.ranges)
        if (r.kind == RangeKind::Known && r.offset + r.length > tailFrom)
            tailKnown += r.offset + r.length - std::max(r.offset, tailFrom);
    std::printf("known in the last 64 KiB: %llu\n", static_cast<unsigned long long>(tailKnown));
    EXPECT_GE(tailKnown, 65536u * 90 / 100);
}

// Damages that decode without error after a restart, or before an error
// that shows only later: each case damages every block of its stream in
// turn, and no byte may be called known that differs from the original.
struct QuietDamage {
    const char* name;
    const char* why;
    std::vector<uint8_t> (*sample)(size_t);
    const char* recipe;
    // Damages stream around block b (starts: the block starts); false:
    // nothing to do for this block.
    bool (*damage)(std::vector<uint8_t>& stream, const std::vector<uint64_t>& starts, size_t b, size_t n);
    std::vector<size_t> sizes;  // the damage's extents to try
};

const QuietDamage kQuietDamages[] = {
    {"huffman-only header cut",
     "every header of a Huffman-only stream describes a literals-only code, and one read a few bits off often "
     "still reads as one; its block then decodes without error whatever it decodes",
     SourceSample,
     "huffman only",
     [](std::vector<uint8_t>& s, const std::vector<uint64_t>& starts, size_t b, size_t n) {
         if (b == 0) return false;
         const auto at = s.begin() + static_cast<long>(starts[b] / 8);
         s.erase(at, at + static_cast<long>(n));
         return true;
     },
     {1, 3, 8, 21, 40, 64}},
    {"final flag set after damage",
     "the restart finds a block whose final flag is set and decoding ends there with most of the input unread: "
     "the lost span cannot be sized from the declared size, and what follows it would stand at a wrong offset",
     BinarySample,
     "level 9",  // dynamic blocks only
     [](std::vector<uint8_t>& s, const std::vector<uint64_t>& starts, size_t b, size_t n) {
         if (b == 0 || b + 2 >= starts.size()) return false;
         const size_t middle = static_cast<size_t>((starts[b] + starts[b + 1]) / 16);
         std::fill(s.begin() + static_cast<long>(middle), s.begin() + static_cast<long>(middle + n), 0);
         s[starts[b + 1] / 8] |= static_cast<uint8_t>(1U << (starts[b + 1] % 8));
         return true;
     },
     {100}},
    {"bytes inserted into a stored block",
     "they show only when the next header is read from the wrong place, and a stored header read a byte or so "
     "late may still pass for one",
     SourceSample,
     "stored blocks",
     [](std::vector<uint8_t>& s, const std::vector<uint64_t>& starts, size_t b, size_t n) {
         if (b + 1 >= starts.size()) return false;
         s.insert(s.begin() + static_cast<long>((starts[b] + starts[b + 1]) / 16), n, uint8_t{0x20});
         return true;
     },
     {1, 2, 3, 4, 5}},
};

TEST(SalvageInflate, QuietDamagesLeaveNoWrongByteKnown) {
    for (const QuietDamage& c : kQuietDamages) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        const std::vector<uint8_t> data = c.sample(200000);
        const std::vector<uint8_t> stream = Compress(data, Recipe(c.recipe));
        const std::vector<uint64_t> starts = BlockStarts(stream);
        ASSERT_GE(starts.size(), 3u);
        SalvageOptions options;
        options.declaredSize = data.size();
        options.declaredCrc = CrcOf(data);
        unsigned damaged = 0;
        for (size_t n : c.sizes) {
            for (size_t b = 0; b < starts.size(); ++b) {
                SCOPED_TRACE("block " + std::to_string(b) + ", extent " + std::to_string(n));
                std::vector<uint8_t> input = stream;
                if (!c.damage(input, starts, b, n)) continue;
                ++damaged;
                const Salvaged s = RunSalvage(input, options);
                EXPECT_EQ(s.result.status, SalvageStatus::Damaged);
                ASSERT_EQ(FirstWrongKnownByte(s, data), -1);
            }
        }
        EXPECT_GE(damaged, 2u);
    }
}

TEST(SalvageInflate, RefusingSinkStopsTheDecoder) {
    class Refusing : public OutputSink {
    public:
        bool Put(const uint8_t*, size_t) override { return false; }
    } sink;
    const std::vector<uint8_t> stream = Compress(TextSample(10000), Recipe("level 6"));
    EXPECT_EQ(SalvageInflate(stream, sink).status, SalvageStatus::WriteFailed);
}

}  // namespace
}  // namespace qm::salvage::test

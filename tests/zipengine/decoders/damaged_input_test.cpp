// Damaged entry data: streams longer or shorter than their declared size,
// flipped bytes, truncation at many points, methods we do not decode, and
// random or mutated input through every decoder variant. Nothing may crash,
// hang, or read past the compressed size; truncation is told apart from
// corruption. (These run under the asan preset as well.)
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>

#include "decoder_test_support.h"
#include "tests/support/test_support.h"

namespace qm::zip::test {
namespace {

LocalEntry FixtureEntry(const std::string& file, size_t index) {
    return ReadLocalEntries(qm::test::ReadBytes(FixturePath("zip-methods/" + file))).at(index);
}

bool IsPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

DecodeParams ParamsOf(const LocalEntry& e) { return {e.method, e.flags, e.compressedSize, e.uncompressedSize}; }

// ---- Deflate streams that do not fill their declared size exactly ----------

struct DeflateDamage {
    const char* name;
    Bytes (*make)(const Bytes& data);  // the bytes the source holds
    bool fullDeclaredSize;             // declare the original size (else: the source's size)
    DecodeStatus status;
    int64_t consumed;  // exact expected consumed; -1: at most the source's size
};

const DeflateDamage kDeflateDamage[] = {
    // 500 bytes of other data inside the declared size: the stream still ends
    // at its final block, and those bytes are not counted as used.
    {"TrailingBytesInsideSize",
     [](const Bytes& d) {
         Bytes b = d;
         b.insert(b.end(), 500, 0x5A);
         return b;
     },
     false, DecodeStatus::Done, -2},
    // The source ends in the middle of a block.
    {"CutMidBlock", [](const Bytes& d) { return Bytes(d.begin(), d.begin() + d.size() / 2); }, true,
     DecodeStatus::NeedMoreInput, -2},
    // The same cut, with the declared size shrunk to match.
    {"CutMidBlockSizeShrunk", [](const Bytes& d) { return Bytes(d.begin(), d.begin() + d.size() / 2); }, false,
     DecodeStatus::NeedMoreInput, -2},
    // Nothing at all.
    {"Empty", [](const Bytes&) { return Bytes{}; }, false, DecodeStatus::NeedMoreInput, 0},
};

class DeflateDamageTest : public ::testing::TestWithParam<DeflateDamage> {};

TEST_P(DeflateDamageTest, EndsAsExpected) {
    const LocalEntry e = FixtureEntry("Zip.deflate.zip", 2);  // TEST.EXE, 18628 -> 45056
    ASSERT_EQ(e.method, 8);
    const Bytes original = Decode(e).output;
    ASSERT_EQ(Crc32Of(original), e.crc);

    const auto& c = GetParam();
    Bytes input = c.make(e.data);
    DecodeParams p = ParamsOf(e);
    p.compressedSize = c.fullDeclaredSize ? e.compressedSize : static_cast<uint32_t>(input.size());
    DecodeRun run = Decode(p, input);

    EXPECT_EQ(run.result.status, c.status);
    EXPECT_EQ(run.result.produced, run.output.size());
    EXPECT_TRUE(IsPrefix(run.output, original));
    if (c.status == DecodeStatus::Done) {
        EXPECT_EQ(run.result.consumed, e.compressedSize);  // declared size - 500
        EXPECT_EQ(run.output.size(), original.size());
    } else if (c.consumed >= 0) {
        EXPECT_EQ(run.result.consumed, static_cast<uint64_t>(c.consumed));
        EXPECT_EQ(run.result.produced, 0u);
    } else {
        // zlib takes every byte it is handed while a block is open.
        EXPECT_EQ(run.result.consumed, input.size());
        EXPECT_GT(run.result.produced, 0u);
        EXPECT_LT(run.result.produced, original.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeflateDamageTest, ::testing::ValuesIn(kDeflateDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// A cut stream followed by zeros (as a view zero-fills past the end of a
// short file) must not pass for a complete one.
TEST(DeflateDamage, ZeroFilledTailIsNotAValidEnd) {
    const LocalEntry e = FixtureEntry("Zip.deflate.zip", 2);
    const Bytes original = Decode(e).output;
    Bytes input(e.data.begin(), e.data.begin() + e.data.size() / 2);
    input.resize(e.data.size(), 0);
    DecodeRun run = Decode(ParamsOf(e), input);
    EXPECT_NE(run.result.status, DecodeStatus::Done);
    EXPECT_LE(run.result.consumed, e.compressedSize);
    // What came from the intact half is right; the zeros may add garbage after it.
    DecodeRun half = Decode(ParamsOf(e), Bytes(e.data.begin(), e.data.begin() + e.data.size() / 2));
    EXPECT_TRUE(IsPrefix(half.output, run.output));
}

// A thread keeps one inflate state for all its entries: whatever the last
// entry left in it (input it did not use, a block cut open, a data error)
// must not reach the next one. Each damaged stream is followed by the
// intact one, which must decode in full every time.
TEST(DeflateDamage, EveryEntryStartsFromAFreshState) {
    const LocalEntry e = FixtureEntry("Zip.deflate.zip", 2);
    const Bytes original = Decode(e).output;
    ASSERT_EQ(Crc32Of(original), e.crc);
    Bytes trailing = e.data;
    trailing.insert(trailing.end(), 300, 0x5A);
    Bytes flipped = e.data;
    for (size_t i = 40; i < flipped.size(); i += 97) flipped[i] ^= 0xA5;
    const Bytes cut(e.data.begin(), e.data.begin() + e.data.size() / 3);
    for (const Bytes* before : std::initializer_list<const Bytes*>{&trailing, &flipped, &cut, &e.data}) {
        DecodeParams p = ParamsOf(e);
        p.compressedSize = before->size();
        DecodeRun first = Decode(p, *before);
        if (before == &cut) {
            EXPECT_EQ(first.result.status, DecodeStatus::NeedMoreInput);
        }
        if (before == &trailing) {
            EXPECT_EQ(first.result.consumed, e.compressedSize);
        }
        DecodeRun intact = Decode(ParamsOf(e), e.data);
        EXPECT_EQ(intact.result.status, DecodeStatus::Done);
        EXPECT_EQ(intact.result.consumed, e.compressedSize);
        EXPECT_EQ(intact.output, original);
    }
}

// ---- Methods that are not decoded ------------------------------------------

struct UndecodedMethod {
    uint16_t method;
    DecodeStatus status;
};

class UndecodedMethodTest : public ::testing::TestWithParam<UndecodedMethod> {};

// Both counts 0, no byte read, nothing written, however much input there is.
TEST_P(UndecodedMethodTest, EndsWithoutReading) {
    DecodeParams p{GetParam().method, 0, 1000, 1000};
    DecodeRun run = Decode(p, Bytes(1000, 0x11));
    EXPECT_EQ(run.result.status, GetParam().status);
    EXPECT_EQ(run.result.consumed, 0u);
    EXPECT_EQ(run.result.produced, 0u);
    EXPECT_EQ(run.delivered, 0u);
    EXPECT_TRUE(run.output.empty());
    EXPECT_FALSE(IsDecodableMethod(GetParam().method));
}

INSTANTIATE_TEST_SUITE_P(Methods, UndecodedMethodTest,
                         ::testing::Values(UndecodedMethod{7, DecodeStatus::NotSupported},
                                           UndecodedMethod{10, DecodeStatus::NotSupported},
                                           UndecodedMethod{11, DecodeStatus::InvalidMethod},
                                           UndecodedMethod{13, DecodeStatus::InvalidMethod},
                                           UndecodedMethod{98, DecodeStatus::InvalidMethod},
                                           UndecodedMethod{99, DecodeStatus::InvalidMethod},
                                           UndecodedMethod{65535, DecodeStatus::InvalidMethod}),
                         [](const auto& info) { return "Method" + std::to_string(info.param.method); });

TEST(DecodableMethods, AreStoredThroughImplodeDeflateAndTheLibraryMethods) {
    for (uint16_t m : {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 93, 95}) EXPECT_TRUE(IsDecodableMethod(m)) << m;
}

// ---- Every compressed fixture entry, damaged ---------------------------------

struct CompressedEntry {
    const char* file;
    size_t index;  // position among the archive's local headers
};

const CompressedEntry kCompressedEntries[] = {
    {"Zip.shrink.zip", 0},  {"Zip.shrink.zip", 1},  {"Zip.reduce1.zip", 1}, {"Zip.reduce1.zip", 2},
    {"Zip.reduce2.zip", 1}, {"Zip.reduce3.zip", 1}, {"Zip.reduce4.zip", 1}, {"Zip.reduce4.zip", 2},
    {"Zip.implode.zip", 0}, {"Zip.implode.zip", 2}, {"Zip.deflate.zip", 2}, {"Zip.deflate.zip", 5},
};

void PrintTo(const CompressedEntry& e, std::ostream* os) { *os << e.file << " entry " << e.index; }

class DamagedEntry : public ::testing::TestWithParam<CompressedEntry> {
protected:
    void SetUp() override {
        entry_ = FixtureEntry(GetParam().file, GetParam().index);
        ASSERT_NE(entry_.method, 0);
        DecodeRun run = Decode(entry_);
        ASSERT_EQ(run.result.status, DecodeStatus::Done);
        ASSERT_EQ(run.crc, entry_.crc);
        original_ = run.output;
    }
    LocalEntry entry_;
    Bytes original_;  // the entry's intact content
};

// Cut at points across the whole stream. When the source ends early the
// result is NeedMoreInput, with exactly the content decodable so far. When
// the declared size is cut too, the legacy methods end (their data ends
// where the compressed size does) and Deflate still wants its final block;
// either way the content is short, never complete.
TEST_P(DamagedEntry, TruncationIsNeedMoreInputOrShortOutput) {
    const uint32_t size = entry_.compressedSize;
    std::vector<uint32_t> cuts = {0, 1, 2, 3, 7, 64, 300, size - 2, size - 1};
    for (uint32_t k = 1; k < 40; ++k) cuts.push_back(static_cast<uint32_t>(uint64_t{size} * k / 40));
    for (uint32_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes part(entry_.data.begin(), entry_.data.begin() + cut);

        DecodeRun ended = Decode(ParamsOf(entry_), part);
        EXPECT_EQ(ended.result.status, DecodeStatus::NeedMoreInput);
        EXPECT_LE(ended.result.consumed, cut);
        EXPECT_EQ(ended.result.produced, ended.output.size());
        EXPECT_TRUE(IsPrefix(ended.output, original_));

        DecodeParams shrunk = ParamsOf(entry_);
        shrunk.compressedSize = cut;
        DecodeRun limited = Decode(shrunk, entry_.data);
        EXPECT_EQ(limited.delivered, cut);
        EXPECT_EQ(limited.result.status, entry_.method == 8 ? DecodeStatus::NeedMoreInput : DecodeStatus::Done);
        EXPECT_TRUE(IsPrefix(limited.output, original_));
        // Deflate's last byte may hold only the end-of-block code: all the
        // content is out, yet the stream is unfinished. The legacy methods
        // need bits of every byte for content.
        if (entry_.method != 8) {
            EXPECT_LT(ended.output.size(), original_.size());
            EXPECT_LT(limited.output.size(), original_.size());
        }
    }
}

// A byte inverted at 10 %, 50 % or 90 % of the data: bad data, or a result
// whose CRC-32 or size gives the damage away; never the intact result.
TEST_P(DamagedEntry, FlippedByteIsBadDataOrWrongContent) {
    for (int percent : {10, 50, 90}) {
        SCOPED_TRACE(std::to_string(percent) + "%");
        Bytes damaged = entry_.data;
        damaged[damaged.size() * percent / 100] ^= 0xFF;
        DecodeRun run = Decode(ParamsOf(entry_), damaged);
        EXPECT_LE(run.delivered, entry_.compressedSize);
        EXPECT_EQ(run.result.produced, run.output.size());
        const bool intact = run.result.status == DecodeStatus::Done && run.crc == entry_.crc &&
                            run.output.size() == entry_.uncompressedSize;
        EXPECT_FALSE(intact) << "status " << static_cast<int>(run.result.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedEntry, ::testing::ValuesIn(kCompressedEntries), [](const auto& info) {
    std::string n = std::string(info.param.file) + "_" + std::to_string(info.param.index);
    for (auto& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// ---- Random and mutated input through every decoder variant ----------------

struct Variant {
    const char* name;
    uint16_t method;
    uint16_t flags;
    const char* seedFile;  // a real stream of this method to mutate
    size_t seedIndex;
};

const Variant kVariants[] = {
    {"Shrink", 1, 0, "Zip.shrink.zip", 1},
    {"Reduce1", 2, 0, "Zip.reduce1.zip", 1},
    {"Reduce2", 3, 0, "Zip.reduce2.zip", 1},
    {"Reduce3", 4, 0, "Zip.reduce3.zip", 1},
    {"Reduce4", 5, 0, "Zip.reduce4.zip", 1},
    {"Implode4KTwoTrees", 6, 0, "Zip.implode.zip", 0},
    {"Implode8KTwoTrees", 6, 2, "Zip.implode.zip", 0},
    {"Implode4KThreeTrees", 6, 4, "Zip.implode.zip", 2},
    {"Implode8KThreeTrees", 6, 6, "Zip.implode.zip", 2},
    {"Deflate", 8, 0, "Zip.deflate.zip", 2},
};

class GarbageInput : public ::testing::TestWithParam<Variant> {
protected:
    // What holds for any input: ends with a decoding status (the sink takes
    // everything), reads and uses at most the compressed size, counts what
    // it wrote, stays within the declared size where that ends the data,
    // and a legacy Done means the declared size was reached or the input
    // used up (less than one code's worth of bits left).
    static void CheckInvariants(const DecodeParams& p, const DecodeRun& run) {
        const auto s = run.result.status;
        EXPECT_TRUE(s == DecodeStatus::Done || s == DecodeStatus::NeedMoreInput || s == DecodeStatus::BadData)
            << static_cast<int>(s);
        EXPECT_LE(run.delivered, p.compressedSize);
        EXPECT_LE(run.result.consumed, run.delivered);
        EXPECT_EQ(run.result.produced, run.output.size());
        if (p.method >= 2 && p.method <= 6) {
            EXPECT_LE(run.result.produced, p.uncompressedSize);
        }
        if (s == DecodeStatus::Done && p.method >= 1 && p.method <= 6) {
            EXPECT_TRUE(run.result.produced == p.uncompressedSize || run.result.consumed + 2 >= p.compressedSize)
                << "consumed " << run.result.consumed << " of " << p.compressedSize;
        }
    }
};

TEST_P(GarbageInput, RandomBytesEndCleanly) {
    const auto& v = GetParam();
    std::mt19937 rng(42 + v.method * 16 + v.flags);
    for (int i = 0; i < 150; ++i) {
        Bytes input(rng() % 4000);
        for (auto& b : input) b = static_cast<uint8_t>(rng());
        DecodeParams p{v.method, v.flags, static_cast<uint32_t>(input.size()), static_cast<uint32_t>(rng() % 200000)};
        SCOPED_TRACE("case " + std::to_string(i));
        CheckInvariants(p, Decode(p, input));
    }
}

// A real stream with a few bytes replaced, or a real head with a random
// tail: garbage that gets past the tables into the decoding loops.
TEST_P(GarbageInput, MutatedStreamsEndCleanly) {
    const auto& v = GetParam();
    const LocalEntry seed = FixtureEntry(v.seedFile, v.seedIndex);
    ASSERT_EQ(seed.method, v.method);
    std::mt19937 rng(7 + v.method * 16 + v.flags);
    for (int i = 0; i < 60; ++i) {
        Bytes input = seed.data;
        if (i % 2 == 0) {
            for (int k = 1 + static_cast<int>(rng() % 8); k > 0; --k)
                input[rng() % input.size()] = static_cast<uint8_t>(rng());
        } else {
            size_t keep = rng() % std::min<size_t>(input.size(), 800);
            for (size_t j = keep; j < input.size(); ++j) input[j] = static_cast<uint8_t>(rng());
        }
        DecodeParams p{v.method, v.flags, seed.compressedSize, seed.uncompressedSize};
        SCOPED_TRACE("case " + std::to_string(i));
        CheckInvariants(p, Decode(p, input));
    }
}

INSTANTIATE_TEST_SUITE_P(Decoders, GarbageInput, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::zip::test

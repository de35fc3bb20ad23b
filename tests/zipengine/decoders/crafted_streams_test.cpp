// Small hand-made streams, each showing one rule of a method: Shrink's
// string-adds-itself codes, code widening and partial clearing; Reduce's
// escapes, follower sets and length extension; Implode's dictionary size
// and tree count flags, long lengths and invalid trees; Stored copying;
// and distances before the start of the output reading zeros.
#include <gtest/gtest.h>

#include <string>

#include "decoder_test_support.h"

namespace qm::zip::test {
namespace {

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Crafted {
    const char* name;
    uint16_t method;
    uint16_t flags;
    Bytes (*make)();    // the compressed stream
    uint32_t declared;  // uncompressed size put in the parameters
    DecodeStatus status;
    std::string output;  // expected output, exactly
};

std::ostream& operator<<(std::ostream& os, const Crafted& c) { return os << c.name; }

class CraftedStream : public ::testing::TestWithParam<Crafted> {};

// Decodes the whole stream; the status and every output byte are exact, and
// on Done all compressed bytes were used (every stream here is tight).
TEST_P(CraftedStream, DecodesExactly) {
    const auto& c = GetParam();
    const Bytes input = c.make();
    DecodeRun run = Decode({c.method, c.flags, static_cast<uint32_t>(input.size()), c.declared}, input);
    EXPECT_EQ(run.result.status, c.status);
    EXPECT_EQ(std::string(run.output.begin(), run.output.end()), c.output);
    EXPECT_EQ(run.result.produced, c.output.size());
    if (c.status == DecodeStatus::Done) {
        EXPECT_EQ(run.result.consumed, input.size());
    }
}

// ---- Shrink (9-bit codes at the start) -------------------------------------

Bytes ShrinkCodes(std::initializer_list<std::pair<uint32_t, unsigned>> codes) {
    BitWriter w;
    for (auto [code, bits] : codes) w.Put(code, bits);
    return w.Finish();
}

const Crafted kShrink[] = {
    // 'a'; 257 is the string being added right now ("a" + its first byte);
    // widen to 10 bits; 'b' adds 258 = "aab"; partial clear frees the leaf
    // 258 but keeps 257 (258's prefix); 258 is then re-added as "b"+"b";
    // 257 still means "aa"; 259 = "bb"+"a".
    {"ShrinkSelfReferenceWidenAndPartialClear", 1, 0,
     [] {
         return ShrinkCodes(
             {{'a', 9}, {257, 9}, {256, 9}, {1, 9}, {'b', 10}, {256, 10}, {2, 10}, {258, 10}, {257, 10}, {259, 10}});
     },
     0, DecodeStatus::Done, "aaabbbaabba"},
    // Fewer bits left than a code: that is the end, not an error.
    {"ShrinkPaddingAfterLastCodeEnds", 1, 0,
     [] {
         return ShrinkCodes({{'a', 9}, {'b', 9}});
     },
     0, DecodeStatus::Done, "ab"},
    {"ShrinkCodeNeverAssignedIsBadData", 1, 0,
     [] {
         return ShrinkCodes({{'a', 9}, {300, 9}, {'b', 9}});
     },
     0, DecodeStatus::BadData, "a"},
    {"ShrinkFirstCodeNamingAStringIsBadData", 1, 0,
     [] {
         return ShrinkCodes({{257, 9}, {'a', 9}});
     },
     0, DecodeStatus::BadData, ""},
    {"ShrinkUnknownSubcodeIsBadData", 1, 0,
     [] {
         return ShrinkCodes({{'a', 9}, {256, 9}, {3, 9}, {'b', 9}});
     },
     0, DecodeStatus::BadData, "a"},
    {"ShrinkWideningPast13BitsIsBadData", 1, 0,
     [] {
         return ShrinkCodes({{'a', 9},
                             {256, 9},
                             {1, 9},
                             {256, 10},
                             {1, 10},
                             {256, 11},
                             {1, 11},
                             {256, 12},
                             {1, 12},
                             {'b', 13},
                             {256, 13},
                             {1, 13},
                             {'c', 13}});
     },
     0, DecodeStatus::BadData, "ab"},
    // After a clear, a code freed with the leaves is unknown.
    {"ShrinkCodeFreedByPartialClearIsBadData", 1, 0,
     [] {
         return ShrinkCodes({{'a', 9}, {'b', 9}, {'c', 9}, {256, 9}, {2, 9}, {258, 9}});
     },
     0, DecodeStatus::BadData, "abc"},
};

INSTANTIATE_TEST_SUITE_P(Shrink, CraftedStream, ::testing::ValuesIn(kShrink),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Reduce -----------------------------------------------------------------

// Follower sets for bytes 255 down to 0; `zeroSet` is byte 0's set, which
// governs the first byte (the previous byte starts as 0).
BitWriter ReduceHead(const Bytes& zeroSet = {}, unsigned zeroSetSize = 0) {
    BitWriter w;
    for (int b = 255; b >= 1; --b) w.Put(0, 6);
    w.Put(zeroSetSize ? zeroSetSize : static_cast<unsigned>(zeroSet.size()), 6);
    for (uint8_t v : zeroSet) w.Put(v, 8);
    return w;
}

Bytes ReduceLiterals(const Bytes& bytes) {  // all sets empty: every byte is 8 raw bits
    BitWriter w = ReduceHead();
    for (uint8_t b : bytes) w.Put(b, 8);
    return w.Finish();
}

const Crafted kReduce[] = {
    {"ReduceDleZeroIsALiteralDle", 2, 0,
     [] {
         return ReduceLiterals({'a', 144, 0, 'b'});
     },
     3, DecodeStatus::Done,
     "a\x90"
     "b"},
    // Factor 1: length 0x01 + 3 = 4, distance 1 + 1 = 2.
    {"ReduceMatchRepeatsRecentBytes", 2, 0,
     [] {
         return ReduceLiterals({'a', 'b', 144, 0x01, 0x01});
     },
     6, DecodeStatus::Done, "ababab"},
    // Length bits all ones: the next byte adds to the length (127 + 10 + 3).
    {"ReduceFullLengthTakesAnExtraByte", 2, 0,
     [] {
         return ReduceLiterals({'a', 144, 0x7F, 10, 0});
     },
     141, DecodeStatus::Done, std::string(141, 'a')},
    // Distance 3 from the second byte: two bytes before the start read as zeros.
    {"ReduceDistanceBeforeStartReadsZeros", 2, 0,
     [] {
         return ReduceLiterals({'x', 144, 0x02, 0x02});
     },
     6, DecodeStatus::Done, std::string("x\0\0x\0\0", 6)},
    // Factor 4: the DLE byte's high 4 bits are distance, the low 4 length.
    // 0x10: length 0 + 3, distance 256 + 0 + 1 = 257, which reaches before the start.
    {"ReduceFactor4HighDistanceBits", 5, 0,
     [] {
         return ReduceLiterals({'a', 'b', 144, 0x10, 0});
     },
     5, DecodeStatus::Done, std::string("ab\0\0\0", 5)},
    // The declared size ends the data, also in the middle of a match.
    {"ReduceDeclaredSizeEndsMidMatch", 2, 0,
     [] {
         return ReduceLiterals({'a', 144, 0x7F, 10, 0});
     },
     9, DecodeStatus::Done, std::string(9, 'a')},
    // Byte 0's set {'q'}: flag bit 0 + 1-bit index picks 'q'; then 'q' has no
    // set, so 'r' comes as 8 raw bits.
    {"ReduceFollowerSetPicksByIndex", 2, 0,
     [] {
         BitWriter w = ReduceHead({'q'});
         w.Put(0, 1);
         w.Put(0, 1);
         w.Put('r', 8);
         return w.Finish();
     },
     2, DecodeStatus::Done, "qr"},
    // Flag bit 1 in front of a byte with a set: a raw 8-bit byte follows.
    {"ReduceFollowerSetEscapeToRawByte", 2, 0,
     [] {
         BitWriter w = ReduceHead({'q'});
         w.Put(1, 1);
         w.Put('z', 8);
         return w.Finish();
     },
     1, DecodeStatus::Done, "z"},
    {"ReduceIndexBeyondSetIsBadData", 2, 0,
     [] {
         BitWriter w = ReduceHead({'q', 'r', 's'});
         w.Put(0, 1);
         w.Put(3, 2);
         return w.Finish();
     },
     5, DecodeStatus::BadData, ""},
    {"ReduceSetLongerThan32IsBadData", 2, 0, [] { return ReduceHead(Bytes(33, 'q'), 33).Finish(); }, 5,
     DecodeStatus::BadData, ""},
};

INSTANTIATE_TEST_SUITE_P(Reduce, CraftedStream, ::testing::ValuesIn(kReduce),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Implode ------------------------------------------------------------------

// A tree description where all `symbols` codes have `bits` bits (16 per byte).
void PutFlatTree(BitWriter& w, unsigned symbols, unsigned bits) {
    w.Put(symbols / 16 - 1, 8);
    for (unsigned i = 0; i < symbols / 16; ++i) w.Put(0xF0 | (bits - 1), 8);
}

void PutRawTree(BitWriter& w, const Bytes& description) {
    w.Put(static_cast<uint32_t>(description.size() - 1), 8);
    for (uint8_t b : description) w.Put(b, 8);
}

// Flat trees: literal codes (if any) are the byte in 8 bits, length and
// distance codes the symbol in 6 bits.
struct ImplodeWriter {
    BitWriter w;
    bool literalTree;
    unsigned lowBits;
    explicit ImplodeWriter(uint16_t flags) : literalTree(flags & 4), lowBits(flags & 2 ? 7 : 6) {
        if (literalTree) PutFlatTree(w, 256, 8);
        PutFlatTree(w, 64, 6);
        PutFlatTree(w, 64, 6);
    }
    ImplodeWriter& Lit(uint8_t b) {
        w.Put(1, 1);
        if (literalTree)
            w.PutInvertedCode(b, 8);
        else
            w.Put(b, 8);
        return *this;
    }
    // lengthCode: the length minus the minimum match; 63 takes `extra`.
    ImplodeWriter& Match(unsigned distance, unsigned lengthCode, unsigned extra = 0) {
        w.Put(0, 1);
        w.Put((distance - 1) & ((1u << lowBits) - 1), lowBits);
        w.PutInvertedCode((distance - 1) >> lowBits, 6);
        w.PutInvertedCode(lengthCode, 6);
        if (lengthCode == 63) w.Put(extra, 8);
        return *this;
    }
};

const Crafted kImplode[] = {
    // Two trees: literals are raw bytes, a match is at least 2 long.
    {"Implode4KTwoTreesMatch", 6, 0, [] { return ImplodeWriter(0).Lit('a').Lit('b').Match(2, 3).w.Finish(); }, 7,
     DecodeStatus::Done, "abababa"},
    // Flag bit 1: 7 low distance bits instead of 6. Distance 130 = high 1, low 1.
    {"Implode8KUsesSevenLowDistanceBits", 6, 2,
     [] {
         ImplodeWriter iw(2);
         for (int i = 0; i < 130; ++i) iw.Lit(static_cast<uint8_t>('A' + i % 26));
         return iw.Match(130, 1).w.Finish();
     },
     133, DecodeStatus::Done,
     [] {
         std::string s;
         for (int i = 0; i < 130; ++i) s += static_cast<char>('A' + i % 26);
         return s + "ABC";
     }()},
    // Flag bit 2: a literal tree, and matches at least 3 long.
    {"ImplodeThreeTreesMinimumMatchThree", 6, 4,
     [] { return ImplodeWriter(4).Lit('a').Lit('b').Match(2, 2).w.Finish(); }, 7, DecodeStatus::Done, "abababa"},
    {"Implode8KThreeTrees", 6, 6, [] { return ImplodeWriter(6).Lit('a').Lit('b').Match(2, 0).w.Finish(); }, 5,
     DecodeStatus::Done, "ababa"},
    // Length code 63 adds the next 8 bits: 63 + 10 + 2.
    {"ImplodeLengthCode63TakesAnExtraByte", 6, 0, [] { return ImplodeWriter(0).Lit('a').Match(1, 63, 10).w.Finish(); },
     76, DecodeStatus::Done, std::string(76, 'a')},
    {"ImplodeDistanceBeforeStartReadsZeros", 6, 0, [] { return ImplodeWriter(0).Lit('x').Match(3, 2).w.Finish(); }, 5,
     DecodeStatus::Done, std::string("x\0\0x\0", 5)},
    {"ImplodeDeclaredSizeEndsMidMatch", 6, 0, [] { return ImplodeWriter(0).Lit('a').Match(1, 63, 10).w.Finish(); }, 9,
     DecodeStatus::Done, std::string(9, 'a')},
    // 64 codes of 1 bit cannot exist.
    {"ImplodeOversubscribedTreeIsBadData", 6, 0,
     [] {
         BitWriter w;
         PutRawTree(w, {0xF0, 0xF0, 0xF0, 0xF0});
         PutFlatTree(w, 64, 6);
         return w.Finish();
     },
     5, DecodeStatus::BadData, ""},
    // Repeat counts adding up to 63 for a 64-symbol tree.
    {"ImplodeTreeShortOfSymbolsIsBadData", 6, 0,
     [] {
         BitWriter w;
         PutRawTree(w, {0xF5, 0xF5, 0xF5, 0xE5});
         PutFlatTree(w, 64, 6);
         w.Put(0, 8);
         return w.Finish();
     },
     5, DecodeStatus::BadData, ""},
    // 63 codes of 6 bits and one of 7 leave the 7-bit code 1111111 unused.
    {"ImplodeCodeOutsideIncompleteTreeIsBadData", 6, 0,
     [] {
         BitWriter w;
         PutRawTree(w, {0xF5, 0xF5, 0xF5, 0xE5, 0x06});
         PutFlatTree(w, 64, 6);
         w.Put(1, 1);
         w.Put('a', 8);
         w.Put(0, 1);
         w.Put(0, 6);
         w.PutInvertedCode(0, 6);
         w.PutInvertedCode(127, 7);
         return w.Finish();
     },
     5, DecodeStatus::BadData, "a"},
};

INSTANTIATE_TEST_SUITE_P(Implode, CraftedStream, ::testing::ValuesIn(kImplode),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- End of input: compressed size used up versus source cut short ----------

struct InputEnd {
    const char* name;
    uint16_t method;
    uint16_t flags;
    Bytes (*make)();
    std::string output;  // what the stream holds before it ends
};

std::ostream& operator<<(std::ostream& os, const InputEnd& c) { return os << c.name; }

const InputEnd kInputEnds[] = {
    {"Shrink", 1, 0,
     [] {
         return ShrinkCodes({{'a', 9}, {'b', 9}, {'c', 9}});
     },
     "abc"},
    {"Reduce", 3, 0,
     [] {
         return ReduceLiterals({'a', 'b', 'c'});
     },
     "abc"},
    {"Implode", 6, 0, [] { return ImplodeWriter(0).Lit('a').Lit('b').Lit('c').w.Finish(); }, "abc"},
};

class InputEndTest : public ::testing::TestWithParam<InputEnd> {};

// With a declared size of 100, the stream's data ends after three bytes.
// When the compressed size is exactly the stream, that is the end of the
// data (Done, short output for the CRC check to judge); when the source
// ends before the compressed size, it is NeedMoreInput.
TEST_P(InputEndTest, UsedUpIsDoneCutShortIsNeedMoreInput) {
    const auto& c = GetParam();
    const Bytes input = c.make();
    DecodeRun full = Decode({c.method, c.flags, static_cast<uint32_t>(input.size()), 100}, input);
    EXPECT_EQ(full.result.status, DecodeStatus::Done);
    EXPECT_EQ(std::string(full.output.begin(), full.output.end()), c.output);
    EXPECT_EQ(full.result.consumed, input.size());

    DecodeRun cut = Decode({c.method, c.flags, static_cast<uint32_t>(input.size()) + 10, 100}, input);
    EXPECT_EQ(cut.result.status, DecodeStatus::NeedMoreInput);
    EXPECT_EQ(std::string(cut.output.begin(), cut.output.end()), c.output);
    EXPECT_EQ(cut.result.consumed, input.size());
}

INSTANTIATE_TEST_SUITE_P(Methods, InputEndTest, ::testing::ValuesIn(kInputEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Stored -------------------------------------------------------------------

TEST(Stored, CopiesExactlyTheCompressedSize) {
    Bytes data(70000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    Bytes source = data;
    source.insert(source.end(), 100, 0xEE);  // what follows the entry is not read
    DecodeRun run = Decode({0, 0, 70000, 70000}, source, 999);
    EXPECT_EQ(run.result.status, DecodeStatus::Done);
    EXPECT_EQ(run.result.consumed, 70000u);
    EXPECT_EQ(run.result.produced, 70000u);
    EXPECT_EQ(run.delivered, 70000u);
    EXPECT_TRUE(run.output == data);
}

TEST(Stored, ShortSourceIsNeedMoreInputWithWhatArrived) {
    DecodeRun run = Decode({0, 0, 1000, 1000}, Bytes(600, 'k'));
    EXPECT_EQ(run.result.status, DecodeStatus::NeedMoreInput);
    EXPECT_EQ(run.result.consumed, 600u);
    EXPECT_EQ(run.result.produced, 600u);
    EXPECT_EQ(run.output, Bytes(600, 'k'));
}

TEST(Stored, EmptyEntryIsDoneWithoutReading) {
    DecodeRun run = Decode({0, 0, 0, 0}, Bytes(10, 'k'));
    EXPECT_EQ(run.result.status, DecodeStatus::Done);
    EXPECT_EQ(run.result.consumed, 0u);
    EXPECT_EQ(run.result.produced, 0u);
    EXPECT_EQ(run.delivered, 0u);
}

// ---- Crc32Sink -------------------------------------------------------------------

// The standard check value of CRC-32 ("123456789" -> cbf43926), in pieces,
// without a next sink (size-only mode).
TEST(Crc32Sink, SizeOnlyModeKeepsCrcAndCount) {
    Crc32Sink sink;
    const Bytes digits = Str("123456789");
    EXPECT_TRUE(sink.Put(digits.data(), 4));
    EXPECT_TRUE(sink.Put(nullptr, 0));
    EXPECT_TRUE(sink.Put(digits.data() + 4, 5));
    EXPECT_EQ(sink.Crc(), 0xCBF43926u);
    EXPECT_EQ(sink.Count(), 9u);
}

// A refused block is reported and not counted.
TEST(Crc32Sink, RefusalOfTheNextSinkIsPassedOn) {
    VectorSink small(5);
    Crc32Sink sink(&small);
    const Bytes digits = Str("123456789");
    EXPECT_TRUE(sink.Put(digits.data(), 4));
    EXPECT_FALSE(sink.Put(digits.data() + 4, 5));
    EXPECT_EQ(sink.Count(), 4u);
    EXPECT_EQ(sink.Crc(), Crc32Of(Str("1234")));
}

}  // namespace
}  // namespace qm::zip::test

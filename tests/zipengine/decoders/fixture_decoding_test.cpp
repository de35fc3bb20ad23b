// Every entry of the third-party fixture archives (every legacy method,
// both implode variants, every reduce factor) decodes to the CRC-32 and size
// the fixture README gives for its content.
#include <gtest/gtest.h>

#include "decoder_test_support.h"
#include "tests/support/test_support.h"

namespace qm::zip::test {
namespace {

// The three files inside every fixture archive, by content.
constexpr uint32_t kExeCrc = 0xcfb109c8, kExeSize = 45056;
constexpr uint32_t kJpgCrc = 0x088814e3, kJpgSize = 40372;
constexpr uint32_t kTxtCrc = 0x9bd160fa, kTxtSize = 15498;

struct ExpectedEntry {
    uint16_t method;
    uint16_t implodeFlags;  // flag bits 1 and 2 (only meaningful for method 6)
    uint32_t crc;
    uint32_t size;
};

struct FixtureCase {
    const char* file;
    std::vector<ExpectedEntry> entries;  // file entries in archive order; folders skipped
};

std::ostream& operator<<(std::ostream& os, const FixtureCase& c) { return os << c.file; }

const FixtureCase kFixtures[] = {
    {"Zip.shrink.zip", {{1, 0, kTxtCrc, kTxtSize}, {1, 0, kExeCrc, kExeSize}, {0, 0, kJpgCrc, kJpgSize}}},
    {"Zip.reduce1.zip", {{1, 0, kTxtCrc, kTxtSize}, {2, 0, kExeCrc, kExeSize}, {2, 0, kJpgCrc, kJpgSize}}},
    {"Zip.reduce2.zip", {{1, 0, kTxtCrc, kTxtSize}, {3, 0, kExeCrc, kExeSize}, {3, 0, kJpgCrc, kJpgSize}}},
    {"Zip.reduce3.zip", {{1, 0, kTxtCrc, kTxtSize}, {4, 0, kExeCrc, kExeSize}, {4, 0, kJpgCrc, kJpgSize}}},
    {"Zip.reduce4.zip", {{1, 0, kTxtCrc, kTxtSize}, {5, 0, kExeCrc, kExeSize}, {5, 0, kJpgCrc, kJpgSize}}},
    // 4 KiB dictionary with two trees, then 8 KiB with three.
    {"Zip.implode.zip", {{6, 0, kExeCrc, kExeSize}, {0, 0, kJpgCrc, kJpgSize}, {6, 6, kTxtCrc, kTxtSize}}},
    {"Zip.deflate.zip", {{8, 0, kExeCrc, kExeSize}, {8, 0, kJpgCrc, kJpgSize}, {8, 0, kTxtCrc, kTxtSize}}},
};

class FixtureDecoding : public ::testing::TestWithParam<FixtureCase> {
protected:
    std::vector<LocalEntry> FileEntries() {
        std::vector<LocalEntry> files;
        for (auto& e :
             ReadLocalEntries(qm::test::ReadBytes(FixturePath(std::string("zip-methods/") + GetParam().file)))) {
            if (!e.name.empty() && e.name.back() == '/') continue;  // folder entries hold no data
            files.push_back(std::move(e));
        }
        return files;
    }
};

// Each entry: Done, every compressed byte used, exactly the README's size
// and CRC-32, and the source never asked for more than the compressed size.
TEST_P(FixtureDecoding, EveryEntryDecodesToItsKnownCrcAndSize) {
    const auto entries = FileEntries();
    const auto& expected = GetParam().entries;
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        ASSERT_EQ(entries[i].method, expected[i].method);
        if (expected[i].method == 6) {
            ASSERT_EQ(entries[i].flags & 6, expected[i].implodeFlags);
        }
        ASSERT_EQ(entries[i].crc, expected[i].crc);

        DecodeRun run = Decode(entries[i]);
        EXPECT_EQ(run.result.status, DecodeStatus::Done);
        EXPECT_EQ(run.result.consumed, entries[i].compressedSize);
        EXPECT_EQ(run.result.produced, expected[i].size);
        EXPECT_EQ(run.output.size(), expected[i].size);
        EXPECT_EQ(run.crc, expected[i].crc);
        EXPECT_EQ(Crc32Of(run.output), expected[i].crc);
    }
}

// A source that hands out one byte per Read gives the same result: block
// refills at every byte boundary lose or repeat nothing.
TEST_P(FixtureDecoding, OneByteReadsGiveTheSameResult) {
    for (const auto& e : FileEntries()) {
        SCOPED_TRACE(e.name);
        DecodeRun whole = Decode(e);
        DecodeRun bytewise = Decode(e, 1);
        EXPECT_EQ(bytewise.result.status, whole.result.status);
        EXPECT_EQ(bytewise.result.consumed, whole.result.consumed);
        EXPECT_EQ(bytewise.output, whole.output);
    }
}

// The decoder reads only the entry's compressed size even when the source
// goes on (here: with the rest of a copy of the entry behind it).
TEST_P(FixtureDecoding, NeverReadsPastTheCompressedSize) {
    for (const auto& e : FileEntries()) {
        SCOPED_TRACE(e.name);
        Bytes longer = e.data;
        longer.insert(longer.end(), e.data.begin(), e.data.end());
        DecodeParams p{e.method, e.flags, e.compressedSize, e.uncompressedSize};
        DecodeRun run = Decode(p, longer);
        EXPECT_EQ(run.result.status, DecodeStatus::Done);
        EXPECT_EQ(run.delivered, e.compressedSize);
        EXPECT_EQ(run.crc, e.crc);
    }
}

// Output leaves in blocks, not bytes: a 45056-byte entry takes a handful
// of Put calls, whatever the method.
TEST_P(FixtureDecoding, OutputReachesTheSinkInBlocks) {
    for (const auto& e : FileEntries()) {
        SCOPED_TRACE(e.name);
        MemorySource src(e.data);
        VectorSink out;
        DecodeEntryData({e.method, e.flags, e.compressedSize, e.uncompressedSize}, src, out);
        EXPECT_EQ(out.Data().size(), e.uncompressedSize);
        EXPECT_LE(out.Puts(), e.uncompressedSize / (16 * 1024) + 2);
    }
}

// A sink that fills up stops every decoder with WriteFailed; produced counts
// only what the sink took.
TEST_P(FixtureDecoding, FullSinkEndsWithWriteFailed) {
    for (const auto& e : FileEntries()) {
        SCOPED_TRACE(e.name);
        MemorySource src(e.data);
        VectorSink out(10000);
        DecodeResult r = DecodeEntryData({e.method, e.flags, e.compressedSize, e.uncompressedSize}, src, out);
        EXPECT_EQ(r.status, DecodeStatus::WriteFailed);
        EXPECT_EQ(r.produced, out.Data().size());
        EXPECT_LE(r.produced, 10000u);
    }
}

INSTANTIATE_TEST_SUITE_P(ZipMethods, FixtureDecoding, ::testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string n = info.param.file;
    for (auto& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
}  // namespace qm::zip::test

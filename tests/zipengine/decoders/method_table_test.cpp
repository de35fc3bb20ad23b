// The decoders of the methods beyond Deflate (Deflate64, BZip2, LZMA,
// Zstandard, XZ) on entries that other writers made: intact data decodes
// to its CRC-32 and size using exactly its own bytes; cut data wants more
// input; corrupted data ends without crash (bad data where the method
// checks itself, else at least not the intact result); a full sink stops
// the decoder. Deflate64's own extensions are checked on hand-made blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "decoder_test_support.h"
#include "tests/zipengine/method_archives.h"

namespace qm::zip::test {
namespace {

using qm::test::MethodMaker;

DecodeParams ParamsOf(const LocalEntry& e) { return {e.method, e.flags, e.compressedSize, e.uncompressedSize}; }

struct MethodCase {
    MethodMaker maker;
    bool checksummed;  // the method's own check catches any corruption
    bool ownEnd;       // the data ends by itself, not at the declared size
};

const MethodCase kMethodCases[] = {
    {MethodMaker::SevenZipBzip2, true, true},
    {MethodMaker::SevenZipLzma, false, true},
    {MethodMaker::SevenZipDeflate64, false, true},
    {MethodMaker::PythonBzip2, true, true},
    {MethodMaker::PythonLzma, false, true},
    {MethodMaker::OwnZstd, true, true},
    {MethodMaker::OwnXz, true, true},
    {MethodMaker::OwnLzmaNoEnd, false, false},
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << qm::test::MakerLabel(c.maker); }

// The archives, made once per maker for the whole program.
const qm::test::MethodArchive& ArchiveOf(MethodMaker maker) {
    static std::map<MethodMaker, qm::test::MethodArchive> made;
    auto it = made.find(maker);
    if (it == made.end()) {
        qm::test::TempDir work;
        it = made.emplace(maker, qm::test::MakeMethodArchive(maker, work)).first;
    }
    return it->second;
}

std::vector<LocalEntry> EntriesOf(MethodMaker maker) { return ReadLocalEntries(ArchiveOf(maker).zip); }

class MethodDecoder : public ::testing::TestWithParam<MethodCase> {
protected:
    void SetUp() override {
        if (!qm::test::MakerAvailable(GetParam().maker)) GTEST_SKIP() << "maker not installed";
        // 7-Zip stores what does not shrink: only the entries of the method.
        const qm::test::MethodArchive made = ArchiveOf(GetParam().maker);
        for (const LocalEntry& e : EntriesOf(GetParam().maker))
            if (e.compressedSize > 0 && e.method == made.method) entries_.push_back(e);
        ASSERT_GE(entries_.size(), 3u);
        for (const LocalEntry& e : entries_) ASSERT_TRUE(IsDecodableMethod(e.method)) << e.name << " " << e.method;
    }
    std::vector<LocalEntry> entries_;  // those with data
};

TEST_P(MethodDecoder, IntactDataDecodesToItsCrcUsingAllItsBytes) {
    for (const LocalEntry& e : entries_) {
        SCOPED_TRACE(e.name);
        for (size_t chunk : {size_t{1} << 20, size_t{1000}}) {
            DecodeRun run = Decode(e, chunk);
            EXPECT_EQ(run.result.status, DecodeStatus::Done);
            EXPECT_EQ(run.crc, e.crc);
            EXPECT_EQ(run.output.size(), e.uncompressedSize);
            EXPECT_EQ(run.result.produced, e.uncompressedSize);
            EXPECT_EQ(run.result.consumed, e.compressedSize);
        }
    }
}

// Other bytes behind the data inside a compressed size written too large:
// a method with its own end stops there and does not count them; the
// source is never asked for more than the compressed size.
TEST_P(MethodDecoder, TrailingBytesAreNeitherUsedNorReadBeyondTheSize) {
    for (const LocalEntry& e : entries_) {
        SCOPED_TRACE(e.name);
        Bytes longer = e.data;
        longer.insert(longer.end(), 700, 0x5A);
        DecodeParams p = ParamsOf(e);
        p.compressedSize = e.compressedSize + 300;
        DecodeRun run = Decode(p, longer);
        EXPECT_LE(run.delivered, p.compressedSize);
        EXPECT_EQ(run.result.status, DecodeStatus::Done);
        EXPECT_EQ(run.crc, e.crc);
        if (GetParam().ownEnd) {
            EXPECT_EQ(run.result.consumed, e.compressedSize);
        }
    }
}

TEST_P(MethodDecoder, CutDataNeedsMoreInput) {
    for (const LocalEntry& e : entries_) {
        SCOPED_TRACE(e.name);
        for (uint32_t cut : {0u, 5u, e.compressedSize / 2, e.compressedSize - 1}) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            DecodeRun run = Decode(ParamsOf(e), Bytes(e.data.begin(), e.data.begin() + cut));
            EXPECT_EQ(run.result.status, DecodeStatus::NeedMoreInput);
            EXPECT_LE(run.result.consumed, cut);
            EXPECT_EQ(run.result.produced, run.output.size());
            // The last bytes may hold only the end and its check: all the
            // content can be out while the stream is unfinished.
            if (cut <= e.compressedSize / 2) {
                EXPECT_LT(run.output.size(), e.uncompressedSize);
            }
        }
    }
}

TEST_P(MethodDecoder, CorruptedDataIsNeverTheIntactResult) {
    for (const LocalEntry& e : entries_) {
        SCOPED_TRACE(e.name);
        for (int percent : {30, 60, 90}) {
            SCOPED_TRACE(std::to_string(percent) + "%");
            Bytes damaged = e.data;
            for (size_t i = 0; i < 4; ++i) damaged[damaged.size() * percent / 100 - i] ^= 0xA5;
            DecodeRun run = Decode(ParamsOf(e), damaged);
            EXPECT_LE(run.delivered, e.compressedSize);
            EXPECT_EQ(run.result.produced, run.output.size());
            if (GetParam().checksummed) {
                EXPECT_EQ(run.result.status, DecodeStatus::BadData);
            }
            const bool intact =
                run.result.status == DecodeStatus::Done && run.crc == e.crc && run.output.size() == e.uncompressedSize;
            EXPECT_FALSE(intact);
        }
    }
}

TEST_P(MethodDecoder, FullSinkStopsTheDecoder) {
    for (const LocalEntry& e : entries_) {
        if (e.uncompressedSize <= 1000) continue;
        SCOPED_TRACE(e.name);
        MemorySource src(e.data);
        VectorSink sink(1000);
        DecodeResult r = DecodeEntryData(ParamsOf(e), src, sink);
        EXPECT_EQ(r.status, DecodeStatus::WriteFailed);
        EXPECT_LE(r.produced, 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Makers, MethodDecoder, ::testing::ValuesIn(kMethodCases),
                         [](const auto& info) { return qm::test::MakerLabel(info.param.maker); });

// Headers that ask for more memory than any writer offers: an LZMA (and an
// XZ-wrapped LZMA2) dictionary of 4 GiB, a Zstandard window of 2 GiB. Bad
// data, refused before any such allocation.
TEST(MethodLimits, OversizedDictionaryIsBadData) {
    const Bytes tail(64, 0);
    Bytes lzma = {16, 4, 5, 0, 0x5D, 0xFF, 0xFF, 0xFF, 0xFF};
    lzma.insert(lzma.end(), tail.begin(), tail.end());
    // Frame magic, a descriptor without sizes or checksum, window 2^31.
    Bytes zstd = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (31 - 10) << 3};
    zstd.insert(zstd.end(), tail.begin(), tail.end());
    struct Case {
        uint16_t method;
        uint16_t flags;
        const Bytes* data;
    };
    for (Case c : {Case{14, 0, &lzma}, Case{14, 2, &lzma}, Case{93, 0, &zstd}}) {
        SCOPED_TRACE(c.method);
        DecodeRun run = Decode(DecodeParams{c.method, c.flags, c.data->size(), 1000}, *c.data);
        EXPECT_EQ(run.result.status, DecodeStatus::BadData);
        EXPECT_TRUE(run.output.empty());
    }
}

// ---- Deflate64's extensions on hand-made blocks -----------------------------

// Fixed-code blocks; codes go into the stream from their top bit.
void PutCode(BitWriter& w, uint32_t code, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) w.Put((code >> i) & 1, 1);
}
void PutLiteral(BitWriter& w, uint8_t b) {
    if (b < 144)
        PutCode(w, 0x30u + b, 8);
    else
        PutCode(w, 0x190u + (b - 144u), 9);
}
void PutLengthCode(BitWriter& w, unsigned sym) {  // 257..287
    if (sym < 280)
        PutCode(w, sym - 256, 7);
    else
        PutCode(w, 0xC0u + (sym - 280), 8);
}

DecodeRun DecodeDeflate64(const Bytes& stream, uint32_t size) {
    return Decode(DecodeParams{9, 0, stream.size(), size}, stream);
}

TEST(Deflate64Blocks, LengthCode285TakesSixteenExtraBitsOnBaseThree) {
    BitWriter w;
    w.Put(1, 1);  // final
    w.Put(1, 2);  // fixed codes
    PutLiteral(w, 'a');
    PutLengthCode(w, 285);
    w.Put(60000 - 3, 16);
    PutCode(w, 0, 5);  // distance 1
    PutLengthCode(w, 256);
    DecodeRun run = DecodeDeflate64(w.Finish(), 60001);
    ASSERT_EQ(run.result.status, DecodeStatus::Done);
    EXPECT_EQ(run.output, Bytes(60001, 'a'));
}

TEST(Deflate64Blocks, DistanceCodes30And31ReachBackSixtyFourKiB) {
    const Bytes history = qm::test::RandomBytes(65536, 21);
    struct Far {
        unsigned code;
        uint32_t extra;
        uint32_t distance;
    };
    for (Far far : {Far{30, 7231, 40000}, Far{31, 0, 49153}, Far{31, 16383, 65536}}) {
        SCOPED_TRACE(far.distance);
        // The history in two stored blocks (65535 bytes at most each): a
        // header byte (not final, stored, then aligned), the length and its
        // complement, the bytes.
        Bytes stream;
        auto stored = [&stream](const uint8_t* d, uint32_t n) {
            stream.push_back(0);
            stream.push_back(static_cast<uint8_t>(n));
            stream.push_back(static_cast<uint8_t>(n >> 8));
            stream.push_back(static_cast<uint8_t>(~n));
            stream.push_back(static_cast<uint8_t>(~n >> 8));
            stream.insert(stream.end(), d, d + n);
        };
        stored(history.data(), 40000);
        stored(history.data() + 40000, 25536);
        BitWriter tail;
        tail.Put(1, 1);
        tail.Put(1, 2);
        PutLengthCode(tail, 265);  // lengths 11-12
        tail.Put(0, 1);
        PutCode(tail, far.code, 5);
        tail.Put(far.extra, 14);
        PutLengthCode(tail, 256);
        const Bytes t = tail.Finish();
        stream.insert(stream.end(), t.begin(), t.end());
        DecodeRun run = DecodeDeflate64(stream, 65536 + 11);
        ASSERT_EQ(run.result.status, DecodeStatus::Done);
        ASSERT_EQ(run.output.size(), 65536u + 11);
        const size_t from = 65536 - far.distance;
        EXPECT_TRUE(std::equal(run.output.end() - 11, run.output.end(), history.begin() + static_cast<long>(from)));
    }
}

TEST(Deflate64Blocks, DistanceBeforeTheStartIsBadData) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    PutLiteral(w, 'a');
    PutLengthCode(w, 257);  // length 3
    PutCode(w, 1, 5);       // distance 2, one byte there
    PutLengthCode(w, 256);
    EXPECT_EQ(DecodeDeflate64(w.Finish(), 4).result.status, DecodeStatus::BadData);
}

}  // namespace
}  // namespace qm::zip::test

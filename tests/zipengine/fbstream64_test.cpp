// The buffered source stream, its signature search, stream views, scratch
// files and the byte movers.
#include "zipengine/fbstream64.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/temp_file.h"
#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"
#include "zipengine/zip_layout.h"

using namespace qm::zip;
using qm::test::TempDir;

namespace {
std::string MakeFile(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    std::string p = dir / "src.bin";
    qm::test::WriteBytes(p, bytes);
    return p;
}
}  // namespace

// Reading four bytes at each position and stepping back three refills a
// 512-byte buffer once every 508 positions.
TEST(BufferedStream, ByteByByteSearchRefillsOncePer508Positions) {
    TempDir dir;
    auto path = MakeFile(dir, qm::test::RandomBytes(508 * 20 + 4, 1));
    TFileBufferedStream64 s(path, 512, kModeRead);
    std::vector<int64_t> starts;
    uint8_t b[4];
    while (s.Read(b, 4) == 4) {
        if (starts.empty() || s.Buffer().Start() != starts.back()) starts.push_back(s.Buffer().Start());
        s.Seek64(-3, kFromCurrent);
    }
    // Each refill starts four bytes before the position it was made for.
    ASSERT_EQ(starts.size(), 20u);
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i], static_cast<int64_t>(i) * 508);
}

TEST(BufferedStream, ReadAtTheEndReturnsWhatIsLeft) {
    TempDir dir;
    auto path = MakeFile(dir, qm::test::RandomBytes(100, 2));
    for (int cap : {1, 4, 16, 512}) {
        TFileBufferedStream64 s(path, cap, kModeRead);
        SetPosition(s, 98);
        uint8_t b[5];
        EXPECT_EQ(s.Read(b, 5), 2) << "capacity " << cap;
    }
}

TEST(BufferedStream, LargeReadsBypassTheBufferAndMatchTheFile) {
    TempDir dir;
    auto bytes = qm::test::RandomBytes(10000, 3);
    auto path = MakeFile(dir, bytes);
    TFileBufferedStream64 s(path, 64, kModeRead);
    SetPosition(s, 10);
    std::vector<uint8_t> got(5000);
    EXPECT_EQ(s.Read(got.data(), 5000), 5000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 10));
    EXPECT_EQ(GetPosition(s), 5010);
}

// The fast signature search finds exactly the positions that a read at
// every position finds, whatever the buffer capacity, across refill edges
// and with decoys (a lone 'P', "PK" followed by other bytes).
TEST(BufferedStream, FindSignatureMatchesThePlainSearchForEveryCapacity) {
    TempDir dir;
    auto bytes = qm::test::RandomBytes(20000, 4);
    const uint8_t sig[4] = {0x50, 0x4B, 0x03, 0x04};
    const size_t plants[] = {0, 1, 507, 508, 509, 1016, 4095, 4096, 19996};
    for (size_t p : plants) std::copy(sig, sig + 4, bytes.begin() + static_cast<long>(p));
    for (size_t i = 100; i < 20000; i += 611) bytes[i] = 0x50;  // decoys
    for (size_t i = 300; i + 2 < 20000; i += 977) bytes[i] = 0x50, bytes[i + 1] = 0x4B;
    std::vector<int64_t> expected;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (GetU32(&bytes[i]) == kLocalHeaderSig) expected.push_back(static_cast<int64_t>(i));
    auto path = MakeFile(dir, bytes);
    const uint32_t want = kLocalHeaderSig;
    for (int cap : {1, 4, 5, 8, 9, 64, 512, 32767}) {
        for (int64_t span : {int64_t(1), int64_t(3), int64_t(1000), int64_t(1) << 40}) {
            TFileBufferedStream64 s(path, cap, kModeRead);
            std::vector<int64_t> found;
            for (;;) {
                ScanResult r = s.FindSignature(&want, 1, span);
                if (r == ScanResult::EndOfData) break;
                if (r == ScanResult::Found) {
                    found.push_back(GetPosition(s));
                    s.Seek64(1, kFromCurrent);
                }
            }
            EXPECT_EQ(found, expected) << "capacity " << cap << " span " << span;
        }
    }
}

// A block read that fails serves nothing, wherever in the block the search
// stands (the bytes across a block's end are only ever the few before it),
// and a later read that succeeds serves the file's bytes again.
TEST(BufferedStream, AFailedBlockReadServesNoBytes) {
    TempDir dir;
    constexpr int64_t kBlock = static_cast<int64_t>(TReadAhead::kBlockSize);
    const auto bytes = qm::test::RandomBytes(static_cast<size_t>(2 * kBlock), 8);
    const auto path = MakeFile(dir, bytes);
    qm::test::FaultyFileSystem disk;
    const int handle = disk.Open(path, qm::platform::OpenOptions{});
    ASSERT_GE(handle, 0);
    for (int64_t position : {int64_t(0), int64_t(1000), kBlock - 9, kBlock + 5}) {
        SCOPED_TRACE(position);
        TReadAhead readAhead;
        disk.FailReadsAfter(0, 1);
        const uint8_t* got = nullptr;
        EXPECT_EQ(readAhead.Window(disk, handle, position, 4, got), 0);
        EXPECT_EQ(got, nullptr);
        const int64_t n = readAhead.Window(disk, handle, position, 4, got);
        ASSERT_GE(n, 4);
        EXPECT_TRUE(std::equal(got, got + 4, bytes.begin() + position));
    }
    disk.Close(handle);
}

// A read that comes short of the size the file had when opened tells the
// stream the file shrank, whichever way it reads (the buffer, a large read,
// a positional one); reads that reach the end of a file left whole, or a
// file cut only where nothing is read any more, tell nothing.
TEST(BufferedStream, AReadComingShortOfTheOpeningSizeNotesTheShrink) {
    TempDir dir;
    constexpr int64_t kBlock = static_cast<int64_t>(TReadAhead::kBlockSize);
    const auto bytes = qm::test::RandomBytes(static_cast<size_t>(3 * kBlock), 9);
    struct Case {
        const char* how;
        int64_t cutTo;     // -1: the file stays whole
        int64_t at;        // where the read starts
        int32_t count;     // bytes asked for
        int64_t shrunkTo;  // what the stream then says
        bool positional = false;
    };
    const Case cases[] = {
        {"buffered read past the cut", kBlock + 100, 2 * kBlock, 16, kBlock + 100},
        {"large read across the cut", kBlock, kBlock / 2, static_cast<int32_t>(kBlock), kBlock},
        {"positional read", 10, 5, 64, 10, true},
        {"file left whole, read to its end", -1, 3 * kBlock - 8, 64, -1},
        {"cut beyond the bytes read", 2 * kBlock + 10, 0, 64, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const auto path = MakeFile(dir, bytes);
        qm::test::FaultyFileSystem disk;
        TFileBufferedStream64 stream(path, 512, kModeRead, disk);
        if (c.cutTo >= 0) disk.ShrinkAfterReads(path, 0, static_cast<uint64_t>(c.cutTo));
        std::vector<uint8_t> out(static_cast<size_t>(c.count));
        if (c.positional) {
            stream.ReadAt(out.data(), out.size(), c.at);
        } else {
            stream.Seek64(c.at, kFromBeginning);
            stream.Read(out.data(), c.count);
        }
        EXPECT_EQ(stream.ShrunkTo(), c.shrunkTo);
        EXPECT_EQ(stream.Length(), static_cast<int64_t>(bytes.size()));
    }
}

// Across the read-ahead blocks' edges: the search finds signatures that
// straddle a block's end or sit in the file's last four bytes, and reads
// from several places at once (a header, its data, the search beyond it),
// of every size below a block, return the file's own bytes.
TEST(BufferedStream, ReadsAndSearchAcrossReadAheadBlocksMatchTheFile) {
    TempDir dir;
    constexpr int64_t kBlock = static_cast<int64_t>(TReadAhead::kBlockSize);
    auto bytes = qm::test::RandomBytes(static_cast<size_t>(3 * kBlock + kBlock / 2), 6);
    for (auto& b : bytes)
        if (b == 0x50) b = 0x51;  // no signature but the planted ones
    const uint8_t sig[4] = {0x50, 0x4B, 0x03, 0x04};
    std::vector<int64_t> plants = {0,
                                   kBlock - 8,
                                   kBlock - 3,
                                   kBlock + 7,
                                   2 * kBlock - 2,
                                   2 * kBlock + 5,
                                   3 * kBlock - 1,
                                   static_cast<int64_t>(bytes.size()) - 4};
    for (int64_t p : plants) std::copy(sig, sig + 4, bytes.begin() + p);
    std::vector<int64_t> expected;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (GetU32(&bytes[i]) == kLocalHeaderSig) expected.push_back(static_cast<int64_t>(i));
    ASSERT_EQ(expected.size(), plants.size());
    auto path = MakeFile(dir, bytes);

    const uint32_t want = kLocalHeaderSig;
    TFileBufferedStream64 s(path, 512, kModeRead);
    std::vector<int64_t> found;
    while (s.FindSignature(&want, 1, int64_t(1) << 40) == ScanResult::Found) {
        found.push_back(GetPosition(s));
        s.Seek64(1, kFromCurrent);
    }
    EXPECT_EQ(found, expected);

    // Three readers in turn, each moving forward by its own steps; sizes
    // run up to just below a block, so reads end past blocks and the file.
    const int64_t size = static_cast<int64_t>(bytes.size());
    int64_t at[3] = {0, 1000, kBlock - 100};
    const int64_t steps[3] = {kBlock / 3 + 1, 4093, kBlock / 2 - 7};
    const size_t counts[3] = {30, 70000, TReadAhead::kBlockSize - 1};
    std::vector<uint8_t> got(TReadAhead::kBlockSize);
    for (int round = 0; round < 40; ++round) {
        for (int r = 0; r < 3; ++r) {
            const int64_t position = at[r] % size;
            const int64_t n = s.ReadAt(got.data(), counts[r], position);
            const int64_t left = std::min<int64_t>(static_cast<int64_t>(counts[r]), size - position);
            ASSERT_EQ(n, left) << "reader " << r << " at " << position;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, bytes.begin() + position))
                << "reader " << r << " at " << position;
            at[r] += steps[r];
        }
    }
}

TEST(StreamView, WindowPastTheEndReadsZerosAndMovesTheSourceToItsEnd) {
    TempDir dir;
    auto bytes = qm::test::RandomBytes(200, 5);
    auto path = MakeFile(dir, bytes);
    TFileBufferedStream64 s(path, 512, kModeRead);
    SetPosition(s, 7);
    TStreamView v(&s, 100, 170);
    EXPECT_EQ(GetPosition(s), 200);
    SetPosition(s, 3);
    std::vector<uint8_t> got(100, 0xEE);
    EXPECT_EQ(v.Read(got.data(), 100), 100);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 30, bytes.begin() + 170));
    EXPECT_TRUE(std::all_of(got.begin() + 30, got.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(GetPosition(s), 3) << "reading must not disturb the source";
    EXPECT_EQ(v.Read(got.data(), 1), 0);
}

TEST(StreamView, CopyOfAnEmptyWindowWritesNothing) {
    TMemoryStream64 src(std::vector<uint8_t>(10, 1)), dst;
    TStreamView v(&src, 0, 5);
    EXPECT_TRUE(v.CopyTo(dst));
    EXPECT_TRUE(dst.Data().empty());
}

TEST(StreamView, CopyToCopiesAcrossBlockBoundaries) {
    auto bytes = qm::test::RandomBytes(1048576 * 2 + 77, 6);
    TMemoryStream64 src(bytes), dst;
    TStreamView v(&src, 1048576 * 2 + 7, 70);
    v.Seek(0, kFromBeginning);
    EXPECT_TRUE(v.CopyTo(dst));
    ASSERT_EQ(dst.Data().size(), 1048576u * 2 + 7);
    EXPECT_TRUE(std::equal(dst.Data().begin(), dst.Data().end(), bytes.begin() + 70));
}

TEST(ByteMovers, WriteZeroBytesWritesOneBlockAndTheRest) {
    TMemoryStream64 dst;
    EXPECT_TRUE(WriteZeroBytes(dst, 1048577));
    EXPECT_EQ(dst.Data().size(), 1048577u);
    EXPECT_TRUE(std::all_of(dst.Data().begin(), dst.Data().end(), [](uint8_t b) { return b == 0; }));
}

TEST(ByteMovers, CopyStreamBytesCopiesCountBytes) {
    auto bytes = qm::test::RandomBytes(1048576 + 10, 7);
    TMemoryStream64 src(bytes), dst;
    EXPECT_TRUE(CopyStreamBytes(src, dst, 1048576 + 5));
    ASSERT_EQ(dst.Data().size(), 1048576u + 5);
    EXPECT_TRUE(std::equal(dst.Data().begin(), dst.Data().end(), bytes.begin()));
}

// File to file the bytes move inside the kernel; the positions, the bytes
// and the zeros for a source that ends early must be what a copy through
// memory gives, with the output already holding a header in front.
TEST(ByteMovers, CopyStreamBytesFileToFile) {
    struct Case {
        const char* what;
        int64_t start;   // source position before the copy
        uint32_t count;  // bytes asked for
    };
    const Case cases[] = {
        {"from the start", 0, 300000},
        {"from inside the read-ahead block", 1000, 70000},
        {"past the source's end: the rest is zeros", 500000, 200000},
        {"entirely beyond the end", 900000, 4096},
    };
    auto bytes = qm::test::RandomBytes(600000, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string srcPath = MakeFile(dir, bytes);
        std::string dstPath = dir / "out.bin";
        {
            TFileBufferedStream64 src(srcPath, 512, kModeRead);
            uint8_t first[8];
            ASSERT_EQ(src.Read(first, 8), 8);  // fills the buffers, as the scan does
            SetPosition(src, c.start);
            TCheckedFileStream64 dst(dstPath, kModeCreate);
            ASSERT_EQ(dst.Write("HEADER", 6), 6);
            EXPECT_TRUE(CopyStreamBytes(src, dst, c.count));
            EXPECT_EQ(GetPosition(dst), 6 + static_cast<int64_t>(c.count));
            // The source moved by what it held, so the scan goes on from there.
            EXPECT_EQ(GetPosition(src), std::min<int64_t>(c.start + c.count, std::max<int64_t>(c.start, 600000)));
        }
        auto out = qm::test::ReadBytes(dstPath);
        ASSERT_EQ(out.size(), 6u + c.count);
        std::vector<uint8_t> expected(c.count, 0);
        for (int64_t i = 0; i < c.count && c.start + i < 600000; ++i) expected[i] = bytes[c.start + i];
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.end()), expected);
    }
}

// A full disk met in the middle of a file-to-file copy is the output's
// write failure, never a silent short file.
TEST(ByteMovers, CopyStreamBytesFileToFileFullDiskRaises) {
    TempDir dir;
    std::string srcPath = MakeFile(dir, qm::test::RandomBytes(200000, 3));
    qm::test::FaultyFileSystem disk;
    disk.SetWriteBudget(100000);
    TFileBufferedStream64 src(srcPath, 512, kModeRead, disk);
    TCheckedFileStream64 dst(dir / "out.bin", kModeCreate, disk);
    EXPECT_THROW(CopyStreamBytes(src, dst, 200000), qm::EWriteFailed);
}

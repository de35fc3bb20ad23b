// The 64-bit stream layer: positions, sizes, the seek contract and the
// errors of opening and creating.
#include "zipengine/stream64.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/os_file.h"
#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"

using namespace qm::zip;
using qm::test::TempDir;

namespace {
// A stream that overrides neither seek: its Seek32 must fail, not recurse.
class NoSeekStream : public TStream64 {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override { return count; }
    // The error text checked in SeekWithoutAnOverrideRaisesInsteadOfRecursing begins with this
    // name.
    std::string ClassName() const override { return "NoSeekStream"; }
};
}  // namespace

TEST(Stream64, GetSizeLeavesThePositionWhereItWas) {
    TempDir dir;
    qm::test::WriteText(dir / "f", "0123456789");
    TFileStream64 s(dir / "f", kModeRead);
    // Position 4 is neither the start nor the end of the ten bytes, so a size query that moved the
    // stream and left it at either end would show.
    SetPosition(s, 4);
    EXPECT_EQ(GetSize(s), 10);
    EXPECT_EQ(GetPosition(s), 4);
}

TEST(Stream64, SeekPastTheEndSucceedsAndReadsNothing) {
    TempDir dir;
    qm::test::WriteText(dir / "f", "0123456789");
    TFileStream64 s(dir / "f", kModeRead);
    // The seek returns the position asked for, not one clamped to the ten bytes; the read there
    // then reports the end as 0 bytes, not as an error.
    EXPECT_EQ(s.Seek64(1000, kFromBeginning), 1000);
    char b[4];
    EXPECT_EQ(s.Read(b, 4), 0);
}

TEST(Stream64, SetSize64OnTheBaseClassChecksTheRange) {
    NoSeekStream s;
    try {
        // 2^31 is one more than an int32_t can hold, so it is the smallest size that must be
        // refused; 100 below fits and passes.
        s.SetSize64(2147483648LL);
        FAIL() << "no error raised";
    } catch (const qm::ERangeError& e) {
        EXPECT_STREQ(e.what(), "Range check error");
    }
    EXPECT_NO_THROW(s.SetSize64(100));
}

TEST(Stream64, HandleStreamSetSize64TruncatesAndExtends) {
    TempDir dir;
    TFileStream64 s(dir / "f", kModeCreate);
    s.Write("abcdef", 6);
    s.SetSize64(2);
    EXPECT_EQ(GetSize(s), 2);
    s.SetSize64(2147483648LL);  // sparse: extending costs no disk
    // This is the very size the base class refuses, so the handle stream must take it without
    // narrowing it to 32 bits.
    EXPECT_EQ(GetSize(s), 2147483648LL);
}

TEST(Stream64, SeekWithoutAnOverrideRaisesInsteadOfRecursing) {
    NoSeekStream s;
    try {
        // Offset 0 fits in 32 bits, so it gets past the range check and meets the missing
        // override.
        s.Seek64(0, kFromCurrent);
        FAIL() << "no error raised";
    } catch (const qm::EStreamError& e) {
        EXPECT_STREQ(e.what(), "NoSeekStream.Seek not implemented");
    }
    // 2^40 does not fit in 32 bits: the range error has to come before the one about the missing
    // seek.
    EXPECT_THROW(s.Seek64(1LL << 40, kFromBeginning), qm::ERangeError);
}

TEST(Stream64, OpenAndCreateFailuresNameThePath) {
    TempDir dir;
    std::string missingFolder = dir / "no/such/out.zip";
    try {
        TFileStream64 s(missingFolder, kModeCreate);
        FAIL();
    } catch (const qm::EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + missingFolder + ": No such file or directory");
    }
    try {
        TFileStream64 s(dir / "absent.zip", kModeRead | kShareDenyWrite);
        FAIL();
    } catch (const qm::EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + (dir / "absent.zip") + ": No such file or directory");
    }
}

// The engine's output refuses to lose bytes silently.
TEST(Stream64, CheckedOutputRaisesOnAShortWrite) {
    TempDir dir;
    qm::test::FaultyFileSystem disk;
    TCheckedFileStream64 out(dir / "o", kModeCreate, disk);
    // Set after the file is open: six bytes against a budget of three make the write come up
    // short.
    disk.SetWriteBudget(3);
    EXPECT_THROW(out.Write("abcdef", 6), qm::EWriteFailed);
    disk.SetWriteBudget(-1);
    EXPECT_EQ(out.Write("abcdef", 6), 6);
}

// The engine's gathering output: the file ends up holding what a plain
// output would hold, whatever mix of small and large writes, seeks and
// kernel copies made it; a write the file takes short still raises, at the
// latest at Flush.
TEST(Stream64, GatheringOutputWritesWhatAPlainOneWrites) {
    TempDir dir;
    const auto big = qm::test::RandomBytes(300000, 5);
    qm::test::WriteBytes(dir / "src", big);
    {
        TBufferedOutputStream64 out(dir / "o");
        std::vector<uint8_t> expected;
        // Mirrors each write in expected. The position must count gathered bytes as well as those
        // already in the file. n may not exceed big.size(), as p points into big.
        auto put = [&](const uint8_t* p, size_t n) {
            EXPECT_EQ(out.Write(p, static_cast<int32_t>(n)), static_cast<int32_t>(n));
            expected.insert(expected.end(), p, p + n);
            EXPECT_EQ(GetPosition(out), static_cast<int64_t>(expected.size()));
        };
        for (size_t n : {size_t(1), size_t(30), size_t(1000), big.size(), size_t(7)}) put(big.data(), n);
        TFileStream64 src(dir / "src", kModeRead);
        const int64_t moved = out.CopyFromFile(src.Handle(), 100, 200000);
        // The copy may move fewer bytes than asked, so expected grows by the count returned, not
        // by 200000.
        expected.insert(expected.end(), big.begin() + 100, big.begin() + 100 + moved);
        // A result of 0 means nothing was copied, so expected stays as it is; the position check
        // after the next put would reveal bytes that went out anyway.
        EXPECT_EQ(out.CopyFromFile(src.Handle(), 0, 1000), 0) << "a small copy goes through memory";
        put(big.data() + 5, 12);
        EXPECT_EQ(GetPosition(out), static_cast<int64_t>(expected.size()));
        // Going back overwrites bytes 2 and 3 in place, so expected is edited and not extended.
        SetPosition(out, 2);
        out.Write("ab", 2);
        expected[2] = 'a';
        expected[3] = 'b';
        // The stream is still open when the file is read back, so gathered bytes have to be pushed
        // out first.
        out.Flush();
        out.Commit();
        EXPECT_EQ(qm::test::ReadBytes(dir / "o"), expected);
    }
    qm::test::FaultyFileSystem disk;
    TBufferedOutputStream64 out(dir / "p", disk);
    disk.SetWriteBudget(3);
    EXPECT_EQ(out.Write("abcdef", 6), 6) << "gathered, not yet written";
    EXPECT_THROW(out.Flush(), qm::EWriteFailed);
    disk.SetWriteBudget(10);
    // 300000 bytes against a budget of 10: a write this large raises by itself, without waiting
    // for Flush.
    EXPECT_THROW(out.Write(big.data(), static_cast<int32_t>(big.size())), qm::EWriteFailed);
}

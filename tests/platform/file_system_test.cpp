// The test file systems: the faulty one fails exactly the calls it was told
// to (a full disk, unreadable sectors, a read that fails after N calls) and
// forwards every other call; the one in memory behaves as a file does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"

namespace pf = qm::platform;
using qm::test::FaultyFileSystem;
using qm::test::MemoryFileSystem;
using qm::test::TempDir;

namespace {

pf::OpenOptions Reading() { return pf::OpenOptions{}; }

pf::OpenOptions Creating() {
    pf::OpenOptions options;
    options.access = pf::Access::ReadWrite;
    options.create = true;
    options.truncate = true;
    return options;
}

}  // namespace

// Writes come short with ENOSPC once the budget is spent, as on a full disk;
// lifting the budget lets them through again.
TEST(FaultyFileSystem, WritesComeShortOnceTheBudgetIsSpent) {
    TempDir dir;
    FaultyFileSystem fs;
    int h = fs.Open(dir / "out", Creating());
    ASSERT_NE(h, pf::kInvalidHandle);
    fs.SetWriteBudget(10);
    EXPECT_EQ(fs.Write(h, "123456", 6), 6);
    EXPECT_EQ(fs.Write(h, "123456", 6), 4);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(fs.Write(h, "123456", 6), 0);
    EXPECT_EQ(errno, ENOSPC);
    fs.SetWriteBudget(-1);
    EXPECT_EQ(fs.Write(h, "123456", 6), 6);
    fs.Close(h);
    EXPECT_EQ(qm::test::ReadBytes(dir / "out").size(), 16u);
}

// A read fails with EIO exactly when the bytes asked for overlap a bad range
// and start before the end of the file; other reads, and other files, are
// served as usual. Ranges set by path reach a handle opened before and one
// opened after; ranges set on one handle reach only that handle.
TEST(FaultyFileSystem, FailsOnlyReadsThatOverlapABadRange) {
    TempDir dir;
    std::string path = dir / "f";
    std::string other = dir / "other";
    qm::test::WriteText(path, std::string(4096, 'a'));
    qm::test::WriteText(other, std::string(4096, 'b'));
    struct Case {
        int64_t at;
        size_t count;
        bool fails;
    };
    const Case cases[] = {
        {0, 1024, false},    {0, 1025, true},   {1023, 2, true},  {1535, 1, true},
        {1536, 100, false},  {2990, 10, false}, {2995, 10, true}, {3009, 1, true},
        {3010, 1086, false}, {4096, 10, false},  // at the end of the file: an ordinary end, not a bad sector
    };
    FaultyFileSystem fs;
    int before = fs.Open(path, Reading());
    fs.SetUnreadableRanges(dir.Path() + "/./f", {{1024, 512}, {3000, 10}});
    int after = fs.Open(path, Reading());
    int o = fs.Open(other, Reading());
    int byHandle = fs.Open(other, Reading());
    fs.SetUnreadableRanges(byHandle, {{1024, 512}, {3000, 10}});
    ASSERT_NE(before, pf::kInvalidHandle);
    ASSERT_NE(after, pf::kInvalidHandle);
    std::vector<char> buf(4096);
    for (int h : {before, after, byHandle}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "handle " << h << " at " << c.at << "+" << c.count);
            errno = 0;
            int64_t expected = std::min<int64_t>(static_cast<int64_t>(c.count), 4096 - c.at);
            EXPECT_EQ(fs.ReadAt(h, buf.data(), c.count, c.at), c.fails ? -1 : expected);
            if (c.fails) {
                EXPECT_EQ(errno, EIO);
            }
            ASSERT_EQ(fs.Seek(h, c.at, 0), c.at);
            EXPECT_EQ(fs.Read(h, buf.data(), c.count), c.fails ? -1 : expected);
            EXPECT_EQ(fs.ReadAt(o, buf.data(), c.count, c.at), expected);
        }
    }
    fs.SetUnreadableRanges(path, {});
    EXPECT_EQ(fs.ReadAt(before, buf.data(), 4096, 0), 4096);
    EXPECT_EQ(fs.ReadAt(after, buf.data(), 4096, 0), 4096);
    EXPECT_EQ(fs.ReadAt(byHandle, buf.data(), 4096, 0), -1);
    for (int h : {before, after, o, byHandle}) fs.Close(h);
}

// After N good read calls the next ones fail with EIO: all of them, or as
// many as asked; then reads succeed again.
TEST(FaultyFileSystem, ReadsFailAfterNCalls) {
    TempDir dir;
    qm::test::WriteText(dir / "f", "abcdefgh");
    struct Case {
        const char* label;
        uint64_t calls;
        uint64_t failures;
        std::vector<bool> outcomes;  // success of each of the next reads
    };
    const Case cases[] = {
        {"at once, for good", 0, UINT64_MAX, {false, false, false, false}},
        {"after two, for good", 2, UINT64_MAX, {true, true, false, false}},
        {"after one, one failure", 1, 1, {true, false, true, true}},
        {"after two, two failures", 2, 2, {true, true, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FaultyFileSystem fs;
        int h = fs.Open(dir / "f", Reading());
        fs.FailReadsAfter(c.calls, c.failures);
        char buf[2];
        for (size_t i = 0; i < c.outcomes.size(); ++i) {
            SCOPED_TRACE(i);
            errno = 0;
            // Alternate the two kinds of read: both count.
            int64_t n = i % 2 == 0 ? fs.ReadAt(h, buf, 2, 0) : fs.Read(h, buf, 2);
            EXPECT_EQ(n, c.outcomes[i] ? 2 : -1);
            if (!c.outcomes[i]) {
                EXPECT_EQ(errno, EIO);
            }
        }
        EXPECT_EQ(fs.ReadCalls(), c.outcomes.size());
        fs.Close(h);
    }
}

// The kernel copy stands aside while a fault that must see every byte is
// set, and copies otherwise.
TEST(FaultyFileSystem, CopyRangeStandsAsideWhileAFaultIsSet) {
    TempDir dir;
    std::string path = dir / "src";
    qm::test::WriteText(path, "0123456789");
    struct Case {
        const char* label;
        int64_t budget;
        bool unreadable;
        bool failingReads;
        int64_t copied;
    };
    const Case cases[] = {
        {"write budget", 100, false, false, -1},
        {"unreadable ranges", -1, true, false, -1},
        {"failing reads", -1, false, true, -1},
        {"no fault", -1, false, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FaultyFileSystem fs;
        int src = fs.Open(path, Reading());
        int dst = fs.Open(dir / c.label, Creating());
        ASSERT_NE(dst, pf::kInvalidHandle);
        fs.SetWriteBudget(c.budget);
        if (c.unreadable) fs.SetUnreadableRanges(path, {{9, 1}});
        if (c.failingReads) fs.FailReadsAfter(5);
        EXPECT_EQ(fs.CopyRange(src, 2, dst, 6), c.copied);
        fs.ClearFaults();
        EXPECT_EQ(fs.CopyRange(src, 2, dst, 6), 6);
        fs.Close(dst);
        fs.Close(src);
        EXPECT_EQ(qm::test::ReadBytes(dir / c.label).size(), c.copied > 0 ? 12u : 6u);
    }
}

// Each read call is counted, a read at an offset being one; the forced
// sector size is reported until it is cleared.
TEST(FaultyFileSystem, CountsReadCallsAndForcesTheSectorSize) {
    TempDir dir;
    qm::test::WriteText(dir / "f", "abcdefgh");
    FaultyFileSystem fs;
    int h = fs.Open(dir / "f", Reading());
    char buf[8];
    EXPECT_EQ(fs.ReadAt(h, buf, 4, 2), 4);
    EXPECT_EQ(fs.Read(h, buf, 8), 8);
    EXPECT_EQ(fs.ReadCalls(), 2u);
    const uint32_t reported = fs.SectorSizeOf(h);
    EXPECT_EQ(reported, pf::SectorSizeOf(h));
    fs.SetSectorSize(12288);
    EXPECT_EQ(fs.SectorSizeOf(h), 12288u);
    fs.SetSectorSize(0);
    EXPECT_EQ(fs.SectorSizeOf(h), reported);
    fs.Close(h);
}

// Faults wrap the memory file system as they wrap the system's files.
TEST(FaultyFileSystem, WrapsAMemoryFileSystem) {
    MemoryFileSystem memory;
    memory.AddFile("in", std::vector<uint8_t>(100, 7));
    FaultyFileSystem fs(memory);
    fs.SetUnreadableRanges("in", {{50, 1}});
    int h = fs.Open("in", Reading());
    uint8_t buf[100];
    EXPECT_EQ(fs.ReadAt(h, buf, 50, 0), 50);
    EXPECT_EQ(fs.ReadAt(h, buf, 51, 0), -1);
    fs.Close(h);
    EXPECT_EQ(memory.OpenHandles(), 0u);
}

// The file in memory honours the open rules, reads and writes at its
// position, grows, truncates and seeks as a file on disk does.
TEST(MemoryFileSystem, BehavesAsAFile) {
    MemoryFileSystem fs;
    pf::OpenOptions writeOnly;
    writeOnly.access = pf::Access::Write;
    writeOnly.create = true;
    struct Case {
        const char* label;
        pf::OpenOptions options;
        bool existing;
        bool opens;
        int err;
    };
    const Case cases[] = {
        {"read a missing file", Reading(), false, false, ENOENT},
        {"create a missing file", Creating(), false, true, 0},
        {"read an existing file", Reading(), true, true, 0},
        {"create over an existing file", Creating(), true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryFileSystem each;
        if (c.existing) each.AddFile("f", std::vector<uint8_t>{1, 2, 3});
        errno = 0;
        int h = each.Open("f", c.options);
        EXPECT_EQ(h != pf::kInvalidHandle, c.opens);
        if (!c.opens) {
            EXPECT_EQ(errno, c.err);
            continue;
        }
        EXPECT_EQ(each.SizeOf(h), c.existing && !c.options.truncate ? 3 : 0);
        EXPECT_TRUE(each.Close(h));
    }

    int w = fs.Open("out", writeOnly);
    ASSERT_GE(w, MemoryFileSystem::kFirstHandle);
    char buf[16] = {};
    EXPECT_EQ(fs.Read(w, buf, 1), -1);  // opened for writing only
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(fs.Write(w, "hello", 5), 5);
    EXPECT_EQ(fs.Seek(w, 2, 1), 7);
    EXPECT_EQ(fs.Write(w, "!", 1), 1);  // the gap reads as zeros
    EXPECT_EQ(fs.Bytes("out"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0, 0, '!'}));
    EXPECT_EQ(fs.Seek(w, -3, 2), 5);
    EXPECT_TRUE(fs.Truncate(w, 4));
    EXPECT_EQ(fs.SizeOf(w), 4);
    EXPECT_EQ(fs.Seek(w, -1, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fs.CopyRange(w, 0, w, 1), -1);
    EXPECT_TRUE(fs.Flush(w));
    EXPECT_TRUE(fs.Close(w));

    int r = fs.Open("out", Reading());
    EXPECT_EQ(fs.Write(r, "x", 1), -1);  // opened for reading only
    EXPECT_EQ(fs.ReadAt(r, buf, 16, 1), 3);
    EXPECT_EQ(std::string(buf, 3), "ell");
    EXPECT_EQ(fs.Read(r, buf, 3), 3);
    EXPECT_EQ(fs.Read(r, buf, 3), 1);
    EXPECT_EQ(fs.Read(r, buf, 3), 0);  // the end
    EXPECT_TRUE(fs.Close(r));
    EXPECT_FALSE(fs.Close(r));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(fs.SizeOf(r), -1);
    EXPECT_EQ(fs.Names(), std::vector<std::string>{"out"});
    EXPECT_TRUE(fs.Remove("out"));
    EXPECT_FALSE(fs.Exists("out"));
    EXPECT_EQ(fs.OpenHandles(), 0u);
}

// The system's folder listing gives every entry's name but "." and "..",
// and a folder that is not there fails with ENOENT.
TEST(SystemFiles, ListsAFoldersNames) {
    TempDir dir;
    qm::test::WriteText(dir / "a.cab", "x");
    qm::test::WriteText(dir / "B.CAB", "y");
    std::filesystem::create_directories(dir / "sub");
    std::vector<std::string> names;
    ASSERT_TRUE(pf::SystemFiles().ListFolder(dir.Path(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.CAB", "a.cab", "sub"}));
    errno = 0;
    EXPECT_FALSE(pf::SystemFiles().ListFolder(dir / "gone", names));
    EXPECT_EQ(errno, ENOENT);
}

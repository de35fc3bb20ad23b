// CFile64Ex: the eof rules of Read and Seek, the cache's block choice, the
// large-read bypass, and bad sectors that read as zeros. CFile64: open and
// write failures with their exception texts.
#include "tarengine/file64_ex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "tarengine/file64.h"
#include "tests/support/test_file_systems.h"
#include "tests/tarengine/test_support.h"

namespace qm::tar::test {
namespace {

constexpr uint32_t kRead = CFile64::modeRead | CFile64::shareDenyWrite | CFile64::typeBinary;

class File64ExTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.SetSectorSize(512);
        content = PatternBytes(20000, 7);
        path = dir / "source.bin";
        WriteFileBytes(path, content);
    }
    std::string ReadAt(CFile64Ex& file, uint64_t at, size_t count) {
        file.Seek(static_cast<int64_t>(at), CFile64::begin);
        std::string bytes(count, '\xEE');
        bytes.resize(file.Read(bytes.data(), count));
        return bytes;
    }
    // Opens the source and reads it one byte a call, as the scan reads.
    std::string ReadBytewise() {
        CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
        EXPECT_TRUE(file.Open(path, kRead));
        std::string bytes;
        char byte;
        while (file.Read(&byte, 1) == 1) bytes += byte;
        return bytes;
    }

    // Every file of a test is opened through it, with 512-byte sectors.
    qm::test::FaultyFileSystem files;
    TempDir dir;
    std::string path;
    std::string content;
};

// Reading 8 bytes 3 bytes before the end delivers 3, sets eof and leaves
// the position at the end; a seek back to where the read began clears eof.
TEST_F(File64ExTest, ShortReadAtTheEndSetsEofUntilThePositionChanges) {
    CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
    ASSERT_TRUE(file.Open(path, kRead));
    const uint64_t length = content.size();
    EXPECT_EQ(ReadAt(file, length - 3, 8), content.substr(length - 3));
    EXPECT_TRUE(file.IsEOF());
    EXPECT_EQ(file.GetPosition(), length);
    file.Seek(static_cast<int64_t>(length - 3), CFile64::begin);
    EXPECT_FALSE(file.IsEOF());
}

// At the exact end a read delivers nothing and sets eof; seeking to that
// same position does not move it, so eof stays; a read of 0 bytes leaves
// eof alone either way.
TEST_F(File64ExTest, ReadAtTheEndKeepsEofAcrossASeekThatDoesNotMove) {
    CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
    ASSERT_TRUE(file.Open(path, kRead));
    char byte;
    file.Seek(0, CFile64::end);
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_TRUE(file.IsEOF());
    file.Seek(static_cast<int64_t>(content.size()), CFile64::begin);
    EXPECT_TRUE(file.IsEOF());
    EXPECT_EQ(file.Read(&byte, 0), 0u);
    EXPECT_TRUE(file.IsEOF());
    file.Seek(-1, CFile64::current);
    EXPECT_FALSE(file.IsEOF());
    EXPECT_EQ(file.Read(&byte, 0), 0u);
    EXPECT_FALSE(file.IsEOF());
    EXPECT_EQ(file.Read(&byte, 1), 1u);
    EXPECT_EQ(byte, content.back());
    EXPECT_FALSE(file.IsEOF());
}

// Every read, whatever its position, length and path through the cache,
// delivers the file's bytes; the second sector, unreadable, as 512 zeros.
TEST_F(File64ExTest, UnreadableSectorReadsAsZerosOnEveryReadPath) {
    files.SetUnreadableRanges(path, {{512, 512}});
    std::string expected = content;
    expected.replace(512, 512, std::string(512, '\0'));
    struct Case {
        uint64_t at;
        size_t count;
    };
    const Case cases[] = {
        {0, 2048},    // through one cache block
        {0, 10000},   // bypassing the cache for 8192 bytes
        {500, 30},    // straddling the start of the bad sector
        {1000, 100},  // straddling its end
        {600, 8},     // inside it
        {1, 12000},   // unaligned large read
        {0, 20000},   // the whole file
    };
    for (const Case& c : cases) {
        CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
        ASSERT_TRUE(file.Open(path, kRead));
        EXPECT_EQ(ReadAt(file, c.at, c.count), expected.substr(c.at, c.count)) << "at " << c.at << " count " << c.count;
        EXPECT_FALSE(file.IsEOF());
    }
    // Byte by byte, as the scan reads.
    EXPECT_EQ(ReadBytewise(), expected);
}

// Refills are served from a larger read-ahead; one that fails because of a
// bad sector far beyond the block asked for must not cost that block its
// bytes: only the bad sector reads as zeros, wherever it lies.
TEST_F(File64ExTest, BadSectorBeyondTheBlockCostsOnlyItself) {
    for (uint64_t bad : {uint64_t{4096}, uint64_t{8704}, uint64_t{19456}}) {
        SCOPED_TRACE(bad);
        files.SetUnreadableRanges(path, {{bad, 512}});
        std::string expected = content;
        expected.replace(bad, 512, std::string(512, '\0'));
        EXPECT_EQ(ReadBytewise(), expected);
    }
}

// A bad last sector that the file only partly fills reads as zeros up to
// the end of the file, not beyond: the file does not grow.
TEST_F(File64ExTest, UnreadableLastSectorDoesNotLengthenTheFile) {
    content.resize(1000);
    WriteFileBytes(path, content);
    files.SetUnreadableRanges(path, {{512, 512}});
    CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
    ASSERT_TRUE(file.Open(path, kRead));
    std::string expected = content.substr(0, 512) + std::string(488, '\0');
    EXPECT_EQ(ReadAt(file, 0, 4096), expected);
    EXPECT_TRUE(file.IsEOF());
    EXPECT_EQ(file.GetPosition(), 1000u);
}

// 10000 bytes from 0 with a 4096-byte cache: 8192 go straight to the
// caller, the last 1808 through a block refilled at 8192.
TEST_F(File64ExTest, LargeReadBypassesTheCacheForWholeBlocks) {
    CFile64Ex file(4096, files);
    ASSERT_TRUE(file.Open(path, kRead));
    EXPECT_EQ(ReadAt(file, 0, 10000), content.substr(0, 10000));
    const uint8_t* run = nullptr;
    EXPECT_EQ(file.CachedRun(0, run), 0u);
    EXPECT_EQ(file.CachedRun(8191, run), 0u);
    ASSERT_EQ(file.CachedRun(8192, run), 4096u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run), 4096), content.substr(8192, 4096));
}

// A forward byte scan and a step back of 257 bytes followed by a 512-byte
// read is served from the blocks in memory, also when the bytes lie in the
// previous block: no further disk read.
TEST_F(File64ExTest, StepBackAfterForwardScanIsServedFromMemory) {
    for (uint64_t magicAt : {300u, 4100u, 4300u, 8200u, 12500u}) {
        CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
        ASSERT_TRUE(file.Open(path, kRead));
        char byte;
        for (uint64_t i = 0; i <= magicAt; ++i) {
            file.Seek(static_cast<int64_t>(i), CFile64::begin);
            ASSERT_EQ(file.Read(&byte, 1), 1u);
        }
        // Make sure the header's tail is in memory, as the scan's 8-byte
        // compare at the magic has it.
        file.Seek(static_cast<int64_t>(magicAt), CFile64::begin);
        char magic[8];
        ASSERT_EQ(file.Read(magic, 8), 8u);
        const uint64_t callsBefore = files.ReadCalls();
        std::string header = ReadAt(file, magicAt - 257, 512);
        EXPECT_EQ(header, content.substr(magicAt - 257, 512)) << magicAt;
        EXPECT_EQ(files.ReadCalls(), callsBefore) << magicAt;
    }
}

// Block choice: an empty block is filled first; with both full, the one at
// or after the position is replaced; with both behind it, the lower one.
TEST_F(File64ExTest, RefillKeepsTheBlockBehindThePosition) {
    CFile64Ex file(4096, files);
    ASSERT_TRUE(file.Open(path, kRead));
    const uint8_t* run = nullptr;
    ReadAt(file, 0, 1);     // A = [0, 4096)
    ReadAt(file, 8192, 1);  // B = [8192, ...)
    EXPECT_EQ(file.CachedRun(0, run), 4096u);
    EXPECT_EQ(file.CachedRun(8192, run), 4096u);
    ReadAt(file, 4096, 1);  // B starts after 4096: B = [4096, ...)
    EXPECT_EQ(file.CachedRun(0, run), 4096u);
    EXPECT_EQ(file.CachedRun(8192, run), 0u);
    EXPECT_EQ(file.CachedRun(4096, run), 4096u);
    ReadAt(file, 12288, 1);  // both behind: the lower, A, is replaced
    EXPECT_EQ(file.CachedRun(0, run), 0u);
    EXPECT_EQ(file.CachedRun(4096, run), 4096u);
    EXPECT_EQ(file.CachedRun(12288, run), 4096u);
}

// Write goes to the logical position, moves it, and clears eof; SetLength
// ends the file there, resets the position and clears eof.
TEST_F(File64ExTest, WriteAndSetLengthMoveThePositionAndClearEof) {
    CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
    ASSERT_TRUE(file.Open(path, CFile64::modeReadWrite | CFile64::shareDenyNone));
    char byte;
    file.Seek(0, CFile64::end);
    file.Read(&byte, 1);
    ASSERT_TRUE(file.IsEOF());
    file.Write("tail", 4);
    EXPECT_FALSE(file.IsEOF());
    EXPECT_EQ(file.GetPosition(), content.size() + 4);
    EXPECT_EQ(file.GetLength(), content.size() + 4);
    file.Seek(0, CFile64::end);
    file.Read(&byte, 1);
    file.SetLength(100);
    EXPECT_FALSE(file.IsEOF());
    EXPECT_EQ(file.GetPosition(), 0u);
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), content.substr(0, 100));
}

// Reads are made at their own offsets and leave the system's file pointer
// alone, so a write after reads of every kind (through a block, bypassing
// the cache, at the end) must still land at the logical position.
TEST_F(File64ExTest, WriteAfterReadsLandsAtTheLogicalPosition) {
    CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
    ASSERT_TRUE(file.Open(path, CFile64::modeReadWrite | CFile64::shareDenyNone));
    EXPECT_EQ(ReadAt(file, 1, 12000), content.substr(1, 12000));
    EXPECT_EQ(ReadAt(file, 100, 10), content.substr(100, 10));
    file.Write("mid", 3);
    EXPECT_EQ(file.GetPosition(), 113u);
    EXPECT_EQ(ReadAt(file, content.size() - 2, 8), content.substr(content.size() - 2));
    file.Seek(5000, CFile64::begin);
    file.Write("far", 3);
    file.Close();
    std::string expected = content;
    expected.replace(110, 3, "mid");
    expected.replace(5000, 3, "far");
    EXPECT_EQ(ReadFileBytes(path), expected);
}

// Creating replaces what the file held, unless asked to keep it; a
// missing or empty file ends up empty either way.
TEST_F(File64ExTest, CreateEmptiesAnExistingFileUnlessToldToKeepIt) {
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        uint32_t flags;
        std::string after;
    };
    const Case cases[] = {
        {"existing, replaced", true, "old content", CFile64::modeCreate | CFile64::modeWrite, ""},
        {"existing, kept", true, "old content", CFile64::modeCreate | CFile64::modeNoTruncate | CFile64::modeWrite,
         "old content"},
        {"empty", true, "", CFile64::modeCreate | CFile64::modeWrite, ""},
        {"missing", false, "", CFile64::modeCreate | CFile64::modeWrite, ""},
    };
    for (const Case& c : cases) {
        const std::string target = dir / (std::string(c.name) + ".out");
        if (c.exists) WriteFileBytes(target, c.before);
        CFile64 out;
        ASSERT_TRUE(out.Open(target, c.flags)) << c.name;
        EXPECT_EQ(out.GetLength(), c.after.size()) << c.name;
        out.Close();
        EXPECT_EQ(ReadFileBytes(target), c.after) << c.name;
    }
}

TEST_F(File64ExTest, UnsupportedOperationsThrowTheNotSupportedException) {
    CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
    ASSERT_TRUE(file.Open(path, kRead));
    std::string text;
    try {
        file.Duplicate();
        ADD_FAILURE() << "Duplicate did not throw";
    } catch (const CNotSupportedException& e) {
        e.GetErrorMessage(text);
    }
    EXPECT_EQ(text, "An unsupported operation was attempted.");
    EXPECT_THROW(file.LockRange(0, 10), CNotSupportedException);
    EXPECT_THROW(file.UnlockRange(0, 10), CNotSupportedException);
    EXPECT_STREQ(file.GetRuntimeClassName(), "CFile64Ex");
}

// Open reports failure through its result and the error record, with the
// cause and text of the system's error and the full path.
TEST_F(File64ExTest, OpenFailuresFillTheErrorRecord) {
    struct Case {
        std::string path;
        uint32_t flags;
        CFileException::Cause cause;
        std::string text;
    };
    const std::string missing = dir / "missing.bin";
    const std::string inFile = path + "/below";
    const Case cases[] = {
        {missing, kRead, CFileException::fileNotFound, missing + " was not found."},
        {inFile, kRead, CFileException::badPath, inFile + " contains an invalid path."},
        {inFile, CFile64::modeCreate | CFile64::modeWrite, CFileException::badPath,
         inFile + " contains an invalid path."},
    };
    for (const Case& c : cases) {
        CFile64Ex file(CFile64Ex::kDefaultCacheSize, files);
        CFileException error;
        EXPECT_FALSE(file.Open(c.path, c.flags, &error)) << c.path;
        EXPECT_EQ(error.GetCause(), c.cause) << c.path;
        std::string text;
        EXPECT_TRUE(error.GetErrorMessage(text));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(file.GetHandle(), CFile64::kInvalidHandle);
    }
}

// A full disk: the write throws the disk-full cause naming the file.
TEST_F(File64ExTest, ShortWriteThrowsDiskFullNamingTheFile) {
    CFile64 out(files);
    const std::string target = dir / "out.bin";
    ASSERT_TRUE(out.Open(target, CFile64::modeCreate | CFile64::modeWrite));
    files.SetWriteBudget(10);
    std::string text;
    try {
        out.Write(content.data(), 100);
        ADD_FAILURE() << "no exception";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.GetCause(), CFileException::diskFull);
        e.GetErrorMessage(text);
    }
    EXPECT_EQ(text, "Disk full while accessing " + target + ".");
}

// Operations that do not know the path name "an unnamed file".
TEST_F(File64ExTest, FailuresWithoutAPathNameAnUnnamedFile) {
    CFile64 closed;
    std::string text;
    try {
        closed.GetLength();
        ADD_FAILURE() << "no exception";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.GetCause(), CFileException::invalidFile);
        e.GetErrorMessage(text);
    }
    EXPECT_EQ(text, "An invalid file handle was associated with an unnamed file.");
    CFileException io(CFileException::CauseFromOsError(EIO), EIO);
    io.GetErrorMessage(text);
    EXPECT_EQ(text, "A hardware I/O error was reported while accessing an unnamed file.");
    CFileException other(CFileException::CauseFromOsError(EPROTO), EPROTO);
    other.GetErrorMessage(text);
    EXPECT_EQ(text, "An unknown error occurred while accessing an unnamed file.");
}

// The stored path is absolute and normalised by name, and the name and
// title come from it.
TEST_F(File64ExTest, StoredPathIsTheFullPath) {
    mkdir((dir / "sub").c_str(), 0700);
    CFile64 file;
    ASSERT_TRUE(file.Open(dir / "sub/../source.bin", kRead));
    EXPECT_EQ(file.GetFilePath(), path);
    EXPECT_EQ(file.GetFileName(), "source.bin");
    EXPECT_EQ(file.GetFileTitle(), "source");
    CFileStatus status;
    ASSERT_TRUE(file.GetStatus(status));
    EXPECT_EQ(status.size, content.size());
}

}  // namespace
}  // namespace qm::tar::test

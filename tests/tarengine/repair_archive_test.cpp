// RepairArchive as a front end calls it: the request block and its key, the
// order of messages in the edge cases, stopping, the refusal of a
// destination that is the source, a failing write, bad sectors in the
// source, and the built library's exports and entry.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "qm/progress_sink.h"
#include "tarengine/file64.h"
#include "tarengine/file64_ex.h"
#include "tarengine/messages.h"
#include "tarengine/scan.h"
#include "tests/support/test_file_systems.h"
#include "tests/tarengine/test_support.h"

namespace qm::tar::test {
namespace {

const std::vector<Message> kHeading = {Report("No."), Report("File Name"), Report("File Size"), Report("\r\n")};

std::vector<Message> Join(std::vector<std::vector<Message>> parts) {
    std::vector<Message> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<Message> EntryMessages(unsigned n, const std::string& name, uint64_t size) {
    const std::string number = std::to_string(n);
    return {Log("Start processing file (No." + number + ") ..."),
            Log("Collect detailed information ..."),
            Log("File Name: " + name),
            Log("Size: " + std::to_string(size)),
            Log("Finish processing file (No." + number + ")."),
            Log("-"),
            Verdict(VERDICT_NOT_VERIFIED),
            Report(number),
            Report(name),
            Report(std::to_string(size))};
}

class RepairArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.SetSectorSize(512);
        members = {{"alpha.txt", PatternBytes(1024, 1)},
                   {"beta.bin", PatternBytes(3000, 2)},
                   {"gamma.dat", PatternBytes(700, 3)}};
    }
    // Writes a GNU archive of the first count members as source.tar.
    std::string Archive(size_t count) {
        std::vector<Member> chosen(members.begin(), members.begin() + static_cast<long>(count));
        WriteFileBytes(source, MakeArchive(dir, "gnu", chosen));
        return ReadFileBytes(source);
    }

    // The runs that meet faults open their files through it, with 512-byte sectors.
    qm::test::FaultyFileSystem files;
    TempDir dir;
    std::vector<Member> members;
    std::string source = dir / "source.tar";
    std::string dest = dir / "source_fixed.tar";
};

// The log line gives the system's reason; the error text stays as it is.
TEST_F(RepairArchiveTest, MissingSourceSendsErrorOneAndReturnsZero) {
    Recorder r;
    EXPECT_EQ(Repair(dir / "no-such.tar", dest, &r), 0);
    EXPECT_EQ(r.messages,
              (std::vector<Message>{Progress(0), Source(dir / "no-such.tar"),
                                    Log("Cannot open the file to be repaired: No such file or directory"),
                                    Error("Error 1: Cannot open the file to be repaired."), Progress(100)}));
    EXPECT_FALSE(std::filesystem::exists(dest));
}

// An empty source: the heading, the one position examined, the reason
// nothing came of it, the end; no archive without members is made, and a
// file already at the destination stays as it was.
TEST_F(RepairArchiveTest, EmptySourceYieldsHeadingOnly) {
    WriteFileBytes(source, "");
    Recorder r;
    EXPECT_EQ(Repair(source, dest, &r), 0);
    EXPECT_EQ(r.messages,
              Join({{Progress(0), Source(source)}, kHeading, {Query(), Log(text::kNoHeaderFound), Progress(100)}}));
    EXPECT_FALSE(std::filesystem::exists(dest));
    WriteFileBytes(dest, "earlier");
    EXPECT_EQ(Repair(source, dest, nullptr), 0);
    EXPECT_EQ(ReadFileBytes(dest), "earlier");
}

// Stopping at the first query ends the run before any entry.
TEST_F(RepairArchiveTest, StopAtFirstQueryEndsBeforeAnyEntry) {
    Archive(2);
    Recorder r;
    r.answerQuery = [](const Recorder&) { return 1; };
    EXPECT_EQ(Repair(source, dest, &r), 0);
    EXPECT_EQ(r.messages, Join({{Progress(0), Source(source)}, kHeading, {Query(), Progress(100)}}));
    EXPECT_FALSE(std::filesystem::exists(dest));
}

// Without a callback the run is silent and ends as one never stopped.
TEST_F(RepairArchiveTest, NoCallbackGivesTheSameResultAndArchive) {
    Archive(3);
    Recorder r;
    EXPECT_EQ(Repair(source, dest, &r), 1);
    const std::string withCallback = ReadFileBytes(dest);
    std::filesystem::remove(dest);
    EXPECT_EQ(Repair(source, dest, nullptr), 1);
    EXPECT_EQ(ReadFileBytes(dest), withCallback);
}

// A well-formed archive of two files: six log lines, a verdict (not verified)
// and three report cells and one progress per entry; one query for every position examined: the
// three searches (to the first magic, to the second, to the end) cover
// every position from 0 to the length inclusive except the 254 after each
// magic, which belong to its header, and the end position itself is
// examined once. Every callback carries the request's user pointer.
TEST_F(RepairArchiveTest, EntriesAreLoggedReportedAndEveryPositionQueried) {
    const std::string archive = Archive(2);
    Recorder r;
    EXPECT_EQ(Repair(source, dest, &r), 1);
    EXPECT_EQ(
        r.Significant(),
        Join({{Source(source)}, kHeading, EntryMessages(1, "alpha.txt", 1024), EntryMessages(2, "beta.bin", 3000)}));
    EXPECT_EQ(r.Count(MSG_QUERY_ABORT), (archive.size() + 1) - 2 * 254);
    const auto progress = r.Texts(MSG_PROGRESS);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), "0");
    EXPECT_EQ(progress.back(), "100");
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(std::stoi(progress[i - 1]), std::stoi(progress[i])) << i;
    for (void* user : r.users) ASSERT_EQ(user, &r);
}

// The block travels scrambled: every byte XOR the key, undone by the same
// operation; the engine never writes to the caller's block.
TEST_F(RepairArchiveTest, RequestBlockRoundTripsThroughTheKey) {
    Archive(1);
    Recorder r;
    RepairRequest plain{};
    plain.SourcePath = source.c_str();
    plain.CallerData = "caller data";
    plain.CallerDataLength = 11;
    plain.DestPath = dest.c_str();
    plain.Callback = &Recorder::Callback;
    plain.UserData = &r;
    RepairRequest block = plain;
    ScrambleRepairRequest(&block);
    const auto* p = reinterpret_cast<const unsigned char*>(&plain);
    const auto* b = reinterpret_cast<const unsigned char*>(&block);
    for (size_t i = 0; i < sizeof block; ++i) ASSERT_EQ(b[i], p[i] ^ RequestKey) << i;
    unsigned char sent[sizeof block];
    std::memcpy(sent, &block, sizeof block);
    EXPECT_EQ(RepairArchive(&block), 1);
    EXPECT_EQ(std::memcmp(sent, &block, sizeof block), 0);
    EXPECT_EQ(r.Texts(MSG_SOURCE), std::vector<std::string>{source});
    ScrambleRepairRequest(&block);
    EXPECT_EQ(std::memcmp(&block, &plain, sizeof block), 0);
    EXPECT_EQ(sizeof(RepairRequest), 6 * sizeof(void*));
}

TEST_F(RepairArchiveTest, NullRequestReturnsZero) { EXPECT_EQ(RepairArchive(nullptr), 0); }

// Stopped after two entries: result 1, two report rows, and an archive of
// those two entries and the end blocks that tar reads.
TEST_F(RepairArchiveTest, StopAfterTwoEntriesKeepsThemInACompleteArchive) {
    Archive(3);
    Recorder r;
    r.answerQuery = [](const Recorder& rec) { return rec.Count(MSG_REPORT) >= 4 + 2 * 3 ? 1 : 0; };
    EXPECT_EQ(Repair(source, dest, &r), 1);
    EXPECT_EQ(r.Texts(MSG_REPORT).size(), 4u + 2 * 3);
    EXPECT_EQ(ReadFileBytes(dest).size(), 512u + 1024 + 512 + 3072 + 1024);
    CommandResult list = ListArchive(dest);
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("alpha.txt"), std::string::npos);
    EXPECT_NE(list.output.find("beta.bin"), std::string::npos);
    EXPECT_EQ(list.output.find("gamma.dat"), std::string::npos);
    EXPECT_EQ(r.messages.back(), Progress(100));
}

// The destination names the source (the same path, a hard link, a
// symbolic link, another spelling): refused with error 5 before anything
// is truncated.
TEST_F(RepairArchiveTest, DestinationThatIsTheSourceIsRefusedUntouched) {
    const std::string archive = Archive(2);
    ASSERT_EQ(link(source.c_str(), (dir / "hard.tar").c_str()), 0);
    ASSERT_EQ(symlink(source.c_str(), (dir / "soft.tar").c_str()), 0);
    std::filesystem::create_directories(dir / "sub");
    for (const std::string& target : {source, dir / "hard.tar", dir / "soft.tar", dir / "sub/../source.tar"}) {
        Recorder r;
        EXPECT_EQ(Repair(source, target, &r), 0) << target;
        EXPECT_EQ(r.messages,
                  (std::vector<Message>{Progress(0), Source(source),
                                        Error("Error 5: Cannot create the destination TAR file."), Progress(100)}))
            << target;
        EXPECT_EQ(ReadFileBytes(source), archive) << target;
    }
    // The protection ends with the run: the next run may write there.
    Recorder r;
    EXPECT_EQ(Repair(dir / "hard.tar", dest, &r), 1);
}

// Names in dir that begin with prefix.
std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().starts_with(prefix)) names.push_back(e.path().filename().string());
    return names;
}

// A full disk while writing: error 2 with the file exception's text, and
// the run is not reported as a success; the file already at the
// destination stays as it was and nothing unfinished is left beside it.
TEST_F(RepairArchiveTest, WriteFailureEndsWithGeneralErrorAndNoSuccess) {
    Archive(3);
    WriteFileBytes(dest, "earlier result");
    for (int64_t budget : {0, 100, 2000, 5000}) {
        files.SetWriteBudget(budget);
        Recorder r;
        EXPECT_EQ(RepairThrough(files, source, dest, &r), 0) << budget;
        files.SetWriteBudget(-1);
        EXPECT_EQ(r.Texts(MSG_ERROR),
                  std::vector<std::string>{"Error 2: General error. Disk full while accessing " + dest + "."})
            << budget;
        EXPECT_EQ(r.messages.back(), Progress(100));
        EXPECT_EQ(r.Significant().back().code, MSG_ERROR);
        EXPECT_EQ(ReadFileBytes(dest), "earlier result");
        EXPECT_EQ(NamesStartingWith(dir.Path(), ".source_fixed.tar"), std::vector<std::string>{});
    }
}

// Bad sectors in an entry's data are not failures: they arrive as zeros.
TEST_F(RepairArchiveTest, UnreadableSectorsInTheSourceBecomeZeros) {
    Archive(3);
    // beta's data starts at 2048; its sectors 1 and 2 cannot be read.
    files.SetUnreadableRanges(source, {{2048 + 512, 1024}});
    Recorder r;
    EXPECT_EQ(RepairThrough(files, source, dest, &r), 1);
    EXPECT_EQ(r.Count(MSG_ERROR), 0u);
    ASSERT_EQ(ExtractArchive(dest, dir / "out"), 0);
    std::string expected = members[1].content;
    expected.replace(512, 1024, std::string(1024, '\0'));
    EXPECT_EQ(ReadFileBytes(dir / "out/beta.bin"), expected);
    EXPECT_EQ(ReadFileBytes(dir / "out/alpha.txt"), members[0].content);
    EXPECT_EQ(ReadFileBytes(dir / "out/gamma.dat"), members[2].content);
}

// A device that goes away part way: whatever read fails first, the run
// ends with a defined result and its last progress, never more than one
// error, the source as it was and nothing unfinished beside the
// destination; an archive it writes lists with GNU tar, holding the
// source's members in their order.
TEST_F(RepairArchiveTest, DeviceGoneAfterNReadsEndsDefined) {
    const std::string archive = Archive(3);
    files.ClearFaults();
    ASSERT_EQ(RepairThrough(files, source, dest, nullptr), 1);
    const uint64_t wholeRun = files.ReadCalls();
    ASSERT_GT(wholeRun, 2u);
    const std::vector<std::string> names = {"alpha.txt", "beta.bin", "gamma.dat"};
    for (uint64_t n = 0; n <= wholeRun; ++n) {
        SCOPED_TRACE(n);
        std::filesystem::remove(dest);
        files.FailReadsAfter(n);
        Recorder r;
        const int32_t result = RepairThrough(files, source, dest, &r);
        files.ClearReadFailure();
        EXPECT_EQ(r.messages.back(), Progress(100));
        EXPECT_LE(r.Count(MSG_ERROR), 1u);
        EXPECT_EQ(ReadFileBytes(source), archive);
        EXPECT_EQ(NamesStartingWith(dir.Path(), ".source_fixed.tar"), std::vector<std::string>{});
        if (result == 0) {
            EXPECT_FALSE(std::filesystem::exists(dest));
            continue;
        }
        const CommandResult listed = qm::test::RunCommand({"tar", "-tf", dest}, "", 60);
        ASSERT_EQ(listed.status, 0) << listed.output;
        const std::vector<std::string> found = Lines(listed.output);
        ASSERT_FALSE(found.empty());
        ASSERT_LE(found.size(), names.size());
        EXPECT_EQ(found, std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(found.size())));
    }
}

// The built library exports RepairArchive and nothing else.
// The core needs no disk: over files in memory it writes the archive the
// path entry writes. A write that fails part way still counts the members
// found before it, sends the one error and leaves the run not completed.
TEST_F(RepairArchiveTest, CoreRebuildsBetweenFilesInMemory) {
    const std::string archive = Archive(3);
    ASSERT_EQ(Repair(source, dest, nullptr), 1);
    const std::string fromPaths = ReadFileBytes(dest);
    const std::string in = "/memory/in.tar", out = "/memory/out.tar";
    struct Case {
        int64_t writeBudget;  // -1: no limit
        uint32_t members;
        bool completed;
    };
    // alpha takes the archive's first 1536 bytes; beta's header is the
    // write that fails.
    for (const Case& c : {Case{-1, 3, true}, Case{2000, 2, false}, Case{0, 1, false}}) {
        SCOPED_TRACE(c.writeBudget);
        qm::test::MemoryFileSystem memory;
        memory.AddFile(in, reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
        qm::test::FaultyFileSystem faulty(memory);
        faulty.SetWriteBudget(c.writeBudget);
        CFile64Ex sourceFile(CFile64Ex::kDefaultCacheSize, faulty);
        CFile64 destination(faulty);
        ASSERT_TRUE(sourceFile.Open(in, CFile64::modeRead));
        ASSERT_TRUE(destination.Open(out, CFile64::modeCreate | CFile64::modeWrite));
        Recorder r;
        CProgressSink sink(&Recorder::Callback, &r);
        const RebuildOutcome outcome = RebuildArchive(sourceFile, destination, sink);
        EXPECT_EQ(outcome.members, c.members);
        EXPECT_EQ(outcome.completed, c.completed);
        const std::vector<uint8_t> written = memory.Bytes(out);
        if (c.completed) {
            EXPECT_EQ(r.Count(MSG_ERROR), 0u);
            EXPECT_EQ(std::string(written.begin(), written.end()), fromPaths);
        } else {
            EXPECT_EQ(r.Texts(MSG_ERROR),
                      std::vector<std::string>{"Error 2: General error. Disk full while accessing " + out + "."});
            EXPECT_EQ(written.size(), static_cast<size_t>(c.writeBudget));
        }
    }
}

TEST(LibraryTest, ExportsOnlyRepairArchive) {
    CommandResult r = RunCommand(std::string("nm -D --defined-only ") + Quote(MWN_LIBRARY_FILE));
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        std::string::size_type space = line.rfind(' ');
        if (space != std::string::npos) names.insert(line.substr(space + 1));
    }
    EXPECT_EQ(names, std::set<std::string>{"RepairArchive"});
}

// The entry of the built library, loaded as a program loads it: failures
// come back as messages, never as exceptions, and a repair succeeds.
TEST(LibraryTest, EntryRunsAcrossTheLibraryBoundary) {
    void* library = dlopen(MWN_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<int32_t (*)(const RepairRequest*)>(dlsym(library, "RepairArchive"));
    ASSERT_NE(entry, nullptr);
    TempDir dir;
    const std::string missing = dir / "missing.tar", dest = dir / "out.tar";
    auto call = [&](const std::string& source, Recorder& r) {
        RepairRequest request{};
        request.SourcePath = source.c_str();
        request.DestPath = dest.c_str();
        request.Callback = &Recorder::Callback;
        request.UserData = &r;
        ScrambleRepairRequest(&request);
        return entry(&request);
    };
    Recorder failed;
    EXPECT_EQ(call(missing, failed), 0);
    EXPECT_EQ(failed.Texts(MSG_ERROR), std::vector<std::string>{"Error 1: Cannot open the file to be repaired."});
    const std::string source = dir / "in.tar";
    WriteFileBytes(source, MakeArchive(dir, "oldgnu", {{"one.txt", PatternBytes(600, 9)}}));
    Recorder repaired;
    EXPECT_EQ(call(source, repaired), 1);
    EXPECT_EQ(repaired.Texts(MSG_REPORT),
              (std::vector<std::string>{"No.", "File Name", "File Size", "\r\n", "1", "one.txt", "600"}));
    dlclose(library);
}

}  // namespace
}  // namespace qm::tar::test

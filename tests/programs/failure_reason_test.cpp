// Every program says why a run failed or was aborted: the reason stands in
// the log just before the result text (which stays the last line), on
// standard error where the job itself found it, and the exit status is 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "tests/support/test_support.h"

using namespace qm::test;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct ProgramRun {
    int status;
    std::vector<std::string> log;  // standard output
    std::string errors;            // standard error
};

// The program with stdin not a terminal, standard error kept apart, its
// files limited to limitKiB, started through the words of `as` (runuser).
ProgramRun RunProgram(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
                      int limitKiB = 4096, const std::vector<std::string>& as = {}) {
    std::vector<std::string> argv = {"/bin/bash", "-c",
                                     "ulimit -f " + std::to_string(limitKiB) + "; exec \"$0\" \"$@\" 2>stderr.txt"};
    argv.insert(argv.end(), as.begin(), as.end());
    argv.push_back(BinDir() + "/" + program);
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = RunCommand(argv, dir.Path(), 60);
    std::vector<uint8_t> err = ReadBytes(dir / "stderr.txt");
    return {r.status, Lines(r.output), std::string(err.begin(), err.end())};
}

enum class Where { LogAndStderr, LogOnly };

struct ReasonCase {
    const char* program;
    const char* source;  // made in SetUp
    std::vector<std::string> args;
    bool destinationExists;  // a file "old" stands at the destination "out"
    std::string reason;
    std::string resultLine;
    Where where;
};

struct FailureReason : ::testing::TestWithParam<ReasonCase> {
    void SetUp() override {
        WriteText(dir / "empty.bin", "");
        WriteText(dir / "a.txt", TextLines(40, 7));
        ASSERT_EQ(RunCommand({"tar", "--format=gnu", "-cf", dir / "gnu.tar", "a.txt"}, dir.Path(), 30).status, 0);
        ASSERT_EQ(RunCommand({"zip", "-q", dir / "info.zip", "a.txt"}, dir.Path(), 30).status, 0);
    }
    TempDir dir;
};

const std::string kEmpty = "The file is empty.";
const std::string kKeep = "The destination exists and is not to be overwritten (-n).";
const std::string kNoTerminal = "The destination exists and there is no terminal to ask (use -y to overwrite).";
const std::string kAborted = "Repair process is aborted.";
const std::string kNoFolder = "The destination folder 'missing' does not exist.";

std::vector<ReasonCase> Cases() {
    std::vector<ReasonCase> cases;
    for (const char* program : {"fvn", "mwn", "dmw"}) {
        cases.push_back({program,
                         "empty.bin",
                         {"-y", "empty.bin", "out"},
                         false,
                         kEmpty,
                         "Fail to repair file 'empty.bin'!",
                         Where::LogAndStderr});
        cases.push_back({program, "gnu.tar", {"-n", "gnu.tar", "out"}, true, kKeep, kAborted, Where::LogAndStderr});
        cases.push_back({program, "gnu.tar", {"gnu.tar", "out"}, true, kNoTerminal, kAborted, Where::LogAndStderr});
        cases.push_back({program,
                         "gnu.tar",
                         {"-y", "gnu.tar", "missing/out"},
                         false,
                         kNoFolder,
                         "Fail to repair file 'gnu.tar'!",
                         Where::LogAndStderr});
    }
    // Another format: what each engine can truthfully say of it.
    cases.push_back({"fvn",
                     "gnu.tar",
                     {"-y", "gnu.tar", "out"},
                     false,
                     "No ZIP entry could be recovered from the file.",
                     "Fail to repair file 'gnu.tar'!",
                     Where::LogAndStderr});
    cases.push_back({"dmw",
                     "info.zip",
                     {"-y", "info.zip", "out"},
                     false,
                     "Error 4: No recoverable file found in the cabinet.",
                     "Fail to repair file 'info.zip'!",
                     Where::LogOnly});
    return cases;
}

}  // namespace

TEST_P(FailureReason, IsSaidWhereItBelongsAndTheResultStaysLast) {
    const ReasonCase& c = GetParam();
    if (c.destinationExists) WriteText(dir / "out", "old");
    ProgramRun r = RunProgram(dir, c.program, c.args);
    EXPECT_EQ(r.status, 1) << r.errors;
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log.back(), c.resultLine);
    if (c.where == Where::LogAndStderr) {
        // The job's own reason: just before the result, and on stderr.
        EXPECT_EQ(r.log[r.log.size() - 2], c.reason);
        EXPECT_EQ(r.errors, c.reason + "\n");
    } else {
        // The engine's reason, among its own lines before the frame's end.
        EXPECT_NE(std::find(r.log.begin(), r.log.end(), c.reason), r.log.end());
    }
    if (c.destinationExists) {
        EXPECT_EQ(ReadBytes(dir / "out").size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, FailureReason, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReasonCase>& info) {
                             return std::string(info.param.program) + "_" + std::to_string(info.index);
                         });

namespace {

// Each program on a 300 KB archive of its format (Info-ZIP, GNU tar, gcab).
struct EngineFailure : ::testing::Test {
    void SetUp() override {
        WriteBytes(dir / "big.bin", RandomBytes(300000, 11));
        ASSERT_EQ(RunCommand({"zip", "-q", "-0", dir / "big.zip", "big.bin"}, dir.Path(), 30).status, 0);
        ASSERT_EQ(RunCommand({"tar", "--format=gnu", "-cf", dir / "big.tar", "big.bin"}, dir.Path(), 30).status, 0);
        ASSERT_EQ(RunCommand({"gcab", "-c", dir / "big.cab", "big.bin"}, dir.Path(), 30).status, 0);
    }
    TempDir dir;
};

struct ProgramArchive {
    const char* program;
    const char* archive;
};
constexpr ProgramArchive kPrograms[] = {{"fvn", "big.zip"}, {"mwn", "big.tar"}, {"dmw", "big.cab"}};

// The ZIP engine's error box is the reason: the log line just before the
// result, said once on standard error, and no guess of its own.
void ExpectErrorBoxIsTheReason(const ProgramRun& r, const std::string& error, const std::string& source) {
    EXPECT_EQ(r.status, 1) << r.errors;
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log.back(), "Fail to repair file '" + source + "'!");
    EXPECT_EQ(r.log[r.log.size() - 2], error);
    EXPECT_EQ(r.errors, "Error: " + error + "\n");
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "No ZIP entry could be recovered from the file."), 0);
}

bool HasLineWith(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

}  // namespace

// A file-size limit (ulimit -f) fails the write with EFBIG instead of
// killing the program: the hidden output goes, the destination stays, the
// system's reason is logged and the exit status is 1.
TEST_F(EngineFailure, FileSizeLimitFailsTheWriteAndCleansUp) {
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.program);
        WriteText(dir / "out", "old");
        ProgramRun r = RunProgram(dir, p.program, {"-y", p.archive, "out"}, 100);
        EXPECT_EQ(r.status, 1) << r.errors;
        EXPECT_EQ(HiddenNames(dir.Path()), std::vector<std::string>{});
        EXPECT_EQ(ReadBytes(dir / "out").size(), 3u);
        EXPECT_TRUE(HasLineWith(r.log, ": File too large")) << r.errors;
        if (std::string(p.program) == "fvn")
            ExpectErrorBoxIsTheReason(r, "Cannot write to file out: File too large", p.archive);
    }
}

// A source that its user may not read: the ZIP engine's error is the
// reason; the libraries' log lines give the system's reason beside their
// fixed error text.
TEST_F(EngineFailure, UnreadableSourceGivesTheSystemsReason) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the programs as nobody";
    if (!HaveProgram("runuser")) GTEST_SKIP() << "runuser is missing";
    // A build tree below a folder closed to others (a clone in mktemp -d)
    // has programs nobody may run at all: then there is nothing to test.
    if (RunCommand({"runuser", "-u", "nobody", "--", "test", "-x", qm::test::BinDir() + "/fvn"}, "", 20).status != 0)
        GTEST_SKIP() << "user nobody cannot reach the programs of this build";
    // The test folder is root's and closed to others, the files too; the
    // destination is a bare name (no folder to look up), so only the
    // source fails.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0700), 0);
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.program);
        const std::string source = dir / p.archive;
        ASSERT_EQ(chmod(source.c_str(), 0), 0);
        ProgramRun r = RunProgram(dir, p.program, {"-y", source, "out"}, 4096, {"runuser", "-u", "nobody", "--"});
        EXPECT_EQ(r.status, 1) << r.errors;
        if (std::string(p.program) == "fvn")
            ExpectErrorBoxIsTheReason(r, "Cannot open file " + source + ": Permission denied", source);
        else
            EXPECT_NE(std::find(r.log.begin(), r.log.end(), "Cannot open the file to be repaired: Permission denied"),
                      r.log.end())
                << r.errors;
    }
}

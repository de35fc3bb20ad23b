// Every program says why a run failed or was aborted: the reason stands in
// the log just before the result text (which stays the last line), on
// standard error where the job itself found it, and the exit status is 1.
#include <gtest/gtest.h>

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

// The program with stdin not a terminal, standard error kept apart.
ProgramRun RunProgram(const TempDir& dir, const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -f 4096; exec \"$0\" \"$@\" 2>stderr.txt",
                                     BinDir() + "/" + program};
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

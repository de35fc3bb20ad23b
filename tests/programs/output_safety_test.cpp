// fvn under faults and hostile input, as a user meets them: sources that are
// no files, destinations that are links or written twice at once, --log
// naming the run's own files, colliding batch names, unwritable places,
// standard output that cannot be written, names with control characters,
// and SIGTERM in the middle of a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

using namespace qm::test;

namespace {

std::string Fvn() { return BinDir() + "/fvn"; }
bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

struct OutputSafety : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
        WriteText(dir / "in/hello.txt", TextLines(400, 7));
        WriteBytes(dir / "in/noise.bin", RandomBytes(3000, 8));
        ASSERT_EQ(RunCommand({"zip", "-q", "-r", dir / "a.zip", "."}, dir / "in").status, 0);
    }
    CommandResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), Fvn());
        return RunCommand(args, dir.Path(), 60);
    }
    std::string Text(const std::string& rel) {
        auto b = ReadBytes(dir / rel);
        return std::string(b.begin(), b.end());
    }
    bool UnzipTest(const std::string& rel) { return RunCommand({"unzip", "-tqq", dir / rel}, "", 60).status == 0; }
    // Names in the work folder that start with a dot: unfinished outputs.
    std::vector<std::string> HiddenFiles() { return HiddenNames(dir.Path()); }
    TempDir dir;
};

// Runs fvn with standard output on the descriptor `out` and standard error
// in a file; returns the exit status (or -1 when killed by a signal) and
// the first 64 KiB of standard error. The child's time is limited.
struct RawResult {
    int status = -1;
    std::string errors;
};
RawResult RunWithStdout(const std::vector<std::string>& args, int out, const std::string& cwd,
                        const std::string& errorFile) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (err < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        struct rlimit limit {
            1 << 20, 1 << 20
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        alarm(60);  // kept across exec: a hang ends the child
        std::vector<char*> argv;
        std::string program = Fvn();
        argv.push_back(program.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    RawResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto bytes = ReadBytes(errorFile);
    r.errors.assign(bytes.begin(), bytes.begin() + static_cast<long>(std::min<size_t>(bytes.size(), 65536)));
    return r;
}

}  // namespace

// A folder, a named pipe or a socket as source is refused at once, with
// the reason; a pipe is never opened and waited on.
TEST_F(OutputSafety, SourceThatIsNoFileIsRefusedAtOnce) {
    ASSERT_EQ(mkdir((dir / "folder.zip").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
    struct Case {
        const char* source;
        const char* reason;
    };
    const Case cases[] = {{"folder.zip", "Is a directory"}, {"pipe.zip", "Is a named pipe"}};
    for (const auto& c : cases) {
        for (bool batch : {false, true}) {
            SCOPED_TRACE(std::string(c.source) + (batch ? " batch" : ""));
            auto r = batch ? Run({"--batch", c.source}) : Run({c.source, "out.zip"});
            EXPECT_EQ(r.status, 1) << r.output;  // 124 would be a hang cut by the time limit
            EXPECT_TRUE(Contains(r.output, std::string("Error: Cannot open file ") + c.source + ": " + c.reason))
                << r.output;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.zip"));
        }
    }
}

// An archive without entries leaves the destination exactly as it was.
TEST_F(OutputSafety, EmptyArchiveNeverReplacesTheDestination) {
    WriteBytes(dir / "empty.zip", ZipEndRecord(0, 0, 0));
    WriteText(dir / "p", "the only copy of something");
    auto r = Run({"-y", "empty.zip", "p"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(Text("p"), "the only copy of something");
    EXPECT_EQ(HiddenFiles(), std::vector<std::string>{});
}

// A dangling link as destination: asked about like a file (-n keeps it),
// replaced with -y; the place it points to is never created.
TEST_F(OutputSafety, DanglingLinkDestinationIsReplacedNeverFollowed) {
    ASSERT_EQ(symlink("victim.zip", (dir / "out.zip").c_str()), 0);
    auto no = Run({"-n", "a.zip", "out.zip"});
    EXPECT_EQ(no.status, 1) << no.output;
    EXPECT_TRUE(Contains(no.output, "Repair process is aborted.")) << no.output;
    struct stat st {};
    ASSERT_EQ(lstat((dir / "out.zip").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    auto yes = Run({"-y", "a.zip", "out.zip"});
    EXPECT_EQ(yes.status, 0) << yes.output;
    ASSERT_EQ(lstat((dir / "out.zip").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(UnzipTest("out.zip"));
    EXPECT_FALSE(std::filesystem::exists(dir / "victim.zip"));
}

// Two runs writing one destination at once: each writes its own hidden
// file; whichever renames last wins, and the result is a whole archive.
TEST_F(OutputSafety, ConcurrentRunsOnOneDestinationLeaveAWholeArchive) {
    // A bigger source, so that the runs overlap.
    for (int i = 0; i < 30; ++i) WriteBytes(dir / ("in/r" + std::to_string(i) + ".bin"), RandomBytes(60000, 20 + i));
    ASSERT_EQ(RunCommand({"zip", "-q", "-0", "-r", dir / "big.zip", "."}, dir / "in").status, 0);
    for (int round = 0; round < 3; ++round) {
        CommandResult first, second;
        std::thread a([&] { first = Run({"-y", "-q", "big.zip", "same.zip"}); });
        std::thread b([&] { second = Run({"-y", "-q", "big.zip", "same.zip"}); });
        a.join();
        b.join();
        EXPECT_EQ(first.status, 0) << first.output;
        EXPECT_EQ(second.status, 0) << second.output;
        EXPECT_TRUE(UnzipTest("same.zip")) << round;
        EXPECT_EQ(HiddenFiles(), std::vector<std::string>{});
    }
}

// --log naming the source or the destination is refused before the run,
// and the source stays intact.
TEST_F(OutputSafety, LogNamingTheRunsOwnFilesIsRefused) {
    const auto original = ReadBytes(dir / "a.zip");
    ASSERT_EQ(link((dir / "a.zip").c_str(), (dir / "second-name.zip").c_str()), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--log", "a.zip", "a.zip"},           {"--log", "./a.zip", "a.zip", "o.zip"},
        {"--log", "second-name.zip", "a.zip"}, {"--log", "o.zip", "a.zip", "o.zip"},
        {"--log", "a_fixed.zip", "a.zip"},     {"--log", "a_fixed.zip", "--batch", "a.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[1] + " " + c.back());
        auto r = Run(c);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(Contains(r.output, "the log file " + c[1] + " is the")) << r.output;
        EXPECT_EQ(ReadBytes(dir / "a.zip"), original);
        EXPECT_FALSE(std::filesystem::exists(dir / "o.zip"));
        EXPECT_FALSE(std::filesystem::exists(dir / "a_fixed.zip"));
    }
}

// -n keeps an existing log; without it the log is replaced whole.
TEST_F(OutputSafety, LogRespectsNo) {
    WriteText(dir / "run.log", "earlier log");
    auto r = Run({"-n", "--log", "run.log", "a.zip", "o.zip"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "Error: Cannot create file run.log: File exists")) << r.output;
    EXPECT_EQ(Text("run.log"), "earlier log");
    r = Run({"-y", "--log", "run.log", "a.zip", "o.zip"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(Text("run.log"), "Repair process completes.\r\n"));
    EXPECT_EQ(HiddenFiles(), std::vector<std::string>{});
}

// A log that cannot be written whole fails the save with the reason and
// exit status 1, and leaves an earlier log as it was; the repair is whole.
// The file-size limit (1 MiB) stops the log part way, as a full disk does:
// the system information carries more than that in its environment.
TEST_F(OutputSafety, LogThatCannotBeWrittenWholeKeepsTheEarlierLog) {
    std::vector<std::unique_ptr<ScopedEnv>> big;
    for (int i = 0; i < 10; ++i)
        big.push_back(std::make_unique<ScopedEnv>("QT_QM_BIG" + std::to_string(i), std::string(120000, 'v')));
    WriteText(dir / "run.log", "earlier log");
    int sink = open("/dev/null", O_WRONLY);
    ASSERT_GE(sink, 0);
    auto r =
        RunWithStdout({"-y", "--log", "run.log", "--system-info", "a.zip", "o.zip"}, sink, dir.Path(), dir / "err.txt");
    close(sink);
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_TRUE(Contains(r.errors, "Error: Cannot write file run.log: File too large")) << r.errors;
    EXPECT_EQ(Text("run.log"), "earlier log");
    EXPECT_TRUE(UnzipTest("o.zip"));
    EXPECT_EQ(HiddenFiles(), std::vector<std::string>{});
    big.clear();

    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto full = Run({"-q", "-y", "--log", "/dev/full", "a.zip", "o2.zip"});
    EXPECT_EQ(full.status, 1) << full.output;
    EXPECT_TRUE(Contains(full.output, "Error: Cannot write file /dev/full: No space left on device")) << full.output;
    EXPECT_TRUE(UnzipTest("o2.zip"));
}

// Two sources with one fixed name (x.dat and x.bin both give x_fixed.ZIP):
// the second result would replace the first, so the batch is refused
// before anything is written.
TEST_F(OutputSafety, BatchWithCollidingFixedNamesIsRefused) {
    ASSERT_EQ(RunCommand({"zip", "-q", dir / "x.dat", "hello.txt"}, dir / "in").status, 0);
    ASSERT_EQ(RunCommand({"zip", "-q", dir / "x.bin", "noise.bin"}, dir / "in").status, 0);
    auto r = Run({"--batch", "-y", "x.dat", "x.bin"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(Contains(r.output,
                         "fvn: The batch was not started: 'x.dat' and 'x.bin' have the same fixed file 'x_fixed.ZIP'."))
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "x_fixed.ZIP"));
    EXPECT_EQ(HiddenFiles(), std::vector<std::string>{});
}

// Places that cannot be written give the system's reason.
TEST_F(OutputSafety, UnwritablePlacesGiveTheReason) {
    auto r = Run({"a.zip", "a.zip/out.zip"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "Error: Cannot create file a.zip/out.zip: Not a directory")) << r.output;
    r = Run({"--log", "a.zip/x.log", "a.zip", "o.zip"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "Error: Cannot create file a.zip/x.log: Not a directory")) << r.output;
    if (geteuid() == 0) GTEST_SKIP() << "running as root: permission bits do not stop writes";
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0555), 0);
    r = Run({"a.zip", "locked/out.zip"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "Error: Cannot create file locked/out.zip: Permission denied")) << r.output;
}

// Standard output that cannot be written makes the exit status nonzero,
// with the reason on standard error; the repair itself is still whole.
TEST_F(OutputSafety, UnwritableStandardOutputFailsTheRun) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    auto r = RunWithStdout({"-y", "a.zip", "o1.zip"}, full, dir.Path(), dir / "err1.txt");
    close(full);
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_TRUE(Contains(r.errors, "Cannot write to standard output: No space left on device")) << r.errors;
    EXPECT_TRUE(UnzipTest("o1.zip"));

    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    close(pipefd[0]);  // nobody reads: every write meets a closed pipe
    r = RunWithStdout({"-y", "a.zip", "o2.zip"}, pipefd[1], dir.Path(), dir / "err2.txt");
    close(pipefd[1]);
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_TRUE(Contains(r.errors, "Cannot write to standard output: Broken pipe")) << r.errors;
    EXPECT_TRUE(UnzipTest("o2.zip"));
}

// Control characters in a name from the archive reach the terminal escaped.
TEST_F(OutputSafety, ControlCharactersInNamesAreEscaped) {
    const std::string name = "evil\x1b[2J\x07\r\xc2\x9bname.txt";
    auto record = MakeZipRecord(name, std::vector<uint8_t>{'h', 'i'}, false);
    auto bytes = ZipLocalRecord(record);
    auto central = ZipCentralRecord(record, 0);
    const auto centralOffset = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), central.begin(), central.end());
    auto end = ZipEndRecord(1, static_cast<uint32_t>(central.size()), centralOffset);
    bytes.insert(bytes.end(), end.begin(), end.end());
    WriteBytes(dir / "evil.zip", bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-y", "evil.zip"}, std::vector<std::string>{"-y", "-q", "--report", "evil.zip"}}) {
        auto r = Run(args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(Contains(r.output, "evil\\x1B[2J\\x07\\x0D\\xC2\\x9Bname.txt")) << r.output;
        for (char c : {'\x1b', '\x07', '\r'}) EXPECT_FALSE(Contains(r.output, std::string(1, c))) << int(c);
        EXPECT_FALSE(Contains(r.output, "\xc2\x9b"));
    }
    // The JSON document keeps the name, in JSON's own escapes.
    auto j = Run({"-y", "--json", "evil.zip"});
    EXPECT_TRUE(Contains(j.output, "evil\\u001b[2J\\u0007\\u000d")) << j.output;
}

// SIGTERM (and SIGHUP) act as the first Ctrl-C: the run stops and keeps a
// well-formed archive of the entries written so far.
TEST_F(OutputSafety, TerminationSignalKeepsAWellFormedArchive) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The entries first, then a long sparse stretch the scan must cross.
        std::filesystem::copy_file(dir / "a.zip", dir / "long.zip", std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(truncate((dir / "long.zip").c_str(), 16LL << 30), 0);
        std::filesystem::remove(dir / "out.zip");
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(pipefd[1], 1);
            dup2(pipefd[1], 2);
            close(pipefd[0]);
            alarm(60);
            execl(Fvn().c_str(), "fvn", "-y", "--no-cross-ref", (dir / "long.zip").c_str(), (dir / "out.zip").c_str(),
                  nullptr);
            _exit(127);
        }
        close(pipefd[1]);
        std::string out;
        char buf[4096];
        while (!Contains(out, "Finish processing file (No.2)")) {
            ssize_t n = read(pipefd[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, signal);
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0 && out.size() < (1u << 20))
            out.append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 130) << out;
        EXPECT_TRUE(Contains(out, "User aborts the repair process")) << out;
        // The stopped run's archive is kept under the destination's name:
        // the entries written, listed in its central directory, which
        // unzip accepts.
        const auto kept = ReadBytes(dir / "out.zip");
        ASSERT_GE(kept.size(), 22u);
        EXPECT_EQ(std::string(kept.begin(), kept.begin() + 4), std::string("PK\x03\x04"));
        const std::string text(kept.begin(), kept.end());
        EXPECT_TRUE(Contains(text, "hello.txt"));
        EXPECT_TRUE(Contains(text, "noise.bin"));
        EXPECT_EQ(text.substr(text.size() - 22, 4), std::string("PK\x05\x06"));
        EXPECT_TRUE(UnzipTest("out.zip"));
        auto listed = RunCommand({"unzip", "-Z1", dir / "out.zip"}, "", 60);
        EXPECT_TRUE(Contains(listed.output, "hello.txt")) << listed.output;
        EXPECT_TRUE(Contains(listed.output, "noise.bin")) << listed.output;
        EXPECT_EQ(HiddenFiles(), std::vector<std::string>{});
    }
}

// The console program fvn as a user runs it: exit statuses, the overwrite
// answers, quiet, report and JSON output, and Ctrl-C as Stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "frontend/log_saver.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/console/console_app.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

using namespace qm::test;

namespace {

// Runs the built fvn binary as a child process and judges it by exit status, captured output and
// the files it leaves. The fixture zips two generated files into a.zip, and its tests run fvn
// inside that temporary folder, so relative names resolve there. Repaired archives are checked
// with unzip, so fvn never vouches for its own result. The tests outside the fixture call
// JsonString directly, fork fvn to send it a signal, or repair the bundled sample.
std::string Fvn() { return BinDir() + "/fvn"; }

struct ConsoleFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
        // The line count and seed fix the 33018 bytes that the report test expects for hello.txt;
        // changing either breaks its table.
        std::string t = TextLines(500, 3);
        WriteText(dir / "in/hello.txt", t);
        // Random bytes do not compress, so zip stores them: the report shows 4000 for both size
        // and packed.
        WriteBytes(dir / "in/noise.bin", RandomBytes(4000, 4));
        // Zipping "." from inside the folder gives entry names without "in/", and a.zip lies
        // outside it, so it cannot include itself.
        ASSERT_EQ(RunCommand({"zip", "-q", "-r", dir / "a.zip", "."}, dir / "in").status, 0);
    }
    CommandResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), Fvn());
        return RunCommand(args, dir.Path(), 120);
    }
    TempDir dir;
};

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST_F(ConsoleFixture, RepairsToTheFixedFileNameAndExitsZero) {
    auto r = Run({"a.zip"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "File Name: hello.txt"));
    EXPECT_TRUE(Contains(r.output, "Repair process completes."));
    EXPECT_EQ(RunCommand({"unzip", "-tqq", dir / "a_fixed.zip"}).status, 0);
}

TEST_F(ConsoleFixture, ExistingDestinationIsKeptUnlessYesIsGiven) {
    WriteText(dir / "a_fixed.zip", "old");
    for (auto args : {std::vector<std::string>{"a.zip"}, std::vector<std::string>{"-n", "a.zip"}}) {
        auto r = Run(args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, "Repair process is aborted.")) << r.output;
        // Three bytes is the length of "old": the refused run left the file alone.
        EXPECT_EQ(ReadBytes(dir / "a_fixed.zip").size(), 3u);
    }
    auto r = Run({"-y", "a.zip", "a_fixed.zip"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_GT(ReadBytes(dir / "a_fixed.zip").size(), 3u);
}

TEST_F(ConsoleFixture, BadUsageExitsTwo) {
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"--frobnicate", "a.zip"},
                                                         {"--buf-size", "0", "a.zip"},
                                                         {"--buf-size", "32768", "a.zip"},
                                                         {"--buf-size=x", "a.zip"},
                                                         {"a.zip", "b.zip", "c.zip"},
                                                         {"--temp-dir"}};
    for (const auto& c : cases) {
        auto r = Run(c);
        EXPECT_EQ(r.status, 2) << r.output;
    }
    // --help lists every exit status.
    const auto help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* status : {"\n  0    repaired: ", "\n  1    failed", "\n  2    bad usage\n",
                               "\n  3    repaired, but entries are damaged or incomplete", "\n  130  stopped by "})
        EXPECT_TRUE(Contains(help.output, status)) << status << help.output;
    EXPECT_EQ(Run({"--version"}).status, 0);
}

// --temp-dir is still accepted, so that scripts keep working, but no run
// uses the folder (none is made, the output is the same), and --help says so.
// --temp-dir names a folder that nothing uses: the output is the same as
// without it and the folder stays empty. A missing folder or a file is a
// usage error with the system's reason, and nothing is written.
TEST_F(ConsoleFixture, TempDirIsCheckedAndUnused) {
    auto plain = Run({"-q", "a.zip", "plain.zip"});
    ASSERT_EQ(plain.status, 0) << plain.output;
    ASSERT_EQ(mkdir((dir / "scratch").c_str(), 0755), 0);
    auto with = Run({"-q", "--temp-dir", dir / "scratch", "a.zip", "with.zip"});
    ASSERT_EQ(with.status, 0) << with.output;
    EXPECT_EQ(ReadBytes(dir / "with.zip"), ReadBytes(dir / "plain.zip"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "scratch"));
    const std::string missing = "--temp-dir: no such folder: " + (dir / "nowhere") + ": No such file or directory\n";
    const struct {
        std::vector<std::string> option;
        std::string error;
    } bad[] = {
        {{"--temp-dir", dir / "nowhere"}, missing},
        {{"--temp-dir=" + (dir / "nowhere")}, missing},
        {{"--temp-dir", dir / "a.zip"}, "--temp-dir: not a folder: " + (dir / "a.zip") + ": Not a directory\n"},
    };
    for (const auto& c : bad) {
        std::vector<std::string> args = c.option;
        for (const char* a : {"-q", "a.zip", "bad.zip"}) args.push_back(a);
        auto r = Run(args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(Contains(r.output, "fvn: " + c.error)) << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "bad.zip"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    const std::string help = Run({"--help"}).output;
    const size_t line = help.find("--temp-dir DIR");
    ASSERT_NE(line, std::string::npos) << help;
    EXPECT_TRUE(Contains(help.substr(line, help.find('\n', line) - line), "not used")) << help;
}

TEST_F(ConsoleFixture, MissingSourceFailsWithTheOpenError) {
    auto r = Run({"nothing.zip", "out.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.output, "Error: Cannot open file nothing.zip")) << r.output;
    EXPECT_TRUE(Contains(r.output, "Fail to repair file 'nothing.zip'!")) << r.output;
}

TEST_F(ConsoleFixture, QuietPrintsOnlyTheResultAndReportPrintsTheTable) {
    auto r = Run({"-q", "--report", "a.zip", "q.zip"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "Start repair process"));
    EXPECT_TRUE(Contains(r.output, "File 'a.zip' has been repaired.\n"));
    EXPECT_TRUE(Contains(r.output, "Totally 2 items in archive 'a.zip' are recoverable:\n")) << r.output;
    // The match includes the column padding. Text deflates from 33018 to 5388 bytes, while the
    // noise stays at 4000.
    EXPECT_TRUE(Contains(r.output,
                         "File Name  Size   Packed  Recoverable Status\n"
                         "noise.bin  4000   4000    100.00% recoverable\n"
                         "hello.txt  33018  5388    100.00% recoverable\n"))
        << r.output;
}

TEST_F(ConsoleFixture, JsonReplacesTheLog) {
    auto r = Run({"--json", "a.zip", "j.zip"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("{\n", 0), 0u) << r.output;
    EXPECT_TRUE(Contains(r.output, "\"source\": \"a.zip\""));
    EXPECT_TRUE(Contains(r.output, "\"destination\": \"j.zip\""));
    EXPECT_TRUE(Contains(r.output, "\"result\": \"repaired\""));
    EXPECT_TRUE(Contains(r.output, "\"File Name: hello.txt\""));
    EXPECT_TRUE(Contains(r.output, "\"headings\": [\"File Name\", \"Size\", \"Packed\", \"Recoverable Status\"]"));
    EXPECT_TRUE(Contains(r.output, "\"verdicts\": [\"intact\", \"intact\"]")) << "one verdict per row, beside the rows";
    EXPECT_FALSE(Contains(r.output, "\nStart repair process")) << "no plain log lines";
}

// Info-ZIP archives, intact, with one member's data damaged, and
// encrypted: the exit status, the line after the result text naming what
// the output holds damaged, and the JSON's result and names agree with
// what unzip -t gets from the output, member by member. Encrypted members
// that nothing could check do not count as damaged.
TEST_F(ConsoleFixture, DamagedEntriesAreNamedAndExitThree) {
    if (!HaveProgram("unzip")) GTEST_SKIP() << "unzip missing";
    ASSERT_EQ(RunCommand({"zip", "-q", "-P", "pw", "-r", dir / "e.zip", "."}, dir / "in", 60).status, 0);
    auto bytes = ReadBytes(dir / "a.zip");
    ASSERT_TRUE(DamageZipMemberData(bytes, "hello.txt"));
    WriteBytes(dir / "bad.zip", bytes);
    const std::string line = "1 entry of the fixed file is damaged or incomplete: hello.txt.";
    struct Case {
        const char* source;
        int status;
        const char* result;
        const char* damagedJson;
        std::vector<std::string> badMembers;  // what unzip -t rejects in the output
    } cases[] = {
        {"a.zip", 0, "repaired", "[]", {}},
        {"bad.zip", 3, "damaged", "[\"hello.txt\"]", {"hello.txt"}},
        {"e.zip", 0, "repaired", "[]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        auto r = Run({"-y", c.source, "out.zip"});
        EXPECT_EQ(r.status, c.status) << r.output;
        const std::string repaired = "File '" + std::string(c.source) + "' has been repaired.\n";
        if (c.status == 3) {
            EXPECT_TRUE(Contains(r.output, repaired + line + "\n")) << r.output;
        } else {
            EXPECT_TRUE(Contains(r.output, repaired)) << r.output;
            EXPECT_FALSE(Contains(r.output, "damaged or incomplete")) << r.output;
        }
        auto q = Run({"-y", "-q", c.source, "out.zip"});
        EXPECT_EQ(q.status, c.status);
        EXPECT_EQ(Contains(q.output, line), c.status == 3) << q.output;
        auto j = Run({"-y", "--json", c.source, "out.zip"});
        EXPECT_EQ(j.status, c.status);
        EXPECT_TRUE(Contains(j.output, "\"result\": \"" + std::string(c.result) + "\",\n")) << j.output;
        EXPECT_TRUE(Contains(j.output, "\"damaged\": " + std::string(c.damagedJson) + ",\n")) << j.output;
        EXPECT_TRUE(Contains(j.output, "\"left_out\": [],\n  \"left_out_count\": 0,\n")) << j.output;
        for (const char* member : {"hello.txt", "noise.bin"}) {
            const bool bad = std::find(c.badMembers.begin(), c.badMembers.end(), member) != c.badMembers.end();
            // -P: the encrypted archive's members are tested with their key.
            const auto t = RunCommand({"unzip", "-tqq", "-P", "pw", dir / "out.zip", member}, "", 60);
            EXPECT_EQ(t.status != 0, bad) << member << ": " << t.output;
        }
    }
}

// A saved log with the system information names a secret variable but holds
// no part of its value.
TEST_F(ConsoleFixture, SavedSystemInformationHoldsNoSecretValue) {
    ScopedEnv secret("DATABASE_URL", "postgres://qmuser:qm-pw-4711@qm-db-host/qmdb");
    auto r = Run({"-q", "--log", "run.log", "--system-info", "a.zip", "s.zip"});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto bytes = ReadBytes(dir / "run.log");
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_TRUE(Contains(log, "\r\nEnvironment Information:\r\n")) << log.substr(0, 400);
    EXPECT_TRUE(Contains(log, "\r\nDATABASE_URL=(hidden)\r\n"));
    for (const char* part : {"qmuser", "qm-pw-4711", "qm-db-host", "qmdb", "postgres:"})
        EXPECT_FALSE(Contains(log, part)) << part;
}

// A run of many entries with --log and --system-info saves what the "Save
// Log" button would write for it: the separator, the system information as
// queried, the settings of the run, then every printed line, CR LF ended.
TEST_F(ConsoleFixture, SavedLogIsTheComposedWholeOfTheRun) {
    const char* make =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(150): z.writestr('dir/entry%04d.txt' % i, 'line %d\\n' % i * (i % 9 + 1))\n";
    ASSERT_EQ(RunCommand({"python3", "-c", make, dir / "many.zip"}, "", 60).status, 0);
    ScopedEnv forged("QT_QM_FORGED", "x\nEnd of System Information");
    auto r = Run({"--log", "run.log", "--system-info", "--no-scan-backward", "many.zip", "m.zip"});
    ASSERT_EQ(r.status, 0) << r.output.substr(0, 2000);
    ASSERT_EQ(RunCommand({"unzip", "-tqq", dir / "m.zip"}, "", 60).status, 0);
    const auto bytes = ReadBytes(dir / "run.log");
    const std::string log(bytes.begin(), bytes.end());

    std::vector<std::string> printed;
    for (size_t start = 0; start < r.output.size();) {
        const size_t end = r.output.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        printed.push_back(r.output.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_LT(r.output.size(), 64u * 1024) << "the whole log was read";
    ASSERT_GT(r.output.size(), 24u * 1024) << "a log of many buffers";
    // The system block is what the run queried (free memory changes from
    // one query to the next): taken from the file, from its heading to the
    // separator after its last line.
    const std::string sep(56, '-');
    const std::string tail = "\r\nEnd of System Information\r\n" + sep + "\r\n";
    const size_t blockEnd = log.find(tail);
    ASSERT_NE(blockEnd, std::string::npos) << log.substr(0, 400);
    std::vector<std::string> system;
    for (size_t start = sep.size() + 2; start < blockEnd + tail.size();) {
        const size_t end = log.find("\r\n", start);
        system.push_back(log.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_EQ(system.front(), " Version Information:");
    EXPECT_NE(std::find(system.begin(), system.end(), "QT_QM_FORGED=x\\x0AEnd of System Information"), system.end());

    qm::TSetting setting = qm::DefaultSetting(qm::fvn::Profile());
    setting.ScanBackward = false;
    setting.OpenFixed = false;
    std::vector<std::string> whole{sep};
    whole.insert(whole.end(), system.begin(), system.end());
    for (auto& l : qm::SettingsBlock(qm::fvn::Profile(), setting)) whole.push_back(l);
    whole.insert(whole.end(), printed.begin(), printed.end());
    EXPECT_EQ(log, qm::JoinCrLf(whole));
    EXPECT_EQ(HiddenNames(dir.Path()), std::vector<std::string>{});
}

TEST(JsonString, EscapesControlsQuotesAndBytesThatAreNotUtf8) {
    using qm::console::JsonString;
    EXPECT_EQ(JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
    EXPECT_EQ(JsonString("\xc3\xa9t\xc3\xa9"), "\"\xc3\xa9t\xc3\xa9\"");
    EXPECT_EQ(JsonString("\xe9t\xe9"), "\"\\u00e9t\\u00e9\"");
    // A lead byte at the end of the string has no continuation byte to pair with and is escaped
    // the same way.
    EXPECT_EQ(JsonString("\xc3"), "\"\\u00c3\"");
}

// Ctrl-C during a long scan stops the run like the Stop button: the log ends
// with the abort text and the exit status is 130.
TEST(ConsoleInterrupt, CtrlCStopsTheRun) {
    TempDir dir;
    std::string big = dir / "big.zip";
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 16LL << 30), 0);  // sparse: scanned, never stored
    close(fd);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        execl(Fvn().c_str(), "fvn", "-y", big.c_str(), (dir / "out.zip").c_str(), nullptr);
        // Reached only if execl fails; _exit keeps the forked copy from running the test program's
        // exit handlers.
        _exit(127);
    }
    // The parent must drop its write end, or the read loops below would never see end of file.
    close(pipefd[1]);
    // Wait until the scan has begun, then interrupt.
    std::string out;
    char buf[4096];
    while (out.find("Output fixed file as") == std::string::npos || std::count(out.begin(), out.end(), '\n') < 7) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        // If fvn ends early the loop stops too; the unreaped pid stays valid for kill, and the
        // checks below report the failure.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    // Drain the pipe before waitpid: a child blocked on a full pipe would never exit.
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by the signal itself would fail here, so fvn must catch SIGINT and exit on its own;
    // 130 is 128 plus signal number 2.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 130) << out;
    EXPECT_TRUE(Contains(out, "User aborts the repair process")) << out;
}

// The committed sample is exactly what its generator makes, and fvn brings
// back every entry of it.
TEST(BundledSample, IsWhatTheGeneratorMakesAndRepairs) {
    TempDir dir;
    auto gen = RunCommand({BinDir() + "/make_sample", dir / "fresh.zip"});
    ASSERT_EQ(gen.status, 0) << gen.output;
    const std::string sample = SourceDir() + "/samples/damaged.zip";
    EXPECT_EQ(ReadBytes(dir / "fresh.zip"), ReadBytes(sample));
    // Without this check, a sample that was already whole would let the repair below pass while
    // proving nothing.
    EXPECT_NE(RunCommand({"unzip", "-tqq", sample}).status, 0) << "the sample must be damaged";
    auto r = RunCommand({Fvn(), "-q", sample, dir / "fixed.zip"});
    EXPECT_EQ(r.status, 0) << r.output;
    auto list = RunCommand({"unzip", "-Z1", dir / "fixed.zip"});
    // Comparing the whole listing catches a missing, extra or reordered entry.
    EXPECT_EQ(list.output, "readme.txt\ndata/\ndata/report.csv\ndata/photo.raw\nnotes/todo.txt\nnotes/log.txt\n");
}

// Python's zipfile streaming two deflated members to a pipe (flag bit 3),
// cut in the second member's stream, right at its start, or right after
// the first member's: the
// printed status, the JSON verdict and unzip's test of the output agree on
// every entry, and a stream cut short is never "100.00% recoverable"; the
// run whose output holds it exits 3.
TEST(ConsoleStreamedCut, StatusVerdictAndUnzipAgree) {
    if (!HaveProgram("python3") || !HaveProgram("unzip")) GTEST_SKIP() << "python3 or unzip missing";
    TempDir dir;
    const char* make =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)\n"
        "z.writestr('a.txt', ''.join('line %d of a\\n' % i for i in range(300)))\n"
        "z.writestr('b.txt', ''.join('row %d of b\\n' % i for i in range(300)))\n"
        "z.close()\n";
    // The rows of the JSON report: name, status and verdict, one a line.
    const char* rows =
        "import json, sys\n"
        "r = json.load(open(sys.argv[1]))['report']\n"
        "for row, v in zip(r['rows'], r['verdicts']): print(row[0] + '|' + row[3] + '|' + v)\n";
    auto made = RunCommand({"sh", "-c", "python3 -c \"$0\" | cat > \"$1\"", make, dir / "full.zip"}, "", 60);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<uint8_t> full = ReadBytes(dir / "full.zip");
    const uint8_t descriptorSig[] = {'P', 'K', 7, 8};
    const auto aEnd = static_cast<size_t>(
        std::search(full.begin(), full.end(), std::begin(descriptorSig), std::end(descriptorSig)) - full.begin());
    ASSERT_LT(aEnd + 16 + 35 + 100, full.size());
    struct Case {
        const char* label;
        size_t keep;       // bytes of the archive kept
        std::string name;  // the member cut
        bool full;         // whether its stream is all there
        const char* verdict;
    };
    const Case cases[] = {
        {"cut in the second member's stream", aEnd + 16 + 35 + 100, "b.txt", false, "partial"},
        {"cut right after the second member's header", aEnd + 16 + 35, "b.txt", false, "lost"},
        {"cut after the first member's stream", aEnd + 2, "a.txt", true, "repaired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(dir / "in.zip", std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(c.keep)));
        auto printed = RunCommand({Fvn(), "-y", "--report", dir / "in.zip", dir / "out.zip"}, "", 60);
        ASSERT_EQ(printed.status, c.full ? 0 : 3) << printed.output;
        auto json = RunCommand({Fvn(), "-y", "--json", dir / "in.zip", dir / "out2.zip"}, "", 60);
        ASSERT_EQ(json.status, printed.status) << json.output;
        WriteText(dir / "out.json", json.output);
        auto parsed = RunCommand({"python3", "-c", rows, dir / "out.json"}, "", 60);
        ASSERT_EQ(parsed.status, 0) << parsed.output;
        bool seen = false;
        size_t at = 0;
        for (size_t nl; (nl = parsed.output.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string line = parsed.output.substr(at, nl - at);
            SCOPED_TRACE(line);
            const size_t bar1 = line.find('|'), bar2 = line.rfind('|');
            const std::string name = line.substr(0, bar1);
            const std::string status = line.substr(bar1 + 1, bar2 - bar1 - 1);
            const std::string verdict = line.substr(bar2 + 1);
            EXPECT_TRUE(Contains(printed.output, status)) << "the printed table shows the same status";
            const bool fullStatus = status.rfind("100.00% recoverable", 0) == 0;
            EXPECT_EQ(fullStatus, verdict == "intact" || verdict == "repaired");
            EXPECT_EQ(fullStatus, RunCommand({"unzip", "-tqq", dir / "out.zip", name}, "", 60).status == 0);
            if (name == c.name) {
                seen = true;
                EXPECT_EQ(fullStatus, c.full);
                EXPECT_EQ(verdict, c.verdict);
            }
        }
        EXPECT_TRUE(seen) << parsed.output;
    }
}

// With standard error on a terminal the bar carries the progress line, and
// standard output (here a pipe) has none of it; with no terminal there is
// neither bar nor line.
TEST_F(ConsoleFixture, ProgressLineGoesToAStandardErrorTerminalOnly) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slaveName = ptsname(master);
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string exe = Fvn();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int none = open("/dev/null", O_RDONLY);
        if (none < 0 || chdir(dir.Path().c_str()) != 0) _exit(127);
        dup2(none, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        close(master);
        close(slave);
        close(out[0]);
        close(out[1]);
        const rlimit fileSize{64u << 20, 64u << 20};  // the fixed file is small
        setrlimit(RLIMIT_FSIZE, &fileSize);
        alarm(60);  // the time limit survives the exec
        execl(exe.c_str(), "fvn", "-y", "a.zip", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    close(out[1]);
    // Both sides read until each has ended, at most 1 MiB of each.
    std::string terminal, standardOutput;
    bool terminalOpen = true, outputOpen = true;
    char buf[4096];
    while (terminalOpen || outputOpen) {
        pollfd fds[2] = {{terminalOpen ? master : -1, POLLIN, 0}, {outputOpen ? out[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, 65000) <= 0) break;  // nothing for longer than the child may live
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            std::string& into = i == 0 ? terminal : standardOutput;
            if (n <= 0 || into.size() > (1u << 20))
                (i == 0 ? terminalOpen : outputOpen) = false;  // a terminal whose last user left reads EIO
            else
                into.append(buf, static_cast<size_t>(n));
        }
    }
    close(master);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << terminal;
    EXPECT_TRUE(Contains(terminal, "%  Reading the central directory: ")) << terminal;
    EXPECT_TRUE(Contains(terminal, "%  Scanning: ")) << terminal;
    EXPECT_TRUE(Contains(standardOutput, "Repair process completes.")) << standardOutput;
    for (const char* progress : {"Reading the central directory", "Scanning: ", "\r"})
        EXPECT_FALSE(Contains(standardOutput, progress)) << progress;

    std::filesystem::remove(dir / "a_fixed.zip");
    const auto piped = Run({"a.zip"});
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_FALSE(Contains(piped.output, "Scanning: ")) << piped.output;
}

// fvn --batch and --log end to end: statuses and the count message, -y as
// Yes to All and -n as No to All, exit statuses, and the saved log's lines
// with and without the system information.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

using namespace qm::test;

namespace {

// Runs the fvn program as a separate process on small archives and checks its exit status, its
// output and the files it leaves. Before each test the fixture makes two good archives and one
// file that is no archive. Run starts the program inside the temporary folder, so the tests can
// pass bare file names, and Text reads back what was written there.
struct BatchConsole : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
        WriteText(dir / "in/hello.txt", TextLines(300, 5));
        // Running zip inside the folder stores the entry as plain hello.txt, without a path.
        for (const char* n : {"a.zip", "b.zip"})
            ASSERT_EQ(RunCommand({"zip", "-q", dir / n, "hello.txt"}, dir / "in").status, 0);
        WriteText(dir / "junk.zip", "no archive in here");
    }
    CommandResult Run(std::vector<std::string> args) {
        // The program's path has to come first, ahead of the arguments the test gave.
        args.insert(args.begin(), BinDir() + "/fvn");
        return RunCommand(args, dir.Path(), 120);
    }
    std::string Text(const std::string& rel) {
        auto b = ReadBytes(dir / rel);
        return std::string(b.begin(), b.end());
    }
    TempDir dir;
};

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST_F(BatchConsole, RepairsEverySourceAndListsTheStatuses) {
    auto r = Run({"--batch", "a.zip", "junk.zip", "b.zip"});
    // One failed source is enough for status 1, even though the other two were repaired.
    EXPECT_EQ(r.status, 1) << "one file failed\n" << r.output;
    EXPECT_TRUE(Contains(r.output, "a.zip             a_fixed.zip       Successful\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "junk.zip          junk_fixed.zip    Failed\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "b.zip             b_fixed.zip       Successful\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "\n2 file(s) repaired successfully\n")) << r.output;
    EXPECT_EQ(RunCommand({"unzip", "-tqq", dir / "b_fixed.zip"}).status, 0);
    // Both targets exist from the first run, so -y is needed for them to be repaired again.
    // Without the junk file the status is 0.
    EXPECT_EQ(Run({"--batch", "-y", "a.zip", "b.zip"}).status, 0);
}

// A batch whose files all repaired but one of whose outputs holds a
// damaged member exits 3 (JSON "damaged"), and the log names the member
// right after that file's lines; a failed file still makes it 1, and a
// batch of intact files 0.
TEST_F(BatchConsole, DamageInAnyOutputExitsThree) {
    auto bytes = ReadBytes(dir / "b.zip");
    ASSERT_TRUE(DamageZipMemberData(bytes, "hello.txt"));
    WriteBytes(dir / "bad.zip", bytes);
    const std::string line = "1 entry of the fixed file is damaged or incomplete: hello.txt.\n";
    auto r = Run({"--batch", "-y", "a.zip", "bad.zip"});
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(Contains(r.output, "bad.zip           bad_fixed.zip     Successful\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "\n2 file(s) repaired successfully\n")) << r.output;
    const size_t named = r.output.find(line);
    ASSERT_NE(named, std::string::npos) << r.output;
    EXPECT_GT(named, r.output.find("File to be repaired: 'bad.zip'")) << r.output;
    EXPECT_EQ(r.output.find("damaged or incomplete", named + line.size()), std::string::npos)
        << "only the damaged file's output is named";
    EXPECT_EQ(r.output.find("damaged or incomplete"), named + line.find("damaged or incomplete"));
    EXPECT_NE(RunCommand({"unzip", "-tqq", dir / "bad_fixed.zip", "hello.txt"}, "", 60).status, 0);
    EXPECT_EQ(RunCommand({"unzip", "-tqq", dir / "a_fixed.zip"}, "", 60).status, 0);
    auto j = Run({"--batch", "-y", "--json", "a.zip", "bad.zip"});
    EXPECT_EQ(j.status, 3);
    EXPECT_TRUE(Contains(j.output, "\"result\": \"damaged\",\n")) << j.output;
    EXPECT_EQ(Run({"--batch", "-y", "a.zip", "bad.zip", "junk.zip"}).status, 1);
    EXPECT_EQ(Run({"--batch", "-y", "a.zip", "b.zip"}).status, 0);
}

// Without a terminal the question is answered No; -n is No to All and -y
// Yes to All for every existing target.
TEST_F(BatchConsole, OverwriteAnswersFromTheCommandLine) {
    WriteText(dir / "a_fixed.zip", "old");
    WriteText(dir / "b_fixed.zip", "old");
    struct Case {
        std::vector<std::string> flags;
        int status;
        const char* count;
        size_t sizeAfter;
    };
    // The order matters because all cases share the same two targets: the -y run replaces them, so
    // it comes last. A size of 3 means that "old" is still there, and 0 marks the case where the
    // file must have grown.
    const Case cases[] = {{{}, 1, "0 file(s)", 3}, {{"-n"}, 1, "0 file(s)", 3}, {{"-y"}, 0, "2 file(s)", 0}};
    for (const auto& c : cases) {
        std::vector<std::string> args = c.flags;
        for (const char* a : {"--batch", "a.zip", "b.zip"}) args.push_back(a);
        auto r = Run(args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(Contains(r.output, std::string(c.count) + " repaired successfully")) << r.output;
        if (c.sizeAfter == 3) {
            EXPECT_TRUE(Contains(r.output, "Not Repaired")) << r.output;
            EXPECT_EQ(Text("b_fixed.zip"), "old");
        } else {
            EXPECT_GT(Text("b_fixed.zip").size(), 3u);
        }
    }
}

TEST_F(BatchConsole, SavedLogHoldsThePrintedLinesWithCrLf) {
    auto r = Run({"-q", "--log", "run.log", "a.zip", "out.zip"});
    ASSERT_EQ(r.status, 0) << r.output;
    // This run has no -q and no log file, so its standard output carries the log lines to compare
    // with. It writes to another target, so that no existing file is in its way.
    auto plain = Run({"a.zip", "out2.zip"});
    std::string log = Text("run.log");
    // A search that may start only at position 0 tests whether the log begins with this line.
    EXPECT_EQ(log.rfind("Start repair process ...\r\n", 0), 0u) << log;
    EXPECT_TRUE(Contains(log, "\r\nOutput fixed file as: 'out.zip'\r\n"));
    EXPECT_TRUE(log.size() >= 2 && log.substr(log.size() - 2) == "\r\n");
    EXPECT_FALSE(Contains(log, "Version Information")) << "no system information unless asked";
    // The same lines as the log on standard output, line for line.
    std::string lines;
    for (char c : log)
        if (c != '\r') lines += c;
    // Two things differ between the runs and are evened out in both texts: the elapsed time and
    // the target's name.
    for (auto* s : {&lines, &plain.output}) {
        size_t t = s->find("Consumed time:");
        ASSERT_NE(t, std::string::npos);
        // Erases up to the line break but keeps it, so the number of lines stays the same.
        s->erase(t, s->find('\n', t) - t);
        size_t o = s->find("out");
        while (o != std::string::npos) {
            // Replaces everything from "out" up to the next dot, so out.zip and out2.zip both
            // become OUT.zip. The search goes on after the three new letters, and being
            // case-sensitive it does not find them again.
            s->replace(o, s->find('.', o) - o, "OUT");
            o = s->find("out", o + 3);
        }
    }
    EXPECT_EQ(lines, plain.output);
}

TEST_F(BatchConsole, SystemInformationHeadsTheSavedLog) {
    auto r = Run({"--batch", "-q", "--log", "batch.log", "--system-info", "a.zip", "b.zip"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string log = Text("batch.log");
    const std::string sep(56, '-');
    // The system information must be the very first thing in the log, ahead of the repair lines.
    EXPECT_EQ(log.rfind(sep + "\r\n Version Information:\r\nFile Version: ", 0), 0u) << log.substr(0, 200);
    for (const char* line :
         {"\r\nOperating System: Linux ", "\r\nTemporary Directory: ", "\r\nMemory Status:\r\n",
          "\r\nEnvironment Information:\r\n", "\r\nDrive Information:\r\n", "\r\nEnd of System Information\r\n",
          "\r\nSetting Information:\r\n", "\r\nUse FVN's exe stub when repairing self-extracting files: Yes\r\n",
          "\r\nOpen or Run the fixed file when finished: No\r\n", "\r\nInternal Processing &Buffer Size: 512\r\n"})
        EXPECT_TRUE(Contains(log, line)) << line;
    // The log of both files follows the settings block.
    size_t end = log.find("End of Setting Information\r\n" + sep + "\r\n");
    ASSERT_NE(end, std::string::npos);
    size_t first = log.find("File to be repaired: 'a.zip'");
    size_t second = log.find("File to be repaired: 'b.zip'");
    // A name that is not found gives npos, the largest value, which would pass this check. The two
    // checks below rule that out: second is not npos and first is smaller than second.
    EXPECT_GT(first, end);
    EXPECT_GT(second, first);
    EXPECT_NE(second, std::string::npos);
}

TEST_F(BatchConsole, BadLogUsageAndUnwritableLog) {
    // Status 2 stands for bad usage: system information without a log, a log option without a
    // name, and a batch without files.
    EXPECT_EQ(Run({"--system-info", "a.zip"}).status, 2);
    EXPECT_EQ(Run({"--log"}).status, 2);
    EXPECT_EQ(Run({"--batch"}).status, 2);
    // The folder "missing" does not exist, so the log cannot be created. The command line itself
    // is valid, hence status 1 and not 2.
    auto r = Run({"--log", "missing/x.log", "a.zip", "o.zip"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "Error: Cannot create file missing/x.log")) << r.output;
}

namespace {

// Every name in the folder with its bytes (a link's own target text).
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink()) {
            const std::string to = std::filesystem::read_symlink(e.path()).string();
            files[name] = std::vector<uint8_t>(to.begin(), to.end());
        } else if (e.is_regular_file()) {
            files[name] = ReadBytes(e.path().string());
        } else {
            files[name] = {};
        }
    }
    return files;
}

}  // namespace

// A batch in which one file's fixed file is another source (by its name, a
// symbolic link or a hard link, listed before or after it), or in which two
// sources share one fixed file (a source given twice, or through a linked
// folder), is refused before anything is written: the user's a_fixed.zip
// (an archive of its own) stays byte for byte, no output or log appears,
// and the exit status is 2.
TEST_F(BatchConsole, FixedFileThatIsASourceRefusesTheBatch) {
    ASSERT_EQ(RunCommand({"zip", "-q", dir / "a_fixed.zip", "hello.txt"}, dir / "in").status, 0);
    ASSERT_EQ(symlink("a_fixed.zip", (dir / "link.zip").c_str()), 0);
    ASSERT_EQ(link((dir / "a_fixed.zip").c_str(), (dir / "hard.zip").c_str()), 0);
    ASSERT_EQ(symlink(".", (dir / "d").c_str()), 0);
    const std::string isSource =
        "fvn: The batch was not started: the fixed file 'a_fixed.zip' of 'a.zip' is the source ";
    const struct {
        std::vector<std::string> sources;
        std::string error;
    } cases[] = {
        {{"a.zip", "a_fixed.zip"}, isSource + "'a_fixed.zip' of the same batch.\n"},
        {{"a_fixed.zip", "a.zip"}, isSource + "'a_fixed.zip' of the same batch.\n"},
        {{"a.zip", "link.zip"}, isSource + "'link.zip' of the same batch.\n"},
        {{"hard.zip", "b.zip", "a.zip"}, isSource + "'hard.zip' of the same batch.\n"},
        {{"a.zip", "a.zip"},
         "fvn: The batch was not started: 'a.zip' and 'a.zip' have the same fixed file 'a_fixed.zip'.\n"},
        {{"./b.zip", "b.zip"},
         "fvn: The batch was not started: './b.zip' and 'b.zip' have the same fixed file 'b_fixed.zip'.\n"},
        {{"b.zip", "d/b.zip"},
         "fvn: The batch was not started: 'b.zip' and 'd/b.zip' have the same fixed file 'd/b_fixed.zip'.\n"},
    };
    const auto before = Snapshot(dir.Path());
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--batch", "-y", "--log", "run.log"};
        args.insert(args.end(), c.sources.begin(), c.sources.end());
        auto r = Run(args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_EQ(r.output, c.error);
        EXPECT_EQ(Snapshot(dir.Path()), before) << c.error;
    }
    EXPECT_EQ(RunCommand({"unzip", "-tqq", dir / "a_fixed.zip"}, "", 60).status, 0);
    // Apart, each file repairs as before.
    EXPECT_EQ(Run({"--batch", "-y", "a.zip", "b.zip"}).status, 0);
    EXPECT_EQ(RunCommand({"unzip", "-tqq", dir / "b_fixed.zip"}, "", 60).status, 0);
}

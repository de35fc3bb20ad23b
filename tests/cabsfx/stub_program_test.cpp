// The built stub run as a real process on self-extracting cabinets made by
// MakeSFXFile: round trips of gcab cabinets and of all three methods,
// traversal names, planted links, permissions and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "cabsfx_test_support.h"
#include "tests/support/background_run.h"
#include "tests/support/test_support.h"

namespace qm::cabsfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;
using qm::test::WriteText;

std::string FixtureDir() { return qm::test::FixturesDir(); }

// The front end chosen: with a display (offscreen) the window it carries
// comes up from an anonymous memory file with Qt's widgets and waits,
// nothing extracted; --console with the same display runs in the terminal
// and finishes with the files.
TEST(CabSfxProgram, WindowWithDisplayAndConsoleOnRequest) {
    TempDir dir;
    const auto names = MakeSourceTree(dir / "src");
    MakeCabinet(dir / "src", dir / "plain.cab", names, true);
    MakeSfxProgram(dir / "plain.cab", dir / "setup.exe");
    const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "XDG_RUNTIME_DIR=" + dir.Path(),
                                       "QT_QPA_PLATFORM=offscreen"};
    {
        qm::test::TBackgroundRun run({dir / "setup.exe", "-d", dir / "out", "-o"}, env, dir);
        ASSERT_GT(run.Pid(), 0);
        std::string maps;
        for (int i = 0; i < 150 && run.Running(); ++i) {
            auto bytes = ReadBytes("/proc/" + std::to_string(run.Pid()) + "/maps");
            maps.assign(bytes.begin(), bytes.end());
            if (maps.find("libQt6Widgets") != std::string::npos && maps.find("/memfd:sfxwindow") != std::string::npos)
                break;
            usleep(100000);
        }
        EXPECT_NE(maps.find("/memfd:sfxwindow"), std::string::npos) << maps.substr(0, 4000);
        EXPECT_NE(maps.find("libQt6Widgets"), std::string::npos);
        EXPECT_EQ(run.Wait(1), -1) << run.Output();
        struct stat st {};
        EXPECT_NE(::stat((dir / "out").c_str(), &st), 0);
    }
    // --console with the display, and a display variable naming a display
    // that is not there (Qt cannot start: the stub starts again in the
    // terminal).
    const std::vector<std::string> goneEnv{"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "XDG_RUNTIME_DIR=" + dir.Path(),
                                           "DISPLAY=:97"};
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "display gone" : "--console");
        std::vector<std::string> args{dir / "setup.exe", "-d", dir / "out", "-o"};
        if (!gone) args.push_back("--console");
        qm::test::TBackgroundRun run(args, gone ? goneEnv : env, dir);
        ASSERT_GT(run.Pid(), 0);
        EXPECT_EQ(run.Wait(30), 0) << run.Output();
        EXPECT_EQ(run.Output(), "4 file(s) extracted successfully\n");
        EXPECT_EQ(Tree(dir / "out"), Tree(dir / "src"));
        qm::test::RunCommand({"rm", "-rf", dir / "out"}, "", 30);
    }
}

// Stored and MSZIP cabinets made by gcab come out byte for byte, into a
// folder the program makes, with nothing beside the files.
TEST(CabSfxProgram, ExtractsGcabCabinets) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "gcab -c -z" : "gcab -c");
        TempDir dir;
        const auto names = MakeSourceTree(dir / "src");
        MakeCabinet(dir / "src", dir / "plain.cab", names, compress);
        MakeSfxProgram(dir / "plain.cab", dir / "setup.exe");
        auto run = RunSfx(dir / "setup.exe", {"-d", dir / "out/new"}, dir.Path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, "4 file(s) extracted successfully\n");
        auto expected = Tree(dir / "src");
        EXPECT_EQ(Tree(dir / "out/new"), expected);
    }
}

// The libmspack fixture with one folder per method (MSZIP, LZX, Quantum)
// gives what cabextract gives.
TEST(CabSfxProgram, ExtractsEveryMethodAsCabextractDoes) {
    TempDir dir;
    MakeSfxProgram(FixtureDir() + "/cab-libmspack/mszip_lzx_qtm.cab", dir / "setup.exe");
    auto run = RunSfx(dir / "setup.exe", {"-d", dir / "out"}, dir.Path());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "3 file(s) extracted successfully\n");
    auto peer = qm::test::RunCommand(
        {"cabextract", "-q", "-d", dir / "peer", FixtureDir() + "/cab-libmspack/mszip_lzx_qtm.cab"}, "", 60);
    ASSERT_EQ(peer.status, 0) << peer.output;
    const auto tree = Tree(dir / "out");
    EXPECT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree, Tree(dir / "peer"));
}

// cabextract's traversal cabinet: every name with a ".." component or an
// absolute start is refused and listed, the rest (overlong encodings, which
// are no separators here) become plain files in the folder; nothing appears
// beside it.
TEST(CabSfxProgram, TraversalNamesNeverLeaveTheFolder) {
    TempDir dir;
    MakeSfxProgram(FixtureDir() + "/cab-cabextract/dirwalk-vulns.cab", dir / "setup.exe");
    ASSERT_EQ(::mkdir((dir / "box").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "box/in").c_str(), 0755), 0);
    auto run = RunSfx(dir / "setup.exe", {"-d", "in/out", "-o"}, dir / "box");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("10 file(s) extracted successfully\n19 file(s) not extracted:\n", 0), 0u) << run.output;
    for (const char* name : {"/absolute/path", "\\absolute\\path\\reverse\\slashes", "/", "\\\\\\\\\\\\\\\\\\\\\\",
                             "../relative/path", "relative/../path", "relative/../../../path"})
        EXPECT_NE(run.output.find(std::string("\n") + name + ": unsafe name, not extracted\n"), std::string::npos)
            << name << "\n"
            << run.output;
    // Only the chosen folder holds anything, and only plain files at its top.
    const auto box = Tree(dir / "box");
    for (const auto& [path, content] : box) {
        EXPECT_TRUE(path == "in/" || path == "in/out/" || path.rfind("in/out/", 0) == 0) << path;
        if (path.rfind("in/out/", 0) == 0) {
            EXPECT_EQ(path.find('/', 7), std::string::npos) << path;
        }
    }
    EXPECT_EQ(box.size(), 12u);
    EXPECT_EQ(Tree(dir.Path()).count("absolute/"), 0u);
}

// Links planted in the folder, to a file and to a folder outside it, are
// never written through, also with -o; they stay links and the files that
// would have used them are listed.
TEST(CabSfxProgram, PlantedLinksAreNotWrittenThrough) {
    TempDir dir;
    const auto names = MakeSourceTree(dir / "src");
    MakeCabinet(dir / "src", dir / "plain.cab", names, true);
    MakeSfxProgram(dir / "plain.cab", dir / "setup.exe");
    ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0755), 0);
    WriteText(dir / "outside/victim.txt", "keep me\n");
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "outside/victim.txt").c_str(), (dir / "out/readme.txt").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "out/docs").c_str()), 0);
    auto run = RunSfx(dir / "setup.exe", {"-d", dir / "out", "-o"}, dir.Path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("\nreadme.txt: cannot create the file (a link of that name is in the way)\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\ndocs\\deep\\notes.txt: cannot create its folder"), std::string::npos) << run.output;
    EXPECT_EQ(Tree(dir / "outside"), (std::map<std::string, std::string>{{"victim.txt", "keep me\n"}}));
    const auto out = Tree(dir / "out");
    EXPECT_EQ(out.count("readme.txt@"), 1u);
    EXPECT_EQ(out.count("docs@"), 1u);
    EXPECT_EQ(out.at("random.bin"), Tree(dir / "src").at("random.bin"));
}

// File attributes reach the permissions only as permission bits within the
// umask: read-only takes write away, the execute attribute adds execute;
// every attribute bit set (0xFFFF) never gives setuid, setgid or sticky.
TEST(CabSfxProgram, PermissionsComeFromAttributesWithinTheUmask) {
    struct Case {
        uint16_t attributes;
        const char* umaskText;
        unsigned mode;
    };
    const Case cases[] = {
        {0x20, "022", 0644}, {0x20, "077", 0600},   {0x01, "022", 0444},   {0x40, "022", 0755},
        {0x41, "027", 0550}, {0xFFFF, "022", 0555}, {0xFFFF, "000", 0555},
    };
    TempDir dir;
    MakeSourceTree(dir / "src");
    MakeCabinet(dir / "src", dir / "plain.cab", {"readme.txt"}, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.attributes) + " umask " + c.umaskText);
        auto cab = ReadBytes(dir / "plain.cab");
        const size_t record = FirstFileRecord(cab);
        cab[record + 14] = static_cast<uint8_t>(c.attributes);
        cab[record + 15] = static_cast<uint8_t>(c.attributes >> 8);
        WriteBytes(dir / "patched.cab", cab);
        MakeSfxProgram(dir / "patched.cab", dir / "setup.exe");
        const std::string out = dir / ("out" + std::to_string(c.attributes) + c.umaskText);
        auto run = RunSfx(dir / "setup.exe", {"-d", out}, dir.Path(), c.umaskText);
        EXPECT_EQ(run.status, 0) << run.output;
        struct stat st {};
        ASSERT_EQ(::stat((out + "/readme.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

// Existing files without a terminal: kept and listed (exit 1) unless -o;
// with -o replaced whole, a file of the user's beside them untouched.
TEST(CabSfxProgram, ExistingFilesAreKeptWithoutATerminal) {
    TempDir dir;
    const auto names = MakeSourceTree(dir / "src");
    MakeCabinet(dir / "src", dir / "plain.cab", names, true);
    MakeSfxProgram(dir / "plain.cab", dir / "setup.exe");
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    WriteText(dir / "out/readme.txt", "mine\n");
    WriteText(dir / "out/other.txt", "also mine\n");

    auto run = RunSfx(dir / "setup.exe", {"-d", dir / "out"}, dir.Path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output,
              "3 file(s) extracted successfully\n1 file(s) not extracted:\n"
              "readme.txt: existing file kept, no one to ask whether to overwrite it\n");
    EXPECT_EQ(Tree(dir / "out").at("readme.txt"), "mine\n");

    run = RunSfx(dir / "setup.exe", {"-o", "-d", dir / "out"}, dir.Path());
    EXPECT_EQ(run.status, 0) << run.output;
    auto expected = Tree(dir / "src");
    expected["other.txt"] = "also mine\n";
    EXPECT_EQ(Tree(dir / "out"), expected);
}

// Damage: a data block's byte changed fails its checksum, a file record
// claiming 4 GiB is cut where the data ends, a stub whose trailer no longer
// matches extracts nothing. No partial or temporary file is ever left.
TEST(CabSfxProgram, DamagedCabinetsLeaveNoPartialFiles) {
    TempDir dir;
    MakeSourceTree(dir / "src");
    MakeCabinet(dir / "src", dir / "plain.cab", {"random.bin", "readme.txt"}, true);
    const auto cab = ReadBytes(dir / "plain.cab");
    const size_t record = FirstFileRecord(cab);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damageCabinet;
        bool damageProgram;  // one byte appended to the finished program
        int status;
        std::string outputStart;
    };
    const std::vector<Case> cases = {
        {"first data block changed",
         [](std::vector<uint8_t>& c) {
             const size_t data = size_t{c[36]} | size_t{c[37]} << 8 | size_t{c[38]} << 16 | size_t{c[39]} << 24;
             c[data + 8 + 100] ^= 0x55;
         },
         false, 1, "0 file(s) extracted successfully\n2 file(s) not extracted:\n"},
        {"file claims 4 GiB",
         [&](std::vector<uint8_t>& c) {
             for (size_t i = 0; i < 4; ++i) c[record + i] = i == 3 ? 0xFF : 0xF0;
         },
         false, 1, "1 file(s) extracted successfully\n1 file(s) not extracted:\nrandom.bin: damaged data"},
        {"trailer broken", [](std::vector<uint8_t>&) {}, true, 1, "This program holds no cabinet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto damaged = cab;
        c.damageCabinet(damaged);
        WriteBytes(dir / "damaged.cab", damaged);
        MakeSfxProgram(dir / "damaged.cab", dir / "setup.exe");
        if (c.damageProgram) {
            auto program = ReadBytes(dir / "setup.exe");
            program.push_back(0);
            WriteBytes(dir / "setup.exe", program);
        }
        const std::string out = dir / "out";
        auto run = RunSfx(dir / "setup.exe", {"-d", out}, dir.Path());
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(run.output.rfind(c.outputStart, 0), 0u) << run.output;
        for (const auto& [path, content] : Tree(out)) {
            EXPECT_EQ(path, "readme.txt");
            EXPECT_EQ(content, Tree(dir / "src").at("readme.txt"));
        }
        qm::test::RunCommand({"rm", "-rf", out}, "", 30);
    }
}

// The command line: help and version, and bad usage.
TEST(CabSfxProgram, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* outputStart;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: cabsfx [--console] [-d FOLDER] [-o | -a]\n"},
        {{"--version"}, 0, "cabsfx "},
        {{"-x"}, 2, "Usage: cabsfx"},
        {{"-d"}, 2, "Usage: cabsfx"},
    };
    for (const auto& c : cases) {
        auto run = RunSfx(StubPath(), c.args, "");
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(run.output.rfind(c.outputStart, 0), 0u) << run.output;
    }
    // The stub alone holds no cabinet.
    auto run = RunSfx(StubPath(), {"-d", "/nonexistent-never-made"}, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.rfind("This program holds no cabinet", 0), 0u) << run.output;
}

}  // namespace
}  // namespace qm::cabsfx::test

namespace qm::cabsfx::test {
namespace {

// Runs exe on a pseudo-terminal in cwd, typing each answer after the next
// prompt (a line ending in ':'); prints what the terminal showed and ends
// with the program's exit status.
constexpr const char* kOnTerminal = R"(
import os, pty, select, sys, time
exe, cwd, answers = sys.argv[1], sys.argv[2], sys.argv[3:]
os.chdir(cwd)
pid, fd = pty.fork()
if pid == 0:
    os.execv(exe, [exe])
out = b''
def more(timeout):
    global out
    r, _, _ = select.select([fd], [], [], timeout)
    if not r:
        return True
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        return False
    out += chunk
    return bool(chunk) and len(out) < 65536
for answer in answers:
    start, deadline = len(out), time.time() + 20
    while not out[start:].rstrip().endswith(b':') and time.time() < deadline and more(0.5):
        pass
    os.write(fd, (answer + '\n').encode())
deadline = time.time() + 20
while time.time() < deadline and more(0.5):
    pass
_, status = os.waitpid(pid, 0)
sys.stdout.write(out.decode('utf-8', 'replace'))
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 99)
)";

// On a terminal the folder is asked for and an existing file's question
// is answered: No keeps the file, and that is no failure.
TEST(CabSfxProgram, AsksForTheFolderAndOverwritesOnATerminal) {
    TempDir dir;
    const auto names = MakeSourceTree(dir / "src");
    MakeCabinet(dir / "src", dir / "plain.cab", names, true);
    MakeSfxProgram(dir / "plain.cab", dir / "setup.exe");
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    WriteText(dir / "out/readme.txt", "mine\n");
    auto run = qm::test::RunCommand({"python3", "-c", kOnTerminal, dir / "setup.exe", dir.Path(), "out", "n"}, "", 60);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Extract to folder [" + dir.Path() + "]: out"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("File 'out/readme.txt' already exists, overwrite it? "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("3 file(s) extracted successfully\r\n"), std::string::npos) << run.output;
    auto expected = Tree(dir / "src");
    expected["readme.txt"] = "mine\n";
    EXPECT_EQ(Tree(dir / "out"), expected);
}

// SIGTERM and SIGHUP (a logout) while the console writes a large file end
// the stub with 130, as they end the repair programs' consoles, and the
// hidden temporary file goes with it: nothing is left in the folder.
TEST(CabSfxProgram, SignalEndsWithoutTheFileBeingWritten) {
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    {
        const std::string block = qm::test::TextLines(24000, 9);
        std::string text;
        for (int i = 0; i < 120; ++i) text += block;
        WriteText(dir / "src/big.txt", text);
    }
    MakeCabinet(dir / "src", dir / "big.cab", {"big.txt"}, false);
    MakeSfxProgram(dir / "big.cab", dir / "setup.exe");
    const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "XDG_RUNTIME_DIR=" + dir.Path()};
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string out = dir / "out";
        ::mkdir(out.c_str(), 0755);
        // At the lowest priority, so that on a busy machine the file is
        // still being written when the test looks.
        const std::vector<std::string> args{"nice", "-n", "19", dir / "setup.exe", "--console", "-d", out, "-o"};
        qm::test::TBackgroundRun run(args, env, dir, 1024 * 1024);
        ASSERT_GT(run.Pid(), 0);
        bool writing = false;
        for (int i = 0; i < 20000 && !writing && run.Running(); ++i) {
            for (const auto& e : std::filesystem::directory_iterator(out))
                writing = writing || e.path().filename().string()[0] == '.';
            if (!writing) usleep(1000);
        }
        ASSERT_TRUE(writing) << run.Output();
        ASSERT_EQ(::kill(run.Pid(), signal), 0);
        EXPECT_EQ(run.Wait(20), 130) << run.Output();
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(out)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{});
        std::filesystem::remove_all(out);
    }
}

}  // namespace
}  // namespace qm::cabsfx::test

// The built stub choosing its front end: with a display it loads the window
// it carries inside its own file (from memory, nothing written to disk) and
// waits for the user; with --console, without a display, or where the
// window cannot be loaded it runs in the terminal and finishes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "sfx_test_support.h"
#include "tests/support/background_run.h"
#include "tests/support/test_support.h"

namespace qm::sfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::RunCommand;
using qm::test::TBackgroundRun;
using qm::test::TempDir;
using qm::test::WriteBytes;
using qm::test::WriteText;

// A copy of stub `stubName` with an Info-ZIP archive of three files
// appended and its offsets adjusted; returns its path.
std::string MakeSelfExtractor(const TempDir& dir, const std::string& stubName) {
    ::mkdir((dir / "src").c_str(), 0755);
    WriteText(dir / "src/a.txt", "alpha\n");
    WriteText(dir / "src/b.txt", qm::test::TextLines(300, 3));
    WriteText(dir / "src/c.txt", "charlie\n");
    Zip(dir / "src", {"../plain.zip", "a.txt", "b.txt", "c.txt"});
    auto sfx = ReadBytes(qm::test::BinDir() + "/" + stubName);
    auto zip = ReadBytes(dir / "plain.zip");
    sfx.insert(sfx.end(), zip.begin(), zip.end());
    const std::string exe = dir / "setup.exe";
    WriteBytes(exe, sfx);
    ::chmod(exe.c_str(), 0700);
    auto adjust = RunCommand({"zip", "-A", exe}, "", 60);
    EXPECT_EQ(adjust.status, 0) << adjust.output;
    return exe;
}

std::vector<std::string> BaseEnv(const TempDir& dir) {
    return {"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "XDG_CONFIG_HOME=" + dir / "config",
            "XDG_RUNTIME_DIR=" + dir.Path()};
}

std::string Maps(pid_t pid) { return Text(ReadBytes("/proc/" + std::to_string(pid) + "/maps")); }

// With a display the window comes up: Qt's widgets and the window mapped
// from an anonymous memory file, no extraction until Unzip is clicked, and
// the process waiting, where the console would have finished at once.
TEST(StubFrontEnd, WindowWithDisplay) {
    TempDir dir;
    const std::string exe = MakeSelfExtractor(dir, "sfxstub");
    auto env = BaseEnv(dir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    TBackgroundRun run({exe, "-d", dir / "out", "-o"}, env, dir);
    ASSERT_GT(run.Pid(), 0);
    std::string maps;
    for (int i = 0; i < 150; ++i) {
        if (!run.Running()) break;
        maps = Maps(run.Pid());
        if (maps.find("libQt6Widgets") != std::string::npos && maps.find("/memfd:sfxwindow") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(maps.find("/memfd:sfxwindow"), std::string::npos) << maps.substr(0, 4000);
    EXPECT_NE(maps.find("libQt6Widgets"), std::string::npos);
    // Still showing its window a while later, nothing extracted.
    EXPECT_EQ(run.Wait(1), -1) << run.Output();
    EXPECT_FALSE(Exists(dir / "out"));
    EXPECT_EQ(run.Output().find("unzipped"), std::string::npos) << run.Output();
}

// Where the console runs: forced with --console although there is a
// display, no display at all, a display variable naming a display that is
// not there (Qt cannot start: the stub starts again in the terminal), or a
// window that cannot be loaded (the test build whose window needs a
// missing library, as it would where Qt is not installed), or a file-size
// limit smaller than the window (its memory file cannot be written). Each finishes
// with the console's output and the files, with no word about the window
// (standard error is not a terminal).
TEST(StubFrontEnd, ConsoleRuns) {
    struct Case {
        const char* name;
        const char* stub;
        std::vector<std::string> env;
        bool console;
        int fileSizeBlocks = 131072;  // ulimit -f
    };
    const std::vector<std::string> display{"QT_QPA_PLATFORM=offscreen", "DISPLAY=:99", "WAYLAND_DISPLAY=wayland-99"};
    const Case cases[] = {
        {"--console with a display", "sfxstub", display, true},
        {"no display", "sfxstub", {}, false},
        {"display gone", "sfxstub", {"DISPLAY=:97"}, false},
        {"window cannot load", "sfxstub_noqt_check", display, false},
        {"file-size limit below the window's size", "sfxstub", display, false, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string exe = MakeSelfExtractor(dir, c.stub);
        auto env = BaseEnv(dir);
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::vector<std::string> args{exe, "-d", dir / "out", "-o"};
        if (c.console) args.push_back("--console");
        TBackgroundRun run(args, env, dir, c.fileSizeBlocks);
        ASSERT_GT(run.Pid(), 0);
        EXPECT_EQ(run.Wait(30), 0) << run.Output();
        EXPECT_EQ(run.Output(), "3 file(s) unzipped successfully\n");
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            EXPECT_EQ(ReadBytes(dir / ("out/" + std::string(name))), ReadBytes(dir / ("src/" + std::string(name))))
                << name;
    }
}

// SIGTERM and SIGHUP (a logout) end the stub with 130, as they end the
// repair programs' consoles: while the console writes a large entry its
// hidden temporary file is removed on the way out and nothing stands under
// the entry's name; the window waiting for the user ends the same way.
TEST(StubFrontEnd, SignalEndsWithoutTheFileBeingWritten) {
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    {
        const std::string block = qm::test::TextLines(24000, 5);
        std::string text;
        for (int i = 0; i < 60; ++i) text += block;
        WriteText(dir / "src/big.txt", text);
    }
    Zip(dir / "src", {"../plain.zip", "big.txt"});
    auto sfx = ReadBytes(qm::test::BinDir() + "/sfxstub");
    const auto zip = ReadBytes(dir / "plain.zip");
    sfx.insert(sfx.end(), zip.begin(), zip.end());
    const std::string exe = dir / "setup.exe";
    WriteBytes(exe, sfx);
    ::chmod(exe.c_str(), 0700);
    ASSERT_EQ(RunCommand({"zip", "-A", exe}, "", 60).status, 0);

    struct Case {
        const char* name;
        int signal;
        bool console;  // else the window, offscreen, waiting for Unzip
    };
    const Case cases[] = {
        {"console, SIGTERM", SIGTERM, true},
        {"console, SIGHUP", SIGHUP, true},
        {"window, SIGTERM", SIGTERM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / "out";
        ::mkdir(out.c_str(), 0755);
        auto env = BaseEnv(dir);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        // At the lowest priority, so that on a busy machine the entry is
        // still being written when the test looks.
        std::vector<std::string> args{"nice", "-n", "19", exe, "-d", out, "-o"};
        if (c.console) args.push_back("--console");
        TBackgroundRun run(args, env, dir, 1024 * 1024);
        ASSERT_GT(run.Pid(), 0);
        // The console: once the entry's temporary file is there; the
        // window: once it shows.
        bool ready = false;
        for (int i = 0; i < 20000 && !ready && run.Running(); ++i) {
            if (c.console) {
                for (const auto& e : std::filesystem::directory_iterator(out))
                    ready = ready || e.path().filename().string()[0] == '.';
            } else {
                ready = Maps(run.Pid()).find("libQt6Widgets") != std::string::npos;
            }
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(ready) << run.Output();
        ASSERT_EQ(::kill(run.Pid(), c.signal), 0);
        EXPECT_EQ(run.Wait(20), 130) << run.Output();
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(out)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{});
        std::filesystem::remove_all(out);
    }
}

}  // namespace
}  // namespace qm::sfx::test

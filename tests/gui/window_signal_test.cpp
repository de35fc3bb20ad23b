// The window programs FVN, MWN and DMW run as real processes on the
// offscreen platform and sent SIGINT, SIGTERM or SIGHUP: a run is stopped
// as by the Stop button and the program ends with 130, the options saved as
// on a close; a second signal ends it at once. No hidden file is ever left
// beside the destination, and an existing destination stays as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_run.h"
#include "tests/support/test_support.h"

namespace qm::test {
namespace {

// Long enough a run that a signal reaches it part way: text members the
// engines check as they copy them.
constexpr int kMembers = 160;
constexpr int kCabMembers = 96;

struct Program {
    const char* name;
    const char* source;       // the archive, made by the format's own tools
    const char* destination;  // the name the program derives from it
    // Lists the members of an archive as the format's reader reads it;
    // fails on an archive it does not read whole.
    std::vector<std::string> list;
};

const Program kPrograms[] = {
    {"FVN", "text.zip", "text_fixed.zip", {"unzip", "-Z1"}},
    {"MWN", "text.tar", "text_fixed.tar", {"tar", "-tf"}},
    {"DMW", "text.cab", "text_fixed.cab", {"cabextract", "-q", "-l"}},
};

// Whether the process has a handler of its own for the signal (its
// SigCgt mask in /proc says so): before that, the signal's default action
// would end it, which is no case of the program's.
bool CatchesSignal(pid_t pid, int signal) {
    const auto status = ReadBytes("/proc/" + std::to_string(pid) + "/status");
    const std::string text(status.begin(), status.end());
    const size_t at = text.find("\nSigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::stoull(text.substr(at + 9), nullptr, 16);
    return (mask >> (signal - 1)) & 1u;
}

// The archives of every program, made once for the suite.
class WindowSignals : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"zip", "unzip", "tar", "gcab", "cabextract"})
            if (!HaveProgram(tool)) GTEST_SKIP() << tool << " missing";
        archives_ = new TempDir;
        const std::string src = *archives_ / "src";
        std::filesystem::create_directory(src);
        const std::string text = TextLines(24000, 7);
        std::vector<std::string> zipArgs{"zip", "-1", "-q", "../text.zip"};
        std::vector<std::string> tarArgs{"tar", "-cf", "../text.tar"};
        std::vector<std::string> cabArgs{"gcab", "-c", "../text.cab"};
        for (int i = 0; i < kMembers; ++i) {
            const std::string name = "m" + std::to_string(1000 + i) + ".txt";
            WriteText(src + "/" + name, name + "\n" + text);
            zipArgs.push_back(name);
            tarArgs.push_back(name);
            if (i < kCabMembers) cabArgs.push_back(name);
        }
        for (const auto& args : {zipArgs, tarArgs, cabArgs}) {
            const CommandResult made = RunCommand(args, src, 300);
            ASSERT_EQ(made.status, 0) << args[0] << ": " << made.output;
        }
        std::filesystem::remove_all(src);
    }
    static void TearDownTestSuite() {
        delete archives_;
        archives_ = nullptr;
    }

    // The program in a folder of its own with a copy of its source, the
    // home and configuration folders there too.
    struct Run {
        TempDir dir;
        std::string source;
        std::string destination;
        std::string options;  // the options file the program writes
        std::unique_ptr<TBackgroundRun> process;

        Run(const Program& program, bool existingDestination) {
            source = dir / program.source;
            destination = dir / program.destination;
            options = dir / ("config/" + std::string(program.name) + "/Misc.reg");
            std::filesystem::copy_file(*archives_ / program.source, source);
            if (existingDestination) WriteText(destination, "the user's file\n");
            const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + dir.Path(),
                                               "XDG_CONFIG_HOME=" + dir / "config", "XDG_RUNTIME_DIR=" + dir.Path(),
                                               "QT_QPA_PLATFORM=offscreen"};
            // Output up to 1 GiB: the copies of the sources fit. At the
            // lowest priority, so that on a busy machine the run still lasts
            // past the test's look at it.
            const std::vector<std::string> args{"nice", "-n", "19", BinDir() + "/" + program.name, source};
            process = std::make_unique<TBackgroundRun>(args, env, dir, 2 * 1024 * 1024);
        }

        // The hidden files beside the destination.
        std::vector<std::string> Hidden() const {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
                const std::string name = e.path().filename().string();
                if (name[0] == '.') names.push_back(name);
            }
            return names;
        }
        // Waits up to 20 s for the run to have its hidden output.
        bool WaitForHiddenOutput() {
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                 std::chrono::steady_clock::now() < end && process->Running();) {
                if (!Hidden().empty()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        }
    };

    // The options file is the store's whole text: its head, the program's
    // section and one value a line.
    static void ExpectWellFormedOptions(const std::string& path, const char* program) {
        const auto bytes = ReadBytes(path);
        const std::string text(bytes.begin(), bytes.end());
        const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\" +
                                 std::string(program) + "\\Misc]\n";
        ASSERT_EQ(text.substr(0, head.size()), head) << text;
        size_t values = 0;
        for (size_t at = head.size(); at < text.size();) {
            const size_t end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "unfinished last line: " << text.substr(at);
            const std::string line = text.substr(at, end - at);
            EXPECT_TRUE(line.empty() || (line[0] == '"' && line.find("\"=") != std::string::npos)) << line;
            values += line.empty() ? 0 : 1;
            at = end + 1;
        }
        EXPECT_GT(values, 0u) << text;
    }

    static TempDir* archives_;
};

TempDir* WindowSignals::archives_ = nullptr;

// One signal while the run writes: the run stops at the engine's next poll
// and keeps the partial output a Stop keeps (read whole by the format's
// reader, smaller than the source), and the program ends with 130
// having saved its options.
TEST_F(WindowSignals, OneSignalStopsTheRunAndEnds) {
    for (const Program& program : kPrograms) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(program.name) + " " + strsignal(signal));
            Run run(program, false);
            ASSERT_TRUE(run.WaitForHiddenOutput()) << run.process->Output();
            ASSERT_EQ(::kill(run.process->Pid(), signal), 0);
            EXPECT_EQ(run.process->Wait(20), 130) << run.process->Output();
            EXPECT_EQ(run.Hidden(), std::vector<std::string>{});
            ExpectWellFormedOptions(run.options, program.name);
            if (std::filesystem::exists(run.destination)) {
                std::vector<std::string> list = program.list;
                list.push_back(run.destination);
                const CommandResult listed = RunCommand(list, "", 60);
                EXPECT_EQ(listed.status, 0) << listed.output.substr(0, 2000);
                // Stopped part way: less than the whole source's members.
                EXPECT_LT(std::filesystem::file_size(run.destination), std::filesystem::file_size(run.source));
            }
        }
    }
}

// A second signal while the first one's stop is under way ends the program
// at once, and removes the output the engine was writing even so; the
// options file is there whole or not at all.
TEST_F(WindowSignals, SecondSignalEndsAtOnceWithoutTheHiddenFile) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        Run run(program, false);
        ASSERT_TRUE(run.WaitForHiddenOutput()) << run.process->Output();
        ASSERT_EQ(::kill(run.process->Pid(), SIGTERM), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(run.process->Pid(), SIGTERM);
        EXPECT_EQ(run.process->Wait(20), 130) << run.process->Output();
        EXPECT_EQ(run.Hidden(), std::vector<std::string>{});
        if (std::filesystem::exists(run.options)) ExpectWellFormedOptions(run.options, program.name);
    }
}

// A destination that exists: the program asks before replacing it, and a
// signal while it asks answers No; the user's file stays as it was.
TEST_F(WindowSignals, ExistingDestinationStaysWhenSignalledWhileAsking) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        Run run(program, true);
        // Once the program handles the signal, and a little later, when the
        // question is up on any machine that is not very busy.
        for (int i = 0; i < 20000 && run.process->Running() && !CatchesSignal(run.process->Pid(), SIGHUP); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(run.process->Running()) << run.process->Output();
        ASSERT_EQ(::kill(run.process->Pid(), SIGHUP), 0);
        EXPECT_EQ(run.process->Wait(20), 130) << run.process->Output();
        EXPECT_EQ(run.Hidden(), std::vector<std::string>{});
        const auto bytes = ReadBytes(run.destination);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "the user's file\n");
        ExpectWellFormedOptions(run.options, program.name);
    }
}

}  // namespace
}  // namespace qm::test

// The real window programs started with a pipe in place of their options
// file: they hung at start, the open waiting for a writer. Each now opens
// its window with the defaults and says why on standard error; the pipe
// stays a pipe. The program is killed once the warning is there (it would
// wait for the user), so the test waits on the warning, never on a clock
// beyond its time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/config_home.h"
#include "tests/support/test_support.h"

using namespace qm::test;

namespace {

struct PipeStart : ConfigHomeTest {};

// Starts program offscreen with standard error in errFile, and waits up to
// `seconds` for text to appear there. Returns whether it did; the program
// is killed either way.
bool StartsAndSays(const std::string& program, const std::string& errFile, const std::string& text, int seconds) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        rlimit limit{1 << 20, 1 << 20};  // bounded output
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int in = ::open("/dev/null", O_RDONLY);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(in, 1);
        ::dup2(err, 2);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool said = false;
    for (int i = 0; i < seconds * 20 && !said; ++i) {
        ::usleep(50000);
        auto bytes = ReadBytes(errFile);
        said = std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return said;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return said;
}

}  // namespace

TEST_F(PipeStart, EachWindowProgramStartsWithTheDefaults) {
    for (const char* name : {"FVN", "MWN", "DMW"}) {
        const std::string program = BinDir() + "/" + name;
        // The library programs are left out of builds without their engine.
        if (std::string(name) != "FVN" && ::access(program.c_str(), X_OK) != 0) continue;
        const std::string folder = dir / name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string store = folder + "/Misc.reg";
        ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
        const std::string warning =
            "Cannot read the options from " + store + ": it is not a regular file; they are kept for this session only";
        const bool said = StartsAndSays(program, dir / "stderr.txt", warning, 30);
        const auto err = ReadBytes(dir / "stderr.txt");
        EXPECT_TRUE(said) << name << " did not get past its options:\n" << std::string(err.begin(), err.end());
        struct stat st {};
        ASSERT_EQ(::lstat(store.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
    }
}

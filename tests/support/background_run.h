// A program run in the background by a test that watches it while it runs
// (its memory maps, whether it waits): no shell between, a file-size limit,
// output to a file read back bounded, and a kill at the end of the scope.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace qm::test {

// A program run in the background: standard input from /dev/null, output to
// a file (file sizes limited by ulimit -f, 64 MiB unless given), the
// environment exactly `env`.
class TBackgroundRun {
public:
    // fileSizeBlocks: the limit of `ulimit -f`, in 512-byte blocks.
    TBackgroundRun(const std::vector<std::string>& args, const std::vector<std::string>& env, const TempDir& dir,
                   int fileSizeBlocks = 131072)
        : outPath_(dir / "run.out") {
        std::vector<std::string> argv{"/bin/sh", "-c",
                                      "ulimit -f " + std::to_string(fileSizeBlocks) + " && exec \"$@\"", "sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, dir.Path().c_str());
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TBackgroundRun() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    // Waits up to `seconds` for the end; the exit status (128 + the signal
    // for a program a signal ended), or -1 when it still runs.
    int Wait(int seconds) {
        for (int i = 0; i < seconds * 50 && !exited_; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return exited_ ? status_ : -1;
    }
    bool Running() { return Wait(0) == -1 && !exited_; }
    // What it wrote, at most 64 KiB.
    std::string Output() const {
        auto bytes = ReadBytes(outPath_);
        if (bytes.size() > 65536) bytes.resize(65536);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    std::string outPath_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

}  // namespace qm::test

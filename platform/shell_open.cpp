/*
 * Runs the desktop's opener as a child process and later turns its end into a state and a reason.
 * The pid from a successful StartShellOpen goes to PollShellOpen, repeatedly while that reports
 * Running, because the same call also reaps the ended child.
 */
#include "platform/shell_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qm::platform {

namespace {
constexpr const char* kOpener = "xdg-open";
}

ShellOpenStart StartShellOpen(const std::string& target) {
    ShellOpenStart start;
    pid_t pid = -1;
    const char* args[] = {kOpener, target.c_str(), nullptr};
    // Spawned directly, never through a shell.
    const int error = posix_spawnp(&pid, kOpener, nullptr, nullptr, const_cast<char**>(args), environ);
    // posix_spawnp returns the error number instead of setting errno, so the text comes from the
    // result; start.pid keeps its -1 here.
    if (error != 0) {
        start.failure =
            std::string("the desktop's opener ") + kOpener + " cannot be started (" + std::strerror(error) + ")";
        return start;
    }
    start.pid = pid;
    return start;
}

std::string ShellOpenFailure(int exitStatus) {
    // The opener's documented exit statuses.
    switch (exitStatus) {
        case 0: return {};
        case 2: return "the file does not exist";
        case 3: return "no program is registered to open it";
        case 4: return "the program registered to open it failed";
        default: return "the desktop's opener failed with exit status " + std::to_string(exitStatus);
    }
}

ShellOpenStatus PollShellOpen(int pid) {
    ShellOpenStatus status;
    int raw = 0;
    pid_t ended;
    do {
        ended = waitpid(pid, &raw, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    // Zero means the child has not ended yet, so the default state, Running, goes back.
    if (ended == 0) return status;
    if (ended < 0) {
        // Reaped elsewhere: nothing more can be learnt of it.
        status.state = ShellOpenState::Opened;
        return status;
    }
    if (WIFEXITED(raw)) {
        status.failure = ShellOpenFailure(WEXITSTATUS(raw));
    } else {
        status.failure = "the desktop's opener was ended by signal " + std::to_string(WTERMSIG(raw));
    }
    // The reason alone decides the state: exit status 0 leaves it empty and gives Opened, while
    // status 3 or a signal fills it and gives Failed.
    status.state = status.failure.empty() ? ShellOpenState::Opened : ShellOpenState::Failed;
    return status;
}

}  // namespace qm::platform

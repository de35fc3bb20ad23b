// The desktop's "open" of a file or a web address: its default program,
// started through the desktop's opener (xdg-open) and never waited for. The
// opener may find no program, or the program may fail; that is learnt when
// the opener ends, which the caller polls for.
#pragma once

#include <string>

namespace qm::platform {

// A started opener: pid > 0, or the reason it could not be started.
struct ShellOpenStart {
    int pid = -1;
    std::string failure;
};
ShellOpenStart StartShellOpen(const std::string& target);

enum class ShellOpenState { Running, Opened, Failed };
struct ShellOpenStatus {
    ShellOpenState state = ShellOpenState::Running;
    std::string failure;  // why, when Failed
};
// Whether the opener of pid is still running, and how it ended; never
// waits. The ended opener is reaped by the call that reports its end.
ShellOpenStatus PollShellOpen(int pid);

// The opener's exit status as a reason, or empty for success.
std::string ShellOpenFailure(int exitStatus);

}  // namespace qm::platform

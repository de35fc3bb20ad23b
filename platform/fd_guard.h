// A descriptor closed when its owner goes out of scope, for the folder and
// file descriptors the self-extractors walk with openat().
#pragma once

#include <unistd.h>

namespace qm::platform {

class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;  // -1: nothing to close
};

}  // namespace qm::platform

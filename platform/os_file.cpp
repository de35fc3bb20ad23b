// POSIX implementation of the file layer. See os_file.h for the contract.
#include "platform/os_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::platform {
namespace {

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// Files held open with DenyWrite: handle -> identity. POSIX has no share
// modes, so this table is what keeps the process from truncating its own
// source into its destination.
std::mutex g_lock;
std::map<int, FileId> g_denyWrite;
int64_t g_writeBudget = -1;  // test seam: bytes still accepted, -1 = unlimited

bool IsProtected(const struct stat& st) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto& [handle, id] : g_denyWrite)
        if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
    return false;
}

// Repeats call(done), one system call for the bytes from done on, until
// count bytes have moved or the end is met; interrupted calls are retried.
// The count moved, or -1 when nothing moved and the system failed.
template <typename Call>
int64_t MoveAll(size_t count, Call call) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = call(done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

int OpenFile(const std::string& path, Access access, Share share) {
    int flags = O_CLOEXEC;
    switch (access) {
        case Access::Read: flags |= O_RDONLY; break;
        case Access::Write: flags |= O_WRONLY; break;
        case Access::ReadWrite: flags |= O_RDWR; break;
    }
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return kInvalidHandle;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return kInvalidHandle;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return kInvalidHandle;
    }
    if (access != Access::Read && IsProtected(st)) {
        ::close(fd);
        errno = EBUSY;
        return kInvalidHandle;
    }
    if (share == Share::DenyWrite) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_denyWrite[fd] = FileId{st.st_dev, st.st_ino};
    }
    return fd;
}

int CreateFile(const std::string& path) {
    // Open without O_TRUNC first: the identity check must come before a
    // single byte of a protected file is lost.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return kInvalidHandle;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int e = errno ? errno : EISDIR;
        ::close(fd);
        errno = e;
        return kInvalidHandle;
    }
    if (IsProtected(st)) {
        ::close(fd);
        errno = EBUSY;
        return kInvalidHandle;
    }
    // Only regular files with content are truncated: a device such as
    // /dev/full is written as it stands, and cutting a new, empty file
    // would only make ext4 push the whole output to disk inside close.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return kInvalidHandle;
    }
    return fd;
}

bool ApplyShare(int handle, Share share) {
    if (share != Share::DenyWrite) return true;
    struct stat st {};
    if (::fstat(handle, &st) != 0) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    g_denyWrite[handle] = FileId{st.st_dev, st.st_ino};
    return true;
}

void CloseFile(int handle) {
    if (handle < 0) return;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_denyWrite.erase(handle);
    }
    ::close(handle);
}

int64_t ReadFile(int handle, void* buf, size_t count) {
    auto* p = static_cast<char*>(buf);
    return MoveAll(count, [&](size_t done) { return ::read(handle, p + done, count - done); });
}

int64_t ReadFileAt(int handle, void* buf, size_t count, int64_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    auto* p = static_cast<char*>(buf);
    return MoveAll(count, [&](size_t done) {
        return ::pread(handle, p + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
}

int64_t WriteFile(int handle, const void* buf, size_t count) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_writeBudget >= 0) {
            if (static_cast<int64_t>(count) > g_writeBudget) {
                count = static_cast<size_t>(g_writeBudget);
                errno = ENOSPC;
            }
            g_writeBudget -= static_cast<int64_t>(count);
        }
    }
    const auto* p = static_cast<const char*>(buf);
    return MoveAll(count, [&](size_t done) { return ::write(handle, p + done, count - done); });
}

int64_t CopyFileRange(int source, int64_t from, int destination, size_t count) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_writeBudget >= 0) {
            errno = ENOSYS;
            return -1;
        }
    }
    loff_t in = from;
    // The kernel advances `in` by what each call copied.
    return MoveAll(count,
                   [&](size_t done) { return ::copy_file_range(source, &in, destination, nullptr, count - done, 0); });
}

int64_t SeekFile(int handle, int64_t offset, int origin) {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        errno = EINVAL;
        return -1;
    }
    off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool TruncateAtPosition(int handle) {
    off_t pos = ::lseek(handle, 0, SEEK_CUR);
    return pos >= 0 && ::ftruncate(handle, pos) == 0;
}

int64_t FileSizeOf(int handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t FileSizeAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFileAt(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ErrorText(int code) { return std::strerror(code); }

void SetWriteBudgetForTesting(int64_t bytes) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_writeBudget = bytes;
}

}  // namespace qm::platform

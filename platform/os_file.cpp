// POSIX implementation of the file layer. See os_file.h for the contract.
#include "platform/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace qm::platform {
namespace {

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

FileId IdOf(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// Files held open with DenyWrite. POSIX has no share modes, so this table
// is what keeps the process from truncating its own source into its
// destination. A file stays protected while any descriptor holds it, so
// both how many descriptors hold each file and which file each one holds
// are kept.
class DenyWriteRegistry {
public:
    bool IsProtected(const FileId& id) const { return holders_.count(id) != 0; }

    void Hold(int handle, const FileId& id) {
        // A descriptor number closed behind this layer's back may come back
        // for another file: its old hold goes first.
        Release(handle);
        ++holders_[id];
        byHandle_[handle] = id;
    }

    void Release(int handle) {
        auto it = byHandle_.find(handle);
        if (it == byHandle_.end()) return;
        auto held = holders_.find(it->second);
        if (held != holders_.end() && --held->second == 0) holders_.erase(held);
        byHandle_.erase(it);
    }

    bool Holds(int handle) const { return byHandle_.count(handle) != 0; }

    std::mutex lock;  // guards every call

private:
    std::map<FileId, int> holders_;   // file -> descriptors holding it
    std::map<int, FileId> byHandle_;  // descriptor -> file it holds
};

DenyWriteRegistry& Registry() {
    static DenyWriteRegistry registry;
    return registry;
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

int CloseKeepingErrno(int handle) {
    int saved = errno;
    ::close(handle);
    errno = saved;
    return kInvalidHandle;
}

// The open every variant shares. The protection check comes before any
// truncation, so a single byte of a protected file is never lost.
int OpenChecked(const std::string& path, const OpenOptions& options, bool refuseFolders) {
    int flags = options.inherit ? 0 : O_CLOEXEC;
    switch (options.access) {
        case Access::None: flags |= O_PATH; break;
        case Access::Read: flags |= O_RDONLY; break;
        case Access::Write: flags |= O_WRONLY; break;
        case Access::ReadWrite: flags |= O_RDWR; break;
    }
    if (options.create && options.access != Access::None) flags |= O_CREAT;
    const bool writes = options.access == Access::Write || options.access == Access::ReadWrite;

    // Never O_TRUNC: see above. O_NONBLOCK keeps the open of a named pipe
    // from waiting for a peer; it is cleared again at once.
    if (options.access != Access::None) flags |= O_NONBLOCK;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidHandle;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return CloseKeepingErrno(fd);
    if (refuseFolders && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return kInvalidHandle;
    }
    // A pipe or socket has no positions: never a file to read or write.
    if (refuseFolders && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        ::close(fd);
        errno = ESPIPE;
        return kInvalidHandle;
    }
    if ((flags & O_NONBLOCK) != 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return CloseKeepingErrno(fd);
    }

    auto& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (writes && registry.IsProtected(IdOf(st))) {
        ::close(fd);
        errno = EBUSY;
        return kInvalidHandle;
    }
    // Only regular files with content are truncated: a device such as
    // /dev/full is written as it stands, and on ext4 cutting a file to zero
    // length, even one that already is, makes its close start the writeback
    // of everything written since (0.12 s at the close of a fresh 255 MB
    // fixed archive here, a tenth of the run).
    if (options.create && options.truncate && writes && S_ISREG(st.st_mode) && st.st_size > 0 &&
        ::ftruncate(fd, 0) != 0)
        return CloseKeepingErrno(fd);
    if (options.share == Share::DenyWrite) registry.Hold(fd, IdOf(st));
    return fd;
}

}  // namespace

int OpenFile(const std::string& path, Access access, Share share) {
    OpenOptions options;
    options.access = access;
    options.share = share;
    return OpenChecked(path, options, true);
}

int OpenFile(const std::string& path, const OpenOptions& options) {
    return OpenChecked(path, options, options.filesOnly);
}

int CreateFile(const std::string& path) {
    OpenOptions options;
    options.access = Access::ReadWrite;
    options.create = true;
    options.truncate = true;
    return OpenChecked(path, options, true);
}

bool ApplyShare(int handle, Share share) {
    if (share != Share::DenyWrite) return true;
    struct stat st {};
    if (::fstat(handle, &st) != 0) return false;
    auto& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.Hold(handle, IdOf(st));
    return true;
}

int DuplicateFile(int handle) {
    auto& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    int copy = ::fcntl(handle, F_DUPFD, 0);
    if (copy < 0) return kInvalidHandle;
    struct stat st {};
    if (registry.Holds(handle) && ::fstat(copy, &st) == 0) registry.Hold(copy, IdOf(st));
    return copy;
}

bool CloseFile(int handle) {
    if (handle < 0) return true;
    {
        auto& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.Release(handle);
    }
    // Linux releases the descriptor even when close reports an error, so
    // it is never retried.
    return ::close(handle) == 0;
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
    const auto* p = static_cast<const char*>(buf);
    return MoveAll(count, [&](size_t done) { return ::write(handle, p + done, count - done); });
}

int64_t CopyFileRange(int source, int64_t from, int destination, size_t count) {
    if (from < 0) {
        errno = EINVAL;
        return -1;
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
    return pos >= 0 && TruncateFile(handle, pos);
}

bool TruncateFile(int handle, int64_t length) {
    int rc;
    do {
        rc = ::ftruncate(handle, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool FlushFile(int handle) { return ::fsync(handle) == 0 || errno == EINVAL; }

void StartWriteback(int handle) {
    // Offset 0 and length 0 cover the whole file; pages already on their
    // way to the disk are left alone.
    (void)::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool LockFileRange(int handle, uint64_t start, uint64_t count, bool lock) {
    struct flock fl {};
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(count);
    return ::fcntl(handle, F_SETLK, &fl) == 0;
}

int64_t FileSizeOf(int handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t FileModifiedNs(int handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
}

bool MakeExecutable(int handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return false;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t execute = ((st.st_mode & 0444) >> 2) & ~mask;
    return ::fchmod(handle, (st.st_mode & 0777) | execute) == 0;
}

uint32_t SectorSizeOf(int handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0 || major(st.st_dev) == 0) return 0;  // 0: virtual file systems
    // The device's logical block size, from the disk's own queue folder; a
    // partition's folder sits inside its disk's.
    char path[96];
    for (const char* rel : {"queue", "../queue"}) {
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/%s/logical_block_size", major(st.st_dev),
                      minor(st.st_dev), rel);
        if (FILE* f = std::fopen(path, "r")) {
            unsigned value = 0;
            int n = std::fscanf(f, "%u", &value);
            std::fclose(f);
            if (n == 1 && value > 0) return value;
        }
    }
    return 0;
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
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool IsSymbolicLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string NotReadableFileReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return ErrorText(EISDIR);
    if (S_ISFIFO(st.st_mode)) return "Is a named pipe";
    if (S_ISSOCK(st.st_mode)) return "Is a socket";
    if (S_ISCHR(st.st_mode)) return "Is a character device";
    return "Is not a regular file";
}

bool HeldWithWritersDenied(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    auto& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.IsProtected(IdOf(st));
}

std::string ErrorText(int code) { return std::strerror(code); }

}  // namespace qm::platform

#include "platform/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/os_file.h"
#include "platform/temp_file.h"

namespace qm::platform {

namespace {

// Folder part of path with its trailing '/', or "" for the current folder.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Creates "<folder>.<name>.<hex>" exclusively, mode 0666 less the umask.
int CreateHiddenBeside(const std::string& destination, std::string& path) {
    std::string name = destination.substr(FolderOf(destination).size());
    // Room for the dot and the suffix within a 255-byte file name.
    if (name.size() > 200) name.resize(200);
    const std::string stem = FolderOf(destination) + "." + name + ".";
    static thread_local std::mt19937 rng(
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^ (::getpid() << 16)));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(rng() & 0xFFFFFFu));
        std::string candidate = stem + hex;
        int fd;
        do {
            fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            path = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Makes a finished rename durable; a folder that cannot be synced is no failure.
void SyncFolderOf(const std::string& path) {
    std::string folder = FolderOf(path);
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

AtomicOutput::~AtomicOutput() { Discard(); }

void AtomicOutput::NoteWritten(int64_t count) {
    constexpr int64_t kWritebackStep = 16 * 1024 * 1024;
    if (!replaces_ || handle_ < 0) return;
    unsynced_ += count;
    if (unsynced_ < kWritebackStep) return;
    unsynced_ = 0;
    StartWriteback(handle_);
}

bool AtomicOutput::Open(const std::string& destination) {
    Discard();
    if (destination.empty()) {
        errno = ENOENT;
        return false;
    }
    destination_ = destination;
    renameTo_ = destination;
    mode_ = 0;
    replaces_ = false;
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0) {
        replaces_ = true;
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // The source under any name, a link to it included, is never
        // replaced.
        if (HeldWithWritersDenied(destination)) {
            errno = EBUSY;
            return false;
        }
        struct stat target {};
        if (S_ISLNK(st.st_mode) && ::stat(destination.c_str(), &target) == 0) {
            // A link to a file is kept: the file it leads to is replaced.
            // A link to a device or pipe is written through in place.
            if (S_ISDIR(target.st_mode)) {
                errno = EISDIR;
                return false;
            }
            if (S_ISREG(target.st_mode)) {
                char* resolved = ::realpath(destination.c_str(), nullptr);
                if (resolved == nullptr) return false;
                renameTo_ = resolved;
                std::free(resolved);
            }
            st = target;
        }
        if (S_ISREG(st.st_mode)) {
            mode_ = st.st_mode & 07777;
        } else if (!S_ISLNK(st.st_mode)) {
            // A device or pipe cannot be renamed over: written in place.
            OpenOptions options;
            options.access = Access::Write;
            handle_ = files_.Open(destination, options);
            return handle_ >= 0;
        }
    } else if (errno != ENOENT) {
        return false;
    }
    {
        // Never on disk unregistered, whenever a signal comes.
        const TerminationSignalsHeld held;
        handle_ = CreateHiddenBeside(renameTo_, tempPath_);
        if (handle_ >= 0) RegisterTempFile(tempPath_);
    }
    if (handle_ < 0) return false;
    if (mode_ != 0 && ::fchmod(handle_, static_cast<mode_t>(mode_)) != 0) {
        int code = errno;
        Discard();
        errno = code;
        return false;
    }
    return true;
}

bool AtomicOutput::Commit() {
    if (handle_ < 0) {
        errno = EBADF;
        return false;
    }
    // Only a file that replaces one of the user's must be on the disk
    // before the rename: a crash then leaves the old file or the whole new
    // one. A new file risks nothing of the user's and is left to the
    // system's writeback, as any program that writes files does.
    bool ok = !replaces_ || files_.Flush(handle_);
    int code = errno;
    if (!files_.Close(handle_) && ok) {
        ok = false;
        code = errno;
    }
    handle_ = -1;
    if (tempPath_.empty()) {
        errno = code;
        return ok;
    }
    if (ok && ::rename(tempPath_.c_str(), renameTo_.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (ok) {
        UnregisterTempFile(tempPath_);
        tempPath_.clear();
        if (replaces_) SyncFolderOf(renameTo_);
        return true;
    }
    Discard();
    errno = code;
    return false;
}

void AtomicOutput::Discard() {
    int saved = errno;
    if (handle_ >= 0) files_.Close(handle_);
    handle_ = -1;
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        UnregisterTempFile(tempPath_);
        tempPath_.clear();
    }
    errno = saved;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, FileSystem& files) {
    AtomicOutput out(files);
    if (!out.Open(path)) return false;
    errno = 0;
    int64_t written = files.Write(out.Handle(), text.data(), text.size());
    if (written != static_cast<int64_t>(text.size())) {
        int code = errno != 0 ? errno : ENOSPC;
        out.Discard();
        errno = code;
        return false;
    }
    return out.Commit();
}

}  // namespace qm::platform

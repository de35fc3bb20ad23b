// POSIX implementation of the TAR engine's file layer (see os_file.h).
#include "os_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qm::tar::os {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// Files held open with writers denied: how many descriptors hold each one,
// and which file each such descriptor holds.
struct DenyWriteRegistry {
    std::mutex lock;
    std::map<FileId, int> holders;
    std::map<int, FileId> byDescriptor;
};

DenyWriteRegistry& Registry() {
    static DenyWriteRegistry registry;
    return registry;
}

bool IdOf(int fd, FileId& id) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// Seams. The flags are read on every call, so they are atomics; the range
// list itself only changes while no engine call runs.
std::atomic<bool> gUnreadableOn{false};
FileId gUnreadableId{};
std::vector<std::pair<uint64_t, uint64_t>> gUnreadableRanges;
std::atomic<int64_t> gWriteBudget{-1};
std::atomic<uint32_t> gForcedSectorSize{0};
std::atomic<uint64_t> gReadCalls{0};

// Whether a read of count bytes at offset `at` must fail.
bool HitsUnreadableRange(int fd, int64_t at, size_t count) {
    FileId id;
    if (!IdOf(fd, id) || id != gUnreadableId) return false;
    struct stat st;
    if (at < 0 || fstat(fd, &st) != 0 || at >= st.st_size) return false;
    uint64_t begin = static_cast<uint64_t>(at), end = begin + count;
    for (const auto& [offset, length] : gUnreadableRanges) {
        if (begin < offset + length && offset < end) return true;
    }
    return false;
}

// Reads through `call(buffer, count, done)`, one system call after another,
// until count bytes or the end of the file.
template <typename Call>
int64_t ReadLoop(void* buf, size_t count, Call call) {
    auto* out = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < count) {
        gReadCalls.fetch_add(1, std::memory_order_relaxed);
        ssize_t got = call(out + done, count - done, done);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

int Open(const std::string& path, const OpenSpec& spec) {
    int flags = 0;
    switch (spec.access) {
        // No access: a descriptor that names the file but can neither read
        // nor write it.
        case Access::None: flags = O_PATH; break;
        case Access::Read: flags = O_RDONLY; break;
        case Access::Write: flags = O_WRONLY; break;
        case Access::ReadWrite: flags = O_RDWR; break;
    }
    if (spec.create && spec.access != Access::None) flags |= O_CREAT;
    if (!spec.inherit) flags |= O_CLOEXEC;
    const bool writes = spec.access == Access::Write || spec.access == Access::ReadWrite;

    // Never O_TRUNC here: the protection check below must come first.
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;

    FileId id{};
    if (!IdOf(fd, id)) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    auto& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (writes && registry.holders.count(id) != 0) {
        ::close(fd);
        errno = EBUSY;
        return -1;
    }
    if (spec.create && spec.truncate && writes) {
        // An empty file is left as it is: on ext4, cutting a file to zero
        // length, even one that already is, makes its close start the
        // writeback of everything written since (0.12 s at the close of a
        // fresh 255 MB fixed archive here, a tenth of the run).
        struct stat st;
        const bool empty = fstat(fd, &st) == 0 && st.st_size == 0;
        if (!empty && ftruncate(fd, 0) != 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
    }
    if (spec.denyWrite) {
        ++registry.holders[id];
        registry.byDescriptor[fd] = id;
    }
    return fd;
}

bool Close(int fd) {
    {
        auto& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto it = registry.byDescriptor.find(fd);
        if (it != registry.byDescriptor.end()) {
            if (--registry.holders[it->second] == 0) registry.holders.erase(it->second);
            registry.byDescriptor.erase(it);
        }
    }
    // Linux releases the descriptor even when close reports an error, so
    // it is never retried.
    return ::close(fd) == 0;
}

int64_t Read(int fd, void* buf, size_t count) {
    if (gUnreadableOn.load(std::memory_order_relaxed) && HitsUnreadableRange(fd, lseek(fd, 0, SEEK_CUR), count)) {
        errno = EIO;
        return -1;
    }
    return ReadLoop(buf, count, [fd](unsigned char* to, size_t want, size_t) { return ::read(fd, to, want); });
}

int64_t ReadAt(int fd, void* buf, size_t count, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    if (gUnreadableOn.load(std::memory_order_relaxed) &&
        HitsUnreadableRange(fd, static_cast<int64_t>(offset), count)) {
        errno = EIO;
        return -1;
    }
    return ReadLoop(buf, count, [fd, offset](unsigned char* to, size_t want, size_t done) {
        return ::pread(fd, to, want, static_cast<off_t>(offset + done));
    });
}

int64_t CopyRange(int source, uint64_t from, int destination, size_t count) {
    if (gUnreadableOn.load(std::memory_order_relaxed) || gWriteBudget.load(std::memory_order_relaxed) >= 0 ||
        from > static_cast<uint64_t>(INT64_MAX)) {
        errno = ENOSYS;
        return -1;
    }
    loff_t in = static_cast<loff_t>(from);
    size_t done = 0;
    while (done < count) {
        ssize_t got = ::copy_file_range(source, &in, destination, nullptr, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t Write(int fd, const void* buf, size_t count) {
    const auto* in = static_cast<const unsigned char*>(buf);
    size_t done = 0;
    while (done < count) {
        size_t want = count - done;
        int64_t budget = gWriteBudget.load(std::memory_order_relaxed);
        if (budget >= 0) {
            if (budget == 0) {
                errno = ENOSPC;
                return done > 0 ? static_cast<int64_t>(done) : -1;
            }
            if (static_cast<uint64_t>(budget) < want) want = static_cast<size_t>(budget);
        }
        ssize_t put = ::write(fd, in + done, want);
        if (put < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (put == 0) break;
        if (budget >= 0) gWriteBudget.fetch_sub(put, std::memory_order_relaxed);
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t Seek(int fd, int64_t offset, int whence) {
    int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (how < 0) {
        errno = EINVAL;
        return -1;
    }
    return ::lseek(fd, static_cast<off_t>(offset), how);
}

bool Truncate(int fd, uint64_t length) {
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

int64_t Size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

bool Flush(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

int Duplicate(int fd) { return ::dup(fd); }

bool Lock(int fd, uint64_t start, uint64_t count, bool lock) {
    struct flock fl {};
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(count);
    return ::fcntl(fd, F_SETLK, &fl) == 0;
}

uint32_t SectorSize(int fd) {
    if (uint32_t forced = gForcedSectorSize.load()) return forced;
    struct stat st;
    if (fstat(fd, &st) != 0 || major(st.st_dev) == 0) return 0;  // 0: virtual file systems
    // The device's logical block size, from the disk's own queue folder; a
    // partition's folder sits inside its disk's.
    char path[96];
    for (const char* rel : {"queue", "../queue"}) {
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/%s/logical_block_size",
                      major(st.st_dev), minor(st.st_dev), rel);
        if (FILE* f = std::fopen(path, "r")) {
            unsigned value = 0;
            int n = std::fscanf(f, "%u", &value);
            std::fclose(f);
            if (n == 1 && value > 0) return value;
        }
    }
    return 0;
}

void SetUnreadableRangesForTesting(const std::string& path,
                                   std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    gUnreadableOn = false;
    gUnreadableRanges = std::move(ranges);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
    gUnreadableId = {st.st_dev, st.st_ino};
    gUnreadableOn = true;
}

void SetWriteBudgetForTesting(int64_t bytes) { gWriteBudget = bytes; }
void SetSectorSizeForTesting(uint32_t bytes) { gForcedSectorSize = bytes; }
uint64_t ReadCallsForTesting() { return gReadCalls.load(); }

}  // namespace qm::tar::os

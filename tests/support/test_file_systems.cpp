/*
 * Lets code run against files that fail on demand or that live only in memory. In the faulty file
 * system both read methods first pass one check, which counts the call, carries out a pending cut
 * or rewrite, and then tries the counted failures and the bad ranges. Faults set on a path are
 * copied to its handles, so the records of open handles must keep in step with Open and Close. The
 * memory file system ties names and handles to shared buffers, so a buffer outlives its name while
 * a handle holds it.
 */
#include "tests/support/test_file_systems.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qm::test {

namespace {

// Both spans are half-open, so touching ends do not count: with the range (100, 50), a read of 150
// to 160 passes, while a read of 149 to 151 is a hit.
bool Overlaps(const ByteRanges& ranges, uint64_t begin, uint64_t end) {
    for (const auto& [offset, length] : ranges)
        if (begin < offset + length && offset < end) return true;
    return false;
}

// Equal text settles it without asking platform::SameFile, so a fault also works on a name known
// only to the wrapped file system.
bool NamesSameFile(const std::string& a, const std::string& b) { return a == b || platform::SameFile(a, b); }

}  // namespace

// --- FaultyFileSystem ---------------------------------------------------------

void FaultyFileSystem::SetUnreadableRanges(int handle, ByteRanges ranges) {
    if (ranges.empty()) {
        unreadableHandles_.erase(handle);
    } else {
        unreadableHandles_[handle] = std::move(ranges);
    }
}

// Handles already open get a copy now and later ones get theirs in Open, so the fault may be set
// before or after opening. The ranges are moved only once the loop is done with them.
void FaultyFileSystem::SetUnreadableRanges(const std::string& path, ByteRanges ranges) {
    for (const auto& [handle, opened] : openPaths_)
        if (NamesSameFile(opened, path)) SetUnreadableRanges(handle, ranges);
    if (ranges.empty()) {
        unreadablePaths_.erase(path);
    } else {
        unreadablePaths_[path] = std::move(ranges);
    }
}

// With calls 1 and failures 2, the first read passes, the second and third fail, and the third
// also resets the counter, so the fourth passes again.
void FaultyFileSystem::FailReadsAfter(uint64_t calls, uint64_t failures) {
    readsBeforeFailure_ = calls;
    failuresLeft_ = failures;
}

void FaultyFileSystem::ShrinkAfterReads(const std::string& path, uint64_t calls, uint64_t length) {
    shrink_ = Shrink{path, calls, length, {}};
}

void FaultyFileSystem::RewriteAfterReads(const std::string& path, uint64_t calls, uint64_t offset,
                                         std::vector<uint8_t> bytes) {
    // Shares one slot with ShrinkAfterReads, so the later call replaces a change still pending.
    // The bytes must not be empty: ReadFails tells a rewrite from a cut by that alone.
    shrink_ = Shrink{path, calls, offset, std::move(bytes)};
}

// openPaths_ stays, because the handles are still open and a fault set later by path must find
// them.
void FaultyFileSystem::ClearFaults() {
    shrink_.reset();
    writeBudget_ = -1;
    unreadableHandles_.clear();
    unreadablePaths_.clear();
    readsBeforeFailure_.reset();
    sectorSize_ = 0;
}

bool FaultyFileSystem::AnyFault() const {
    return writeBudget_ >= 0 || !unreadableHandles_.empty() || !unreadablePaths_.empty() ||
           readsBeforeFailure_.has_value() || shrink_.has_value();
}

// The cut or rewrite comes first, so the size test at the end already sees the shortened file.
// Reads that fail count towards a pending change too.
bool FaultyFileSystem::ReadFails(int handle, int64_t at, size_t count) {
    ++readCalls_;
    if (shrink_) {
        if (shrink_->readsLeft > 0) {
            --shrink_->readsLeft;
        } else {
            if (shrink_->bytes.empty()) {
                std::error_code ec;
                std::filesystem::resize_file(shrink_->path, shrink_->length, ec);
            } else {
                // Opening for both reading and writing keeps the present content; output alone
                // would empty the file first.
                std::fstream file(shrink_->path, std::ios::in | std::ios::out | std::ios::binary);
                file.seekp(static_cast<std::streamoff>(shrink_->length));
                file.write(reinterpret_cast<const char*>(shrink_->bytes.data()),
                           static_cast<std::streamsize>(shrink_->bytes.size()));
            }
            shrink_.reset();
        }
    }
    if (readsBeforeFailure_) {
        if (*readsBeforeFailure_ > 0) {
            --*readsBeforeFailure_;
        } else if (failuresLeft_ > 0) {
            if (--failuresLeft_ == 0) readsBeforeFailure_.reset();
            return true;
        }
    }
    auto bad = unreadableHandles_.find(handle);
    // A read at or past the end goes to the wrapped file system, so it can report the end of the
    // file instead of EIO. A negative position, as from a failed Seek, goes there too.
    if (bad == unreadableHandles_.end() || at < 0 || at >= inner_.SizeOf(handle)) return false;
    const uint64_t begin = static_cast<uint64_t>(at);
    return Overlaps(bad->second, begin, begin + count);
}

int FaultyFileSystem::Open(const std::string& path, const platform::OpenOptions& options) {
    int handle = inner_.Open(path, options);
    if (handle < 0) return handle;
    openPaths_[handle] = path;
    for (const auto& [named, ranges] : unreadablePaths_)
        if (NamesSameFile(path, named)) unreadableHandles_[handle] = ranges;
    return handle;
}

bool FaultyFileSystem::Close(int handle) {
    // The number may be handed out again by a later Open, and ranges left behind would then fail
    // reads of an unrelated file.
    openPaths_.erase(handle);
    unreadableHandles_.erase(handle);
    return inner_.Close(handle);
}

int64_t FaultyFileSystem::Read(int handle, void* buffer, size_t count) {
    if (ReadFails(handle, inner_.Seek(handle, 0, 1), count)) {
        errno = EIO;
        return -1;
    }
    return inner_.Read(handle, buffer, count);
}

int64_t FaultyFileSystem::ReadAt(int handle, void* buffer, size_t count, int64_t offset) {
    if (ReadFails(handle, offset, count)) {
        errno = EIO;
        return -1;
    }
    return inner_.ReadAt(handle, buffer, count, offset);
}

int64_t FaultyFileSystem::Write(int handle, const void* buffer, size_t count) {
    // With a budget of 10, a write of 16 passes on 10 bytes, leaves the budget at 0 and returns 10
    // with ENOSPC; the next write returns 0 without reaching the wrapped file system.
    const bool full = writeBudget_ >= 0 && static_cast<uint64_t>(writeBudget_) < count;
    if (full) count = static_cast<size_t>(writeBudget_);
    int64_t written = count == 0 ? 0 : inner_.Write(handle, buffer, count);
    if (writeBudget_ >= 0 && written > 0) writeBudget_ -= written;
    // Set only when the shortened write went through whole, so an error of the wrapped file system
    // keeps its own errno.
    if (full && written == static_cast<int64_t>(count)) errno = ENOSPC;
    return written;
}

int64_t FaultyFileSystem::CopyRange(int source, int64_t from, int destination, size_t count) {
    // The faults must see every byte, so the copy goes through memory.
    if (AnyFault()) {
        errno = ENOSYS;
        return -1;
    }
    return inner_.CopyRange(source, from, destination, count);
}

int64_t FaultyFileSystem::Seek(int handle, int64_t offset, int origin) { return inner_.Seek(handle, offset, origin); }
bool FaultyFileSystem::Truncate(int handle, int64_t length) { return inner_.Truncate(handle, length); }
bool FaultyFileSystem::Flush(int handle) { return inner_.Flush(handle); }
int64_t FaultyFileSystem::ModifiedNs(int handle) { return inner_.ModifiedNs(handle); }
int64_t FaultyFileSystem::SizeOf(int handle) { return inner_.SizeOf(handle); }

uint32_t FaultyFileSystem::SectorSizeOf(int handle) {
    return sectorSize_ != 0 ? sectorSize_ : inner_.SectorSizeOf(handle);
}

// --- MemoryFileSystem ---------------------------------------------------------

void MemoryFileSystem::AddFile(const std::string& path, std::vector<uint8_t> bytes) {
    // A new buffer takes over the name, so handles opened before keep the old bytes. Open with
    // truncate empties the shared buffer instead, which those handles do see.
    files_[path] = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
}

void MemoryFileSystem::AddFile(const std::string& path, const uint8_t* data, size_t size) {
    AddFile(path, std::vector<uint8_t>(data, data + size));
}

int MemoryFileSystem::Create(const std::string& path) {
    platform::OpenOptions creating;
    creating.access = platform::Access::ReadWrite;
    creating.create = true;
    creating.truncate = true;
    return Open(path, creating);
}

std::vector<uint8_t> MemoryFileSystem::Bytes(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? std::vector<uint8_t>() : *it->second;
}

bool MemoryFileSystem::Remove(const std::string& path) { return files_.erase(path) != 0; }

std::vector<std::string> MemoryFileSystem::Names() const {
    std::vector<std::string> names;
    for (const auto& file : files_) names.push_back(file.first);
    return names;
}

MemoryFileSystem::Opened* MemoryFileSystem::Find(int handle) {
    auto it = handles_.find(handle);
    if (it != handles_.end()) return &it->second;
    errno = EBADF;
    return nullptr;
}

int MemoryFileSystem::Open(const std::string& path, const platform::OpenOptions& options) {
    const bool writes = options.access == platform::Access::Write || options.access == platform::Access::ReadWrite;
    auto it = files_.find(path);
    if (it == files_.end()) {
        if (!options.create || options.access == platform::Access::None || path.empty()) {
            errno = ENOENT;
            return platform::kInvalidHandle;
        }
        it = files_.emplace(path, std::make_shared<std::vector<uint8_t>>()).first;
    } else if (options.create && options.truncate && writes) {
        // Needs create, truncate and write access together; truncate without create leaves the
        // bytes as they are.
        it->second->clear();
    }
    // Numbers are not reused, so a closed handle gives EBADF instead of reaching a file opened
    // later.
    const int handle = nextHandle_++;
    handles_[handle] = Opened{it->second, options.access, 0};
    return handle;
}

bool MemoryFileSystem::Close(int handle) {
    // A negative handle counts as closed, so the result of a failed Open can be passed here.
    if (handle < 0) return true;
    if (handles_.erase(handle) != 0) return true;
    errno = EBADF;
    return false;
}

int64_t MemoryFileSystem::ReadFrom(const Opened& file, void* buffer, size_t count, int64_t offset) const {
    if (file.access != platform::Access::Read && file.access != platform::Access::ReadWrite) {
        errno = EBADF;
        return -1;
    }
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const auto& bytes = *file.bytes;
    if (static_cast<uint64_t>(offset) >= bytes.size()) return 0;
    // In a 10-byte file, offset 8 and count 4 give 2 bytes. The test above keeps offset below the
    // size, so the subtraction cannot wrap.
    const size_t n = std::min(count, bytes.size() - static_cast<size_t>(offset));
    if (n > 0) std::memcpy(buffer, bytes.data() + offset, n);
    return static_cast<int64_t>(n);
}

int64_t MemoryFileSystem::Read(int handle, void* buffer, size_t count) {
    Opened* file = Find(handle);
    if (file == nullptr) return -1;
    int64_t n = ReadFrom(*file, buffer, count, file->position);
    if (n > 0) file->position += n;
    return n;
}

int64_t MemoryFileSystem::ReadAt(int handle, void* buffer, size_t count, int64_t offset) {
    Opened* file = Find(handle);
    return file == nullptr ? -1 : ReadFrom(*file, buffer, count, offset);
}

int64_t MemoryFileSystem::Write(int handle, const void* buffer, size_t count) {
    Opened* file = Find(handle);
    if (file == nullptr) return -1;
    if (file->access != platform::Access::Write && file->access != platform::Access::ReadWrite) {
        errno = EBADF;
        return -1;
    }
    auto& bytes = *file->bytes;
    const size_t at = static_cast<size_t>(file->position);
    if (bytes.size() < at + count) bytes.resize(at + count);  // a gap past the end reads as zeros
    if (count > 0) std::memcpy(bytes.data() + at, buffer, count);
    file->position += static_cast<int64_t>(count);
    return static_cast<int64_t>(count);
}

int64_t MemoryFileSystem::CopyRange(int, int64_t, int, size_t) {
    errno = ENOSYS;  // the caller copies through memory
    return -1;
}

int64_t MemoryFileSystem::Seek(int handle, int64_t offset, int origin) {
    Opened* file = Find(handle);
    if (file == nullptr) return -1;
    int64_t base = 0;
    if (origin == 1) {
        base = file->position;
    } else if (origin == 2) {
        base = static_cast<int64_t>(file->bytes->size());
    } else if (origin != 0) {
        errno = EINVAL;
        return -1;
    }
    if (base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // A position past the end is allowed and does not grow the file. In a 10-byte file, origin 2
    // with offset -4 gives 6.
    file->position = base + offset;
    return file->position;
}

bool MemoryFileSystem::Truncate(int handle, int64_t length) {
    Opened* file = Find(handle);
    if (file == nullptr) return false;
    if (length < 0 || (file->access != platform::Access::Write && file->access != platform::Access::ReadWrite)) {
        errno = length < 0 ? EINVAL : EBADF;
        return false;
    }
    // Growing adds zeros. Positions do not move, so after a cut a Write may begin past the new end
    // and leave zeros between.
    file->bytes->resize(static_cast<size_t>(length));
    return true;
}

bool MemoryFileSystem::Flush(int handle) { return Find(handle) != nullptr; }

int64_t MemoryFileSystem::SizeOf(int handle) {
    Opened* file = Find(handle);
    return file == nullptr ? -1 : static_cast<int64_t>(file->bytes->size());
}

uint32_t MemoryFileSystem::SectorSizeOf(int) {
    return 0;  // unknown: memory has no sectors to align to
}

}  // namespace qm::test

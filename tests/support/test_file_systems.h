// File systems for tests and fuzzers, handed to the streams, AtomicOutput
// and the engine cores in place of the system's files.
//
// FaultyFileSystem forwards to another file system (the system's files by
// default) and fails on purpose: a full disk, unreadable sectors, a read
// that fails after N calls, another sector size. The faults belong to the
// object, so they reach exactly the code it is handed to, a shared
// library's static core included, and end with it.
//
// MemoryFileSystem keeps its files in memory by name, so a fuzzer or a test
// runs an engine without a file on disk. Free of GTest (the fuzzers use it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace qm::test {

// Byte ranges as (offset, length).
using ByteRanges = std::vector<std::pair<uint64_t, uint64_t>>;

class FaultyFileSystem : public platform::FileSystem {
public:
    explicit FaultyFileSystem(platform::FileSystem& inner = platform::SystemFiles()) : inner_(inner) {}

    // Writes accept at most this many more bytes in total, then come short
    // with ENOSPC as a full disk does; -1 turns the budget off.
    void SetWriteBudget(int64_t bytes) { writeBudget_ = bytes; }

    // Reads of the handle, or of every handle this file system opens (or
    // has open) on path, fail with EIO when the bytes asked for overlap one
    // of the ranges and start before the end of the file, as a bad sector
    // does. Empty ranges clear the fault for that handle or path.
    void SetUnreadableRanges(int handle, ByteRanges ranges);
    void SetUnreadableRanges(const std::string& path, ByteRanges ranges);

    // After `calls` more read calls succeed, the next `failures` read calls
    // fail with EIO (a device that went away: all of them by default).
    void FailReadsAfter(uint64_t calls, uint64_t failures = UINT64_MAX);
    void ClearReadFailure() { readsBeforeFailure_.reset(); }

    // After `calls` more read calls, the file at path (on the system's
    // disk) is cut to `length` bytes before the next read is served: a
    // source another program truncates during a run.
    void ShrinkAfterReads(const std::string& path, uint64_t calls, uint64_t length);
    // After `calls` more read calls, `bytes` are written over the file at
    // path (on the system's disk) at `offset`, its size unchanged: a source
    // another program rewrites in place during a run.
    void RewriteAfterReads(const std::string& path, uint64_t calls, uint64_t offset, std::vector<uint8_t> bytes);

    // The sector size reported for every handle; 0 asks the inner file
    // system again.
    void SetSectorSize(uint32_t bytes) { sectorSize_ = bytes; }

    // Read and ReadAt calls made through this file system so far.
    uint64_t ReadCalls() const { return readCalls_; }

    // Every fault off; the count of read calls stays.
    void ClearFaults();

    int Open(const std::string& path, const platform::OpenOptions& options) override;
    bool Close(int handle) override;
    int64_t Read(int handle, void* buffer, size_t count) override;
    int64_t ReadAt(int handle, void* buffer, size_t count, int64_t offset) override;
    int64_t Write(int handle, const void* buffer, size_t count) override;
    int64_t CopyRange(int source, int64_t from, int destination, size_t count) override;
    int64_t Seek(int handle, int64_t offset, int origin) override;
    bool Truncate(int handle, int64_t length) override;
    bool Flush(int handle) override;
    int64_t SizeOf(int handle) override;
    int64_t ModifiedNs(int handle) override;
    uint32_t SectorSizeOf(int handle) override;
    bool ListFolder(const std::string& path, std::vector<std::string>& names) override {
        return inner_.ListFolder(path, names);
    }

private:
    // Whether a read of count bytes at offset `at` must fail; counts the call.
    bool ReadFails(int handle, int64_t at, size_t count);
    bool AnyFault() const;

    platform::FileSystem& inner_;
    int64_t writeBudget_ = -1;                           // bytes still accepted, -1 = unlimited
    std::map<int, ByteRanges> unreadableHandles_;        // handle -> its bad ranges
    std::map<std::string, ByteRanges> unreadablePaths_;  // ranges for handles opened on a path
    std::map<int, std::string> openPaths_;               // handle -> the path it was opened on
    std::optional<uint64_t> readsBeforeFailure_;         // successful reads left before the failures
    uint64_t failuresLeft_ = 0;                          // failing reads left once they begin
    uint32_t sectorSize_ = 0;                            // forced sector size, 0 = the inner one
    struct Shrink {
        std::string path;
        uint64_t readsLeft = 0;      // read calls before the cut
        uint64_t length = 0;         // the size cut to; with `bytes`, where they go
        std::vector<uint8_t> bytes;  // written over the file instead of a cut when not empty
    };
    std::optional<Shrink> shrink_;  // a cut or rewrite still to come
    uint64_t readCalls_ = 0;
};

class MemoryFileSystem : public platform::FileSystem {
public:
    // Handles start here, far from the descriptors the system hands out,
    // so a handle given to the wrong file system fails instead of working.
    static constexpr int kFirstHandle = 1 << 20;

    void AddFile(const std::string& path, std::vector<uint8_t> bytes);
    void AddFile(const std::string& path, const uint8_t* data, size_t size);
    // Opens path for reading and writing, made empty or new: where a run
    // in memory writes its output. A handle, or -1.
    int Create(const std::string& path);
    bool Exists(const std::string& path) const { return files_.count(path) != 0; }
    // The file's bytes; empty when it does not exist.
    std::vector<uint8_t> Bytes(const std::string& path) const;
    bool Remove(const std::string& path);
    // The names of the files, sorted.
    std::vector<std::string> Names() const;
    size_t OpenHandles() const { return handles_.size(); }

    // Open follows OpenOptions (create, truncate, access); a missing file
    // without create is ENOENT.
    int Open(const std::string& path, const platform::OpenOptions& options) override;
    bool Close(int handle) override;
    int64_t Read(int handle, void* buffer, size_t count) override;
    int64_t ReadAt(int handle, void* buffer, size_t count, int64_t offset) override;
    int64_t Write(int handle, const void* buffer, size_t count) override;
    int64_t CopyRange(int source, int64_t from, int destination, size_t count) override;
    int64_t Seek(int handle, int64_t offset, int origin) override;
    bool Truncate(int handle, int64_t length) override;
    bool Flush(int handle) override;
    int64_t SizeOf(int handle) override;
    uint32_t SectorSizeOf(int handle) override;

private:
    struct Opened {
        std::shared_ptr<std::vector<uint8_t>> bytes;  // shared with the name, which may be removed meanwhile
        platform::Access access = platform::Access::Read;
        int64_t position = 0;
    };
    // The open file, or nullptr with errno EBADF.
    Opened* Find(int handle);
    int64_t ReadFrom(const Opened& file, void* buffer, size_t count, int64_t offset) const;

    std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> files_;
    std::map<int, Opened> handles_;
    int nextHandle_ = kFirstHandle;
};

}  // namespace qm::test

// The damaged source, read at absolute positions through a small cache.
// Reads past the end give fewer bytes; unreadable sectors read as zeros
// (a read that fails is tried again sector by sector, and only the sectors
// that still fail are zero-filled). Every file operation goes through the
// file system the source is given, so a test's faulty one or a fuzzer's in
// memory reaches every byte read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qm::cab {

class CSource {
public:
    explicit CSource(platform::FileSystem& files = platform::SystemFiles()) : files_(files) {}
    ~CSource();
    CSource(const CSource&) = delete;
    CSource& operator=(const CSource&) = delete;

    // Opens the file for reading with writers denied. False with errno set.
    bool Open(const std::string& path);
    void Close();
    // Reads bytes made in memory instead of a file (a joined cabinet set).
    void Adopt(std::vector<uint8_t> bytes);

    int Handle() const { return handle_; }
    platform::FileSystem& Files() const { return files_; }
    uint64_t Length() const { return length_; }

    // Copies up to count bytes at position into buffer; returns the bytes
    // the source holds there (fewer at its end).
    size_t ReadAt(uint64_t position, void* buffer, size_t count);
    // One byte, or -1 past the end.
    int ByteAt(uint64_t position) {
        if (position >= length_) return -1;
        if (position < cacheStart_ || position >= cacheStart_ + cacheFill_) Fill(position);
        return cache_[static_cast<size_t>(position - cacheStart_)];
    }

private:
    void Fill(uint64_t position);
    // count bytes at position, those of sectors that cannot be read zeros.
    void ReadOrZero(uint8_t* out, size_t count, uint64_t position);
    // From the file, or the bytes adopted.
    int64_t ReadRaw(void* buffer, size_t count, uint64_t position);

    platform::FileSystem& files_;
    int handle_ = -1;
    uint64_t length_ = 0;
    std::vector<uint8_t> memory_;  // the bytes adopted, when no file is open
    std::vector<uint8_t> cache_;
    uint64_t cacheStart_ = 0;
    size_t cacheFill_ = 0;
};

}  // namespace qm::cab

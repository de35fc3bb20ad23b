// CFile64Ex: CFile64 with a two-block read cache and reads that survive bad
// sectors. The damaged source is always read through it.
//
// The engine's access pattern is a byte-by-byte forward scan with short
// backward seeks (up to 512 bytes, when a header is read behind the magic
// that was found). The block-choice rules keep the current block and the
// one behind it in memory, so nearly every step of that pattern is a copy
// out of the cache. Below the cache, refills are served from one larger
// read-ahead block, so that the disk is read in 128 KiB pieces rather than
// one system call per cache block.
//
// Disk reads go sector by sector in the sense that matters: a sector that
// cannot be read delivers zeros and the read goes on past it, so a bad
// spot costs only its own bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "tarengine/file64.h"

namespace qm::tar {

class CFile64Ex final : public CFile64 {
public:
    static constexpr uint32_t kDefaultCacheSize = 4096;
    static constexpr uint32_t kDefaultSectorSize = 512;

    // cacheSize: bytes per block; 0 means kDefaultCacheSize. The file is
    // read through files.
    explicit CFile64Ex(uint32_t cacheSize = kDefaultCacheSize, platform::FileSystem& files = platform::SystemFiles());

    const char* GetRuntimeClassName() const override { return "CFile64Ex"; }

    bool Open(const std::string& path, uint32_t flags, CFileException* error = nullptr) override;
    uint64_t GetPosition() const override { return position_; }
    // Moves only the logical position; from the end, asks the system for
    // the length. Clears eof when the position changes.
    uint64_t Seek(int64_t offset, int from) override;
    // Never throws on a read error; sets eof exactly when fewer than count
    // bytes were delivered (a count of 0 leaves eof alone).
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    void SetLength(uint64_t length) override;
    void Flush() override;
    void Close() override;
    void Abort() override;
    std::unique_ptr<CFile64> Duplicate() const override;
    void LockRange(uint64_t start, uint64_t count) override;
    void UnlockRange(uint64_t start, uint64_t count) override;
    virtual bool IsEOF() const { return eof_; }

    // The bytes the cache already holds from `at` onward within one block:
    // a pointer to them and their number (0 when no block holds `at`).
    // Reads nothing and changes no state; the scan uses it to examine
    // positions without a call per byte.
    size_t CachedRun(uint64_t at, const uint8_t*& bytes) const {
        for (const CacheBlock* b : {&blockA_, &blockB_}) {
            if (at >= b->offset && at - b->offset < b->count) {
                size_t skip = static_cast<size_t>(at - b->offset);
                bytes = b->data + skip;
                return b->count - skip;
            }
        }
        return 0;
    }

private:
    struct CacheBlock {
        uint8_t* data = nullptr;  // its half of cache
        uint32_t capacity = 0;    // equals cacheSize
        uint64_t offset = 0;      // file offset of data[0]
        uint32_t count = 0;       // valid bytes; 0: empty
    };

    // Reads n bytes at position into dst without moving position; bad
    // sectors arrive as zeros. Returns the bytes delivered.
    size_t SectorRead(uint8_t* dst, size_t n);
    // A read at `at` no larger than a cache block (or kSmallRead), served
    // through the read-ahead block; larger ones go to the disk directly.
    // The same results as platform::ReadFileAt.
    int64_t ReadSectors(uint8_t* dst, size_t n, uint64_t at);
    CacheBlock& BlockToRefill();
    void DropCache();

    bool eof_ = false;                          // last Read came short
    std::unique_ptr<uint8_t[]> cache_;          // 2 * cacheSize bytes, one half per block
    uint32_t cacheSize_;                        // bytes per block
    CacheBlock blockA_;                         // first half of cache
    CacheBlock blockB_;                         // second half of cache
    uint64_t position_ = 0;                     // logical position; reads are positioned, writes move the OS pointer
    uint32_t sectorSize_ = kDefaultSectorSize;  // unit of a disk read that may fail
    static constexpr size_t kReadAheadSize = 128 * 1024;
    static constexpr size_t kSmallRead = 4096;  // reads up to this size are served from the read-ahead
    std::unique_ptr<uint8_t[]> readAhead_;      // kReadAheadSize bytes once first needed
    uint64_t readAheadOffset_ = 0;              // file offset of readAhead[0]
    size_t readAheadCount_ = 0;                 // valid bytes; 0: empty
};

}  // namespace qm::tar

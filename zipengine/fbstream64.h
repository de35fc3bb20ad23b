// The source side of the engine: a read-buffered file stream with a logical
// 64-bit position, read-only windows over a stream, and the two byte-moving
// helpers.
//
// The buffer keeps four bytes in front of each refill position, so that the
// byte-by-byte signature search (read four bytes, step back three) is served
// from memory for capacity - 4 positions per refill.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zipengine/stream64.h"

namespace qm::zip {

// Serves small reads from a few large blocks of the file, so that a small
// buffer capacity costs one system call per block rather than one per
// refill (a 512-byte buffer would otherwise make the byte search several
// times slower than reading the file). A run reads in more than one place
// at a time (an entry's header, its data, the search beyond it): each keeps
// a block of its own rather than all reloading one block in turn.
class TReadAhead {
public:
    static constexpr size_t kBlockSize = 128 * 1024;
    static constexpr int kBlocks = 3;
    // Reads count bytes at position of the file system's handle; -1 when
    // the system reports failure.
    int64_t ReadAt(platform::FileSystem& files, int handle, void* destination, size_t count, int64_t position);
    // A block's bytes from position on, loading a block there when none
    // holds `need` of them; the count (less than need only at the end of the
    // file). The bytes stay valid until the next call. need is at most 8.
    int64_t Window(platform::FileSystem& files, int handle, int64_t position, int64_t need, const uint8_t*& bytes);

    // The end of the furthest bytes the file has delivered (0 before any read).
    int64_t End() const { return end_; }
    // The size the file had when opened (or reached by its own writes): a
    // read that comes short before it asks the file for its size again.
    void SetExpectedLength(int64_t length) { expected_ = length; }
    // The size of a file found smaller than expected, or -1. Once found it
    // stays: every byte read after it is in doubt.
    int64_t ShrunkTo() const { return shrunkTo_; }
    // Forgets the blocks' bytes (the file was written).
    void Clear() {
        for (Block& b : blocks_) b.count = 0;
    }

private:
    struct Block {
        std::vector<uint8_t> bytes;  // bytes of the file from start
        int64_t start = 0;
        int64_t count = 0;  // valid bytes
        uint64_t used = 0;  // when it last served a read
    };
    static constexpr int64_t kBlock = static_cast<int64_t>(kBlockSize);
    // A block holding [position, position + need), or nullptr.
    Block* Find(int64_t position, int64_t need);
    // Reads the block at start in place of the one used longest ago;
    // nullptr on a read failure.
    Block* Load(platform::FileSystem& files, int handle, int64_t start);
    // After a read of [start, start + wanted) that delivered got bytes.
    void NoteRead(platform::FileSystem& files, int handle, int64_t start, int64_t wanted, int64_t got);

    // Window's bytes across the end of a block: at most kSeamNeed - 1 of
    // them before it and kSeamNeed after.
    static constexpr int64_t kSeamNeed = 8;
    uint8_t seam_[2 * kSeamNeed] = {};
    Block blocks_[kBlocks];
    uint64_t clock_ = 0;
    int64_t end_ = 0;
    int64_t expected_ = INT64_MAX;
    int64_t shrunkTo_ = -1;
};

class TBuffer {
public:
    // A size of 0 or less gives 512. Refills go through readAhead when given.
    explicit TBuffer(int32_t size, TReadAhead* readAhead = nullptr);

    bool Contains(int64_t position) const { return count_ > 0 && start_ <= position && position < start_ + count_; }
    // Copies up to length buffered bytes from position; only when Contains(position).
    int32_t ReadAt(void* destination, int32_t length, int64_t position) const;
    // Refills from position - 4 (when position >= 4 and the capacity is more
    // than 4), else from position; true when position is now buffered.
    bool Fill(platform::FileSystem& files, int handle, int64_t position);
    void Clear() { count_ = 0; }

    int32_t Size() const { return size_; }
    int64_t Count() const { return count_; }
    int64_t Start() const { return start_; }
    const uint8_t* Memory() const { return memory_.data(); }

private:
    TReadAhead* readAhead_;        // not owned; nullptr reads the file directly
    std::vector<uint8_t> memory_;  // the buffered bytes
    int32_t size_;                 // capacity
    int64_t count_ = 0;            // valid bytes in memory_
    int64_t start_ = 0;            // file position of memory_[0]
};

// Outcome of a signature search step.
enum class ScanResult {
    Found,      // the logical position is at a matching signature
    NotFound,   // the examined span held none; the position is past it
    EndOfData,  // fewer than four bytes remain at the position
};

// Reads the file as long as it was when opened: bytes another program
// appends during a run are not read, so a file still being written cannot
// keep a repair going without end. Its own writes extend that length.
class TFileBufferedStream64 : public TFileStream64 {
public:
    TFileBufferedStream64(const std::string& fileName, int32_t bufferSize, uint16_t mode,
                          platform::FileSystem& files = platform::SystemFiles());

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // Origins 0 and 1 only move the logical position (no I/O).
    int64_t Seek64(int64_t offset, uint16_t origin) override;

    // Examines up to `span` positions from the logical position for a
    // four-byte little-endian value equal to one of sigs[0..count) (all of
    // which start with the byte 0x50). Same result as reading four bytes at
    // each position and stepping back three, at one memory comparison per
    // position.
    ScanResult FindSignature(const uint32_t* sigs, int count, int64_t span);

    // Reads count bytes at position without moving the logical position,
    // through the read-ahead block; -1 when the system reports failure.
    int64_t ReadAt(void* destination, size_t count, int64_t position) {
        return readAhead_.ReadAt(files_, handle_, destination, count, position);
    }

    // A size the file is known to have reached: the end of the furthest
    // bytes the read-ahead blocks received (0 before any read).
    int64_t SizeSeen() const { return readAhead_.End(); }

    const TBuffer& Buffer() const { return buffer_; }
    // The length read: the file's size when opened, or more after writes.
    int64_t Length() const { return length_; }
    // The size the file was found to have shrunk to during the run (a read
    // came short before Length()), or -1.
    int64_t ShrunkTo() const { return readAhead_.ShrunkTo(); }
    std::string ClassName() const override { return "TFileBufferedStream64"; }

private:
    TReadAhead readAhead_;
    TBuffer buffer_;
    int64_t position_ = 0;  // logical position seen by every caller
    int64_t length_ = 0;    // bytes from 0 that reads may deliver
};

// A read-only window of a stream, of given start and length. Creating it
// moves the source's position to the window's end (clipped to the source's
// end); reading never disturbs the source's position and completes a window
// that runs past the source's end with zeros.
class TStreamView {
public:
    // length is a 32-bit unsigned size widened: entries of 2 GiB and more
    // keep every byte.
    TStreamView(TStream64* source, int64_t length, int64_t start);

    int32_t Read(void* destination, int32_t count);
    int32_t Write(const void*, int32_t) { return 0; }
    int64_t Seek(int64_t offset, uint16_t origin);
    // Copies the window from the current view position to destination in
    // 1 MiB blocks; false when anything raised (an output write failure is
    // not swallowed). moved, when given, hears the view position after each
    // stretch copied.
    bool CopyTo(TStream64& destination, const std::function<void(int64_t position)>& moved = nullptr);

    int64_t Length() const { return length_; }
    int64_t Start() const { return start_; }
    int64_t Position() const { return position_; }
    TStream64* Source() const { return source_; }

private:
    TStream64* source_;  // not owned
    int64_t start_;      // window start in the source
    int64_t length_;     // window length
    int64_t position_ = 0;
};

// Copies count bytes from source to destination in 1 MiB blocks (the read
// count is not checked: each block is written in full). False when anything
// raised; an output write failure propagates.
bool CopyStreamBytes(TStream64& source, TStream64& destination, uint32_t count);

// Writes count zero bytes in 1 MiB blocks; false when anything raised.
bool WriteZeroBytes(TStream64& destination, uint64_t count);

}  // namespace qm::zip

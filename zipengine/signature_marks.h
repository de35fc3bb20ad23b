// The signature marks of the cross-reference pass, kept compact: an archive
// of tiny entries (or a file of repeated descriptors) holds one mark every
// few bytes. A mark less than 32 bytes after the previous one costs one byte
// and a quarter, a distance below 4 KiB two and a quarter; storage grows in
// fixed-size blocks, never by reallocation. (bench/run.sh, "fvn defaults
// descriptors": 64 MiB of 16-byte descriptors peak at ~9 MiB, not ~196.)
//
// Only the positions and the kinds of signature are stored: positions as
// distances from the previous mark, each with the kind in the same bytes,
// and every 64th mark's position and offset in a side index for the
// look-ups. The descriptor values next to a mark are a function of the
// source's bytes, so they are read from the source when a mark is looked
// at (once per local entry) rather than kept for every mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qm::zip {

// One signature found in the source, with the values next to it.
struct TSignatureMark {
    TSignatureMark() = default;
    TSignatureMark(uint32_t signature, int64_t position, uint32_t crc, uint64_t compressed, uint64_t uncompressed)
        : Position(position),
          Signature(signature),
          Crc32(crc),
          CompressedSize(compressed),
          UncompressedSize(uncompressed) {}

    int64_t Position = 0;    // position of its first byte (sentinel: the source size)
    uint32_t Signature = 0;  // one of the four ZIP signatures; 0 for the end-of-file sentinel
    uint32_t Crc32 = 0;      // descriptor values next to it; 0 when the source cannot supply them
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;
};

// Reads up to count bytes at position into destination without disturbing
// any stream state; returns the count read (short only at the end of the
// source) or -1 on failure.
using TSourceReader = std::function<int64_t(uint8_t* destination, size_t count, int64_t position)>;

// Fixed-size blocks of T: growing never moves or copies what is stored, so
// the peak is the content plus one block, not twice the content.
template <typename T, size_t kPerBlock>
class TBlockArray {
public:
    void PushBack(const T& value) {
        if (size_ % kPerBlock == 0) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kPerBlock));
        blocks_.back()[size_ % kPerBlock] = value;
        ++size_;
    }
    const T& operator[](size_t i) const { return blocks_[i / kPerBlock][i % kPerBlock]; }
    size_t Size() const { return size_; }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    size_t size_ = 0;
};

// The marks of one source, in ascending position order, ending with the
// sentinel at the source size. Marks must be appended in non-decreasing
// position order (the collection pass only moves forward); anything else
// raises std::logic_error, as does an append after the sentinel.
class TSignatureMarkList {
public:
    // A list without a reader gives values of 0.
    TSignatureMarkList() = default;
    explicit TSignatureMarkList(TSourceReader reader) : reader_(std::move(reader)) {}

    // signature: one of the four ZIP signatures.
    void Append(uint32_t signature, int64_t position);
    // The end-of-file mark; at most once, and last. A file that grew past
    // sourceSize during the pass can hold marks beyond it: the sentinel
    // then sits among them where a stable sort by position would put it.
    void AppendSentinel(int64_t sourceSize);

    size_t Size() const { return count_ + (hasSentinel_ ? 1 : 0); }
    bool Empty() const { return Size() == 0; }
    // The mark at index i < Size(), its values read from the source; wide:
    // as the descriptor of a ZIP64 entry, with 8-byte sizes.
    TSignatureMark At(size_t i, bool wide = false) const;
    // The first mark with Position >= position, or -1.
    int64_t FindAtOrAfter(int64_t position) const;
    // Marks between two index entries.
    static constexpr size_t kIndexStep = 64;

private:
    struct TIndexEntry {
        int64_t position;  // of mark number k * kIndexStep
        uint64_t offset;   // of its bytes in bytes_
    };
    // A walk over the stored marks (the sentinel is not stored).
    struct TCursor {
        uint64_t offset;   // of the next mark's bytes
        int64_t position;  // of the mark read last
        unsigned code;     // its kind
    };
    // At the first mark of index group number group.
    TCursor GroupStart(size_t group) const;
    // Reads the mark at the cursor's offset.
    void Next(TCursor& c) const;
    // First stored mark with Position >= position; count_ when none.
    size_t LowerBound(int64_t position) const;
    void ReadValues(TSignatureMark& mark, bool wide) const;
    // The cursor at stored mark j, from the hint when it is there.
    TCursor CursorAt(size_t j) const;
    void Remember(size_t j, const TCursor& c) const {
        hintIndex_ = j;
        hint_ = c;
    }

    TSourceReader reader_;
    TBlockArray<uint8_t, 64 * 1024> bytes_;
    TBlockArray<TIndexEntry, 4 * 1024> index_;
    size_t count_ = 0;  // stored marks, sentinel excluded
    int64_t last_ = 0;  // position of the last stored mark
    bool hasSentinel_ = false;
    size_t sentinelIndex_ = 0;  // its index among all marks
    int64_t sentinelPosition_ = 0;
    // The stored mark looked at last: the entry scan asks for the mark
    // after each entry's data, which mostly lies a few marks further on,
    // and then for that same mark's values.
    mutable size_t hintIndex_ = SIZE_MAX;
    mutable TCursor hint_{};
};

}  // namespace qm::zip

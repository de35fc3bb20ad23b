// The cross-reference pass: before the entry scan, note where every ZIP
// signature lies (the twelve bytes next to it that may form a data
// descriptor are read from the source when the mark is used) and read every
// central directory header in full, so that local headers written with zero
// sizes or CRC can be completed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/large_block.h"
#include "zipengine/fbstream64.h"
#include "zipengine/repair_host.h"
#include "zipengine/signature_marks.h"
#include "zipengine/zip_records.h"

namespace qm::zip {

// The central records in the order met in the file, duplicates kept,
// packed: each record's numbers in a fixed part, its name, extra field and
// comment back to back in large blocks, with no allocation per record. An
// archive of many entries keeps about half the memory that records of
// their own would take, and on machines where fresh memory is costly that
// is much of a run's time. A record is handed out as a copy.
//
// A look-up by name goes through a hash of the names, built as records are
// first looked up, so that checking every local entry against an archive
// of many entries costs a constant time per entry rather than a walk of
// the whole list. Records are only ever appended.
//
// Once the fields kept pass the memory allowed them (field_bytes.h), a
// record appended with its place in the bound source keeps only that
// place, and its fields are read from the source when wanted.
class TCentralEntryList {
public:
    TCentralEntryList() = default;
    TCentralEntryList(TCentralEntryList&& other) noexcept { *this = std::move(other); }
    TCentralEntryList& operator=(TCentralEntryList&& other) noexcept;
    TCentralEntryList(const TCentralEntryList&) = delete;
    TCentralEntryList& operator=(const TCentralEntryList&) = delete;

    size_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // A copy of record i (i < Size()).
    TCentralEntry operator[](size_t i) const;
    // The source records' fields are read from again; it must stay open
    // while the list is used.
    void BindSource(TFileBufferedStream64* source) { source_ = source; }
    // record.FieldsAt, when not -1, is where its fields stand in the source.
    void Append(const TCentralEntry& record);
    void Clear();

    // Record i's local header offset, without a copy of the record.
    uint64_t LocalHeaderOffset(size_t i) const {
        const TFixed& f = Fixed(i);
        return f.wide ? wide_[f.compressedSize].localHeaderOffset : f.localHeaderOffset;
    }

    // The index of the first record whose name is the given bytes, or -1.
    int FindFirstByName(const uint8_t* name, size_t length) const;
    // The index of the last record whose local header offset lies in
    // [from, to), or -1. Through the records sorted by offset, so that many
    // such questions cost a search each rather than a walk of the list.
    int FindLastWithOffsetIn(uint64_t from, uint64_t to) const;

private:
    // A record without its variable fields: the name, then the extra field
    // and comment as far as read. Sizes, offsets and the fields' place in
    // the source take 32 bits each and the disk number 16, as in nearly
    // every archive; a record with a larger one is wide: those values
    // stand in wide_, at the index compressedSize holds. 64 bytes a record.
    struct TFixed {
        uint32_t compressedSize, uncompressedSize, localHeaderOffset;
        uint32_t fieldsAt;   // where the fields stand in the source, plus one; 0: nowhere
        uint32_t block, at;  // where the variable fields lie: bytes_[block] from at, unless inSource
        uint32_t crc32, externalAttributes;
        uint16_t versionMadeBy, versionNeeded, flags, method, modTime, modDate;
        uint16_t nameLength, extraLength, commentLength, internalAttributes, diskNumberStart;
        uint16_t nameSize, extraSize, commentSize;
        uint8_t zip64Marks;
        bool hasExtra : 1, hasComment : 1, inSource : 1, wide : 1;
    };
    struct TWide {
        uint64_t compressedSize, uncompressedSize, localHeaderOffset;
        int64_t fieldsAt;
        uint32_t diskNumberStart;
    };
    // The values a wide record keeps apart, from wherever they stand.
    TWide WideOf(const TFixed& f) const;
    // The first blocks are small, so that a short list stays small; the
    // others are large blocks.
    static constexpr size_t kFirstFixedBlock = 2048;  // records
    static constexpr size_t kFixedBlock = platform::TLargeBlock::kPiece / sizeof(TFixed);
    static constexpr size_t kFirstBytesBlock = 256 * 1024;
    static constexpr size_t kBytesBlock = platform::TLargeBlock::kPiece;  // more than a record's fields can take

    TFixed* FixedSlot(size_t i) const;
    const TFixed& Fixed(size_t i) const { return *FixedSlot(i); }
    // The record's fields, from memory or read from the source into room.
    const uint8_t* BytesOf(const TFixed& f, std::vector<uint8_t>& room) const;
    void IndexNewRecords() const;
    // Puts record i, whose name has the given hash, into slots_ unless a
    // record of the same name is there.
    void Insert(size_t i, uint64_t hash) const;
    bool NameIs(size_t i, const uint8_t* name, size_t length) const;

    // Blocks are left uninitialised: memory is only touched as records
    // fill it.
    std::vector<platform::TLargeBlock> fixed_;
    size_t count_ = 0;
    TBlockArray<TWide, 1024> wide_;
    // The variable fields; a record never spans two blocks.
    struct TBytesBlock {
        platform::TLargeBlock memory;
        size_t used = 0;
    };
    std::vector<TBytesBlock> bytes_;
    TFileBufferedStream64* source_ = nullptr;
    size_t fieldBytes_ = 0;  // field bytes kept in memory
    // Room for fields read from the source: a record's own, and the one it
    // is compared with.
    mutable std::vector<uint8_t> room_, otherRoom_;
    // Open addressing: each slot holds a record's index + 1 (0: free), at
    // most half of them used; 4 bytes a slot, no node per record.
    class TSlots {
    public:
        size_t Size() const { return count_; }
        bool Empty() const { return count_ == 0; }
        uint32_t& operator[](size_t i) const { return reinterpret_cast<uint32_t*>(memory_.Data())[i]; }
        // count zeroed slots; a large table lies in a large block.
        void Assign(size_t count, uint32_t zero);
        void Clear() { *this = TSlots{}; }

    private:
        platform::TLargeBlock memory_;
        size_t count_ = 0;
    };
    mutable TSlots slots_;
    mutable size_t indexed_ = 0;    // records [0, indexed_) have been considered
    mutable size_t slotsUsed_ = 0;  // slots in use
    // Whether record i is the first of its name, for the records indexed:
    // the entries of an archive mostly come in the order of its directory,
    // so the record after the last one found is tried before the hash.
    mutable std::vector<bool> firstOfName_;
    mutable size_t nextGuess_ = 0;
    // Record indexes in the order of their local header offsets (then of
    // the indexes), for the records [0, byOffset_.size()); made anew when
    // the list has grown since.
    mutable std::vector<uint32_t> byOffset_;
};

// The directory the source's last end record points to, when it is whole:
// every record the end record counts stands there back to back, and each
// points at a local header of its own name. Only then can a local header
// be told listed or not: a damaged directory lists too little to say.
// Offsets count from the archive's first byte, which may lie behind a
// stub: the shift is taken from where the directory really starts.
class TListedDirectory {
public:
    // After the collection; Whole() is false when there is no such
    // directory or it does not hold together.
    void Find(TFileBufferedStream64& source, int64_t sourceSize, const TCentralEntryList& centrals);
    bool Whole() const { return whole_; }
    // The index of the record that lists the local header at headerStart
    // (a source position), or -1.
    int RecordAt(int64_t headerStart) const;
    // Whether a record of the directory has this name.
    bool ListsName(const std::vector<uint8_t>& name, const TCentralEntryList& centrals) const;

private:
    bool whole_ = false;
    const TCentralEntryList* centrals_ = nullptr;
    size_t first_ = 0;  // the directory's records: [first_, first_ + count_)
    size_t count_ = 0;
    int64_t shift_ = 0;  // a header's source position less its stated offset
    // The records' indexes by their headers' positions; empty when the
    // records come in that order already.
    std::vector<uint32_t> byPosition_;
    // (hash of the name, record index), by hash; made when first needed.
    mutable std::vector<std::pair<uint64_t, uint32_t>> byName_;
};

// Fills both lists from the source; marks are refilled, bound to the source
// for their values (which it must therefore outlive), sorted by position and
// ending with the sentinel. Progress goes to the host as
// (percent, ProgressCode::Step) and a final (100, ProgressCode::EndPhase).
void CollectCentralHeaders(TFileBufferedStream64& source, TSignatureMarkList& marks, TCentralEntryList& centrals,
                           RepairHost& host);

// The first record whose name equals name byte for byte (case respected),
// or -1.
int FindCentralEntryByName(const std::vector<uint8_t>& name, const TCentralEntryList& centrals);

// The index of the first mark with Position >= position, or -1.
int64_t FindSignatureAtOrAfter(const TSignatureMarkList& marks, int64_t position);

// -1, 0 or 1 by Position: the sort order of the marks.
int CompareSignatureMarks(const TSignatureMark& a, const TSignatureMark& b);

// Fills a CRC-32, compressed size or uncompressed size of 0 from the central
// record of the same name, then from the signature that follows the data.
// Either list may be absent (nullptr).
void CrossCheckLocalEntry(TLocalEntry& entry, const TCentralEntryList* centrals, const TSignatureMarkList* marks,
                          int64_t dataStart);
// The same with the central record of the entry's name already looked up
// (nullptr: none).
void CrossCheckWithCentral(TLocalEntry& entry, const TCentralEntry* central, const TSignatureMarkList* marks,
                           int64_t dataStart);

}  // namespace qm::zip

// The cross-reference pass: before the entry scan, note where every ZIP
// signature lies (the twelve bytes next to it that may form a data
// descriptor are read from the source when the mark is used) and read every
// central directory header in full, so that local headers written with zero
// sizes or CRC can be completed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zipengine/fbstream64.h"
#include "zipengine/repair_contract.h"
#include "zipengine/repair_zip.h"
#include "zipengine/signature_marks.h"
#include "zipengine/zip_records.h"

namespace qm::zip {

// The central records in the order met in the file, duplicates kept. The
// records lie in blocks of many, never moved once added: no allocation and
// no pointer per record. A look-up by name goes through a hash of the
// names, built as records are first looked up, so that checking every local
// entry against an archive of many entries costs a constant time per entry
// rather than a walk of the whole list. Records are only ever appended;
// their names must not change once looked up.
class TCentralEntryList {
public:
    TCentralEntryList() = default;
    TCentralEntryList(TCentralEntryList&& other) noexcept { *this = std::move(other); }
    TCentralEntryList& operator=(TCentralEntryList&& other) noexcept;
    TCentralEntryList(const TCentralEntryList&) = delete;
    TCentralEntryList& operator=(const TCentralEntryList&) = delete;

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Record i (i < size()), which stays where it is while the list lives.
    TCentralEntry* operator[](size_t i) { return &blocks_[i / kBlockRecords][i % kBlockRecords]; }
    const TCentralEntry* operator[](size_t i) const { return &blocks_[i / kBlockRecords][i % kBlockRecords]; }
    // Adds a record at the end and returns it, in place.
    TCentralEntry& Append(TCentralEntry&& record);
    void push_back(std::unique_ptr<TCentralEntry> record) { Append(std::move(*record)); }
    void clear();

    // The index of the first record whose name is the given bytes, or -1.
    int FindFirstByName(const uint8_t* name, size_t length) const;
    // The index of the last record whose local header offset lies in
    // [from, to), or -1. Through the records sorted by offset, so that many
    // such questions cost a search each rather than a walk of the list.
    int FindLastWithOffsetIn(uint64_t from, uint64_t to) const;

private:
    static constexpr size_t kBlockRecords = 1024;

    void IndexNewRecords() const;
    // Puts record i into slots_ unless a record of the same name is there.
    void Insert(size_t i) const;

    std::vector<std::unique_ptr<TCentralEntry[]>> blocks_;
    size_t count_ = 0;
    // Open addressing: each slot holds a record's index + 1 (0: free), at
    // most half of them used; 4 bytes a slot, no node per record.
    mutable std::vector<uint32_t> slots_;
    mutable size_t indexed_ = 0;  // records [0, indexed_) have been considered
    mutable size_t used_ = 0;     // slots in use
    // Record indexes in the order of their local header offsets (then of
    // the indexes), for the records [0, byOffset_.size()); made anew when
    // the list has grown since.
    mutable std::vector<uint32_t> byOffset_;
};

// Fills both lists from the source; marks are refilled, bound to the source
// for their values (which it must therefore outlive), sorted by position and
// ending with the sentinel. Progress goes to progress (when given) as
// (percent, ProgressCode::Step) and a final (100, ProgressCode::EndPhase).
void CollectCentralHeaders(TFileBufferedStream64& source, TSignatureMarkList& marks, TCentralEntryList& centrals,
                           const ProgressReceiver& progress, TRepairHost& host);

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

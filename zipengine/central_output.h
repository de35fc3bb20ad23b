// Ends a rebuilt archive with a central directory describing exactly the
// entries written, and the end record.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/large_block.h"
#include "zipengine/fbstream64.h"
#include "zipengine/repair_host.h"
#include "zipengine/stream64.h"
#include "zipengine/zip_records.h"
#include "zipengine/zip_scratch.h"

namespace qm::zip {

using TLocalEntryList = std::vector<std::unique_ptr<TLocalEntry>>;

// The entries written so far, in output order, packed back to back in large
// blocks: what the central directory needs of each (its fixed part, name,
// extra field and offset) in about 42 bytes plus the name and extra field,
// with no allocation per entry. An archive of a million tiny entries keeps
// tens of megabytes, not hundreds. Once the names, extra fields and
// comments kept pass the memory allowed them (field_bytes.h), an entry
// whose fields stand as they are in the bound source keeps only their
// places there.
class TWrittenEntryList {
public:
    // The source the entries' fields are read from again; it must stay
    // open while entries are taken.
    void BindSource(TFileBufferedStream64* source) { source_ = source; }
    void Append(const TLocalEntry& entry);
    size_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }
    void Clear();
    // Takes the entries out in order: each call fills entry with the next
    // one and releases the blocks already read; false at the end.
    bool TakeNext(TLocalEntry& entry);
    // Whether every entry appended has a ListedIndex (the source's
    // directory is whole and lists them all) and they came in another
    // order than the directory's.
    bool ListedOutOfOrder() const { return count_ != 0 && unlisted_ == 0 && !listedInOrder_; }
    // As TakeNext, in the order of the entries' ListedIndex (when
    // ListedOutOfOrder); nothing is released before Clear.
    bool TakeNextListed(TLocalEntry& entry);

private:
    // Fills entry from the packed bytes at blocks_[block] + offset; returns
    // the packed size.
    size_t ReadAt(size_t block, size_t offset, TLocalEntry& entry);
    // Fills places_ with every entry appended so far.
    void PlaceEntriesSoFar();
    struct TBlock {
        platform::TLargeBlock memory;
        size_t used = 0;
    };
    std::vector<TBlock> blocks_;
    TFileBufferedStream64* source_ = nullptr;
    size_t fieldBytes_ = 0;  // field bytes kept in memory
    size_t count_ = 0;
    size_t readBlock_ = 0;  // where TakeNext goes on
    size_t readOffset_ = 0;
    size_t unlisted_ = 0;        // entries appended without a ListedIndex
    int64_t lastListed_ = -1;    // the ListedIndex appended last
    bool listedInOrder_ = true;  // every ListedIndex larger than the one before
    size_t nextListed_ = 0;      // where TakeNextListed goes on in places_
    // (ListedIndex, block, offset) of every entry, once the order differs
    // from the output's and while every entry is listed.
    struct TListedPlace {
        int64_t listed;
        uint32_t block;
        uint32_t offset;
    };
    std::vector<TListedPlace> places_;
};

// What a stop request does to the directory being written.
enum class OnStop {
    EndsDirectory,   // no further records once a stop is requested
    ListEveryEntry,  // the stop is not asked: every entry gets its record
};

// Writes one central record per entry, in order, until onStop lets a stop
// request end it, releasing each entry written; then the end record
// counting the records written, with the archive comment. Archives past 4 GiB or 65535
// entries also get the ZIP64 records they need, entries past 4 GiB or from
// a ZIP64 source their ZIP64 blocks; below those limits the layout is the
// classic one.
void WriteCentralDirectory(TStream64& output, TLocalEntryList& entries, const RepairOptions& setting, RepairHost& host,
                           OnStop onStop, const std::vector<uint8_t>& archiveComment = {});
void WriteCentralDirectory(TStream64& output, TWrittenEntryList& entries, const RepairOptions& setting,
                           RepairHost& host, OnStop onStop, const std::vector<uint8_t>& archiveComment = {});

// The internal-attributes text flag: the name's extension (from its last
// dot, when no '\\' or ':' follows it) is ".TXT" or ".ASC" in any case.
bool IsTextByExtension(const std::vector<uint8_t>& name);

// The signature, the 26-byte fixed part, the name and the extra field, in
// one write gathered in the run's scratch.
void WriteLocalHeader(TStream64& output, const TLocalEntry& entry, TZipScratch& scratch);
// The descriptor (no signature) when flag bit 3 is set, else nothing: 12
// bytes, or 20 with 8-byte sizes for a ZIP64 entry.
void WriteDataDescriptor(TStream64& output, const TLocalEntry& entry);

// Writes all of data or raises EWriteFailed ("Cannot write to file ...").
void WriteAll(TStream64& output, const void* data, size_t size);

}  // namespace qm::zip

#include "cabengine/cab_repair.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <vector>

#include "cabengine/cab_folder.h"
#include "cabengine/cab_model.h"
#include "cabengine/cab_parse.h"
#include "cabengine/cab_records.h"
#include "cabengine/cab_set.h"
#include "cabengine/cab_source.h"
#include "cabengine/cab_writer.h"
#include "cabengine/exceptions.h"
#include "cabengine/messages.h"
#include "platform/atomic_output.h"
#include "platform/text_format.h"

namespace qm::cab {

namespace {

// How far before loose data blocks their file records are looked for.
constexpr uint64_t kFileRunWindow = 1024 * 1024;
// The cabinet format's own limits: 16-bit counts and 32-bit offsets. A
// file's folder number above 0xFFFC says the file is continued from or to
// another cabinet, so no cabinet numbers more folders. A folder's data
// needs no limit of its own: each output folder holds one source folder's,
// whose blocks (at most 65535 of 32 KiB) stay below 2 GiB.
constexpr size_t kMaxFiles = 65535;
constexpr size_t kMaxFolders = layout::kFolderContinuedFromPrev;
constexpr uint64_t kMaxCabinetBytes = 0xFFFFFFFFull;

// Why the run failed: as a log line too, for front ends that show no
// error texts, then as the run's error.
void SendFailure(CProgressSink& sink, const std::string& text) {
    sink.Send(MSG_LOG, text);
    sink.Send(MSG_ERROR, text);
}

enum class Status { Recoverable, Unverified, Partly, Lost };

// One file found, with what can be written of it.
struct Entry {
    // Index into cabinets_, used by Plan to get back to the folder the record names.
    size_t cabinet = 0;
    FileRecord record;
    uint64_t available = 0;  // bytes of its data that stand
    Status status = Status::Lost;
    const char* why = nullptr;  // log line when not wholly recoverable
    bool unverified = false;    // cut short, and part of what stands is not verified
};

// The folder's data size as its files' records give it.
uint64_t ExpectedSize(const Cabinet& cabinet, size_t folder) {
    // The size is the furthest end of any file, not a sum, so gaps and overlaps between records do
    // not distort it: records at 0 with size 100 and at 100 with size 50 give 150. The addition is
    // done in 64 bits because two 32-bit values can exceed 32 bits. A folder with no files gives
    // 0.
    uint64_t size = 0;
    for (const FileRecord& file : cabinet.files)
        if (file.folder == folder) size = std::max<uint64_t>(size, uint64_t{file.folderOffset} + file.size);
    return size;
}

class CRepair {
public:
    CRepair(CSource& source, CProgressSink& sink) : sink_(sink), source_(source) {}

    // The run from the report's headings on, over a source and an output
    // already open.
    int Run(CCabOutput& output);

private:
    void Log(const std::string& line) { sink_.Log(line); }
    // Asked after every 64 KiB or less of data read, decoded or written:
    // progress goes out each time, even when it repeats, since a window
    // sees its Stop button only while it handles a progress message.
    bool Poll(uint8_t percent) {
        shown_ = std::max(shown_, percent);
        sink_.SendProgress(shown_);
        return sink_.QueryAbort();
    }
    bool Stop(uint64_t position) {
        const uint64_t length = source_.Length();
        return Poll(static_cast<uint8_t>(length == 0 ? 0 : std::min<uint64_t>(position, length) * 90 / length));
    }
    void Analyse();
    void WalkCabinet(Cabinet& cabinet);
    void FindLooseData(uint64_t from, uint64_t until);
    void Classify();
    void MarkSharedBytes(size_t first);
    Entry ClassifyRecord(size_t c, const FileRecord& file) const;
    void NameLostData(size_t c);
    void AddGenerated(size_t c, size_t folder, uint64_t from, uint64_t to);
    void Plan();
    void OrderRebuiltFolder(PlannedFolder& folder);
    void LogAndReport();
    KeptHeader KeepHeader(const Cabinet& cabinet) const;
    const Cabinet* IntactAsItStands() const;

    CProgressSink& sink_;
    CSource& source_;
    std::vector<Cabinet> cabinets_;
    std::vector<Entry> entries_;
    std::vector<PlannedFolder> plan_;
    KeptHeader header_;  // of the cabinet that gives the first file planned
    unsigned generated_ = 0;
    uint8_t shown_ = 0;  // the progress sent last
};

// Walks the blocks of each folder in index order. The order matters, because a folder with no
// known start takes the end of the folder before it, which is known only after that one was
// walked.
void CRepair::WalkCabinet(Cabinet& cabinet) {
    const uint64_t length = source_.Length();
    const uint64_t cabinetEnd =
        cabinet.headerFound ? std::min<uint64_t>(cabinet.base + cabinet.declaredSize, length) : length;
    // Where each folder's blocks start, sorted: a folder's blocks end at
    // the next start.
    std::vector<uint64_t> starts;
    // A start of 0 means not known. These are left out, as 0 would sort first and mark no real
    // boundary.
    for (const Folder& folder : cabinet.folders)
        if (folder.dataStart != 0) starts.push_back(folder.dataStart);
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i < cabinet.folders.size(); ++i) {
        Folder& folder = cabinet.folders[i];
        if (folder.dataStart == 0 && i > 0) folder.dataStart = cabinet.folders[i - 1].dataEnd;
        // The folder's blocks end where another folder's start, or where
        // the cabinet ends; bytes lost from the source move that end up.
        uint64_t regionEnd = cabinetEnd;
        // upper_bound looks for a start strictly beyond this one, so folders that share a start do
        // not get an empty region. With starts 100, 500 and 900, the folder at 500 ends at 900 and
        // the one at 900 ends with the cabinet.
        const auto later = std::upper_bound(starts.begin(), starts.end(), folder.dataStart);
        if (later != starts.end()) regionEnd = std::min(regionEnd, *later);
        if (regionEnd == length || regionEnd == cabinetEnd)
            regionEnd = std::min(length, std::max(regionEnd, cabinetEnd));
        WalkLimits limits{.regionEnd = regionEnd,
                          .expectedSize = ExpectedSize(cabinet, i),
                          .number = static_cast<unsigned>(i + 1),
                          .searchAfterDamage = true,
                          .blockCountKnown = true};
        WalkFolder(
            source_, folder, limits, [this](const std::string& line) { Log(line); },
            [this](uint64_t at) { return Stop(at); });
        // Folders need not lie in index order, so the furthest end is kept. Analyse resumes its
        // search from there.
        cabinet.scannedUntil = std::max(cabinet.scannedUntil, folder.dataEnd);
        if (sink_.Stopped()) break;
    }
}

// Collects block chains between from and until that no header describes and makes one cabinet of
// them, each chain a folder. The cabinet is added even when the search was stopped midway, as long
// as one chain gave data.
void CRepair::FindLooseData(uint64_t from, uint64_t until) {
    Cabinet cabinet;
    uint64_t at = from;
    auto stop = [this](uint64_t position) { return Stop(position); };
    while (!sink_.Stopped() && cabinet.folders.size() < kMaxFolders) {
        uint16_t method = 0;
        const uint64_t found = SearchBlock(source_, at, 0, until, -1, stop, &method);
        if (found == kNotFound) break;
        Folder folder;
        folder.dataStart = found;
        folder.compression = method;
        WalkLimits limits{.regionEnd = until,
                          .expectedSize = 0,
                          .number = static_cast<unsigned>(cabinet.folders.size() + 1),
                          .searchAfterDamage = false,
                          .blockCountKnown = false};
        if (cabinet.folders.empty()) Log(Format(text::kNoHeader, static_cast<unsigned long long>(found)));
        WalkFolder(
            source_, folder, limits, [this](const std::string& line) { Log(line); }, stop);
        // found + 1 guarantees that the search moves on even when the walk got no further than the
        // block's start.
        at = std::max(folder.dataEnd, found + 1);
        // A chain that decodes to nothing is dropped, so it takes no folder number and does not
        // count as the first block below.
        if (folder.decodedSize == 0) continue;
        Log(Format(text::kChainFound, static_cast<unsigned long long>(found),
                   static_cast<unsigned long long>(folder.decodedSize)));
        cabinet.folders.push_back(std::move(folder));
    }
    if (cabinet.folders.empty()) return;
    // File records that stood before the first block, their header lost.
    const uint64_t first = cabinet.folders.front().dataStart;
    // The window reaches back from the first block but not past from, where an earlier cabinet may
    // lie. With from at 0, a first block at 300000 gives a window start of 0, and one at 3000000
    // gives 1951424. Taking the minimum first also keeps the unsigned subtraction from wrapping.
    const uint64_t windowStart = first - std::min(first - from, kFileRunWindow);
    cabinet.files = FindFileRun(source_, windowStart, first, first, cabinet.folders.size());
    cabinet.base = cabinet.files.empty() ? first : windowStart;
    // Makes Classify generate entries for data that no recovered record covers. With no records at
    // all, that is all of the data.
    cabinet.recordsLost = true;
    if (!cabinet.files.empty()) Log(Format(text::kFileRecordsRecovered, static_cast<unsigned>(cabinet.files.size())));
    cabinet.scannedUntil = at;
    cabinets_.push_back(std::move(cabinet));
}

void CRepair::Analyse() {
    uint64_t at = 0;
    auto stop = [this](uint64_t position) { return Stop(position); };
    while (!sink_.Stopped()) {
        const uint64_t base = FindCabinetHeader(source_, at, stop);
        if (sink_.Stopped()) break;
        FindLooseData(at, base == kNotFound ? source_.Length() : base);
        if (base == kNotFound) break;
        Cabinet cabinet;
        if (!ReadCabinet(source_, base, cabinet, [this](const std::string& line) { Log(line); })) {
            at = base + 1;
            continue;
        }
        WalkCabinet(cabinet);
        PlaceInferredRecords(cabinet, [this](const std::string& line) { Log(line); });
        at = std::max(cabinet.scannedUntil, base + 1);
        cabinets_.push_back(std::move(cabinet));
    }
    if (sink_.Stopped()) Log(text::kStopped);
}

// Whether a whole stored block of the segment that holds bytes of [from,
// to) is unverified: its checksum failed (a block the source ends inside
// has none that could).
bool ChecksumFailedIn(const Segment& segment, uint64_t from, uint64_t to) {
    uint64_t offset = segment.start;
    for (const Block& block : segment.blocks) {
        const uint64_t end = offset + block.uncompressedSize;
        if (!block.partial && offset < to && end > from)
            for (const auto& [start, stop] : segment.unverified)
                if (start < end && stop > offset) return true;
        offset = end;
    }
    return false;
}

uint64_t RecordEnd(const FileRecord& file) { return uint64_t{file.folderOffset} + file.size; }

// Where records were lost, one that reads well may still hold a damaged
// size or offset: it is trusted only where both its ends meet another
// record's (or its folder's start, or the end of the folder's data that
// stands). One placed from the records beside it may then span a lost
// file's data too.
bool BoundsHold(const Cabinet& cabinet, const FileRecord& file) {
    if (!cabinet.recordsLost) return true;
    if (file.inferred) return false;
    const uint64_t from = file.folderOffset, to = RecordEnd(file);
    const Folder& folder = cabinet.folders[file.folder];
    const bool dataEnd =
        (folder.intact && to == folder.decodedSize) || (!folder.segments.empty() && to == folder.segments.back().end);
    bool afterAnother = false, beforeAnother = false;
    for (const FileRecord& other : cabinet.files) {
        if (&other == &file || other.folder != file.folder || other.size == 0) continue;
        afterAnother = afterAnother || RecordEnd(other) == from;
        beforeAnother = beforeAnother || other.folderOffset == to;
    }
    // A fixed part overwritten with zeros reads as an empty file at the
    // folder's start, where the first file starts too: that start is no
    // evidence for an empty file.
    return (afterAnother || (from == 0 && file.size > 0)) && (dataEnd || beforeAnother);
}

// What can be written of a file whose record was read: the bytes of its
// data that a segment holds from the file's start.
Entry CRepair::ClassifyRecord(size_t c, const FileRecord& file) const {
    const Cabinet& cabinet = cabinets_[c];
    Entry entry{.cabinet = c, .record = file};
    if (file.folder >= layout::kFolderContinuedFromPrev) {
        entry.why = text::kContinued;
        return entry;
    }
    if (file.folder >= cabinet.folders.size()) {
        entry.why = text::kBadFolderNumber;
        return entry;
    }
    const Folder& folder = cabinet.folders[file.folder];
    bool unverified = false, changed = false;
    for (const Segment& segment : folder.segments) {
        if (file.folderOffset < segment.start || file.folderOffset > segment.end) continue;
        if (file.folderOffset == segment.end && file.size > 0) continue;
        entry.available = std::min<uint64_t>(file.size, segment.end - file.folderOffset);
        const uint64_t from = file.folderOffset, to = from + entry.available;
        for (const auto& [start, end] : segment.unverified)
            if (start < to && end > from) unverified = true;
        changed = unverified && folder.Method() == layout::kCompressionNone && ChecksumFailedIn(segment, from, to);
        break;
    }
    // Stored data under a checksum that fails has changed bytes for sure
    // (nothing decodes it that could have failed instead): the file is
    // partly recoverable, however much of it stands. MSZIP data that
    // inflated to its exact size may well be right, and so may stored data
    // of a block the source ends inside: not verified.
    if (entry.available == file.size && changed && file.size > 0) {
        entry.status = Status::Partly;
        entry.unverified = true;
    } else if (entry.available == file.size && unverified && file.size > 0) {
        entry.status = Status::Unverified;
        entry.why = text::kUnverified;
    } else if (entry.available == file.size) {
        entry.status = Status::Recoverable;
    } else if (entry.available > 0) {
        entry.status = Status::Partly;
        entry.unverified = unverified;
    } else
        entry.why = text::kNotRecoverable;
    return entry;
}

// Data no record accounts for, in a cabinet whose records were partly
// lost: the files whose records were lost, under generated names.
void CRepair::NameLostData(size_t c) {
    const Cabinet& cabinet = cabinets_[c];
    for (size_t f = 0; f < cabinet.folders.size(); ++f) {
        std::vector<std::pair<uint64_t, uint64_t>> covered;
        for (const FileRecord& file : cabinet.files)
            if (file.folder == f) covered.emplace_back(file.folderOffset, uint64_t{file.folderOffset} + file.size);
        std::sort(covered.begin(), covered.end());
        for (const Segment& segment : cabinet.folders[f].segments) {
            uint64_t at = segment.start;
            for (const auto& [from, to] : covered) {
                if (to <= at) continue;
                if (from >= segment.end) break;
                if (from > at) AddGenerated(c, f, at, from);
                at = std::max(at, to);
            }
            if (at < segment.end) AddGenerated(c, f, at, segment.end);
        }
    }
}

// Files for the folder's data [from, to), each at most what a record's
// size can say.
void CRepair::AddGenerated(size_t c, size_t folder, uint64_t from, uint64_t to) {
    while (from < to) {
        const uint64_t size = std::min<uint64_t>(to - from, UINT32_MAX);
        FileRecord record;
        record.name = Format("FixedFile_%u", ++generated_);
        record.folder = static_cast<uint16_t>(folder);
        record.folderOffset = static_cast<uint32_t>(from);
        record.size = static_cast<uint32_t>(size);
        SetUnknownDetails(record);
        record.generated = true;
        // Its bounds are guessed (it may be several files run together, or
        // part of one): never more than not verified.
        Entry entry = ClassifyRecord(c, record);
        if (entry.status == Status::Recoverable || entry.status == Status::Unverified) {
            entry.status = Status::Unverified;
            entry.why = text::kGeneratedName;
        }
        entries_.push_back(entry);
        from += size;
    }
}

void CRepair::Classify() {
    for (size_t c = 0; c < cabinets_.size(); ++c) {
        const size_t first = entries_.size();
        for (const FileRecord& file : cabinets_[c].files) {
            Entry entry = ClassifyRecord(c, file);
            if (entry.status == Status::Recoverable && !BoundsHold(cabinets_[c], file)) {
                entry.status = Status::Unverified;
                entry.why = text::kBoundsUnconfirmed;
            }
            entries_.push_back(entry);
        }
        MarkSharedBytes(first);
        if (cabinets_[c].recordsLost) NameLostData(c);
    }
}

// Records from entries_[first] on whose data overlaps: at most one of each
// such pair is right, and which cannot be told, so none is intact. Files
// that name the very same bytes are one file stored once.
void CRepair::MarkSharedBytes(size_t first) {
    std::vector<size_t> order;
    for (size_t e = first; e < entries_.size(); ++e)
        if (entries_[e].record.size > 0) order.push_back(e);
    auto key = [this](size_t e) { return std::pair{entries_[e].record.folder, entries_[e].record.folderOffset}; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    size_t reach = SIZE_MAX;  // the entry whose data ends last so far in the folder
    auto mark = [this](size_t e) {
        if (entries_[e].status != Status::Recoverable) return;
        entries_[e].status = Status::Unverified;
        entries_[e].why = text::kSharesBytes;
    };
    for (const size_t e : order) {
        const FileRecord& file = entries_[e].record;
        const FileRecord* last = reach == SIZE_MAX ? nullptr : &entries_[reach].record;
        if (last != nullptr && last->folder == file.folder && RecordEnd(*last) > file.folderOffset &&
            (last->folderOffset != file.folderOffset || last->size != file.size)) {
            mark(reach);
            mark(e);
        }
        if (last == nullptr || last->folder != file.folder || RecordEnd(file) > RecordEnd(*last)) reach = e;
    }
}

// Bytes the entry adds at most to the fixed cabinet; newFolder when its
// folder's record and (for a copied folder) blocks come with it.
uint64_t RecordCost(const Entry& entry, const Folder& folder, bool newFolder, const KeptHeader& header) {
    const uint64_t blockHead = layout::kDataHeaderSize + header.dataReserve;
    uint64_t cost = layout::kFileName + entry.record.name.size() + 1;
    if (newFolder) {
        cost += layout::kFolderSize + header.folderReserve;
        if (folder.intact && !folder.segments.empty())
            for (const Block& block : folder.segments.front().blocks) cost += blockHead + block.compressedSize;
    }
    // Rebuilt data: stored size plus the blocks' headers bounds what
    // MSZIP writes of it.
    if (!folder.intact)
        cost += entry.available + entry.available / 1024 + 64 +
                (entry.available / layout::kMaxUncompressedBlock + 1) * header.dataReserve;
    return cost;
}

// Which of the format's limits left a file out.
enum class Limit { Folders, Files, Bytes };

void CRepair::Plan() {
    // One output folder per source folder that gives a file, in the order
    // the files were found; empty files go with the folder they name.
    std::map<const Folder*, size_t> index;  // source folder -> plan position
    uint64_t bytes = 0;
    size_t files = 0;
    std::vector<size_t> leftOut;  // entries, by the limit that left them out
    std::vector<Limit> why;
    for (size_t e = 0; e < entries_.size(); ++e) {
        Entry& entry = entries_[e];
        if (entry.status == Status::Lost) continue;
        const Cabinet& cabinet = cabinets_[entry.cabinet];
        if (files == 0) {
            header_ = KeepHeader(cabinet);
            bytes = FoldersAt(header_);
        }
        const Folder* folder = &cabinet.folders[entry.record.folder];
        auto it = index.find(folder);
        const bool newFolder = it == index.end();
        const uint64_t cost = RecordCost(entry, *folder, newFolder, header_);
        const bool foldersFull = newFolder && index.size() + 1 > kMaxFolders;
        const bool filesFull = files + 1 > kMaxFiles;
        if (foldersFull || filesFull || bytes + cost > kMaxCabinetBytes) {
            leftOut.push_back(e);
            why.push_back(foldersFull ? Limit::Folders : filesFull ? Limit::Files : Limit::Bytes);
            entry.status = Status::Lost;
            entry.why = text::kCabinetFull;
            continue;
        }
        if (newFolder) {
            it = index.emplace(folder, plan_.size()).first;
            plan_.push_back(PlannedFolder{.source = folder, .copy = folder->intact, .files = {}});
        }
        PlannedFolder& planned = plan_[it->second];
        PlannedFile file{.record = entry.record,
                         .sourceOffset = entry.record.folderOffset,
                         .size = static_cast<uint32_t>(entry.available),
                         .offset = 0,
                         .entry = e};
        file.record.size = file.size;
        // An empty file placed past its copied folder's data has a damaged
        // offset that readers refuse: it goes where the data ends.
        if (file.size == 0 && planned.copy) file.sourceOffset = std::min(file.sourceOffset, folder->decodedSize);
        planned.files.push_back(file);
        bytes += cost;
        ++files;
    }
    // One line for each limit met, with what it left out.
    for (const Limit limit : {Limit::Folders, Limit::Files, Limit::Bytes}) {
        std::vector<size_t> these;
        for (size_t i = 0; i < leftOut.size(); ++i)
            if (why[i] == limit) these.push_back(leftOut[i]);
        if (these.empty()) continue;
        if (limit == Limit::Folders) {
            std::vector<const Folder*> folders;
            for (const size_t e : these)
                folders.push_back(&cabinets_[entries_[e].cabinet].folders[entries_[e].record.folder]);
            std::sort(folders.begin(), folders.end());
            const auto distinct = static_cast<size_t>(std::unique(folders.begin(), folders.end()) - folders.begin());
            Log(Format(text::kFoldersFull, static_cast<unsigned>(index.size()), static_cast<unsigned>(distinct),
                       static_cast<unsigned>(these.size())));
        } else {
            Log(Format(limit == Limit::Files ? text::kFilesFull : text::kBytesFull, static_cast<unsigned>(files),
                       static_cast<unsigned>(these.size())));
        }
    }
    for (PlannedFolder& folder : plan_)
        if (!folder.copy) OrderRebuiltFolder(folder);
    std::erase_if(plan_, [](const PlannedFolder& folder) { return folder.files.empty(); });
}

// A rebuilt folder takes its files in the order of their data, and no two
// may share bytes: a file that overlaps the one before it is lost.
void CRepair::OrderRebuiltFolder(PlannedFolder& folder) {
    std::stable_sort(folder.files.begin(), folder.files.end(),
                     [](const PlannedFile& a, const PlannedFile& b) { return a.sourceOffset < b.sourceOffset; });
    uint64_t end = 0;
    std::vector<PlannedFile> kept;
    for (const PlannedFile& file : folder.files) {
        if (file.sourceOffset < end) {
            entries_[file.entry].status = Status::Lost;
            entries_[file.entry].why = text::kOverlaps;
            continue;
        }
        end = file.sourceOffset + file.size;
        kept.push_back(file);
    }
    folder.files = std::move(kept);
}

void CRepair::LogAndReport() {
    unsigned number = 0;
    for (const Entry& entry : entries_) {
        ++number;
        Log(Format(text::kStartProcessing, number));
        Log(text::kCollectInformation);
        Log(text::kFileNamePrefix + entry.record.name);
        Log(Format(text::kSize, static_cast<unsigned long long>(entry.record.size)));
        if (entry.status == Status::Partly && entry.available == entry.record.size) {
            Log(text::kUnverified);
        } else if (entry.status == Status::Partly) {
            Log(Format(text::kCutShort, static_cast<unsigned long long>(entry.available),
                       static_cast<unsigned long long>(entry.record.size)));
            if (entry.unverified) Log(text::kUnverified);
        } else if (entry.why == text::kBadFolderNumber)
            Log(Format(text::kBadFolderNumber, static_cast<unsigned>(entry.record.folder)));
        else if (entry.why != nullptr)
            Log(entry.why);
        Log(Format(text::kFinishProcessing, number));
        Log(text::kSeparatorRequest);

        sink_.Send(MSG_REPORT, text::kReportRowBreak);
        sink_.Send(MSG_REPORT, std::to_string(number));
        sink_.Send(MSG_REPORT, entry.record.name);
        sink_.Send(MSG_REPORT, std::to_string(entry.status == Status::Lost ? entry.record.size : entry.available));
        sink_.Send(MSG_REPORT, entry.status == Status::Recoverable                  ? text::kStatusRecoverable
                               : entry.status == Status::Unverified                 ? text::kStatusUnverified
                               : entry.status == Status::Partly && entry.unverified ? text::kStatusPartlyUnverified
                               : entry.status == Status::Partly                     ? text::kStatusPartly
                                                                                    : text::kStatusLost);
    }
}

// The header fields the fixed cabinet keeps: those of the cabinet that
// gives its first file.
// A cabinet in which everything holds needs nothing: it is copied as it
// stands, bytes no record owns included, so that its output is its source.
const Cabinet* CRepair::IntactAsItStands() const {
    if (cabinets_.size() != 1) return nullptr;
    const Cabinet& c = cabinets_.front();
    if (!c.headerFound || c.recordsLost || c.recordsCut || c.declaredSize == 0) return nullptr;
    const uint64_t end = c.base + c.declaredSize;
    if (end > source_.Length()) return nullptr;
    for (const Folder& folder : c.folders)
        if (!folder.intact || folder.dataEnd > end) return nullptr;
    if (entries_.size() != c.files.size()) return nullptr;
    for (const Entry& entry : entries_)
        if (entry.status != Status::Recoverable || entry.cabinet != 0 || entry.record.generated ||
            entry.record.inferred)
            return nullptr;
    return &c;
}

KeptHeader CRepair::KeepHeader(const Cabinet& cabinet) const {
    KeptHeader header;
    if (!cabinet.headerFound) return header;
    header.setId = cabinet.setId;
    header.reservePresent = cabinet.reservePresent;
    header.headerReserve = cabinet.headerReserve;
    header.folderReserve = cabinet.folderReserve;
    header.dataReserve = cabinet.folders.empty() ? 0 : cabinet.folders.front().dataReserve;
    return header;
}

int CRepair::Run(CCabOutput& output) {
    for (const char* cell : text::kReportHeading) sink_.Send(MSG_REPORT, cell);
    Analyse();
    // Stopped: the run ends now. Writing what was found would take as long
    // as the rest of a large run.
    if (sink_.Stopped()) {
        output.Discard();
        return 0;
    }
    Classify();
    Plan();
    LogAndReport();
    if (plan_.empty()) {
        if (!sink_.Stopped()) SendFailure(sink_, text::kNothingFound);
        output.Discard();
        return 0;
    }
    size_t files = 0;
    for (const PlannedFolder& folder : plan_) files += folder.files.size();
    Log(Format(text::kWriting, static_cast<unsigned>(files), static_cast<unsigned>(plan_.size())));
    try {
        const Cabinet* whole = IntactAsItStands();
        if (whole != nullptr)
            CopyCabinet(
                source_, output.Handle(), whole->base, whole->declaredSize, [this] { return Poll(shown_); },
                output.Files());
        else
            WriteCabinet(
                source_, output.Handle(), header_, plan_,
                [this](unsigned percent) { Poll(static_cast<uint8_t>(90 + percent / 10)); },
                [this] { return Poll(shown_); }, output.Files());
    } catch (const CWriteStopped&) {
        Log(text::kStopped);
        output.Discard();
        return 0;
    }
    if (!output.Commit()) ThrowOsError("Cannot save the fixed cabinet", errno);
    return 1;
}

// The first messages of every run, before anything is opened.
void Announce(CProgressSink& sink, const std::string& sourceName) {
    sink.SendProgressForward(0);
    sink.Send(MSG_SOURCE, sourceName);
}

// Every run ends here: whatever escaped it becomes one MSG_ERROR text, and
// progress ends at 100.
template <typename Body>
int Guarded(CProgressSink& sink, const Body& body) {
    int result = 0;
    try {
        result = body();
    } catch (const CCabException& failure) {
        SendFailure(sink, text::GeneralErrorText(failure.what()));
        result = 0;
    } catch (const std::bad_alloc&) {
        SendFailure(sink, text::GeneralErrorText("Out of memory."));
        result = 0;
    } catch (...) {
        SendFailure(sink, text::kUnknownError);
        result = 0;
    }
    sink.SendProgressForward(100);
    return result;
}

}  // namespace

int RepairCabinet(const std::string& sourcePath, const std::string& destPath, CProgressSink& sink,
                  platform::FileSystem& files) {
    return Guarded(sink, [&] {
        Announce(sink, sourcePath);
        CSource source(files);
        if (!source.Open(sourcePath)) {
            sink.Send(MSG_LOG, qm::text::CannotOpenSourceLine(errno));
            sink.Send(MSG_ERROR, text::kCannotOpenSource);
            return 0;
        }
        // Also refused when the destination is the source under any name:
        // the source is held with writers denied.
        CCabOutput output(files);
        if (!output.Open(destPath)) {
            SendFailure(sink, text::kCannotCreateDest);
            return 0;
        }
        // A part of a set: the repair reads the parts found joined.
        std::vector<uint8_t> joined =
            JoinCabinetSet(source, sourcePath, [&sink](const std::string& line) { sink.Log(line); });
        if (joined.empty()) return CRepair(source, sink).Run(output);
        CSource set(files);
        set.Adopt(std::move(joined));
        return CRepair(set, sink).Run(output);
    });
}

int RepairCabinet(CSource& source, const std::string& sourceName, CCabOutput& output, CProgressSink& sink) {
    return Guarded(sink, [&] {
        Announce(sink, sourceName);
        return CRepair(source, sink).Run(output);
    });
}

}  // namespace qm::cab

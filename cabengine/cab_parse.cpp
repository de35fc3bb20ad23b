#include "cabengine/cab_parse.h"

#include <algorithm>
#include <cstring>

#include "cabengine/cab_records.h"
#include "cabengine/messages.h"
#include "platform/text_format.h"

namespace qm::cab {

namespace {

// The fields of a header that make "MSCF" a cabinet rather than four
// letters in some file's data.
bool PlausibleHeader(const uint8_t* h, uint64_t base, uint64_t length) {
    using namespace layout;
    if (std::memcmp(h, kSignature, 4) != 0) return false;
    const uint32_t size = Get32(h + kHeaderCabinetSize);
    const uint32_t filesOffset = Get32(h + kHeaderFilesOffset);
    if (Get32(h + kHeaderReserved1) != 0 || h[kHeaderVersionMajor] != kVersionMajor) return false;
    if (size < kHeaderSize || filesOffset < kHeaderSize || filesOffset >= size) return false;
    if (Get16(h + kHeaderFolderCount) == 0 || Get16(h + kHeaderFileCount) == 0) return false;
    if ((Get16(h + kHeaderFlags) & ~(kFlagPrevCabinet | kFlagNextCabinet | kFlagReservePresent)) != 0) return false;
    // The file records start inside the source.
    return base + filesOffset < length;
}

// A NUL-ended string of at most maxLength bytes at position; false when
// none ends in time.
bool ReadString(CSource& source, uint64_t position, size_t maxLength, std::string& text, uint64_t& next) {
    char buffer[layout::kMaxNameLength + 1];
    const size_t got = source.ReadAt(position, buffer, std::min(maxLength + 1, sizeof buffer));
    const void* end = std::memchr(buffer, 0, got);
    if (end == nullptr) return false;
    const size_t n = static_cast<size_t>(static_cast<const char*>(end) - buffer);
    text.assign(buffer, n);
    next = position + n + 1;
    return true;
}

}  // namespace

uint64_t FindCabinetHeader(CSource& source, uint64_t from, const StopFunction& stop) {
    const uint64_t length = source.Length();
    uint8_t header[layout::kHeaderSize] = {};
    uint64_t nextStop = from;
    for (uint64_t at = from; at + layout::kHeaderSize <= length; ++at) {
        if (at >= nextStop) {
            if (stop && stop(at)) return kNotFound;
            nextStop = at + 65536;
        }
        if (source.ByteAt(at) != 'M') continue;
        source.ReadAt(at, header, sizeof header);
        if (PlausibleHeader(header, at, length)) return at;
    }
    return kNotFound;
}

namespace {

// A record's name: NUL-ended, not empty, no control characters.
bool ReadRecordName(CSource& source, uint64_t position, std::string& name, uint64_t& next) {
    if (!ReadString(source, position, layout::kMaxNameLength, name, next)) return false;
    if (name.empty()) return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// The record at position when only its fixed part is damaged: its name
// stands and the next record (or the folders' data) follows it.
bool ReadNameOnlyRecord(CSource& source, uint64_t position, uint64_t dataStart, size_t folders, FileRecord& file,
                        uint64_t& next) {
    file = FileRecord{};
    if (!ReadRecordName(source, position + layout::kFileName, file.name, next)) return false;
    FileRecord following;
    uint64_t after = 0;
    if (next != dataStart && !(next < dataStart && ReadFileRecord(source, next, folders, following, after)))
        return false;
    file.inferred = true;
    return true;
}

// A folder number that says the file goes on in a neighbouring cabinet
// the header does not name: the number is damaged.
bool ContinuedWithoutNeighbour(const FileRecord& file, uint16_t flags) {
    using namespace layout;
    if (file.folder < kFolderContinuedFromPrev) return false;
    const bool fromPrevious = file.folder != kFolderContinuedToNext;
    const bool toNext = file.folder != kFolderContinuedFromPrev;
    return (fromPrevious && (flags & kFlagPrevCabinet) == 0) || (toNext && (flags & kFlagNextCabinet) == 0);
}

}  // namespace

bool ReadFileRecord(CSource& source, uint64_t position, size_t folders, FileRecord& file, uint64_t& next) {
    using namespace layout;
    uint8_t record[kFileName];
    if (source.ReadAt(position, record, sizeof record) != sizeof record) return false;
    file.size = Get32(record + kFileSize);
    file.folderOffset = Get32(record + kFileFolderOffset);
    file.folder = Get16(record + kFileFolder);
    file.date = Get16(record + kFileDate);
    file.time = Get16(record + kFileTime);
    file.attributes = Get16(record + kFileAttributes);
    file.generated = false;
    if ((file.attributes & ~kKnownAttributes) != 0) return false;
    if (file.folder >= folders && file.folder < kFolderContinuedFromPrev) return false;
    // A date's month and day are never 0 or out of range, except in a
    // record that leaves the date out altogether.
    if (file.date != 0) {
        const unsigned month = (file.date >> 5) & 15u, day = file.date & 31u;
        if (month == 0 || month > 12 || day == 0) return false;
    }
    if ((file.time >> 11) > 23 || ((file.time >> 5) & 63u) > 59 || (file.time & 31u) > 29) return false;
    return ReadRecordName(source, position + kFileName, file.name, next);
}

std::vector<FileRecord> FindFileRun(CSource& source, uint64_t from, uint64_t until, uint64_t end, size_t folders) {
    std::vector<FileRecord> run;
    if (from >= end) return run;
    // Positions from which the records are known not to run to end: each
    // position is parsed as a record start once at most, so the search
    // stays linear however many records a crafted source packs in.
    from = std::max(from, end - std::min<uint64_t>(end - from, kMaxFileRunSearch));
    std::vector<bool> dead(static_cast<size_t>(end - from), false);
    std::vector<uint64_t> visited;
    for (uint64_t start = from; start < until && start < end; ++start) {
        if (dead[static_cast<size_t>(start - from)]) continue;
        run.clear();
        visited.clear();
        uint64_t at = start;
        FileRecord file;
        uint64_t next = 0;
        while (at < end && !dead[static_cast<size_t>(at - from)] && ReadFileRecord(source, at, folders, file, next)) {
            visited.push_back(at);
            run.push_back(file);
            at = next;
        }
        if (at == end && !run.empty()) return run;
        if (at < end) visited.push_back(at);
        for (const uint64_t position : visited) dead[static_cast<size_t>(position - from)] = true;
    }
    run.clear();
    return run;
}

namespace {

// A file's folder and data [from, to) as the records beside it give them.
struct NeighbourPlace {
    uint16_t folder = 0;
    uint64_t from = 0, to = 0;
};

// before/after: the records beside the file (null when none or unusable);
// first/last: whether it is the cabinet's first or last record. False when
// they do not tell.
bool PlaceBetween(const Cabinet& cabinet, const FileRecord* before, const FileRecord* after, bool first, bool last,
                  NeighbourPlace& place) {
    // Where the file starts: after the previous file, unless the next one
    // starts a folder of its own; else, for the first file, at the start
    // of the next file's folder (unless that file starts a later folder,
    // which the first file could fill).
    if (before != nullptr &&
        (last || (after != nullptr && (after->folder == before->folder || after->folderOffset == 0)))) {
        place.folder = before->folder;
        place.from = uint64_t{before->folderOffset} + before->size;
    } else if (first && after != nullptr && (after->folderOffset > 0 || after->folder == 0)) {
        place.folder = after->folder;
        place.from = 0;
    } else {
        return false;
    }
    // Where it ends: where the next file in its folder starts, or where
    // the folder's data ends when it is the folder's last.
    if (after != nullptr && after->folder == place.folder)
        place.to = after->folderOffset;
    else if (cabinet.folders[place.folder].intact)
        place.to = cabinet.folders[place.folder].decodedSize;
    else
        return false;
    return place.to >= place.from && place.to - place.from <= UINT32_MAX;
}

bool Overlaps(const FileRecord& file, uint16_t folder, uint64_t from, uint64_t to) {
    return file.folder == folder && file.folderOffset < to && uint64_t{file.folderOffset} + file.size > from;
}

// Records that read well but that the records beside them contradict: the
// data between the previous file's end and the next file's start is no
// record's, and this record claims no data of its own there (it is empty,
// shares another file's bytes or runs past its folder's data): its fixed
// part was overwritten, with zeros say, and it is placed as one whose
// fixed part was lost.
void MarkContradicted(Cabinet& cabinet, const LogFunction& log) {
    std::vector<FileRecord>& files = cabinet.files;
    const size_t folders = cabinet.folders.size();
    auto usable = [&](size_t j) { return j < files.size() && !files[j].inferred && files[j].folder < folders; };
    for (size_t i = 0; i < files.size(); ++i) {
        FileRecord& file = files[i];
        if (!usable(i)) continue;
        NeighbourPlace place;
        const bool afterLost = file.afterLost;
        const bool beforeLost = i + 1 < files.size() && files[i + 1].afterLost;
        if (!PlaceBetween(cabinet, i > 0 && !afterLost && usable(i - 1) ? &files[i - 1] : nullptr,
                          !beforeLost && usable(i + 1) ? &files[i + 1] : nullptr, i == 0 && !afterLost,
                          i + 1 == files.size() && !cabinet.recordsCut, place) ||
            place.to == place.from)
            continue;
        const uint64_t end = uint64_t{file.folderOffset} + file.size;
        if (file.folder == place.folder && file.folderOffset == place.from && end == place.to) continue;
        bool gapClaimed = false, sharesBytes = false;
        for (size_t j = 0; j < files.size(); ++j) {
            if (j == i) continue;
            gapClaimed = gapClaimed || Overlaps(files[j], place.folder, place.from, place.to);
            sharesBytes = sharesBytes || Overlaps(files[j], file.folder, file.folderOffset, end);
        }
        const Folder& own = cabinet.folders[file.folder];
        const bool pastData = own.intact && end > own.decodedSize;
        if (gapClaimed || !(file.size == 0 || sharesBytes || pastData)) continue;
        log(Format(text::kFileRecordContradicted, static_cast<unsigned>(i + 1), file.name));
        file.inferred = true;
    }
}

}  // namespace

void PlaceInferredRecords(Cabinet& cabinet, const LogFunction& log) {
    MarkContradicted(cabinet, log);
    std::vector<FileRecord>& files = cabinet.files;
    const size_t folders = cabinet.folders.size();
    std::vector<FileRecord> placed;
    bool previousPlaced = false;  // placed.back() is the record before this one
    for (size_t i = 0; i < files.size(); ++i) {
        FileRecord file = files[i];
        if (!file.inferred) {
            placed.push_back(std::move(file));
            previousPlaced = true;
            continue;
        }
        const FileRecord* before =
            previousPlaced && !file.afterLost && placed.back().folder < folders ? &placed.back() : nullptr;
        const bool last = i + 1 == files.size();
        const FileRecord* after =
            !last && !files[i + 1].inferred && !files[i + 1].afterLost && files[i + 1].folder < folders ? &files[i + 1]
                                                                                                        : nullptr;
        NeighbourPlace place;
        const auto number = static_cast<unsigned>(i + 1);
        previousPlaced =
            PlaceBetween(cabinet, before, after, i == 0 && !file.afterLost, last && !cabinet.recordsCut, place);
        if (!previousPlaced) {
            log(Format(text::kFileRecordNotInferred, number, file.name));
            cabinet.recordsLost = true;
            continue;
        }
        file.folder = place.folder;
        file.folderOffset = static_cast<uint32_t>(place.from);
        file.size = static_cast<uint32_t>(place.to - place.from);
        SetUnknownDetails(file);
        log(Format(text::kFileRecordInferred, number, file.name, static_cast<unsigned long long>(file.size),
                   static_cast<unsigned long long>(place.from), static_cast<unsigned>(file.folder) + 1));
        placed.push_back(std::move(file));
    }
    files = std::move(placed);
}

bool ReadCabinet(CSource& source, uint64_t base, Cabinet& cabinet, const LogFunction& log) {
    using namespace layout;
    const uint64_t length = source.Length();
    uint8_t h[kHeaderSize + kHeaderReserveFieldsSize] = {};
    source.ReadAt(base, h, sizeof h);
    if (!PlausibleHeader(h, base, length)) return false;

    cabinet = Cabinet{};
    cabinet.base = base;
    cabinet.headerFound = true;
    cabinet.declaredSize = Get32(h + kHeaderCabinetSize);
    cabinet.flags = Get16(h + kHeaderFlags);
    cabinet.setId = Get16(h + kHeaderSetId);
    cabinet.index = Get16(h + kHeaderCabinetIndex);
    const uint16_t folderCount = Get16(h + kHeaderFolderCount);
    const uint16_t fileCount = Get16(h + kHeaderFileCount);
    const uint64_t filesStart = base + Get32(h + kHeaderFilesOffset);
    const uint64_t cabinetEnd = std::min<uint64_t>(base + cabinet.declaredSize, length);

    uint64_t at = base + kHeaderSize;
    uint16_t headerReserve = 0;
    uint8_t folderReserve = 0, dataReserve = 0;
    if ((cabinet.flags & kFlagReservePresent) != 0) {
        headerReserve = Get16(h + kHeaderReserveHeader);
        folderReserve = h[kHeaderReserveFolder];
        dataReserve = h[kHeaderReserveData];
        if (headerReserve > kMaxHeaderReserve) return false;
        at += kHeaderReserveFieldsSize;
        cabinet.reservePresent = true;
        cabinet.folderReserve = folderReserve;
        cabinet.headerReserve.resize(headerReserve);
        cabinet.headerReserve.resize(source.ReadAt(at, cabinet.headerReserve.data(), headerReserve));
        at += headerReserve;
    }
    // The neighbours' file names, each followed by its disk's name.
    std::string disk;
    for (const uint16_t flag : {kFlagPrevCabinet, kFlagNextCabinet}) {
        if ((cabinet.flags & flag) == 0) continue;
        std::string& name = flag == kFlagPrevCabinet ? cabinet.previousName : cabinet.nextName;
        if (!ReadString(source, at, kMaxNameLength, name, at) || !ReadString(source, at, kMaxNameLength, disk, at))
            return false;
    }
    if (at + static_cast<uint64_t>(folderCount) * (kFolderSize + folderReserve) > filesStart) return false;

    log(Format(text::kCabinetFound, static_cast<unsigned long long>(base), folderCount, fileCount));
    if (base > 0) log(Format(text::kJunkBefore, static_cast<unsigned long long>(base)));
    if ((cabinet.flags & (kFlagPrevCabinet | kFlagNextCabinet)) != 0)
        log(Format(text::kSetMember, static_cast<unsigned>(cabinet.index) + 1));

    for (uint16_t i = 0; i < folderCount; ++i) {
        uint8_t record[kFolderSize] = {};
        source.ReadAt(at, record, sizeof record);
        Folder folder;
        folder.reserve.resize(folderReserve);
        folder.reserve.resize(source.ReadAt(at + kFolderSize, folder.reserve.data(), folderReserve));
        at += kFolderSize + folderReserve;
        folder.dataStart = base + Get32(record + kFolderDataOffset);
        folder.declaredBlocks = Get16(record + kFolderBlockCount);
        folder.compression = Get16(record + kFolderCompression);
        folder.dataReserve = dataReserve;
        // Data that would start inside the records or past the cabinet is
        // searched for instead. A folder of no blocks has none to find,
        // wherever its record says it starts.
        if (folder.dataStart < filesStart || folder.dataStart >= cabinetEnd) {
            if (folder.declaredBlocks != 0) log(Format(text::kFolderRecordBad, static_cast<unsigned>(i)));
            folder.dataStart = 0;
        }
        cabinet.folders.push_back(folder);
    }

    // File records: read one after the other; after a damaged one, the
    // rest are searched for as a run that ends where the first folder's
    // data starts.
    uint64_t dataStart = cabinetEnd;
    for (const Folder& folder : cabinet.folders)
        if (folder.dataStart != 0) dataStart = std::min(dataStart, folder.dataStart);
    at = filesStart;
    for (uint16_t i = 0; i < fileCount; ++i) {
        FileRecord file;
        uint64_t next = 0;
        if (at < dataStart && ReadFileRecord(source, at, folderCount, file, next) &&
            !ContinuedWithoutNeighbour(file, cabinet.flags)) {
            cabinet.files.push_back(file);
            at = next;
            continue;
        }
        if (at < dataStart && ReadNameOnlyRecord(source, at, dataStart, folderCount, file, next)) {
            log(Format(text::kFileRecordFixedBad, static_cast<unsigned>(i) + 1, static_cast<unsigned long long>(at)));
            cabinet.files.push_back(file);
            at = next;
            continue;
        }
        if (at >= dataStart || at >= length) {
            log(Format(text::kFileRecordsCut, static_cast<unsigned>(i), static_cast<unsigned>(fileCount)));
            cabinet.recordsLost = true;
            cabinet.recordsCut = true;
            break;
        }
        log(Format(text::kFileRecordBad, static_cast<unsigned>(i) + 1, static_cast<unsigned long long>(at)));
        cabinet.recordsLost = true;
        std::vector<FileRecord> rest = FindFileRun(source, at + 1, dataStart, dataStart, folderCount);
        if (rest.size() > static_cast<size_t>(fileCount - i - 1))
            rest.erase(rest.begin(), rest.end() - (fileCount - i - 1));
        if (!rest.empty()) rest.front().afterLost = true;
        cabinet.files.insert(cabinet.files.end(), rest.begin(), rest.end());
        at = dataStart;
        break;
    }
    // A first folder whose record is damaged starts where the file
    // records end; any later one where the folder before it ends.
    if (!cabinet.folders.empty() && cabinet.folders[0].dataStart == 0 && at < cabinetEnd)
        cabinet.folders[0].dataStart = at;
    cabinet.scannedUntil = std::max(at, base + kHeaderSize);
    return true;
}

}  // namespace qm::cab

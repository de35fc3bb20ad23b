// The scan that rebuilds a TAR archive.
#include "tarengine/scan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/text_format.h"
#include "qm/progress_sink.h"
#include "tarengine/exceptions.h"
#include "tarengine/file64.h"
#include "tarengine/file64_ex.h"
#include "tarengine/messages.h"
#include "tarengine/pax_records.h"
#include "tarengine/percent_tracker.h"
#include "tarengine/signature.h"
#include "tarengine/sparse_map.h"
#include "tarengine/tar_header.h"
#include "tarengine/tar_output.h"

namespace qm::tar {
namespace {

// Copy buffer for entry data; with the source's two cache blocks this is
// all the memory a run holds, whatever the archive's size.
constexpr size_t kCopyBufferSize = 64 * 1024;
constexpr uint32_t kSourceCacheSize = 4096;

// Distance from an entry's data to the next header, or nothing when none
// follows. This search cannot be stopped and reports nothing.
std::optional<uint64_t> NextHeaderDistance(CFile64Ex& source, const CSignatureList& signatures, uint64_t dataStart) {
    uint64_t next = dataStart;
    std::optional<uint64_t> distance;
    if (signatures.FindNext(source, next, nullptr, 0) >= 0) {
        distance = next >= dataStart + layout::kMagicOffset ? next - dataStart - layout::kMagicOffset : 0;
    }
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    return distance;
}

// size bytes at dataStart less the zeros they end with: an estimated size
// takes the data up to the next header, padding included, and padding is
// zeros (a file that itself ends in zero bytes is the rare case).
uint64_t LessTrailingZeros(CFile64Ex& source, uint64_t dataStart, uint64_t size, std::vector<uint8_t>& buffer) {
    uint64_t end = size;
    while (end > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(end, buffer.size()));
        source.Seek(static_cast<int64_t>(dataStart + end - want), CFile64::begin);
        const size_t got = source.Read(buffer.data(), want);
        if (got < want) std::memset(buffer.data() + got, 0, want - got);
        size_t i = want;
        while (i > 0 && buffer[i - 1] == 0) --i;
        end -= want - i;
        if (i > 0) break;
    }
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    return end;
}

// Bytes of the extension blocks that follow an old GNU sparse header
// before its data (they carry the rest of the map of stored parts). Each
// block says whether another follows; the chain ends at the source's end.
uint64_t SparseExtensionBytes(CFile64Ex& source, const TarHeader& header, uint64_t dataStart, uint64_t length) {
    uint64_t bytes = 0;
    uint8_t more = header.bytes[layout::kSparseIsExtended];
    while (more != 0 && dataStart + bytes + layout::kBlockSize <= length) {
        source.Seek(static_cast<int64_t>(dataStart + bytes + layout::kSparseExtensionIsExtended), CFile64::begin);
        if (source.Read(&more, 1) != 1) more = 0;
        bytes += layout::kBlockSize;
    }
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    return bytes;
}

// The long name a long-name entry carries: its data up to the first NUL,
// read through buffer (a longer name is shown cut to the buffer's size).
std::string LongName(CFile64Ex& source, uint64_t dataStart, uint64_t size, std::vector<uint8_t>& buffer) {
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    const size_t got = source.Read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(size, buffer.size())));
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    const char* text = reinterpret_cast<const char*>(buffer.data());
    return std::string(text, strnlen(text, got));
}

// A header found by its place rather than by a magic: an old-style one.
constexpr int kV7Header = -2;

// Extended header data larger than this is copied as it stands and its
// records are not read: real ones hold a few names and numbers.
constexpr uint64_t kMaxExtendedData = 1024 * 1024;

// size bytes of the source at dataStart; unreadable or missing bytes are
// zeros, as when an entry is copied.
std::string ReadData(CFile64Ex& source, uint64_t dataStart, size_t size) {
    std::string data(size, '\0');
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    source.Read(data.data(), size);
    source.Seek(static_cast<int64_t>(dataStart), CFile64::begin);
    return data;
}

// Sends the failure being handled as the run's one error; called inside a
// catch block.
void SendFailure(CProgressSink& sink) {
    try {
        throw;
    } catch (const CException& failure) {
        std::string message;
        failure.GetErrorMessage(message);
        // The cause's text names a kind ("Disk full" stands for a size
        // limit too); the log line adds what the system said.
        if (const auto* file = dynamic_cast<const CFileException*>(&failure); file && file->GetOsError() != 0)
            sink.Send(MSG_LOG, (message.ends_with('.') ? message.substr(0, message.size() - 1) : message) + ": " +
                                   platform::ErrorText(file->GetOsError()));
        sink.Send(MSG_ERROR, text::GeneralErrorText(message));
    } catch (const std::bad_alloc&) {
        sink.Send(MSG_ERROR, text::GeneralErrorText("Out of memory."));
    } catch (...) {
        sink.Send(MSG_ERROR, text::kUnknownError);
    }
}

// One run of the scan over open files, step by step.
class TarRebuildRun {
public:
    TarRebuildRun(CFile64Ex& source, CFile64& destination, CProgressSink& sink, const ScanOptions& options)
        : source_(source), destination_(destination), sink_(sink), options_(options), buffer_(kCopyBufferSize) {}

    // Throws what the files and the callback throw.
    void Run();
    uint32_t Found() const { return found_; }

private:
    // The steps of a run, in their order.
    void Start();
    void ScanMembers();
    void Finish();

    // The steps of one header found, in their order.
    uint64_t ReadHeaderAround(uint64_t magicAt);
    void ProcessHeader(int kind, uint64_t dataStart);
    void HoldExtended(const TarHeader::Sized& sized, uint64_t dataStart, const CEntryData& entry);
    std::string ApplyExtended(std::string name, const TarHeader::Sized& sized);
    void WriteMember(const std::string& name, const TarHeader::Sized& sized, const CEntryData& entry, uint8_t verdict,
                     const std::string& note = {}, const std::string& blocks = {});
    // An old GNU sparse map that cannot be true is mended to the parts that
    // hold, or the member becomes a regular file of its stored data: the
    // header, sized, entry and blocks are set to what goes out; returns the
    // log line saying so, or nothing when the map holds.
    std::string MendSparseMap(uint64_t extension, uint64_t storedStart, TarHeader::Sized& sized, CEntryData& entry,
                              std::string& blocks);
    // A pax sparse member whose map cannot be true becomes a regular file
    // of its stored data: its GNU.sparse.* records go, its real name
    // becomes its path. Returns the log line saying so, or nothing.
    std::string MendPaxSparse(const std::string& headerName, TarHeader::Sized& sized, CEntryData& entry);

    // The first break after `at` where bytes are missing, or the source's
    // length; whether [from, to) has bytes in a suspect range.
    uint64_t BreakAfter(uint64_t at) const;
    bool Suspect(uint64_t from, uint64_t to) const;
    // Whether [from, to) lies in one span the caller checked.
    bool Checked(uint64_t from, uint64_t to) const;

    // Old-style headers carry no magic: they are looked for where the
    // headers found so far say the next member starts.
    void ExpectHeaderAt(uint64_t at);
    std::optional<uint64_t> V7HeaderAhead(uint64_t searchAt);
    // A POSIX header passed over without the option: a member it names is
    // left out, and the member after it is expected behind its data.
    void PassOverPosix(uint64_t magicAt);

    CFile64Ex& source_;
    CFile64& destination_;
    CProgressSink& sink_;
    const ScanOptions& options_;
    CSignatureList signatures_;  // the headers the run repairs; also ends a size estimate
    // The main search also finds the POSIX headers the run passes over, so
    // that the log can count them and name the option that repairs them.
    CSignatureList search_;
    std::vector<uint8_t> buffer_;
    uint64_t length_ = 0;          // the source's length
    uint32_t found_ = 0;           // members found so far; numbers the entries from 1
    uint32_t posixSkipped_ = 0;    // POSIX headers passed over without the option
    uint32_t v7Found_ = 0;         // old-style headers taken
    bool headerSeen_ = false;      // a header of any kind was found
    std::set<uint64_t> expected_;  // where members are expected to start, from the headers found
    // The first magic at or after some position the run has passed: it
    // stays the first one for every later position up to it.
    std::optional<uint64_t> nextMagic_;
    bool nextMagicKnown_ = false;
    std::optional<std::string> skippedPath_;  // a passed-over pax header's path, for its member

    bool atBreak_ = false;  // the member's data was cut at a break of the source
    bool suspect_ = false;  // the member has bytes in a suspect range of the source
    // Where the long-name or pax headers held for the next member start.
    uint64_t describedFrom_ = UINT64_MAX;
    TarHeader header_;      // the header being handled
    std::string longName_;  // from a long-name header, for the member that follows
    // A pax 'x' header waits for the member it describes: its path and
    // size records settle that member's name and data, and when the data
    // has to be cut its size record is rewritten to match, so that readers
    // that honour it stop where the data does; name records spoilt by a
    // NUL byte are dropped. Otherwise it is written byte for byte.
    struct HeldExtended {
        bool held = false;
        TarHeader header;
        std::string data;
        PaxRecords records;
        std::optional<uint64_t> tooLargeSize;  // a size record dropped for exceeding the source
    } extended_;
    // Writes the held pax header, if any, as it now stands.
    void WriteHeldExtended();
};

void TarRebuildRun::Run() {
    Start();
    ScanMembers();
    Finish();
}

void TarRebuildRun::Start() {
    const std::string all = std::string(layout::kSignatureText) + " " + layout::kPosixSignatureText;
    signatures_.FromText(options_.posix ? all : std::string(layout::kSignatureText));
    search_.FromText(all);
    length_ = source_.GetLength();
    source_.Seek(0, CFile64::begin);
    for (const char* cell : text::kReportHeading) sink_.Send(MSG_REPORT, cell);
}

// Every header the search finds, and every old-style header where a
// member is expected before the next magic, until the source's end or a
// stop.
void TarRebuildRun::ScanMembers() {
    uint64_t searchAt = 0;  // where the search for the next magic resumes
    const Polling polling = options_.pollPerBlock ? Polling::kEveryBlock : Polling::kEveryPosition;
    ExpectHeaderAt(0);
    for (;;) {
        int kind;  // which signature was found
        if (const std::optional<uint64_t> v7 = V7HeaderAhead(searchAt)) {
            if (sink_.QueryAbort()) break;
            searchAt = *v7 + layout::kMagicOffset;
            kind = kV7Header;
        } else if ((kind = search_.FindNext(source_, searchAt, &sink_, length_, polling)) < 0) {
            break;
        }
        headerSeen_ = true;
        if (kind == layout::kPosixSignatureIndex && !options_.posix) {
            ++posixSkipped_;
            PassOverPosix(searchAt);
            ++searchAt;
            continue;
        }
        const uint64_t dataStart = ReadHeaderAround(searchAt);
        searchAt = dataStart;
        ProcessHeader(kind, dataStart);
        if (length_ != 0) sink_.SendProgress(PercentOf(dataStart, length_));
    }
}

uint64_t TarRebuildRun::BreakAfter(uint64_t at) const {
    for (const ScanOptions::Break& b : options_.breaks)
        if (b.broken && b.at > at) return std::min(b.at, length_);
    return length_;
}

bool TarRebuildRun::Suspect(uint64_t from, uint64_t to) const {
    for (const ScanOptions::Break& b : options_.breaks)
        if (b.suspectFrom < b.at && b.suspectFrom < to && from < b.at) return true;
    return false;
}

bool TarRebuildRun::Checked(uint64_t from, uint64_t to) const {
    for (const auto& [first, second] : options_.verified)
        if (first <= from && to <= second) return true;
    return false;
}

void TarRebuildRun::ExpectHeaderAt(uint64_t at) {
    if (at + layout::kBlockSize <= length_) expected_.insert(at);
}

// Where an old-style header starts that comes before any magic from
// searchAt on, if one does.
std::optional<uint64_t> TarRebuildRun::V7HeaderAhead(uint64_t searchAt) {
    expected_.erase(expected_.begin(), expected_.lower_bound(searchAt));
    while (!expected_.empty()) {
        const uint64_t at = *expected_.begin();
        ReadHeaderAround(at + layout::kMagicOffset);
        if (!header_.IsV7()) {
            expected_.erase(expected_.begin());
            continue;
        }
        if (!nextMagicKnown_ || (nextMagic_ && *nextMagic_ < searchAt)) {
            uint64_t magic = searchAt;
            nextMagic_.reset();
            if (search_.FindNext(source_, magic, nullptr, 0) >= 0) nextMagic_ = magic;
            nextMagicKnown_ = true;
        }
        // A header found by its magic that starts first comes first; this
        // one is still expected after it.
        if (nextMagic_ && *nextMagic_ < at + layout::kMagicOffset) return std::nullopt;
        expected_.erase(expected_.begin());
        return at;
    }
    return std::nullopt;
}

void TarRebuildRun::PassOverPosix(uint64_t magicAt) {
    const uint64_t dataStart = ReadHeaderAround(magicAt);
    const uint8_t type = header_.bytes[layout::kTypeflag];
    const std::optional<int64_t> field = layout::ReadNumber(header_.bytes.data(), layout::kSize);
    const uint64_t size = field && *field > 0 && !layout::CarriesNoData(type) ? static_cast<uint64_t>(*field) : 0;
    if (layout::IsPaxNextType(type)) {
        if (size <= kMaxExtendedData && dataStart + size <= length_) {
            const PaxRecords records = ReadPaxRecords(ReadData(source_, dataStart, static_cast<size_t>(size)));
            skippedPath_ = records.sparseName ? records.sparseName : records.path;
        }
    } else if (type != layout::kPaxGlobalType) {
        sink_.Send(MSG_LEFT_OUT, skippedPath_ ? *skippedPath_ : header_.PosixName());
        skippedPath_.reset();
    }
    if (size <= length_ - std::min(dataStart, length_)) ExpectHeaderAt(dataStart + layout::Padded(size));
}

// Reads the block around the magic at magicAt; what lies before the start
// or past the end of the source stays zero. Returns where the entry's data
// starts: right after its header block.
uint64_t TarRebuildRun::ReadHeaderAround(uint64_t magicAt) {
    header_.Clear();
    if (magicAt >= layout::kMagicOffset) {
        source_.Seek(static_cast<int64_t>(magicAt - layout::kMagicOffset), CFile64::begin);
        source_.Read(header_.bytes.data(), layout::kBlockSize);
    } else {
        source_.Seek(0, CFile64::begin);
        source_.Read(header_.bytes.data() + layout::kMagicOffset - magicAt,
                     static_cast<size_t>(magicAt) + layout::kBytesAfterMagic);
    }
    return source_.GetPosition();
}

// Repairs the header and settles its data. Long-name, long-link and pax
// headers travel with the member they describe: copied as they stand (a
// pax size record aside), not reported apart.
void TarRebuildRun::ProcessHeader(int kind, uint64_t dataStart) {
    const bool posix = kind == layout::kPosixSignatureIndex;
    const bool v7 = kind == kV7Header;
    const uint8_t type = header_.bytes[layout::kTypeflag];
    const TarHeader asFound = header_;
    const bool carriesLongText = type == layout::kLongNameType || type == layout::kLongLinkType;
    const bool paxHeader = posix && (layout::IsPaxNextType(type) || type == layout::kPaxGlobalType);
    const bool describesNext = carriesLongText || paxHeader;
    const uint32_t number = describesNext ? found_ + 1 : ++found_;
    const uint64_t extension =
        type == layout::kSparseType && !posix ? SparseExtensionBytes(source_, header_, dataStart, length_) : 0;
    const uint64_t storedStart = dataStart + extension;
    TarHeader::Rules rules{.posix = posix, .extendedSize = std::nullopt, .v7 = v7};
    if (!describesNext && extended_.held) {
        rules.extendedSize = extended_.records.size;
        // A size record too large for the source was dropped; it still
        // says how far the data was meant to go when the header's field
        // holds only a placeholder (writers put 0 there for a size the
        // field cannot hold), so that the member is cut short, not emptied.
        const std::optional<int64_t> field = layout::ReadNumber(header_.bytes.data(), layout::kSize);
        if (!rules.extendedSize && (!field || *field <= 0)) rules.extendedSize = extended_.tooLargeSize;
    }
    // Data runs at most to the next break of the source, as to its end.
    const uint64_t limit = BreakAfter(storedStart);
    auto nextHeader = [&]() -> std::optional<uint64_t> {
        const std::optional<uint64_t> next = NextHeaderDistance(source_, signatures_, storedStart);
        if (next && storedStart + *next > limit) return std::nullopt;  // a header past a break ends nothing before it
        return next;
    };
    TarHeader::Sized sized = header_.Repair(number, storedStart, limit, nextHeader, rules);
    atBreak_ = sized.cutShort && limit < length_;
    suspect_ = Suspect(dataStart - std::min<uint64_t>(dataStart, layout::kBlockSize), storedStart + sized.size);
    if (sized.estimated) {
        const uint64_t trimmed = LessTrailingZeros(source_, storedStart, sized.size, buffer_);
        if (trimmed != sized.size) header_.SetSize(trimmed);
        sized.size = trimmed;
    }
    if (v7) {
        ++v7Found_;
        // GNU tar reads old-style headers: one that needed nothing but its
        // checksum in another form goes out as it stands.
        if (header_.SameButChecksum(asFound)) header_ = asFound;
    }
    ExpectHeaderAt(storedStart + layout::Padded(sized.size));
    CEntryData entry{&source_, dataStart, extension + sized.size};
    std::string sparseNote;  // what was mended of a sparse map, for the member's log
    std::string mapBlocks;   // a mended map's extension blocks, written before the data
    if (type == layout::kSparseType && !posix && !describesNext) {
        sparseNote = MendSparseMap(extension, storedStart, sized, entry, mapBlocks);
    }
    // Nothing in TAR checks data: a header checksum vouches for the header
    // alone, so a member whose data is all there is still one nothing
    // verified; a member cut short, of an estimated size or with a map
    // mended is partial.
    // A caller that checked the bytes (through the checksum of their
    // compression) vouches for a member wholly inside what it checked,
    // headers that describe it included.
    const uint64_t headerStart = dataStart - std::min<uint64_t>(dataStart, layout::kBlockSize);
    const bool checked = Checked(std::min(describedFrom_, headerStart), storedStart + sized.size);
    const uint8_t verdict = sized.cutShort || sized.estimated || !sparseNote.empty() ? VERDICT_PARTIAL
                            : suspect_                                               ? VERDICT_DAMAGED
                            : !checked                                               ? VERDICT_NOT_VERIFIED
                            : header_.SameButChecksum(asFound)                       ? VERDICT_INTACT
                                                                                     : VERDICT_REPAIRED;
    describedFrom_ = describesNext ? std::min(describedFrom_, headerStart) : UINT64_MAX;

    if (paxHeader) {
        HoldExtended(sized, dataStart, entry);
    } else if (carriesLongText) {
        if (type == layout::kLongNameType) longName_ = LongName(source_, dataStart, sized.size, buffer_);
        WriteEntry(destination_, header_, entry, buffer_);
    } else {
        std::string name = !longName_.empty() ? longName_ : posix ? header_.PosixName() : header_.Name();
        if (posix && extended_.held) sparseNote = MendPaxSparse(name, sized, entry);
        name = ApplyExtended(std::move(name), sized);
        longName_.clear();
        WriteMember(name, sized, entry, sparseNote.empty() ? verdict : uint8_t{VERDICT_PARTIAL}, sparseNote, mapBlocks);
    }
}

std::string TarRebuildRun::MendSparseMap(uint64_t extension, uint64_t storedStart, TarHeader::Sized& sized,
                                         CEntryData& entry, std::string& blocks) {
    // A chain of extension blocks longer than any real map is copied as it
    // stands rather than held.
    if (extension > kMaxExtendedData) return {};
    const std::string found = ReadData(source_, storedStart - extension, static_cast<size_t>(extension));
    const SparseMap map = ReadSparseMap(header_, found, sized.size);
    if (map.sound) return {};
    const std::string name = !longName_.empty() ? longName_ : header_.Name();
    entry.offset = storedStart;
    if (map.kept.empty()) {
        MakeRegularFile(header_);
        entry.size = sized.size;
        return Format(text::kSparseMapDropped, name, map.reason, sized.size);
    }
    blocks = WriteSparseMap(header_, map);
    sized.size = map.storedSize;
    entry.size = map.storedSize;
    return Format(text::kSparseMapMended, name, map.reason, static_cast<uint32_t>(map.kept.size()), map.parts,
                  map.realSize, map.storedSize);
}

std::string TarRebuildRun::MendPaxSparse(const std::string& headerName, TarHeader::Sized& sized, CEntryData& entry) {
    const PaxRecords& records = extended_.records;
    if (!records.sparse.any) return {};
    const std::string data =
        ReadData(source_, entry.offset, static_cast<size_t>(std::min<uint64_t>(sized.size, kMaxExtendedData)));
    const PaxSparse sparse = ReadPaxSparse(records.sparse, data, sized.size);
    if (sparse.map.sound) return {};
    const std::string name = records.sparseName ? *records.sparseName : records.path ? *records.path : headerName;
    extended_.data = WithoutSparseRecords(extended_.data);
    extended_.records = ReadPaxRecords(extended_.data);
    extended_.header.SetSize(extended_.data.size());
    entry.offset += sparse.mapBytes;
    sized.size -= sparse.mapBytes;
    entry.size = sized.size;
    header_.SetSize(sized.size);
    return Format(text::kSparseMapDropped, name, sparse.map.reason, sized.size);
}

// A pax header: a global one goes out at once, an 'x' one is held for its
// member. One held before whose member was lost goes out as it stands.
void TarRebuildRun::HoldExtended(const TarHeader::Sized& sized, uint64_t dataStart, const CEntryData& entry) {
    WriteHeldExtended();
    if (sized.size > kMaxExtendedData) {
        WriteEntry(destination_, header_, entry, buffer_);
        return;
    }
    const bool global = header_.bytes[layout::kTypeflag] == layout::kPaxGlobalType;
    // Readers fail on a record that does not hold together, and lose the
    // rest of the archive: only sound records go out. A size record cannot
    // be true beyond what the source holds behind the member's header.
    const uint64_t memberData = dataStart + layout::Padded(sized.size) + layout::kBlockSize;
    std::optional<uint64_t> sizeLimit;
    if (!global) sizeLimit = length_ > memberData ? length_ - memberData : 0;
    const std::string data = ReadData(source_, dataStart, static_cast<size_t>(sized.size));
    SoundPaxRecords sound = KeepSoundRecords(data, sizeLimit);
    if (sound.dropped > 0) {
        if (sound.data.empty()) {
            sink_.Send(MSG_LOG, Format(text::kPaxHeaderDropped, sound.dropped, sound.firstDropped));
            return;
        }
        sink_.Send(MSG_LOG, Format(text::kPaxRecordsDropped, sound.dropped, sound.firstDropped));
        header_.SetSize(sound.data.size());
    }
    if (global) {
        // Kept for the readers, which apply it to every later member as
        // they see fit; its records are not taken for any one member.
        WriteHeld(destination_, header_, sound.data);
    } else {
        extended_.header = header_;
        extended_.data = std::move(sound.data);
        extended_.tooLargeSize = sound.tooLargeSize;
        extended_.records = ReadPaxRecords(extended_.data);
        extended_.held = true;
    }
}

// The member's name as its held pax header gives it, which is written
// first, fitted to the member's settled data.
std::string TarRebuildRun::ApplyExtended(std::string name, const TarHeader::Sized& sized) {
    if (!extended_.held) return name;
    const PaxRecords& records = extended_.records;
    if (records.sparseName) {
        name = *records.sparseName;
    } else if (records.path) {
        name = *records.path;
    }
    // Readers would take a spoilt name as cut or empty: they get the
    // header's name, as the log does.
    const bool cut = records.size && *records.size != sized.size;
    if (records.nulName) extended_.data = WithoutNulNames(extended_.data);
    if (cut) extended_.data = WithPaxSize(extended_.data, sized.size);
    if (records.nulName || cut) extended_.header.SetSize(extended_.data.size());
    WriteHeldExtended();
    return name;
}

// The member's log lines and report row around its header and data.
void TarRebuildRun::WriteMember(const std::string& name, const TarHeader::Sized& sized, const CEntryData& entry,
                                uint8_t verdict, const std::string& note, const std::string& blocks) {
    sink_.Send(MSG_LOG, Format(text::kStartProcessing, found_));
    sink_.Send(MSG_LOG, text::kCollectInformation);
    sink_.Send(MSG_LOG, text::kFileNamePrefix + name);
    sink_.Send(MSG_LOG, Format(text::kSize, sized.size));
    if (sized.cutShort)
        sink_.Send(MSG_LOG, Format(atBreak_ ? text::kCutAtBreak : text::kCutShort, sized.size, sized.recorded));
    if (suspect_) sink_.Send(MSG_LOG, text::kSuspectData);
    if (sized.estimated) sink_.Send(MSG_LOG, Format(text::kSizeEstimated, name, sized.size));
    if (!note.empty()) sink_.Send(MSG_LOG, note);
    WriteEntry(destination_, header_, entry, buffer_, blocks);
    sink_.Send(MSG_LOG, Format(text::kFinishProcessing, found_));
    sink_.Send(MSG_LOG, text::kSeparatorRequest);

    sink_.SendVerdict(verdict);
    sink_.Send(MSG_REPORT, std::to_string(found_));
    sink_.Send(MSG_REPORT, name);
    sink_.Send(MSG_REPORT, std::to_string(sized.size));
}

void TarRebuildRun::WriteHeldExtended() {
    if (extended_.held) WriteHeld(destination_, extended_.header, extended_.data);
    extended_.held = false;
}

// A pax header whose member was lost, the hint for POSIX headers passed
// over or the reason nothing was found, and the end blocks.
void TarRebuildRun::Finish() {
    WriteHeldExtended();
    if (v7Found_ > 0) sink_.Send(MSG_LOG, Format(text::kV7HeadersFound, v7Found_));
    if (!sink_.Stopped()) {
        if (posixSkipped_ > 0) {
            sink_.Send(MSG_LOG,
                       Format(found_ == 0 ? text::kOnlyPosixHeaders : text::kPosixHeadersSkipped, posixSkipped_));
            sink_.Send(MSG_LOG, text::kPosixOptionHint);
        } else if (!headerSeen_) {
            sink_.Send(MSG_LOG, text::kNoHeaderFound);
        }
    }
    WriteEndBlocks(destination_);
}

// Bytes of the fixed archive written at once by a run that polls per block,
// and the longest a log line waits for them.
constexpr size_t kBatchSize = 256 * 1024;
constexpr uint64_t kLongestHoldMs = 50;

// Format notes: a run whose writes are batched must log and report exactly
// what a run that writes each member at once does, also when a write
// fails: every message up to the failure and none after it. So every log
// line, report cell and verdict waits until the bytes written before it
// was sent have reached the file, and a failed batch lets out those whose
// bytes got there and drops the rest. The stop query and progress go to
// the front end at once (it handles its input when told the progress, and
// its gauge may run a batch ahead of its log), which is why only a caller
// that polls per block gets this: our own front ends, which decide a stop
// by the user's input alone.
class HeldMessages {
public:
    HeldMessages(CProgressSink& outer, CBatchedOutput& output) : outer_(outer), output_(output) {
        output_.onWritten = [](void* self) { static_cast<HeldMessages*>(self)->Release(); };
        output_.context = this;
    }
    ~HeldMessages() { output_.onWritten = nullptr; }

    static int32_t Callback(int32_t code, const void* data, void* user) {
        auto& self = *static_cast<HeldMessages*>(user);
        if (code == MSG_QUERY_ABORT) {
            // Two queries in a row with nothing written between them: the
            // search goes on through blocks without a member (one query
            // follows a pax header, which waits for its member unwritten),
            // and what is held goes out now rather than after a long
            // search. So do messages held for longer than a glance (a slow
            // source).
            const uint64_t accepted = self.output_.Accepted();
            self.idleQueries_ = accepted == self.acceptedAtQuery_ ? self.idleQueries_ + 1 : 0;
            self.acceptedAtQuery_ = accepted;
            if (!self.held_.empty() &&
                (self.idleQueries_ >= 2 || platform::CoarseTickCountMs() - self.heldSince_ >= kLongestHoldMs)) {
                self.output_.WriteHeldBack();
                self.Release();
            }
            return self.outer_.QueryAbort() ? 1 : 0;
        }
        if (code == MSG_PROGRESS) {
            // Progress never waits: the front end handles its input when
            // told it, and the gauge may run a batch ahead of the log.
            self.Deliver(code, data);
            return 0;
        }
        const uint64_t at = self.output_.Accepted();
        if (self.held_.empty() && at <= self.output_.Written()) {
            self.Deliver(code, data);
            return 0;
        }
        if (self.held_.empty()) self.heldSince_ = platform::CoarseTickCountMs();
        Held message{at, code, {}};
        if (code == MSG_VERDICT) {
            message.text.assign(1, static_cast<char>(*static_cast<const uint8_t*>(data)));
        } else if (data != nullptr) {
            message.text = static_cast<const char*>(data);
        }
        self.held_.push_back(std::move(message));
        return 0;
    }

    // Sends, in order, the messages whose bytes have reached the file.
    void Release() {
        size_t n = 0;
        while (n < held_.size() && held_[n].at <= output_.Written()) ++n;
        std::vector<Held> due(std::make_move_iterator(held_.begin()),
                              std::make_move_iterator(held_.begin() + static_cast<std::ptrdiff_t>(n)));
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
        for (const Held& m : due) {
            if (m.code == MSG_VERDICT) {
                Deliver(m.code, m.text.data());
            } else {
                Deliver(m.code, m.text.c_str());
            }
        }
    }
    // After a failure: the messages whose bytes never got there go.
    void Drop() { held_.clear(); }

private:
    struct Held {
        uint64_t at;  // the bytes accepted when it was sent
        int32_t code;
        std::string text;  // the text, or the one byte of MSG_VERDICT
    };
    void Deliver(int32_t code, const void* data) {
        if (code == MSG_PROGRESS) {
            outer_.SendProgress(*static_cast<const uint8_t*>(data));
        } else if (code == MSG_VERDICT) {
            outer_.SendVerdict(*static_cast<const uint8_t*>(data));
        } else {
            outer_.Send(code, static_cast<const char*>(data));
        }
    }

    CProgressSink& outer_;
    CBatchedOutput& output_;
    std::vector<Held> held_;
    uint64_t acceptedAtQuery_ = 0;  // bytes accepted at the last stop query
    uint32_t idleQueries_ = 0;      // stop queries in a row with no byte accepted between
    uint64_t heldSince_ = 0;        // when the oldest held message came
};

// The run with its writes batched and its messages held to match.
RebuildOutcome RebuildBatched(CFile64Ex& source, CFile64& destination, CProgressSink& sink,
                              const ScanOptions& options) {
    RebuildOutcome outcome;
    std::optional<TarRebuildRun> run;
    CBatchedOutput output(destination, kBatchSize);
    HeldMessages held(sink, output);
    CProgressSink inner(&HeldMessages::Callback, &held);
    try {
        run.emplace(source, output, inner, options);
        run->Run();
        output.WriteHeldBack();
        held.Release();
        outcome.completed = true;
    } catch (...) {
        // A failure of a write lets out what was said before its bytes; any
        // other one follows everything the run said until then, its bytes
        // written as they would have been.
        try {
            output.WriteHeldBack();
        } catch (...) {
        }
        held.Release();
        held.Drop();
        if (inner.Stopped()) sink.NoteStopped();
        SendFailure(sink);
    }
    if (inner.Stopped()) sink.NoteStopped();
    if (run) outcome.members = run->Found();
    return outcome;
}

}  // namespace

RebuildOutcome RebuildArchive(CFile64Ex& source, CFile64& destination, CProgressSink& sink,
                              const ScanOptions& options) {
    if (options.pollPerBlock && sink.HasCallback()) return RebuildBatched(source, destination, sink, options);
    RebuildOutcome outcome;
    std::optional<TarRebuildRun> run;
    try {
        run.emplace(source, destination, sink, options);
        run->Run();
        outcome.completed = true;
    } catch (...) {
        SendFailure(sink);
    }
    if (run) outcome.members = run->Found();
    return outcome;
}

int ScanAndRebuild(const std::string& sourcePath, const std::string& destPath, CProgressSink& sink,
                   const ScanOptions& options, platform::FileSystem& files) {
    bool repaired = false;  // a member was written and the fixed archive put in place
    bool inCore = false;    // RebuildArchive reports its own failures
    try {
        CFile64Ex source(kSourceCacheSize, files);
        COutputFile64 destination(files);

        sink.SendProgress(0);
        sink.Send(MSG_SOURCE, sourcePath);

        if (!source.Open(sourcePath, CFile64::modeRead | CFile64::shareDenyWrite | CFile64::typeBinary)) {
            sink.Send(MSG_LOG, qm::text::CannotOpenSourceLine(errno));
            sink.Send(MSG_ERROR, text::kCannotOpenSource);
        } else if (!destination.Create(destPath)) {
            // Also the answer when the destination is the source under any
            // name: the source is held with writers denied, so it is
            // refused before anything is truncated.
            sink.Send(MSG_ERROR, text::kCannotCreateDest);
            source.Close();
        } else {
            inCore = true;
            const RebuildOutcome outcome = RebuildArchive(source, destination, sink, options);
            inCore = false;
            if (outcome.completed) {
                // Without a member the destination is left as it was.
                if (outcome.members > 0) destination.Commit();
                destination.Close();
                source.Close();
                repaired = outcome.members > 0;
            }
        }
        // Leaving the block closes whatever is still open; after a failure
        // the unfinished archive is removed and the destination left as it
        // was.
    } catch (...) {
        // Only a callback that throws leaves the core: the run is over.
        if (inCore) throw;
        SendFailure(sink);
    }
    sink.SendProgress(100);
    // A run that failed part way left an archive without its end and
    // perhaps without the last entry's data: never report it as repaired.
    return repaired ? 1 : 0;
}

}  // namespace qm::tar

#include "zipengine/central_collect.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/errors.h"
#include "platform/os_file.h"
#include "zipengine/archive_comment.h"
#include "zipengine/field_bytes.h"
#include "zipengine/scan_pacer.h"

namespace qm::zip {

namespace {

const uint32_t kCollectedSignatures[] = {kDataDescriptorSig, kLocalHeaderSig, kCentralHeaderSig, kEndOfCentralSig};

// Reads a u32 at pos when the source holds all four bytes; 0 otherwise.
uint32_t ReadU32At(TFileBufferedStream64& source, int64_t pos) {
    uint8_t b[4];
    SetPosition(source, pos);
    return source.Read(b, 4) == 4 ? GetU32(b) : 0;
}

// Reads by position: the stream's position and buffer stay as the scan left
// them. The bytes in front of the next header usually lie in the read-ahead
// block the scan is reading anyway.
TSourceReader PositionalReader(TFileBufferedStream64& source) {
    return [&source](uint8_t* destination, size_t count, int64_t position) {
        return source.ReadAt(destination, count, position);
    };
}

// Reads a central directory header whose signature lies at sigPos into
// rec, the collector's own, whose fields keep their room for the next one,
// and appends it packed. Returns false when the fixed part came short (the
// pass ends there).
bool ReadCentralRecord(TFileBufferedStream64& source, int64_t sigPos, TCentralEntryList& centrals, TCentralEntry& rec) {
    const int64_t afterSig = sigPos + 4;
    int64_t remembered = afterSig;
    bool named = false;  // the name was read: the record is kept, whatever follows
    bool kept = false;
    rec.FieldsAt = afterSig + static_cast<int64_t>(central::kFixedSize);
    auto keep = [&] {
        kept = true;
        centrals.Append(rec);
    };
    // After an error the record stays as far as it was read.
    auto keepAfterError = [&] {
        if (!named || kept) return;
        try {
            keep();
        } catch (const std::bad_alloc&) {
        }
    };
    try {
        uint8_t fixed[central::kFixedSize];
        if (source.Read(fixed, central::kFixedSize) < static_cast<int32_t>(central::kFixedSize)) return false;
        rec.ReadFixed(fixed);
        rec.Extra.clear();
        rec.Comment.clear();
        rec.HasExtra = rec.HasComment = false;
        rec.Zip64Marks = 0;
        rec.Name.resize(rec.NameLength);
        if (source.Read(rec.Name.data(), rec.NameLength) < rec.NameLength) {
            // The search resumes right after this signature.
            SetPosition(source, afterSig);
            return true;
        }
        named = true;
        remembered = GetPosition(source);
        rec.Extra.resize(rec.ExtraLength);
        if (source.Read(rec.Extra.data(), rec.ExtraLength) < rec.ExtraLength) {
            // The record stays with its stored lengths but no extra field
            // and no comment.
            rec.Extra.clear();
            SetPosition(source, remembered);
            keep();
            return true;
        }
        rec.HasExtra = true;
        rec.ApplyZip64Extra();
        remembered = GetPosition(source);
        rec.Comment.resize(rec.CommentLength);
        if (source.Read(rec.Comment.data(), rec.CommentLength) < rec.CommentLength) {
            rec.Comment.clear();
            SetPosition(source, remembered);
            keep();
            return true;
        }
        rec.HasComment = true;
        keep();
    } catch (const EAppError&) {
        SetPosition(source, remembered);
        keepAfterError();
    } catch (const std::bad_alloc&) {
        SetPosition(source, remembered);
        keepAfterError();
    }
    return true;
}

}  // namespace

void CollectCentralHeaders(TFileBufferedStream64& source, TSignatureMarkList& marks, TCentralEntryList& centrals,
                           RepairHost& host) {
    marks = TSignatureMarkList(PositionalReader(source));
    centrals.BindSource(&source);
    const int64_t size = GetSize(source);
    SetPosition(source, 0);
    // Progress is reported only after at least a percent of the source more
    // has been searched.
    const int64_t step = size / 100;
    int64_t lastReported = 0;
    TScanPacer pacer(host, size);
    TCentralEntry rec;  // the central record being read; its fields keep their room for the next
    for (;;) {
        // A Stop request ends the pass as if the source ended here.
        if (host.AbortRequested()) break;
        ScanResult r = source.FindSignature(kCollectedSignatures, 4, kScanChunk);
        if (r == ScanResult::EndOfData) break;
        if (r == ScanResult::Found) {
            // The values next to the signature are read when the mark is
            // looked at.
            const int64_t p = GetPosition(source);
            const uint32_t signature = ReadU32At(source, p);
            SetPosition(source, p + 4);
            marks.Append(signature, p);
            // A central header is read whole at once; one cut short ends
            // the pass.
            if (signature == kCentralHeaderSig && !ReadCentralRecord(source, p, centrals, rec)) break;
        }
        if (pacer.Pump()) {
            const int64_t pos = GetPosition(source);
            host.ReportPosition({RunPhase::ReadingDirectory, pos, size, -1});
            if (pos - lastReported > step) {
                lastReported = pos;
                if (size > 0) SendProgress(host, pacer.Percent(pos), ProgressCode::Step);
            }
        }
    }
    // The search only moves forward, so the marks arrived sorted (the list
    // refuses any other order).
    marks.AppendSentinel(size);
    SendProgress(host, 100, ProgressCode::EndPhase);
}

namespace {
// FNV-1a over the name's bytes.
uint64_t NameHash(const uint8_t* name, size_t length) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) h = (h ^ name[i]) * 1099511628211ull;
    return h ^ (h >> 29);
}

}  // namespace

TCentralEntryList& TCentralEntryList::operator=(TCentralEntryList&& other) noexcept {
    fixed_ = std::move(other.fixed_);
    wide_ = std::move(other.wide_);
    bytes_ = std::move(other.bytes_);
    source_ = std::exchange(other.source_, nullptr);
    fieldBytes_ = std::exchange(other.fieldBytes_, 0);
    slots_ = std::move(other.slots_);
    byOffset_ = std::move(other.byOffset_);
    firstOfName_ = std::move(other.firstOfName_);
    nextGuess_ = std::exchange(other.nextGuess_, 0);
    count_ = std::exchange(other.count_, 0);
    indexed_ = std::exchange(other.indexed_, 0);
    slotsUsed_ = std::exchange(other.slotsUsed_, 0);
    other.Clear();
    return *this;
}

TCentralEntryList::TFixed* TCentralEntryList::FixedSlot(size_t i) const {
    uint8_t* at = i < kFirstFixedBlock ? fixed_[0].Data() + i * sizeof(TFixed)
                                       : fixed_[1 + (i - kFirstFixedBlock) / kFixedBlock].Data() +
                                             (i - kFirstFixedBlock) % kFixedBlock * sizeof(TFixed);
    return std::launder(reinterpret_cast<TFixed*>(at));
}

TCentralEntryList::TWide TCentralEntryList::WideOf(const TFixed& f) const {
    if (f.wide) return wide_[f.compressedSize];
    return TWide{f.compressedSize, f.uncompressedSize, f.localHeaderOffset, static_cast<int64_t>(f.fieldsAt) - 1,
                 f.diskNumberStart};
}

const uint8_t* TCentralEntryList::BytesOf(const TFixed& f, std::vector<uint8_t>& room) const {
    if (!f.inSource) return bytes_[f.block].memory.Data() + f.at;
    const size_t size = size_t{f.nameSize} + f.extraSize + f.commentSize;
    room.resize(std::max<size_t>(size, 1));
    ReadFieldBytes(*source_, WideOf(f).fieldsAt, size, room.data());
    return room.data();
}

void TCentralEntryList::Append(const TCentralEntry& r) {
    const size_t bytes = r.Name.size() + r.Extra.size() + r.Comment.size();
    const bool inSource = source_ != nullptr && r.FieldsAt >= 0 && KeepsFieldsInSource(fieldBytes_, count_, bytes);
    // Fields that do not fit the last block go to a new one.
    if (!inSource && (bytes_.empty() || bytes_.back().memory.Size() - bytes_.back().used < bytes))
        bytes_.push_back(TBytesBlock{platform::TLargeBlock(bytes_.empty() ? kFirstBytesBlock : kBytesBlock), 0});
    const size_t slots = fixed_.empty() ? 0 : kFirstFixedBlock + (fixed_.size() - 1) * kFixedBlock;
    if (count_ == slots)
        fixed_.emplace_back(fixed_.empty() ? kFirstFixedBlock * sizeof(TFixed) : platform::TLargeBlock::kPiece);
    TFixed& f = *new (FixedSlot(count_)) TFixed{};
    constexpr uint64_t kMax32 = 0xFFFFFFFFu;
    f.wide = r.CompressedSize > kMax32 || r.UncompressedSize > kMax32 || r.LocalHeaderOffset > kMax32 ||
             r.FieldsAt < -1 || r.FieldsAt >= static_cast<int64_t>(kMax32) || r.DiskNumberStart > 0xFFFFu;
    if (f.wide) {
        f.compressedSize = static_cast<uint32_t>(wide_.Size());
        wide_.PushBack(TWide{r.CompressedSize, r.UncompressedSize, r.LocalHeaderOffset, r.FieldsAt, r.DiskNumberStart});
    } else {
        f.compressedSize = static_cast<uint32_t>(r.CompressedSize);
        f.uncompressedSize = static_cast<uint32_t>(r.UncompressedSize);
        f.localHeaderOffset = static_cast<uint32_t>(r.LocalHeaderOffset);
        f.fieldsAt = static_cast<uint32_t>(r.FieldsAt + 1);
        f.diskNumberStart = static_cast<uint16_t>(r.DiskNumberStart);
    }
    f.crc32 = r.Crc32;
    f.externalAttributes = r.ExternalAttributes;
    f.versionMadeBy = r.VersionMadeBy;
    f.versionNeeded = r.VersionNeeded;
    f.flags = r.Flags;
    f.method = r.Method;
    f.modTime = r.ModTime;
    f.modDate = r.ModDate;
    f.nameLength = r.NameLength;
    f.extraLength = r.ExtraLength;
    f.commentLength = r.CommentLength;
    f.internalAttributes = r.InternalAttributes;
    f.nameSize = static_cast<uint16_t>(r.Name.size());
    f.extraSize = static_cast<uint16_t>(r.Extra.size());
    f.commentSize = static_cast<uint16_t>(r.Comment.size());
    f.zip64Marks = r.Zip64Marks;
    f.hasExtra = r.HasExtra;
    f.hasComment = r.HasComment;
    f.inSource = inSource;
    ++count_;
    if (inSource) return;
    TBytesBlock& b = bytes_.back();
    f.block = static_cast<uint32_t>(bytes_.size() - 1);
    f.at = static_cast<uint32_t>(b.used);
    uint8_t* p = b.memory.Data() + b.used;
    if (!r.Name.empty()) std::memcpy(p, r.Name.data(), r.Name.size());
    p += r.Name.size();
    if (!r.Extra.empty()) std::memcpy(p, r.Extra.data(), r.Extra.size());
    p += r.Extra.size();
    if (!r.Comment.empty()) std::memcpy(p, r.Comment.data(), r.Comment.size());
    b.used += bytes;
    fieldBytes_ += bytes;
}

TCentralEntry TCentralEntryList::operator[](size_t i) const {
    const TFixed& f = Fixed(i);
    TCentralEntry r;
    const TWide w = WideOf(f);
    r.CompressedSize = w.compressedSize;
    r.UncompressedSize = w.uncompressedSize;
    r.LocalHeaderOffset = w.localHeaderOffset;
    r.Crc32 = f.crc32;
    r.DiskNumberStart = w.diskNumberStart;
    r.ExternalAttributes = f.externalAttributes;
    r.VersionMadeBy = f.versionMadeBy;
    r.VersionNeeded = f.versionNeeded;
    r.Flags = f.flags;
    r.Method = f.method;
    r.ModTime = f.modTime;
    r.ModDate = f.modDate;
    r.NameLength = f.nameLength;
    r.ExtraLength = f.extraLength;
    r.CommentLength = f.commentLength;
    r.InternalAttributes = f.internalAttributes;
    r.Zip64Marks = f.zip64Marks;
    r.HasExtra = f.hasExtra;
    r.HasComment = f.hasComment;
    r.FieldsAt = w.fieldsAt;
    const uint8_t* p = BytesOf(f, room_);
    r.Name.assign(p, p + f.nameSize);
    p += f.nameSize;
    r.Extra.assign(p, p + f.extraSize);
    p += f.extraSize;
    r.Comment.assign(p, p + f.commentSize);
    return r;
}

void TCentralEntryList::Clear() {
    fixed_.clear();
    wide_ = {};
    bytes_.clear();
    fieldBytes_ = 0;
    slots_.Clear();
    byOffset_.clear();
    firstOfName_.clear();
    count_ = indexed_ = slotsUsed_ = nextGuess_ = 0;
}

bool TCentralEntryList::NameIs(size_t i, const uint8_t* name, size_t length) const {
    const TFixed& f = Fixed(i);
    return f.nameSize == length && (length == 0 || std::memcmp(BytesOf(f, otherRoom_), name, length) == 0);
}

void TCentralEntryList::TSlots::Assign(size_t count, uint32_t zero) {
    const size_t bytes = count * sizeof(uint32_t);
    // From a quarter of a piece on, the whole piece costs less to fill.
    memory_ = platform::TLargeBlock(
        bytes >= platform::TLargeBlock::kPiece / 4 ? std::max(bytes, platform::TLargeBlock::kPiece) : bytes);
    count_ = count;
    std::fill_n(reinterpret_cast<uint32_t*>(memory_.Data()), count, zero);
}

void TCentralEntryList::Insert(size_t i, uint64_t hash) const {
    const TFixed& f = Fixed(i);
    const uint8_t* name = BytesOf(f, room_);
    const size_t mask = slots_.Size() - 1;
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
        if (slots_[s] == 0) {
            slots_[s] = static_cast<uint32_t>(i + 1);
            ++slotsUsed_;
            firstOfName_[i] = true;
            return;
        }
        // The first record of a name stays the one found.
        if (NameIs(slots_[s] - 1, name, f.nameSize)) return;
    }
}

void TCentralEntryList::IndexNewRecords() const {
    // A list that grew gets its new records added, in order.
    if (indexed_ == Size()) return;
    size_t want = 16;
    while (want < 2 * (slotsUsed_ + Size() - indexed_)) want *= 2;
    firstOfName_.resize(Size(), false);
    // Only a record whose stored name length matches the bytes it holds
    // can be the answer. The slot of a record some places ahead is fetched
    // into the cache while this one is put in: the slots are met in no
    // order, and waiting for each in turn is most of the work.
    constexpr size_t kAhead = 8;
    uint64_t hashes[kAhead];
    auto hashOf = [this](size_t i) {
        const TFixed& f = Fixed(i);
        return NameHash(BytesOf(f, room_), f.nameSize);
    };
    auto insertFrom = [&](size_t from, size_t to) {
        const size_t mask = slots_.Size() - 1;
        for (size_t i = from; i < to && i < from + kAhead; ++i) hashes[i % kAhead] = hashOf(i);
        for (size_t i = from; i < to; ++i) {
            const uint64_t hash = hashes[i % kAhead];
            if (i + kAhead < to) {
                hashes[(i + kAhead) % kAhead] = hashOf(i + kAhead);
                __builtin_prefetch(&slots_[hashes[(i + kAhead) % kAhead] & mask], 1);
            }
            if (Fixed(i).nameLength == Fixed(i).nameSize) Insert(i, hash);
        }
    };
    if (want > slots_.Size()) {
        slots_.Assign(want, 0);
        slotsUsed_ = 0;
        insertFrom(0, indexed_);
    }
    insertFrom(indexed_, Size());
    indexed_ = Size();
}

int TCentralEntryList::FindFirstByName(const uint8_t* name, size_t length) const {
    IndexNewRecords();
    if (slots_.Empty()) return -1;
    const size_t guess = nextGuess_;
    if (guess < Size() && firstOfName_[guess] && NameIs(guess, name, length)) {
        nextGuess_ = guess + 1;
        return static_cast<int>(guess);
    }
    const size_t mask = slots_.Size() - 1;
    for (size_t s = NameHash(name, length) & mask; slots_[s] != 0; s = (s + 1) & mask) {
        const size_t i = slots_[s] - 1;
        if (NameIs(i, name, length)) {
            nextGuess_ = i + 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

int TCentralEntryList::FindLastWithOffsetIn(uint64_t from, uint64_t to) const {
    if (byOffset_.size() != Size()) {
        byOffset_.resize(Size());
        for (size_t i = 0; i < byOffset_.size(); ++i) byOffset_[i] = static_cast<uint32_t>(i);
        std::stable_sort(byOffset_.begin(), byOffset_.end(),
                         [&](uint32_t a, uint32_t b) { return LocalHeaderOffset(a) < LocalHeaderOffset(b); });
    }
    auto it = std::lower_bound(byOffset_.begin(), byOffset_.end(), from,
                               [&](uint32_t i, uint64_t value) { return LocalHeaderOffset(i) < value; });
    int last = -1;
    for (; it != byOffset_.end() && LocalHeaderOffset(*it) < to; ++it) last = std::max(last, static_cast<int>(*it));
    return last;
}

namespace {
// The directory's place and count as its end record states them, ZIP64 end
// record included; false when they cannot be read.
struct TStatedDirectory {
    int64_t end = 0;  // source position where the records must end
    uint64_t offset = 0, size = 0, count = 0;
};

bool ReadStatedDirectory(TFileBufferedStream64& source, int64_t sourceSize, TStatedDirectory& d) {
    const int64_t at = FindLastEndRecord(source, sourceSize);
    uint8_t e[eocd::kSize];
    if (at < 0 || source.ReadAt(e, sizeof e, at) != static_cast<int64_t>(sizeof e)) return false;
    if (GetU16(e + eocd::kDiskNumber) != 0 || GetU16(e + eocd::kCentralDisk) != 0) return false;
    d.end = at;
    d.count = GetU16(e + eocd::kEntriesTotal);
    d.size = GetU32(e + eocd::kCentralSize);
    d.offset = GetU32(e + eocd::kCentralOffset);
    // A ZIP64 end record stands right before its locator, which stands
    // right before the end record: then the records end at it, and its
    // values are the ones that count.
    const int64_t locatorAt = at - static_cast<int64_t>(zip64locator::kSize);
    const int64_t zip64At = locatorAt - static_cast<int64_t>(zip64end::kSize);
    uint8_t z[zip64end::kSize];
    if (zip64At < 0 || source.ReadAt(z, sizeof z, zip64At) != static_cast<int64_t>(sizeof z) ||
        GetU32(z) != kZip64EndSig)
        return d.count != kZip64Marker16 && d.size != kZip64Marker32 && d.offset != kZip64Marker32;
    d.end = zip64At;
    d.count = GetU64(z + zip64end::kEntriesTotal);
    d.size = GetU64(z + zip64end::kCentralSize);
    d.offset = GetU64(z + zip64end::kCentralOffset);
    return true;
}

// Whether a local header of the record's name stands at position.
bool HeaderOfNameAt(TFileBufferedStream64& source, int64_t position, const TCentralEntry& record) {
    uint8_t h[local::kSignatureSize + local::kFixedSize];
    if (position < 0 || source.ReadAt(h, sizeof h, position) != static_cast<int64_t>(sizeof h)) return false;
    if (GetU32(h) != kLocalHeaderSig) return false;
    if (GetU16(h + local::kSignatureSize + local::kNameLength) != record.Name.size()) return false;
    std::vector<uint8_t> name(record.Name.size());
    return source.ReadAt(name.data(), name.size(), position + static_cast<int64_t>(sizeof h)) ==
               static_cast<int64_t>(name.size()) &&
           name == record.Name;
}
}  // namespace

void TListedDirectory::Find(TFileBufferedStream64& source, int64_t sourceSize, const TCentralEntryList& centrals) {
    *this = TListedDirectory{};
    TStatedDirectory d;
    if (!ReadStatedDirectory(source, sourceSize, d) || d.count == 0 || d.count > centrals.Size() ||
        d.size > static_cast<uint64_t>(d.end))
        return;
    // Where the records start in the source, and what the offsets they
    // state are to be moved by.
    const int64_t start = d.end - static_cast<int64_t>(d.size);
    const int64_t shift = start - static_cast<int64_t>(std::min<uint64_t>(d.offset, INT64_MAX));
    const int64_t firstFields = start + static_cast<int64_t>(central::kSignatureSize + central::kFixedSize);
    // The last records collected are the directory's: it is the last in
    // the file.
    const size_t first = centrals.Size() - static_cast<size_t>(d.count);
    if (centrals[first].FieldsAt != firstFields) return;
    int64_t next = start;
    bool ascending = true;  // the records' headers in the records' order
    uint64_t lastOffset = 0;
    for (size_t i = first; i < centrals.Size(); ++i) {
        const TCentralEntry r = centrals[i];
        const int64_t fields = next + static_cast<int64_t>(central::kSignatureSize + central::kFixedSize);
        if (r.FieldsAt != fields || !r.HasExtra || !r.HasComment || r.Name.size() != r.NameLength) return;
        next = fields + static_cast<int64_t>(r.Name.size() + r.Extra.size() + r.Comment.size());
        // No header lies past the file's end: the sum below stays in range.
        if (r.LocalHeaderOffset > static_cast<uint64_t>(sourceSize)) return;
        const int64_t header = static_cast<int64_t>(r.LocalHeaderOffset) + shift;
        if (!HeaderOfNameAt(source, header, r)) return;
        if (i > first && r.LocalHeaderOffset < lastOffset) ascending = false;
        lastOffset = r.LocalHeaderOffset;
    }
    if (next != d.end) return;
    centrals_ = &centrals;
    first_ = first;
    count_ = static_cast<size_t>(d.count);
    shift_ = shift;
    // Records whose headers come in their own order are searched where
    // they stand; others through their indexes sorted by header (then
    // by index, as a stable sort leaves them).
    if (!ascending) {
        byPosition_.resize(count_);
        for (size_t k = 0; k < count_; ++k) byPosition_[k] = static_cast<uint32_t>(first + k);
        std::stable_sort(byPosition_.begin(), byPosition_.end(), [&centrals](uint32_t a, uint32_t b) {
            return centrals.LocalHeaderOffset(a) < centrals.LocalHeaderOffset(b);
        });
    }
    whole_ = true;
}

int TListedDirectory::RecordAt(int64_t headerStart) const {
    if (!whole_) return -1;
    // The offset the records state for a header there.
    const int64_t offset = headerStart - shift_;
    if (offset < 0) return -1;
    const uint64_t wanted = static_cast<uint64_t>(offset);
    auto offsetOf = [this](size_t k) {
        return centrals_->LocalHeaderOffset(byPosition_.empty() ? first_ + k : byPosition_[k]);
    };
    size_t lo = 0, hi = count_;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (offsetOf(mid) < wanted)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == count_ || offsetOf(lo) != wanted) return -1;
    return static_cast<int>(byPosition_.empty() ? first_ + lo : byPosition_[lo]);
}

bool TListedDirectory::ListsName(const std::vector<uint8_t>& name, const TCentralEntryList& centrals) const {
    // Asked only of a header the directory does not list: the table of
    // names is made at the first such question.
    if (byName_.empty() && count_ != 0) {
        byName_.reserve(count_);
        for (size_t i = first_; i < first_ + count_; ++i) {
            const TCentralEntry r = centrals[i];
            byName_.emplace_back(NameHash(r.Name.data(), r.Name.size()), static_cast<uint32_t>(i));
        }
        std::sort(byName_.begin(), byName_.end());
    }
    const uint64_t hash = NameHash(name.data(), name.size());
    for (auto it = std::lower_bound(byName_.begin(), byName_.end(), std::make_pair(hash, uint32_t{0}));
         it != byName_.end() && it->first == hash; ++it)
        if (centrals[it->second].Name == name) return true;
    return false;
}

int FindCentralEntryByName(const std::vector<uint8_t>& name, const TCentralEntryList& centrals) {
    return centrals.FindFirstByName(name.data(), name.size());
}

int64_t FindSignatureAtOrAfter(const TSignatureMarkList& marks, int64_t position) {
    return marks.FindAtOrAfter(position);
}

int CompareSignatureMarks(const TSignatureMark& a, const TSignatureMark& b) {
    return a.Position < b.Position ? -1 : a.Position > b.Position ? 1 : 0;
}

namespace {
template <typename R>
void FillZeros(TLocalEntry& e, const R& from) {
    if (e.CompressedSize == 0 && from.CompressedSize != 0) e.CompressedSize = from.CompressedSize;
    if (e.UncompressedSize == 0 && from.UncompressedSize != 0) e.UncompressedSize = from.UncompressedSize;
    if (e.Crc32 == 0 && from.Crc32 != 0) e.Crc32 = from.Crc32;
}
}  // namespace

void CrossCheckLocalEntry(TLocalEntry& entry, const TCentralEntryList* centrals, const TSignatureMarkList* marks,
                          int64_t dataStart) {
    const TCentralEntry* central = nullptr;
    TCentralEntry found;
    if (centrals) {
        int i = FindCentralEntryByName(entry.Name, *centrals);
        if (i >= 0) {
            found = (*centrals)[static_cast<size_t>(i)];
            central = &found;
        }
    }
    CrossCheckWithCentral(entry, central, marks, dataStart);
}

void CrossCheckWithCentral(TLocalEntry& entry, const TCentralEntry* central, const TSignatureMarkList* marks,
                           int64_t dataStart) {
    // The central record of the same name comes first: its values are the
    // ones the archive's writer stored once the data was known. What it
    // says of the entry's origin (system, attributes, comment) is kept.
    if (central) {
        FillZeros(entry, *central);
        entry.TakeCentralAttributes(*central);
    }
    // Then the first signature after the data start: what it is tells where
    // the data ends and whether a descriptor stands in front of it. A ZIP64
    // entry's descriptor has 8-byte sizes.
    if (!marks) return;
    const int64_t m = FindSignatureAtOrAfter(*marks, dataStart);
    if (m < 0) return;
    const TSignatureMark mark = marks->At(static_cast<size_t>(m), entry.Zip64);
    const int64_t d = mark.Position - dataStart;
    if (d <= 0) return;
    const bool streamed = (entry.Flags & kFlagDataDescriptor) != 0;
    const int64_t descriptorSize = static_cast<int64_t>(entry.Zip64 ? kDataDescriptor64Size : kDataDescriptorSize);
    if (mark.Signature == kDataDescriptorSig) {
        // A data descriptor after the data: a streamed entry takes its
        // values, and a compressed size still unknown is the distance to it.
        if (streamed) FillZeros(entry, mark);
        if (entry.CompressedSize == 0) entry.CompressedSize = static_cast<uint64_t>(d);
    } else if ((mark.Signature == kLocalHeaderSig || mark.Signature == kCentralHeaderSig) && streamed) {
        // The data ends where the descriptor without signature in front of
        // the next header begins; a descriptor right at the data start
        // follows an empty entry.
        FillZeros(entry, mark);
        if (entry.CompressedSize == 0)
            entry.CompressedSize = static_cast<uint64_t>(d < descriptorSize ? d : d - descriptorSize);
    } else if (entry.CompressedSize == 0) {
        // Any other signature (or a header after an entry that is not
        // streamed): a compressed size still unknown is the distance to it.
        entry.CompressedSize = static_cast<uint64_t>(d);
    }
}

}  // namespace qm::zip

#include "zipengine/central_collect.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/errors.h"
#include "platform/os_file.h"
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

// Reads a central directory header whose signature lies at sigPos. Returns
// false when the fixed part came short (the pass ends there).
bool ReadCentralRecord(TFileBufferedStream64& source, int64_t sigPos, TCentralEntryList& centrals) {
    const int64_t afterSig = sigPos + 4;
    int64_t remembered = afterSig;
    try {
        uint8_t fixed[central::kFixedSize];
        if (source.Read(fixed, central::kFixedSize) < static_cast<int32_t>(central::kFixedSize)) return false;
        TCentralEntry rec;
        rec.ReadFixed(fixed);
        rec.Name.resize(rec.NameLength);
        if (source.Read(rec.Name.data(), rec.NameLength) < rec.NameLength) {
            // The search resumes right after this signature.
            SetPosition(source, afterSig);
            return true;
        }
        TCentralEntry& kept = centrals.Append(std::move(rec));
        remembered = GetPosition(source);
        kept.Extra.resize(kept.ExtraLength);
        if (source.Read(kept.Extra.data(), kept.ExtraLength) < kept.ExtraLength) {
            // The record stays with its stored lengths but no extra field
            // and no comment.
            kept.Extra.clear();
            SetPosition(source, remembered);
            return true;
        }
        kept.HasExtra = true;
        kept.ApplyZip64Extra();
        remembered = GetPosition(source);
        kept.Comment.resize(kept.CommentLength);
        if (source.Read(kept.Comment.data(), kept.CommentLength) < kept.CommentLength) {
            kept.Comment.clear();
            SetPosition(source, remembered);
            return true;
        }
        kept.HasComment = true;
    } catch (const EAppError&) {
        SetPosition(source, remembered);
    } catch (const std::bad_alloc&) {
        SetPosition(source, remembered);
    }
    return true;
}

}  // namespace

void CollectCentralHeaders(TFileBufferedStream64& source, TSignatureMarkList& marks, TCentralEntryList& centrals,
                           const ProgressReceiver& progress, TRepairHost& host) {
    marks = TSignatureMarkList(PositionalReader(source));
    const int64_t size = GetSize(source);
    SetPosition(source, 0);
    // Progress is reported only after at least a percent of the source more
    // has been searched.
    const int64_t step = size / 100;
    int64_t lastReported = 0;
    TScanPacer pacer(host, size);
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
            if (signature == kCentralHeaderSig && !ReadCentralRecord(source, p, centrals)) break;
        }
        if (pacer.Pump()) {
            const int64_t pos = GetPosition(source);
            if (pos - lastReported > step) {
                lastReported = pos;
                if (size > 0) SendProgress(progress, pacer.Percent(pos), ProgressCode::Step);
            }
        }
    }
    // The search only moves forward, so the marks arrived sorted (the list
    // refuses any other order).
    marks.AppendSentinel(size);
    SendProgress(progress, 100, ProgressCode::EndPhase);
}

namespace {
// FNV-1a over the name's bytes.
uint64_t NameHash(const uint8_t* name, size_t length) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) h = (h ^ name[i]) * 1099511628211ull;
    return h ^ (h >> 29);
}

bool NameIs(const TCentralEntry& c, const uint8_t* name, size_t length) {
    return c.Name.size() == length && (length == 0 || std::memcmp(c.Name.data(), name, length) == 0);
}
}  // namespace

TCentralEntryList& TCentralEntryList::operator=(TCentralEntryList&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    slots_ = std::move(other.slots_);
    byOffset_ = std::move(other.byOffset_);
    count_ = std::exchange(other.count_, 0);
    indexed_ = std::exchange(other.indexed_, 0);
    used_ = std::exchange(other.used_, 0);
    other.blocks_.clear();
    other.slots_.clear();
    other.byOffset_.clear();
    return *this;
}

TCentralEntry& TCentralEntryList::Append(TCentralEntry&& record) {
    if (count_ == blocks_.size() * kBlockRecords) blocks_.push_back(std::make_unique<TCentralEntry[]>(kBlockRecords));
    TCentralEntry& slot = *(*this)[count_];
    slot = std::move(record);
    ++count_;
    return slot;
}

void TCentralEntryList::clear() {
    blocks_.clear();
    slots_.clear();
    byOffset_.clear();
    count_ = indexed_ = used_ = 0;
}

void TCentralEntryList::Insert(size_t i) const {
    const TCentralEntry& c = *(*this)[i];
    const size_t mask = slots_.size() - 1;
    for (size_t s = NameHash(c.Name.data(), c.Name.size()) & mask;; s = (s + 1) & mask) {
        if (slots_[s] == 0) {
            slots_[s] = static_cast<uint32_t>(i + 1);
            ++used_;
            return;
        }
        // The first record of a name stays the one found.
        if (NameIs(*(*this)[slots_[s] - 1], c.Name.data(), c.Name.size())) return;
    }
}

void TCentralEntryList::IndexNewRecords() const {
    // A list that grew gets its new records added, in order.
    if (indexed_ == size()) return;
    size_t want = 16;
    while (want < 2 * (used_ + size() - indexed_)) want *= 2;
    if (want > slots_.size()) {
        slots_.assign(want, 0);
        const size_t done = indexed_;
        indexed_ = used_ = 0;
        for (; indexed_ < done; ++indexed_)
            if ((*this)[indexed_]->NameLength == (*this)[indexed_]->Name.size()) Insert(indexed_);
    }
    // Only a record whose stored name length matches the bytes it holds
    // can be the answer.
    for (; indexed_ < size(); ++indexed_)
        if ((*this)[indexed_]->NameLength == (*this)[indexed_]->Name.size()) Insert(indexed_);
}

int TCentralEntryList::FindFirstByName(const uint8_t* name, size_t length) const {
    IndexNewRecords();
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t s = NameHash(name, length) & mask; slots_[s] != 0; s = (s + 1) & mask) {
        const size_t i = slots_[s] - 1;
        if (NameIs(*(*this)[i], name, length)) return static_cast<int>(i);
    }
    return -1;
}

int TCentralEntryList::FindLastWithOffsetIn(uint64_t from, uint64_t to) const {
    auto offsetOf = [this](uint32_t i) { return (*this)[i]->LocalHeaderOffset; };
    if (byOffset_.size() != size()) {
        byOffset_.resize(size());
        for (size_t i = 0; i < byOffset_.size(); ++i) byOffset_[i] = static_cast<uint32_t>(i);
        std::stable_sort(byOffset_.begin(), byOffset_.end(),
                         [&](uint32_t a, uint32_t b) { return offsetOf(a) < offsetOf(b); });
    }
    auto it = std::lower_bound(byOffset_.begin(), byOffset_.end(), from,
                               [&](uint32_t i, uint64_t value) { return offsetOf(i) < value; });
    int last = -1;
    for (; it != byOffset_.end() && offsetOf(*it) < to; ++it) last = std::max(last, static_cast<int>(*it));
    return last;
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
    if (centrals) {
        int i = FindCentralEntryByName(entry.Name, *centrals);
        if (i >= 0) central = (*centrals)[static_cast<size_t>(i)];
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
        // the next header begins.
        FillZeros(entry, mark);
        if (entry.CompressedSize == 0)
            entry.CompressedSize = static_cast<uint64_t>(d <= descriptorSize ? d : d - descriptorSize);
    } else if (entry.CompressedSize == 0) {
        // Any other signature (or a header after an entry that is not
        // streamed): a compressed size still unknown is the distance to it.
        entry.CompressedSize = static_cast<uint64_t>(d);
    }
}

}  // namespace qm::zip

#include "zipengine/scan_checks.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/text_format.h"
#include "zipengine/extra_field.h"
#include "zipengine/messages.h"
#include "zipengine/scan_pacer.h"

namespace qm::zip {

namespace {

// A header buffer grown past this by long fields is not kept.
constexpr size_t kKeptHeaderBuffer = 64 * 1024;

constexpr uint32_t kZipSignatures[] = {kLocalHeaderSig, kCentralHeaderSig, kEndOfCentralSig, kDataDescriptorSig};

bool IsZipSignature(const uint8_t* p) {
    const uint32_t v = GetU32(p);
    return std::find(std::begin(kZipSignatures), std::end(kZipSignatures), v) != std::end(kZipSignatures);
}

// Keeps the source's position across a look elsewhere.
class PositionKeeper {
public:
    explicit PositionKeeper(TStream64& s) : s_(s), saved_(GetPosition(s)) {}
    ~PositionKeeper() { SetPosition(s_, saved_); }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    TStream64& s_;
    int64_t saved_;
};

// The extra field's blocks that end within it. A block that runs past the
// field's end is dropped; when it is the ZIP64 block it is kept cut to the
// bytes it has within the field, so that the sizes at their fixed places in
// it are still read (the output writes a ZIP64 block of its own in place of
// any the entry brought). A last piece of fewer than four bytes is kept as
// it stands. True when a block was damaged.
bool TakeExtraBlocks(const uint8_t* extra, size_t size, std::vector<uint8_t>& out) {
    bool cutZip64 = false;
    const TExtraWalk walk = WalkExtraBlocks(extra, size, Overrun::Cut, [&](const TExtraBlock& block) {
        cutZip64 = block.cut && block.id == kZip64ExtraId;
    });
    if (!walk.overrun) {
        out.assign(extra, extra + size);
        return false;
    }
    out.assign(extra, extra + walk.wholeEnd);
    if (cutZip64) {
        const size_t held = size - walk.wholeEnd - extrablock::kHeaderSize;
        out.insert(out.end(), extra + walk.wholeEnd, extra + size);
        PutU16(out.data() + walk.wholeEnd + extrablock::kDataSize, static_cast<uint16_t>(held));
    }
    return true;
}

}  // namespace

HeaderStatus ReadLocalHeader(TFileBufferedStream64& source, int64_t headerStart, TLocalEntry& entry,
                             const char** reason, TZipScratch& scratch) {
    const int64_t fixedStart = headerStart + static_cast<int64_t>(local::kSignatureSize);
    SetPosition(source, fixedStart);
    // The fixed part, then name and extra field, then up to three bytes: a
    // signature that starts anywhere inside the header means the header is
    // not one (the next header cannot begin inside this one).
    // The run's buffer, kept for the next header: a header costs no
    // allocation.
    std::vector<uint8_t>& head = scratch.header;
    if (head.capacity() > kKeptHeaderBuffer) std::vector<uint8_t>().swap(head);
    head.resize(local::kFixedSize);
    if (source.Read(head.data(), local::kFixedSize) < static_cast<int32_t>(local::kFixedSize))
        return HeaderStatus::CutShort;
    uint8_t fixed[local::kFixedSize];
    std::memcpy(fixed, head.data(), local::kFixedSize);
    entry.ReadFixed(fixed);
    const int64_t fieldsLength = int64_t{entry.NameLength} + entry.ExtraLength;
    const int64_t headLength = static_cast<int64_t>(local::kFixedSize) + fieldsLength;
    if (fixedStart + headLength > source.Length()) {
        *reason = text::kReasonPastEnd;
        return HeaderStatus::Impossible;
    }
    const int64_t withLookahead = std::min(headLength + 3, source.Length() - fixedStart);
    const size_t nameEnd = local::kFixedSize + entry.NameLength;
    // Read in growing pieces, so that a run of signatures taken for headers
    // costs a few bytes each, not the 64 KiB their lengths may claim.
    size_t checked = 0;  // positions already tested for a signature
    int32_t piece = 64;
    for (;;) {
        const size_t lastStart = std::min<size_t>(static_cast<size_t>(headLength), head.size() - 3);
        for (; checked < lastStart; ++checked) {
            if (head[checked] == 0x50 && IsZipSignature(&head[checked])) {
                *reason = text::kReasonOverSignature;
                return HeaderStatus::Impossible;
            }
        }
        if (static_cast<int64_t>(head.size()) >= withLookahead) break;
        const int32_t want =
            static_cast<int32_t>(std::min<int64_t>(piece, withLookahead - static_cast<int64_t>(head.size())));
        const size_t at = head.size();
        head.resize(at + static_cast<size_t>(want));
        if (source.Read(head.data() + at, want) < want) {
            *reason = text::kReasonPastEnd;
            return HeaderStatus::Impossible;
        }
        if (at < nameEnd && std::memchr(head.data() + at, 0, std::min(nameEnd, head.size()) - at) != nullptr) {
            *reason = text::kReasonNulInName;
            return HeaderStatus::Impossible;
        }
        piece = std::min(piece * 4, 1 << 20);
    }
    entry.Name.assign(head.begin() + local::kFixedSize, head.begin() + static_cast<long>(nameEnd));
    const bool damagedBlock = TakeExtraBlocks(head.data() + nameEnd, entry.ExtraLength, entry.Extra);
    entry.NameAt = fixedStart + static_cast<int64_t>(local::kFixedSize);
    // The blocks kept are the field's first bytes, unless a cut ZIP64 block
    // got a length of its own.
    const bool extraAsStored =
        std::equal(entry.Extra.begin(), entry.Extra.end(), head.begin() + static_cast<long>(nameEnd));
    entry.ExtraAt = extraAsStored ? entry.NameAt + entry.NameLength : -1;
    // The data starts after the declared extra field, whatever its blocks.
    SetPosition(source, fixedStart + headLength);
    return damagedBlock ? HeaderStatus::ReadExtraDamaged : HeaderStatus::Read;
}

namespace {

// The first of the given records between from and to, with its signature; a
// local header counts only when it reads as one. {-1, 0} when none. Leaves
// the source's position undefined.
std::pair<int64_t, uint32_t> NextRecord(TFileBufferedStream64& source, int64_t from, int64_t to,
                                        const uint32_t* signatures, int count, TZipScratch& scratch) {
    SetPosition(source, from);
    while (GetPosition(source) < to) {
        const ScanResult r = source.FindSignature(signatures, count, std::min(kScanChunk, to - GetPosition(source)));
        if (r == ScanResult::EndOfData) break;
        if (r != ScanResult::Found) continue;
        const int64_t at = GetPosition(source);
        uint8_t sig[4];
        if (source.ReadAt(sig, 4, at) != 4) break;
        const uint32_t signature = GetU32(sig);
        if (signature != kLocalHeaderSig) return {at, signature};
        TLocalEntry probe;
        const char* reason = nullptr;
        const HeaderStatus status = ReadLocalHeader(source, at, probe, &reason, scratch);
        if (status == HeaderStatus::Read || status == HeaderStatus::ReadExtraDamaged) return {at, signature};
        SetPosition(source, at + 1);
    }
    return {-1, 0};
}

}  // namespace

int64_t NextPlausibleHeader(TFileBufferedStream64& source, int64_t from, int64_t to, TZipScratch& scratch) {
    PositionKeeper keep(source);
    const uint32_t sig = kLocalHeaderSig;
    return NextRecord(source, from, to, &sig, 1, scratch).first;
}

namespace {

// A data descriptor found in front of a header.
struct TDescriptorFound {
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
};

// The descriptor ending at end whose compressed size is the distance from
// dataStart to its start: tried with and without its signature, with the
// entry's size width first and then the other.
bool AgreeingDescriptorBefore(TFileBufferedStream64& source, int64_t dataStart, int64_t end, bool wide,
                              TDescriptorFound& found) {
    for (const bool w : {wide, !wide}) {
        const int64_t values = static_cast<int64_t>(w ? kDataDescriptor64Size : kDataDescriptorSize);
        for (const int64_t sigSize : {int64_t{4}, int64_t{0}}) {
            const int64_t start = end - values - sigSize;
            if (start < dataStart) continue;
            uint8_t b[4 + kDataDescriptor64Size];
            const auto count = static_cast<size_t>(values + sigSize);
            if (source.ReadAt(b, count, start) != static_cast<int64_t>(count)) continue;
            if (sigSize != 0 && GetU32(b) != kDataDescriptorSig) continue;
            const uint8_t* v = b + sigSize;
            const uint64_t compressed =
                w ? GetU64(v + descriptor64::kCompressedSize) : GetU32(v + descriptor::kCompressedSize);
            if (compressed != static_cast<uint64_t>(start - dataStart)) continue;
            found.crc = GetU32(v + descriptor::kCrc32);
            found.compressed = compressed;
            found.uncompressed =
                w ? GetU64(v + descriptor64::kUncompressedSize) : GetU32(v + descriptor::kUncompressedSize);
            return true;
        }
    }
    return false;
}

}  // namespace

void CompleteStreamedEntry(TLocalEntry& entry, TFileBufferedStream64& source, int64_t dataStart, TZipScratch& scratch) {
    if (!(entry.Flags & kFlagDataDescriptor) || entry.CompressedSize != 0) return;
    PositionKeeper keep(source);
    // The data ends at the first plausible local header, central directory
    // header or end record after it, or at the source's end.
    static constexpr uint32_t kEnds[] = {kLocalHeaderSig, kCentralHeaderSig, kEndOfCentralSig};
    auto [next, signature] = NextRecord(source, dataStart, source.Length(), kEnds, 3, scratch);
    if (next < 0) next = source.Length();
    const int64_t d = next - dataStart;
    if (d <= 0) return;
    TDescriptorFound dd;
    if (AgreeingDescriptorBefore(source, dataStart, next, entry.Zip64, dd)) {
        entry.CompressedSize = dd.compressed;
        if (entry.Crc32 == 0) entry.Crc32 = dd.crc;
        if (entry.UncompressedSize == 0) entry.UncompressedSize = dd.uncompressed;
        return;
    }
    // No descriptor agrees: a header follows the descriptor without
    // signature, unless one with signature stands there; anything else ends
    // the data itself.
    const int64_t values = static_cast<int64_t>(entry.Zip64 ? kDataDescriptor64Size : kDataDescriptorSize);
    int64_t extent = d;
    if (signature == kLocalHeaderSig || signature == kCentralHeaderSig) {
        uint8_t sig[4];
        if (d >= values + 4 && source.ReadAt(sig, 4, next - values - 4) == 4 && GetU32(sig) == kDataDescriptorSig)
            extent = d - values - 4;
        else if (d >= values)
            extent = d - values;
    }
    entry.CompressedSize = static_cast<uint64_t>(extent);
}

CrcWitness WitnessOf(const TLocalEntry& entry, const TCentralEntry* central, TFileBufferedStream64& source,
                     int64_t dataStart) {
    CrcWitness w;
    if (central) {
        w.otherRecords = true;
        w.Add(central->Crc32);
        w.hasCentralVersion = true;
        w.centralVersion = central->VersionNeeded;
    }
    if (entry.Flags & kFlagDataDescriptor) {
        w.otherRecords = true;
        PositionKeeper keep(source);
        SetPosition(source, EndWithin(dataStart, entry.CompressedSize, source.Length()));
        uint8_t dd[4 + kDataDescriptorSize];
        const int32_t got = source.Read(dd, sizeof dd);
        if (got == static_cast<int32_t>(sizeof dd)) {
            w.Add(GetU32(GetU32(dd) == kDataDescriptorSig ? dd + 4 : dd));
        } else if (got < static_cast<int32_t>(kDataDescriptorSize) && !central) {
            // The source ends before even a descriptor without signature could.
            w.streamedWithoutRecords = true;
        }
    }
    return w;
}

void SettleCompressedSize(TLocalEntry& entry, const TCentralEntry* central, TFileBufferedStream64& source,
                          int64_t dataStart, const RepairOptions& setting, RepairHost& host, TZipScratch& scratch) {
    if (!setting.AdjustSize || (entry.Flags & kFlagEncrypted)) return;
    const uint64_t available = static_cast<uint64_t>(std::max<int64_t>(0, source.Length() - dataStart));
    // At most three sizes: the local one, the uncompressed one of stored
    // data and the central record's; no allocation for an entry whose
    // records agree.
    uint64_t sizes[3] = {entry.CompressedSize};
    size_t sizeCount = 1;
    auto consider = [&](uint64_t size) {
        if (size != 0 && size <= available && std::find(sizes, sizes + sizeCount, size) == sizes + sizeCount)
            sizes[sizeCount++] = size;
    };
    if (entry.Method == kMethodStored) consider(entry.UncompressedSize);
    // A central record of an empty entry (no data, no size, the CRC-32 of
    // nothing) speaks for no data at all.
    if (central && central->CompressedSize == 0 && central->UncompressedSize == 0 && central->Crc32 == 0)
        sizes[sizeCount++] = 0;
    else if (central)
        consider(central->CompressedSize);
    if (sizeCount < 2) return;

    std::vector<uint32_t> crcs{entry.Crc32};
    if (central) crcs.push_back(central->Crc32);
    PositionKeeper keep(source);
    // Under which size the data decodes to a CRC-32 of its records, and
    // whether it then ends exactly there.
    enum Fit { None, Verifies, Exact };
    auto fit = [&](uint64_t size) {
        TLocalEntry trial = entry;
        trial.CompressedSize = size;
        TStreamView view(&source, static_cast<int64_t>(std::min(size, available)), dataStart);
        TVerifyResult r = VerifyEntryData(trial, view, scratch.decode);
        if (!r.Succeeded || std::find(crcs.begin(), crcs.end(), r.Crc32) == crcs.end()) return None;
        return r.ConsumedBytes == static_cast<int64_t>(size) ? Exact : Verifies;
    };
    std::vector<Fit> fits;
    for (size_t i = 0; i < sizeCount; ++i) fits.push_back(fit(sizes[i]));
    size_t best = 0;
    if (fits[0] != Exact) {
        auto exact = std::find(fits.begin(), fits.end(), Exact);
        if (exact != fits.end())
            best = static_cast<size_t>(exact - fits.begin());
        else if (fits[0] != Verifies) {
            auto verifies = std::find(fits.begin(), fits.end(), Verifies);
            if (verifies != fits.end()) best = static_cast<size_t>(verifies - fits.begin());
        }
    }
    if (best == 0) return;
    host.AddLogLine(Format(text::kAdjustCompressedSize, {entry.CompressedSize, sizes[best]}));
    entry.CompressedSize = sizes[best];
}

}  // namespace qm::zip

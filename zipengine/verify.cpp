#include "zipengine/verify.h"

#include <algorithm>
#include <new>
#include <optional>

#include "platform/errors.h"
#include "platform/text_format.h"
#include "zipengine/decoder.h"
#include "zipengine/messages.h"
#include "zipengine/scan_pacer.h"

namespace qm::zip {

namespace {

// An encrypted entry's data opens with its 12-byte encryption header.
constexpr uint64_t kEncryptionHeaderSize = 12;

// Bytes moved through the decoder between two looks at the clock and the
// stop flag: small enough that one look comes every few milliseconds, large
// enough to cost nothing beside the decoding.
constexpr uint64_t kBytesPerStopCheck = 1u << 20;

// Lets the host handle pending input while one long entry is decoded, tells
// it how far into the source the decoder has read, and tells the decoder to
// stop once the user asked the run to stop.
class VerifyPacing {
public:
    // uncompressedSize: what the entry says its data decodes to, 0 when it
    // does not say.
    VerifyPacing(RepairHost* host, const TStreamView& view, uint64_t uncompressedSize = 0)
        : host_(host), view_(view), uncompressedSize_(uncompressedSize) {}
    // False once a stop was requested.
    bool Read(size_t bytes) { return Moved(bytes); }
    bool Produced(size_t bytes) {
        produced_ += bytes;
        return Moved(bytes);
    }

private:
    bool Moved(size_t bytes) {
        if (!host_) return true;
        sinceCheck_ += bytes;
        if (sinceCheck_ < kBytesPerStopCheck) return !stopped_;
        sinceCheck_ = 0;
        // The many entries that never reach a look cost no look at the
        // clock.
        if (!pacer_) pacer_.emplace(*host_, view_.Source() ? GetSize(*view_.Source()) : 0);
        pacer_->PumpAndReport(view_.Start() + Decoded(), RunPhase::Scanning);
        stopped_ = stopped_ || host_->AbortRequested();
        return !stopped_;
    }
    // How far into the data the decoder is. The input is read a block
    // ahead, and a block of packed zeros lasts many megabytes: the bytes
    // produced of those the entry promises say it better.
    int64_t Decoded() const {
        if (uncompressedSize_ == 0) return view_.Position();
        const double share = std::min(1.0, static_cast<double>(produced_) / static_cast<double>(uncompressedSize_));
        return static_cast<int64_t>(share * static_cast<double>(view_.Length()));
    }

    RepairHost* host_;
    const TStreamView& view_;
    uint64_t uncompressedSize_;
    uint64_t produced_ = 0;
    std::optional<TScanPacer> pacer_;
    uint64_t sinceCheck_ = 0;
    bool stopped_ = false;
};

// The entry's data, pulled through its view.
class ViewSource final : public ByteSource {
public:
    ViewSource(TStreamView& view, VerifyPacing& pacing) : view_(view), pacing_(pacing) {}
    size_t Read(uint8_t* buf, size_t count) override {
        int32_t n = view_.Read(buf, static_cast<int32_t>(std::min<size_t>(count, 1u << 30)));
        if (n <= 0) return 0;
        // A stop ends the input: the decoder stops where it is.
        if (!pacing_.Read(static_cast<size_t>(n))) return 0;
        return static_cast<size_t>(n);
    }

private:
    TStreamView& view_;
    VerifyPacing& pacing_;
};

// Decoded bytes go nowhere but the running CRC-32 and count that Crc32Sink
// keeps in front of this one.
class PacedNullSink final : public ByteSink {
public:
    explicit PacedNullSink(VerifyPacing& pacing) : pacing_(pacing) {}
    bool Put(const uint8_t*, size_t count) override { return pacing_.Produced(count); }

private:
    VerifyPacing& pacing_;
};

}  // namespace

TVerifyResult VerifyEntryData(const TLocalEntry& entry, TStreamView& view, DecodeScratch& scratch, RepairHost* host) {
    TVerifyResult result;
    if (entry.Flags & kFlagEncrypted) return result;
    const int64_t saved = view.Position();
    try {
        VerifyPacing pacing(host, view, entry.UncompressedSize);
        ViewSource source(view, pacing);
        PacedNullSink paced(pacing);
        Crc32Sink sink(&paced);
        DecodeParams params{entry.Method, entry.Flags, entry.CompressedSize, entry.UncompressedSize};
        DecodeResult decoded = DecodeEntryData(params, source, sink, scratch);
        result.Succeeded = decoded.status == DecodeStatus::Done;
        result.Status = decoded.status;
        result.Crc32 = result.Succeeded ? sink.Crc() : 0;
        result.ConsumedBytes = static_cast<int64_t>(decoded.consumed);
        result.ProducedBytes = static_cast<int64_t>(decoded.produced);
    } catch (const EAppError&) {
        result.Succeeded = false;
        result.Status = DecodeStatus::BadData;  // the data could not be read
    } catch (const std::bad_alloc&) {
        result.Succeeded = false;
    }
    view.Seek(saved, kFromBeginning);
    return result;
}

bool FullyRecoverable(const TLocalEntry& entry, const TVerifyResult& r) {
    return DataMatchesCrc(entry, r) && r.ProducedBytes == static_cast<int64_t>(entry.UncompressedSize);
}

std::string RecoverableStatusText(int64_t consumed, int64_t produced, uint64_t compressedSize,
                                  uint64_t uncompressedSize, bool fullyRecoverable) {
    // Single precision, as the status has always been computed.
    float p = 100.0f;
    if (uncompressedSize != 0)
        p = static_cast<float>(produced) / static_cast<float>(uncompressedSize) * 100.0f;
    else if (compressedSize != 0)
        p = static_cast<float>(consumed) / static_cast<float>(compressedSize) * 100.0f;
    // Counts that reach the stated sizes, or pass them, prove nothing of a
    // stream that broke off or of bytes beyond the stated size.
    constexpr float kBelowWhole = 99.99f;
    if (!fullyRecoverable && p > kBelowWhole) p = kBelowWhole;
    if (p > 10.0f) return Format(text::kRecoverablePercent, {p});
    if (produced > 0) return Format(text::kRecoverableBytes, {static_cast<uint64_t>(produced)});
    return text::kUndetermined;
}

namespace {

// Whether the method marks the end of its own data (Deflate's final block,
// the sizes the legacy methods stop at): stored data has no end of its own,
// so only its records tell where it ends.
bool HasOwnEnd(const TLocalEntry& entry) {
    // LZMA without its end marker (flag bit 1) ends where the stated size is reached.
    return entry.Method != kMethodStored && !(entry.Method == kMethodLzma && !(entry.Flags & kFlagLzmaEndMarker));
}

// Whether the decoded size is the data's own: stored data ends with its
// compressed size; Deflate, Deflate64, BZip2, Zstandard, XZ and LZMA with
// its end marker end their stream themselves. The legacy methods stop at
// the stated size.
bool EndsByItself(const TLocalEntry& entry) {
    switch (entry.Method) {
        case kMethodStored:
        case kMethodDeflated:
        case kMethodDeflate64:
        case kMethodBzip2:
        case kMethodZstd:
        case kMethodXz: return true;
        case kMethodLzma: return HasOwnEnd(entry);
        default: return false;
    }
}

// A streamed entry's lost descriptor, rebuilt from data that decoded to its
// end: the data is what the decoder used, the uncompressed size what it
// produced. The CRC-32 follows as a wrong one would (the caller).
void TakeDecodedSizes(TLocalEntry& entry, const TVerifyResult& r, RepairHost& host) {
    const auto consumed = static_cast<uint64_t>(r.ConsumedBytes);
    if (consumed < entry.CompressedSize) {
        host.AddLogLine(Format(text::kAdjustCompressedSize, {entry.CompressedSize, consumed}));
        entry.CompressedSize = consumed;
    }
    entry.UncompressedSize = static_cast<uint64_t>(r.ProducedBytes);
}

// With AdjustSize on: data that decoded whole to the CRC-32 of its records
// gives the true uncompressed size, when its method ends the data by
// itself (EndsByItself); a stated size other readers would check the data
// against is replaced.
bool TakeDecodedUncompressedSize(TLocalEntry& entry, const TVerifyResult& r, const RepairOptions& setting,
                                 RepairHost& host) {
    if (!setting.AdjustSize || !DataMatchesCrc(entry, r)) return false;
    if (!EndsByItself(entry)) return false;
    const auto produced = static_cast<uint64_t>(r.ProducedBytes);
    if (produced == entry.UncompressedSize) return false;
    host.AddLogLine(Format(text::kAdjustUncompressedSize, {entry.UncompressedSize, produced}));
    entry.UncompressedSize = produced;
    return true;
}

}  // namespace

bool MayReplaceCrc(const TLocalEntry& entry, const TVerifyResult& r, const CrcWitness& witness) {
    if (!r.Succeeded) return false;
    if (witness.Holds(r.Crc32)) return true;
    return (!witness.otherRecords || witness.streamedWithoutRecords) && !witness.headerDamaged &&
           r.ProducedBytes == static_cast<int64_t>(entry.UncompressedSize);
}

// A replaced CRC-32 is a repair only where the records show that the value
// was wrong and not the data:
// - another record (central record, data descriptor) holds the value the
//   data gives: that record is right, the stored one was hit;
// - a streamed entry whose records were lost held a placeholder, not a
//   value, and a method with its own end decoded to that end.
// Nothing else tells a damaged CRC-32 from damaged data. Not a clean
// decode either: about half of all single bit flips in a Deflate stream of
// text still decode to its exact end and size (checked over every bit of a
// 2.9 KB stream), and the data holds far more bytes than the four of its
// CRC-32. Such an entry is damaged, whatever CRC-32 it is written with.
bool CrcFieldWasWrong(const TLocalEntry& entry, const TVerifyResult& r, const CrcWitness& witness) {
    if (!r.Succeeded) return false;
    if (witness.Holds(r.Crc32)) return true;
    return witness.streamedWithoutRecords && HasOwnEnd(entry) && !witness.headerDamaged;
}

bool KnownMethod(uint16_t method) {
    // The application note's numbers: 0 to 20 (some of them reserved, still
    // numbers a writer may use) and 93 to 99.
    return method <= 20 || (method >= kMethodZstd && method <= kMethodAes);
}

namespace {

// An entry with a method number no writer uses: its data is taken for
// stored when it verifies so (as many bytes as it holds, and a CRC-32 of
// its records over the raw bytes); then the method becomes storing. False
// when it does not.
bool MendUnknownMethod(TLocalEntry& entry, TVerifyResult& r, TStreamView& view, const CrcWitness& witness,
                       DecodeScratch& scratch, RepairHost& host) {
    if (entry.CompressedSize != entry.UncompressedSize || (entry.Flags & kFlagEncrypted)) return false;
    TLocalEntry stored = entry;
    stored.Method = kMethodStored;
    const TVerifyResult s = VerifyEntryData(stored, view, scratch, &host);
    if (!s.Succeeded || !(s.Crc32 == entry.Crc32 || witness.Holds(s.Crc32))) return false;
    host.AddLogLine(Format(text::kFixMethod, {entry.Method, kMethodStored}));
    entry.Method = kMethodStored;
    r = s;
    return true;
}

// Why data nothing here decodes stays unchecked; it is copied as it is.
void LogNotVerified(const TLocalEntry& entry, RepairHost& host) {
    if (!IsDecodableMethod(entry.Method))
        host.AddLogLine(Format(text::kNotVerifiedMethod, {MethodText(entry.Method)}));
    else if (entry.Flags & kFlagEncrypted)
        host.AddLogLine(text::kNotVerifiedEncrypted);
}

// The report cells of a row, made only for a row that is sent.
void SendRow(const TLocalEntry& entry, const std::string& status, Verdict verdict, bool withReport, RepairHost& host) {
    if (!withReport && !MarksDamage(verdict)) return;
    host.AddReportRow({entry.NameText(), Format(text::kReportNumber, {entry.UncompressedSize}),
                       Format(text::kReportNumber, {entry.CompressedSize}), status},
                      verdict);
}

}  // namespace

TVerifyResult VerifyAndReport(TLocalEntry& entry, TStreamView& view, const CrcWitness& witness,
                              const RepairOptions& setting, RepairHost& host, bool withReport, DecodeScratch& scratch,
                              bool mendedBefore) {
    bool mended = ClearImpossibleEncryption(entry, host) || mendedBefore;
    TVerifyResult r = VerifyEntryData(entry, view, scratch, &host);
    bool unknownMethod = false;  // a method number no writer uses, data not stored
    if (!KnownMethod(entry.Method)) {
        if (MendUnknownMethod(entry, r, view, witness, scratch, host)) {
            mended = true;
        } else {
            host.AddLogLine(Format(text::kUnknownMethod, {entry.Method}));
            unknownMethod = true;
        }
    }
    // Not from a decoder that stopped at the placeholder size.
    if (witness.streamedWithoutRecords && setting.FixCRC && r.Succeeded &&
        (entry.Method == kMethodStored || HasOwnEnd(entry)))
        TakeDecodedSizes(entry, r, host);
    // Stored data of a streamed entry whose descriptor and central record
    // are lost: nothing tells where it ends, so what is there is a part.
    const bool partial = witness.streamedWithoutRecords && !HasOwnEnd(entry) && !unknownMethod;
    bool fixed = false;
    bool doubtful = false;  // the CRC-32 was replaced without evidence that it was wrong
    bool damaged = unknownMethod;
    if (r.Succeeded && r.Crc32 != entry.Crc32) {
        if (setting.FixCRC && MayReplaceCrc(entry, r, witness)) {
            host.AddLogLine(Format(text::kFixCrc, {entry.Crc32, r.Crc32}));
            doubtful = !CrcFieldWasWrong(entry, r, witness);
            entry.Crc32 = r.Crc32;
            fixed = true;
        } else {
            host.AddLogLine(Format(text::kDataDamaged, {entry.Crc32, r.Crc32}));
            damaged = true;
        }
    }
    mended = TakeDecodedUncompressedSize(entry, r, setting, host) || mended;
    mended = MendVersionNeeded(entry, witness, host) || mended;
    mended = MendFileType(entry, r, view, scratch, host) || mended;
    Verdict verdict = EntryVerdict(entry, r, damaged || (doubtful && !partial), fixed || mended);
    if (partial) verdict = Verdict::Partial;
    if (verdict == Verdict::NotVerified) LogNotVerified(entry, host);
    // Rows nobody keeps are not made: the status text costs more than the
    // check of a small entry.
    if (!withReport && !MarksDamage(verdict)) return r;
    std::string status;
    if (unknownMethod)
        status = text::kUndetermined;
    else if (damaged)
        status = text::kDamagedStatus;
    else if (partial)
        // Of a whole nobody knows, only the bytes there are can be told.
        status = Format(text::kRecoverableBytes, {static_cast<uint64_t>(r.ProducedBytes)}) +
                 (fixed ? text::kCrcFixedMark : "");
    else
        status = RecoverableStatusText(r.ConsumedBytes, r.ProducedBytes, entry.CompressedSize, entry.UncompressedSize,
                                       FullyRecoverable(entry, r) && !doubtful) +
                 (fixed ? text::kCrcFixedMark : "");
    SendRow(entry, status, verdict, withReport, host);
    return r;
}

bool ClearImpossibleEncryption(TLocalEntry& entry, RepairHost& host) {
    if (!(entry.Flags & kFlagEncrypted) || entry.CompressedSize >= kEncryptionHeaderSize) return false;
    const auto flags = static_cast<uint16_t>(entry.Flags & ~kFlagEncrypted);
    host.AddLogLine(Format(text::kFixFlags, {entry.Flags, flags}));
    entry.Flags = flags;
    return true;
}

void CheckEmptyEntry(TLocalEntry& entry, const CrcWitness& witness, bool mendedBefore, const RepairOptions& setting,
                     RepairHost& host, bool withReport) {
    bool mended = ClearImpossibleEncryption(entry, host) || mendedBefore;
    bool crcFixed = false;
    bool damaged = false;
    bool lost = false;
    const char* status = nullptr;  // of a row that is not whole
    if (witness.streamedWithoutRecords || (entry.Crc32 != 0 && entry.UncompressedSize != 0)) {
        // Two values that agree on data nobody has, or a streamed entry
        // whose values were lost with its descriptor: an empty file written
        // in its place would pass for whole.
        host.AddLogLine(text::kDataMissing);
        lost = true;
        status = text::kUndetermined;
    } else if (entry.Crc32 != 0) {
        // The size says empty, and no byte gives any CRC-32 but 0.
        if (setting.FixCRC) {
            host.AddLogLine(Format(text::kFixCrc, {entry.Crc32, 0u}));
            entry.Crc32 = 0;
            crcFixed = true;
        } else {
            host.AddLogLine(Format(text::kDataDamaged, {entry.Crc32, 0u}));
            damaged = true;
            status = text::kDamagedStatus;
        }
    } else if (entry.UncompressedSize != 0) {
        // The CRC-32 of nothing, and no data to give the size.
        if (setting.AdjustSize) {
            host.AddLogLine(Format(text::kAdjustUncompressedSize, {entry.UncompressedSize, uint64_t{0}}));
            entry.UncompressedSize = 0;
            mended = true;
        } else {
            damaged = true;
            status = text::kUndetermined;
        }
    }
    if (!lost && entry.Method != kMethodStored) {
        // Readers reject any other method without data (Deflate's shortest
        // stream is 2 bytes); an entry that holds nothing is stored.
        host.AddLogLine(Format(text::kFixMethod, {entry.Method, kMethodStored}));
        entry.Method = kMethodStored;
        mended = true;
    }
    mended = MendVersionNeeded(entry, witness, host) || mended;
    if (!(mended || crcFixed || damaged || lost)) return;
    const Verdict verdict = lost ? Verdict::Lost : damaged ? Verdict::Damaged : Verdict::Repaired;
    SendRow(
        entry,
        status ? std::string(status) : RecoverableStatusText(0, 0, 0, 0, true) + (crcFixed ? text::kCrcFixedMark : ""),
        verdict, withReport, host);
}

namespace {

// Unix file types of the mode's type field (the high 16 bits of the
// external attributes of an entry made on Unix).
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeRegular = 0100000;
constexpr uint32_t kModeLink = 0120000;
constexpr uint32_t kKnownModeTypes[] = {0010000, 0020000, 0040000, 0060000, kModeRegular, kModeLink, 0140000};
constexpr unsigned kHostUnix = 3;  // high byte of "version made by"
// The longest target a link can have: PATH_MAX less its terminating NUL.
constexpr size_t kMaxLinkTarget = 4095;

// Keeps the first bytes decoded, up to one more than a link target can
// hold; then stops the decoder.
class HeadSink final : public ByteSink {
public:
    bool Put(const uint8_t* data, size_t count) override {
        const size_t take = std::min(count, kMaxLinkTarget + 1 - head.size());
        head.insert(head.end(), data, data + take);
        return head.size() <= kMaxLinkTarget;
    }
    std::vector<uint8_t> head;
};

// Whether the entry's data can be a link target, as far as anything shows:
// data nothing decodes is no evidence against it.
bool CanBeLinkTarget(const TLocalEntry& entry, const TVerifyResult& r, TStreamView& view, DecodeScratch& scratch) {
    if (r.ProducedBytes > static_cast<int64_t>(kMaxLinkTarget)) return false;
    if (r.ProducedBytes == 0) return !r.Succeeded;  // a link has a target
    const int64_t saved = view.Position();
    HeadSink sink;
    try {
        view.Seek(0, kFromBeginning);
        VerifyPacing pacing(nullptr, view);
        ViewSource source(view, pacing);
        DecodeEntryData({entry.Method, entry.Flags, entry.CompressedSize, entry.UncompressedSize}, source, sink,
                        scratch);
    } catch (const EAppError&) {
        view.Seek(saved, kFromBeginning);
        return true;
    }
    view.Seek(saved, kFromBeginning);
    const std::vector<uint8_t>& t = sink.head;
    return t.size() <= kMaxLinkTarget && std::find(t.begin(), t.end(), 0) == t.end() &&
           std::find(t.begin(), t.end(), '\n') == t.end();
}

}  // namespace

bool MendFileType(TLocalEntry& entry, const TVerifyResult& r, TStreamView& view, DecodeScratch& scratch,
                  RepairHost& host) {
    if (!entry.HasCentral || (entry.VersionMadeBy >> 8) != kHostUnix || entry.CompressedSize == 0) return false;
    const uint32_t type = (entry.ExternalAttributes >> 16) & kModeTypeMask;
    const char* reason = nullptr;
    if (type == kModeLink) {
        if (!CanBeLinkTarget(entry, r, view, scratch)) reason = text::kReasonNoLinkTarget;
    } else if (type != 0 &&
               std::find(std::begin(kKnownModeTypes), std::end(kKnownModeTypes), type) == std::end(kKnownModeTypes)) {
        // A type field of 0 is how some writers leave it: readers take
        // such an entry as a regular file already.
        reason = text::kReasonUnknownType;
    }
    if (!reason) return false;
    const uint32_t attributes = (entry.ExternalAttributes & ~(kModeTypeMask << 16)) | (kModeRegular << 16);
    host.AddLogLine(Format(text::kFixFileType, {std::string(reason), entry.ExternalAttributes, attributes}));
    entry.ExternalAttributes = attributes;
    return true;
}

namespace {

// The oldest version of the application note a reader must know for what
// the entry uses.
unsigned RequiredVersion(const TLocalEntry& entry) {
    unsigned v = 10;  // stored data, folders and the legacy methods
    auto need = [&v](unsigned at) { v = std::max(v, at); };
    if (entry.Flags & kFlagEncrypted) need(20);
    if (entry.Flags & kFlagStrongEncryption) need(50);
    if (entry.Flags & kFlagCentralEncrypted) need(62);
    if (entry.Zip64) need(kZip64Version);
    need(MethodVersionNeeded(entry.Method));
    return v;
}

// The newest version any entry may state (6.3), and the newest one that
// needs no feature of its own to explain it (4.6: bzip2, the last before
// strong encryption).
constexpr unsigned kNewestVersion = 63;
constexpr unsigned kNewestPlainVersion = 46;

}  // namespace

bool MendVersionNeeded(TLocalEntry& entry, const CrcWitness& witness, RepairHost& host) {
    const unsigned required = RequiredVersion(entry);
    const unsigned stated = entry.VersionNeeded & 0xFFu;
    const unsigned central = witness.centralVersion & 0xFFu;
    // A value both records hold is the writer's, however generous; one the
    // local header alone holds must be explained by what the entry uses.
    const bool agreed = witness.hasCentralVersion && stated == central;
    if (stated <= kNewestVersion &&
        (agreed || (stated >= required && stated <= std::max(required, kNewestPlainVersion))))
        return false;
    unsigned mended = required;
    if (witness.hasCentralVersion && central <= kNewestVersion) mended = std::max(mended, central);
    const auto value = static_cast<uint16_t>((entry.VersionNeeded & 0xFF00u) | mended);
    if (value == entry.VersionNeeded) return false;
    host.AddLogLine(Format(text::kFixVersionNeeded, {stated / 10, stated % 10, mended / 10, mended % 10}));
    entry.VersionNeeded = value;
    return true;
}

Verdict EntryVerdict(const TLocalEntry& entry, const TVerifyResult& r, bool damaged, bool mended) {
    if (damaged) return Verdict::Damaged;
    if (FullyRecoverable(entry, r)) return mended ? Verdict::Repaired : Verdict::Intact;
    // Data nobody here can decode says nothing about its state.
    if ((entry.Flags & kFlagEncrypted) != 0 || r.Status == DecodeStatus::NotSupported ||
        r.Status == DecodeStatus::InvalidMethod)
        return Verdict::NotVerified;
    // Decoding broke off, or ended at another size than the entry states:
    // what it produced is all that is known good.
    return r.ProducedBytes > 0 ? Verdict::Partial : Verdict::Damaged;
}

}  // namespace qm::zip

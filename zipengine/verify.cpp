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

// Bytes moved through the decoder between two looks at the clock and the
// stop flag: small enough that one look comes every few milliseconds, large
// enough to cost nothing beside the decoding.
constexpr uint64_t kBytesPerStopCheck = 1u << 20;

// Lets the host handle pending input while one long entry is decoded, and
// tells the decoder to stop once the user asked the run to stop.
class VerifyPacing {
public:
    explicit VerifyPacing(RepairHost* host) : host_(host) {}
    // False once a stop was requested.
    bool Moved(size_t bytes) {
        if (!host_) return true;
        sinceCheck_ += bytes;
        if (sinceCheck_ < kBytesPerStopCheck) return !stopped_;
        sinceCheck_ = 0;
        // The pump interval starts with the first look: the many entries
        // that never reach one cost no look at the clock.
        if (!pacer_)
            pacer_.emplace(*host_, 0);
        else
            pacer_->Pump();
        stopped_ = stopped_ || host_->AbortRequested();
        return !stopped_;
    }

private:
    RepairHost* host_;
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
        if (!pacing_.Moved(static_cast<size_t>(n))) return 0;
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
    bool Put(const uint8_t*, size_t count) override { return pacing_.Moved(count); }

private:
    VerifyPacing& pacing_;
};

}  // namespace

TVerifyResult VerifyEntryData(const TLocalEntry& entry, TStreamView& view, DecodeScratch& scratch, RepairHost* host) {
    TVerifyResult result;
    if (entry.Flags & kFlagEncrypted) return result;
    const int64_t saved = view.Position();
    try {
        VerifyPacing pacing(host);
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

}  // namespace

bool MayReplaceCrc(const TLocalEntry& entry, const TVerifyResult& r, const CrcWitness& witness) {
    if (!r.Succeeded) return false;
    if (witness.Holds(r.Crc32)) return true;
    return (!witness.otherRecords || witness.streamedWithoutRecords) && !witness.headerDamaged &&
           r.ProducedBytes == static_cast<int64_t>(entry.UncompressedSize);
}

TVerifyResult VerifyAndReport(TLocalEntry& entry, TStreamView& view, const CrcWitness& witness,
                              const RepairOptions& setting, RepairHost& host, bool withReport, DecodeScratch& scratch) {
    TVerifyResult r = VerifyEntryData(entry, view, scratch, &host);
    if (witness.streamedWithoutRecords && setting.FixCRC && r.Succeeded) TakeDecodedSizes(entry, r, host);
    bool fixed = false;
    bool damaged = false;
    if (r.Succeeded && r.Crc32 != entry.Crc32) {
        if (setting.FixCRC && MayReplaceCrc(entry, r, witness)) {
            host.AddLogLine(Format(text::kFixCrc, {entry.Crc32, r.Crc32}));
            entry.Crc32 = r.Crc32;
            fixed = true;
        } else {
            host.AddLogLine(Format(text::kDataDamaged, {entry.Crc32, r.Crc32}));
            damaged = true;
        }
    }
    if (withReport) {
        host.AddReportRow({entry.NameText(), Format(text::kReportNumber, {entry.UncompressedSize}),
                           Format(text::kReportNumber, {entry.CompressedSize}),
                           damaged ? std::string(text::kDamagedStatus)
                                   : RecoverableStatusText(r.ConsumedBytes, r.ProducedBytes, entry.CompressedSize,
                                                           entry.UncompressedSize, FullyRecoverable(entry, r)) +
                                         (fixed ? text::kCrcFixedMark : "")},
                          EntryVerdict(entry, r, damaged, fixed));
    }
    return r;
}

Verdict EntryVerdict(const TLocalEntry& entry, const TVerifyResult& r, bool damaged, bool crcFixed) {
    if (damaged) return Verdict::Damaged;
    if (FullyRecoverable(entry, r)) return crcFixed ? Verdict::Repaired : Verdict::Intact;
    // Data nobody here can decode says nothing about its state.
    if ((entry.Flags & kFlagEncrypted) != 0 || r.Status == DecodeStatus::NotSupported ||
        r.Status == DecodeStatus::InvalidMethod)
        return Verdict::NotVerified;
    // Decoding broke off, or ended at another size than the entry states:
    // what it produced is all that is known good.
    return r.ProducedBytes > 0 ? Verdict::Partial : Verdict::Damaged;
}

}  // namespace qm::zip

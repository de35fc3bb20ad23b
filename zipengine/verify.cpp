#include "zipengine/verify.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/errors.h"
#include "platform/temp_file.h"
#include "platform/text_format.h"
#include "zipengine/decoder.h"
#include "zipengine/messages.h"

namespace qm::zip {

namespace {

// The entry's data, pulled through its view.
class ViewSource final : public ByteSource {
public:
    explicit ViewSource(TStreamView& view) : view_(view) {}
    size_t Read(uint8_t* buf, size_t count) override {
        int32_t n = view_.Read(buf, static_cast<int32_t>(std::min<size_t>(count, 1u << 30)));
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

private:
    TStreamView& view_;
};

// Decoded bytes go to the scratch file; a short write (the temporary
// folder is full) ends the verification as failed. Blocks of zeros are
// skipped over, leaving a hole: a multi-GiB entry of zeros (a disk image,
// a sparse file) then needs no disk space for its check.
class ScratchSink final : public ByteSink {
public:
    explicit ScratchSink(TStream64& file) : file_(file) {}
    bool Put(const uint8_t* data, size_t count) override {
        constexpr size_t kBlock = 64 * 1024;
        while (count > 0) {
            const size_t chunk = std::min(count, kBlock);
            if (IsAllZero(data, chunk)) {
                file_.Seek64(static_cast<int64_t>(chunk), kFromCurrent);
            } else if (file_.Write(data, static_cast<int32_t>(chunk)) != static_cast<int32_t>(chunk)) {
                return false;
            }
            data += chunk;
            count -= chunk;
        }
        return true;
    }

private:
    static bool IsAllZero(const uint8_t* data, size_t count) {
        return count > 0 && data[0] == 0 && std::memcmp(data, data + 1, count - 1) == 0;
    }

    TStream64& file_;
};

}  // namespace

TVerifyResult VerifyEntryData(const TLocalEntry& entry, TStreamView& view, const std::string& tempFolder) {
    TVerifyResult result;
    if (entry.Flags & kFlagEncrypted) return result;
    const int64_t saved = view.Position();
    try {
        std::unique_ptr<TTempFileStream> scratch;
        try {
            scratch = std::make_unique<TTempFileStream>(tempFolder);
        } catch (const EAppError&) {
            return result;  // no scratch file could be made: nothing decoded
        }
        platform::ScopedTempFileCleanup cleanup(scratch->TempName());
        ViewSource source(view);
        ScratchSink file(*scratch);
        Crc32Sink sink(&file);
        DecodeParams params{entry.Method, entry.Flags, entry.CompressedSize, entry.UncompressedSize};
        DecodeResult decoded = DecodeEntryData(params, source, sink);
        result.Succeeded = decoded.status == DecodeStatus::Done;
        result.Crc32 = result.Succeeded ? sink.Crc() : 0;
        result.ConsumedBytes = static_cast<int64_t>(decoded.consumed);
        result.ProducedBytes = static_cast<int64_t>(decoded.produced);
    } catch (const EAppError&) {
        result.Succeeded = false;
    } catch (const std::bad_alloc&) {
        result.Succeeded = false;
    }
    view.Seek(saved, kFromBeginning);
    return result;
}

std::string RecoverableStatusText(int64_t consumed, int64_t produced, uint64_t compressedSize,
                                  uint64_t uncompressedSize) {
    // Single precision, as the status has always been computed; not capped,
    // so an entry that produced more than its stored size shows over 100 %.
    float p = 100.0f;
    if (uncompressedSize != 0)
        p = static_cast<float>(produced) / static_cast<float>(uncompressedSize) * 100.0f;
    else if (compressedSize != 0)
        p = static_cast<float>(consumed) / static_cast<float>(compressedSize) * 100.0f;
    if (p > 10.0f) return Format(text::kRecoverablePercent, {p});
    if (produced > 0) return Format(text::kRecoverableBytes, {static_cast<uint64_t>(produced)});
    return text::kUndetermined;
}

TVerifyResult VerifyAndReport(TLocalEntry& entry, TStreamView& view, const TSetting& setting, TRepairHost& host,
                              bool withReport) {
    TVerifyResult r = VerifyEntryData(entry, view, setting.TempDir);
    bool fixed = false;
    if (r.Succeeded && setting.FixCRC && r.Crc32 != entry.Crc32) {
        host.AddLogLine(Format(text::kFixCrc, {entry.Crc32, r.Crc32}));
        entry.Crc32 = r.Crc32;
        fixed = true;
    }
    if (withReport) {
        host.AddReportCell(entry.NameText());
        host.AddReportCell(Format(text::kReportNumber, {entry.UncompressedSize}));
        host.AddReportCell(Format(text::kReportNumber, {entry.CompressedSize}));
        host.AddReportCell(
            RecoverableStatusText(r.ConsumedBytes, r.ProducedBytes, entry.CompressedSize, entry.UncompressedSize) +
            (fixed ? text::kCrcFixedMark : ""));
    }
    return r;
}

}  // namespace qm::zip

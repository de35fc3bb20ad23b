// Zstandard: frames one after another (skippable frames included), decoded
// by libzstd. A frame refers to nothing before it, so where one is damaged
// the reader goes on at the next frame's magic.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "compression/compressed_input.h"

namespace qm::compression {
namespace {

constexpr uint8_t kFrameMagic[4] = {0x28, 0xb5, 0x2f, 0xfd};
// The largest window a frame may ask for: the format's default limit for
// decoders (128 MiB), so a hostile frame header cannot take more.
constexpr int kWindowLogMax = 27;

class ZstdReader {
public:
    ZstdReader(const ReadRequest& request, OutputSink& sink) : file_(request), window_(file_), sink_(sink) {}
    ~ZstdReader() { ZSTD_freeDStream(z_); }
    ZstdReader(const ZstdReader&) = delete;
    ZstdReader& operator=(const ZstdReader&) = delete;
    ReadResult Run();

private:
    enum class End { Complete, Damaged, Cut, Failed };
    End DecodeFrom(uint64_t at, uint64_t& stoppedAt);
    // The frame at `at` carries a checksum of its content (skippable
    // frames carry nothing to vouch for).
    bool FrameHasChecksum(uint64_t at) const;

    CompressedFile file_;
    InputWindow window_;
    OutputSink& sink_;
    ZSTD_DStream* z_ = ZSTD_createDStream();
    ReadResult result_;
    uint64_t frameStart_ = 0;   // where the frame being decoded starts
    uint64_t frameOutput_ = 0;  // the output before it
    std::vector<uint8_t> out_ = std::vector<uint8_t>(ZSTD_DStreamOutSize());
};

bool ZstdReader::FrameHasChecksum(uint64_t at) const {
    uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX];
    const int64_t n = file_.ReadAt(head, sizeof head, at);
    ZSTD_frameHeader header{};
    if (n <= 0 || ZSTD_getFrameHeader(&header, head, static_cast<size_t>(n)) != 0) return false;
    return header.frameType == ZSTD_frame && header.checksumFlag != 0;
}

// Decodes frames from `at` to the end of the file or the first damaged one.
ZstdReader::End ZstdReader::DecodeFrom(uint64_t at, uint64_t& stoppedAt) {
    ZSTD_DCtx_reset(z_, ZSTD_reset_session_only);
    frameStart_ = at;
    frameOutput_ = result_.produced;
    uint64_t pos = at;
    ZSTD_inBuffer in{nullptr, 0, 0};
    size_t hint = 1;  // 0 once a frame is complete and nothing of the next was read
    End end = End::Cut;
    for (;;) {
        if (in.pos == in.size) {
            if (file_.StopRequested()) {
                result_.status = ReadStatus::Stopped;
                end = End::Failed;
                break;
            }
            if (!window_.LoadAt(pos)) {
                result_.status = ReadStatus::ReadFailed;
                result_.error = window_.Error();
                end = End::Failed;
                break;
            }
            if (window_.Count() == 0) {
                end = hint == 0 ? End::Complete : End::Cut;
                break;
            }
            file_.Progress(pos);
            in = ZSTD_inBuffer{window_.Data(), window_.Count(), 0};
            pos += window_.Count();
        }
        ZSTD_outBuffer out{out_.data(), out_.size(), 0};
        hint = ZSTD_decompressStream(z_, &out, &in);
        if (ZSTD_isError(hint)) {
            end = End::Damaged;
            break;
        }
        if (out.pos > 0) {
            if (!sink_.Put(out_.data(), out.pos)) {
                result_.status = ReadStatus::WriteFailed;
                end = End::Failed;
                break;
            }
            result_.produced += out.pos;
        }
        if (hint == 0) {
            ++result_.streams;
            if (FrameHasChecksum(frameStart_)) result_.Verified(frameOutput_, result_.produced);
            frameStart_ = pos - (in.size - in.pos);
            frameOutput_ = result_.produced;
        }
    }
    stoppedAt = pos - (in.size - in.pos);
    return end;
}

ReadResult ZstdReader::Run() {
    if (z_ == nullptr) {
        result_.status = ReadStatus::ReadFailed;
        result_.error = ENOMEM;
        return result_;
    }
    ZSTD_DCtx_setParameter(z_, ZSTD_d_windowLogMax, kWindowLogMax);
    uint64_t pos = file_.Start();
    while (pos < file_.Size()) {
        uint64_t stoppedAt = pos;
        const End end = DecodeFrom(pos, stoppedAt);
        if (end == End::Failed) return result_;
        result_.endSeen = end == End::Complete;
        if (end != End::Damaged) return result_;
        const std::optional<uint64_t> next = FindMagic(file_, frameStart_ + 1, kFrameMagic, sizeof kFrameMagic);
        const uint64_t resume = next.value_or(file_.Size());
        result_.Skipped(stoppedAt, resume, frameOutput_, "the compressed data is damaged");
        if (!next) return result_;
        pos = *next;
    }
    return result_;
}

}  // namespace

ReadResult ReadZstd(const ReadRequest& request, OutputSink& sink) { return ZstdReader(request, sink).Run(); }

}  // namespace qm::compression

// xz: streams one after another (with their padding), decoded by liblzma.
// Where a stream is damaged, the reader goes on at the next stream's magic.
#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "compression/compressed_input.h"

namespace qm::compression {
namespace {

constexpr uint8_t kStreamMagic[6] = {0xfd, '7', 'z', 'X', 'Z', 0};
// A dictionary larger than this is refused as damage: xz's own presets use
// at most 64 MiB, and a hostile header must not take the machine's memory.
constexpr uint64_t kMemoryLimit = uint64_t{1} << 30;

class XzReader {
public:
    XzReader(const ReadRequest& request, OutputSink& sink) : file_(request), window_(file_), sink_(sink) {}
    ReadResult Run();

private:
    enum class End { Complete, Damaged, Cut, Failed };
    // Decodes the stream at `at`; where it stopped in `stoppedAt`.
    End DecodeFrom(uint64_t at, uint64_t& stoppedAt);

    CompressedFile file_;
    InputWindow window_;
    OutputSink& sink_;
    ReadResult result_;
    bool checked_ = false;  // the stream last decoded whole carried a check of its data
    std::vector<uint8_t> out_ = std::vector<uint8_t>(size_t{1} << 20);
};

XzReader::End XzReader::DecodeFrom(uint64_t at, uint64_t& stoppedAt) {
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, kMemoryLimit, 0) != LZMA_OK) {
        result_.error = ENOMEM;
        return End::Failed;
    }
    uint64_t pos = at;
    End end = End::Cut;
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (z.avail_in == 0 && action == LZMA_RUN) {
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
            file_.Progress(pos);
            z.next_in = window_.Data();
            z.avail_in = window_.Count();
            pos += window_.Count();
            if (window_.Count() == 0) action = LZMA_FINISH;
        }
        z.next_out = out_.data();
        z.avail_out = out_.size();
        const lzma_ret rc = lzma_code(&z, action);
        const size_t got = out_.size() - z.avail_out;
        if (got > 0) {
            if (!sink_.Put(out_.data(), got)) {
                result_.status = ReadStatus::WriteFailed;
                end = End::Failed;
                break;
            }
            result_.produced += got;
        }
        if (rc == LZMA_STREAM_END) {
            end = End::Complete;
            checked_ = lzma_get_check(&z) != LZMA_CHECK_NONE;
            break;
        }
        if (rc == LZMA_OK) continue;
        if (rc == LZMA_BUF_ERROR) {
            end = End::Cut;
            break;
        }
        end = End::Damaged;  // data, format, options or memory: no further byte of this stream is sound
        break;
    }
    stoppedAt = pos - z.avail_in;
    lzma_end(&z);
    return end;
}

ReadResult XzReader::Run() {
    uint64_t pos = file_.Start();
    while (pos < file_.Size()) {
        uint64_t stoppedAt = pos;
        const uint64_t streamOutput = result_.produced;
        const End end = DecodeFrom(pos, stoppedAt);
        if (end == End::Failed) return result_;
        result_.endSeen = end == End::Complete;
        if (end == End::Cut) return result_;
        uint64_t resume = stoppedAt;
        if (end == End::Complete) {
            ++result_.streams;
            if (checked_) result_.Verified(streamOutput, result_.produced);
            // Stream padding (zeros) may follow; then the next stream or the end.
            uint8_t head[sizeof kStreamMagic];
            bool nextStream = false;
            for (;;) {
                const int64_t n = file_.ReadAt(head, sizeof head, resume);
                if (n <= 0) return result_;
                nextStream =
                    n == static_cast<int64_t>(sizeof head) && std::memcmp(head, kStreamMagic, sizeof head) == 0;
                if (nextStream || std::memcmp(head, "\0\0\0\0", std::min<size_t>(4, static_cast<size_t>(n))) != 0)
                    break;
                resume += 4;
            }
            if (nextStream) {
                pos = resume;
                continue;
            }
        }
        const std::optional<uint64_t> next = FindMagic(
            file_, end == End::Complete ? std::max(pos + 1, stoppedAt) : pos + 1, kStreamMagic, sizeof kStreamMagic);
        const uint64_t to = next.value_or(file_.Size());
        result_.Skipped(stoppedAt, to, end == End::Complete ? result_.produced : streamOutput,
                        end == End::Complete ? "no xz stream starts here" : "the compressed data is damaged");
        if (!next) return result_;
        pos = *next;
    }
    return result_;
}

}  // namespace

ReadResult ReadXz(const ReadRequest& request, OutputSink& sink) { return XzReader(request, sink).Run(); }

}  // namespace qm::compression

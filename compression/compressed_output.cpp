/*
 * Compresses an input file, from offset 0 up to the size in the request, into a sink in one of
 * four formats. For gzip and bzip2 the input is cut into fixed chunks that are compressed side by
 * side, each into a complete member or stream, and put into the sink in input order. For xz and
 * zstd one stream encoder takes the chunks in turn and does its own threading. Both ways read
 * through ChunkInput, which holds the input position, and report how the write ended and the bytes
 * stored in a WriteResult.
 */
#include "compression/compressed_output.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace qm::compression {
namespace {

// gzip's level 6 and bzip2's largest blocks are what the tools make by
// default; xz at preset 1 and zstd at level 3 keep the writing well ahead
// of the repair.
constexpr int kGzipLevel = 6;
constexpr int kBzip2Level = 9;
constexpr uint32_t kXzPreset = 1;
constexpr int kZstdLevel = 3;
constexpr size_t kGzipChunk = size_t{4} << 20;
// Level 9 works in blocks of nominally 9 x 100000 bytes, so a chunk fills about one block; change
// this together with kBzip2Level.
constexpr size_t kBzip2Chunk = 900000;
constexpr size_t kStreamChunk = size_t{1} << 20;

// Reads the input from its start in chunks.
class ChunkInput {
public:
    explicit ChunkInput(const WriteRequest& request) : request_(request) {}
    // The next chunk of at most `count` bytes into `into`; false on a read error.
    bool Next(std::vector<uint8_t>& into, size_t count) {
        // The last chunk is cut to what remains: a 10000000-byte input in 4 MiB chunks gives
        // 4194304, 4194304 and 1611392 bytes.
        into.resize(static_cast<size_t>(std::min<uint64_t>(count, request_.size - offset_)));
        size_t done = 0;
        while (done < into.size()) {
            const int64_t n = request_.files->ReadAt(request_.input, into.data() + done, into.size() - done,
                                                     static_cast<int64_t>(offset_ + done));
            if (n < 0) return false;
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        into.resize(done);
        // Moved only once the chunk is read, so a read error leaves the offset at the start of
        // that chunk.
        offset_ += done;
        return true;
    }
    // Asks whether to stop, reads the next chunk and tells the progress;
    // false, with the result's status set, when the write is to end.
    bool Take(std::vector<uint8_t>& into, size_t count, WriteResult& result) {
        if (request_.stopRequested && request_.stopRequested()) {
            result.status = WriteStatus::Stopped;
            return false;
        }
        if (!Next(into, count)) {
            result.status = WriteStatus::ReadFailed;
            result.error = errno;
            return false;
        }
        if (request_.progress) request_.progress(offset_);
        return true;
    }
    bool AtEnd() const { return offset_ >= request_.size; }
    uint64_t Offset() const { return offset_; }

private:
    // Held by reference: the request must outlive this object.
    const WriteRequest& request_;
    uint64_t offset_ = 0;
};

bool GzipMember(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    z_stream z{};
    // 15 is the largest window (32 KiB); adding 16 makes zlib write a gzip header and trailer
    // instead of its own.
    if (deflateInit2(&z, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // deflateBound needs the initialised stream, as the bound depends on its settings. With that
    // much room a single Z_FINISH call can complete the member; any return but Z_STREAM_END counts
    // as failure.
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 32);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

bool Bzip2Stream(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    // The library asks for 1% plus 600 bytes over the input to be sure of fitting: 900000 bytes in
    // gives a buffer of 909600. The call then replaces length with the size really used.
    unsigned int length = static_cast<unsigned int>(in.size() + in.size() / 100 + 600);
    out.resize(length);
    const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                            const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                            static_cast<unsigned int>(in.size()), kBzip2Level, 0, 30);
    out.resize(length);
    return rc == BZ_OK;
}

// gzip and bzip2: rounds of one chunk per thread, each compressed on its
// own, written in order.
WriteResult CompressInChunks(const WriteRequest& request, OutputSink& sink, size_t chunk,
                             bool (*compress)(const std::vector<uint8_t>&, std::vector<uint8_t>&)) {
    WriteResult result;
    ChunkInput input(request);
    const unsigned threads = std::max(1u, request.threads);
    std::vector<std::vector<uint8_t>> ins(threads), outs(threads);
    // Workers write their own elements at the same time, which char allows; vector<bool> packs
    // several flags into shared storage and would race.
    std::vector<char> ok(threads);
    // Lets an empty input through one round, so that the output is a valid empty member or stream
    // rather than no bytes.
    bool first = true;
    while (first || !input.AtEnd()) {
        first = false;
        if (request.stopRequested && request.stopRequested()) {
            result.status = WriteStatus::Stopped;
            return result;
        }
        unsigned used = 0;
        // Reading stays on this thread and in order; a round near the end may use fewer slots than
        // threads. Slot 0 is filled even at the end of the input, for the empty case.
        for (; used < threads && (used == 0 || !input.AtEnd()); ++used)
            if (!input.Next(ins[used], chunk)) {
                result.status = WriteStatus::ReadFailed;
                result.error = errno;
                return result;
            }
        std::vector<std::thread> workers;
        // t is captured by value because the loop goes on changing it while the workers run. Chunk
        // 0 is compressed on the calling thread.
        for (unsigned t = 1; t < used; ++t) workers.emplace_back([&, t] { ok[t] = compress(ins[t], outs[t]); });
        ok[0] = compress(ins[0], outs[0]);
        // Joined before the results are looked at: the flags and buffers are complete only then,
        // and returning with a joinable thread would terminate the program.
        for (auto& w : workers) w.join();
        // Slot order is input order. When a chunk fails, those before it are already in the sink
        // and counted in written.
        for (unsigned t = 0; t < used; ++t) {
            if (!ok[t]) {
                result.status = WriteStatus::Failed;
                return result;
            }
            if (!sink.Put(outs[t].data(), outs[t].size())) {
                result.status = WriteStatus::WriteFailed;
                return result;
            }
            result.written += outs[t].size();
        }
        if (request.progress) request.progress(input.Offset());
    }
    return result;
}

WriteResult CompressXz(const WriteRequest& request, OutputSink& sink) {
    WriteResult result;
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_mt mt{};
    mt.threads = std::max(1u, request.threads);
    mt.preset = kXzPreset;
    mt.check = LZMA_CHECK_CRC64;
    if (lzma_stream_encoder_mt(&z, &mt) != LZMA_OK) {
        result.status = WriteStatus::Failed;
        return result;
    }
    ChunkInput input(request);
    std::vector<uint8_t> in, out(kStreamChunk);
    lzma_action action = LZMA_RUN;
    for (;;) {
        // The encoder reads straight from `in`, so the buffer is refilled only when all of it is
        // consumed. After the switch to LZMA_FINISH no more input may be given, and the loop only
        // drains the encoder.
        if (z.avail_in == 0 && action == LZMA_RUN) {
            // Take has already set the status; leaving by break still reaches lzma_end.
            if (!input.Take(in, kStreamChunk, result)) break;
            z.next_in = in.data();
            z.avail_in = in.size();
            if (input.AtEnd()) action = LZMA_FINISH;
        }
        z.next_out = out.data();
        z.avail_out = out.size();
        const lzma_ret rc = lzma_code(&z, action);
        const size_t got = out.size() - z.avail_out;
        // Stored before rc is examined, since the call that returns LZMA_STREAM_END can also
        // deliver the last bytes.
        if (got > 0 && !sink.Put(out.data(), got)) {
            result.status = WriteStatus::WriteFailed;
            break;
        }
        result.written += got;
        if (rc == LZMA_STREAM_END) break;
        if (rc != LZMA_OK) {
            result.status = WriteStatus::Failed;
            break;
        }
    }
    lzma_end(&z);
    return result;
}

WriteResult CompressZstd(const WriteRequest& request, OutputSink& sink) {
    WriteResult result;
    ZSTD_CCtx* z = ZSTD_createCCtx();
    if (z == nullptr) {
        result.status = WriteStatus::Failed;
        return result;
    }
    ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, kZstdLevel);
    // Off by default in the library; the frame then ends with a checksum of its content.
    ZSTD_CCtx_setParameter(z, ZSTD_c_checksumFlag, 1);
    // 0 compresses within the calling thread, while 1 would already start a separate worker.
    ZSTD_CCtx_setParameter(z, ZSTD_c_nbWorkers, static_cast<int>(request.threads > 1 ? request.threads : 0));
    ChunkInput input(request);
    std::vector<uint8_t> in, out(ZSTD_CStreamOutSize());
    bool finished = false;
    while (!finished) {
        if (!input.Take(in, kStreamChunk, result)) break;
        const ZSTD_EndDirective mode = input.AtEnd() ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer src{in.data(), in.size(), 0};
        for (;;) {
            ZSTD_outBuffer dst{out.data(), out.size(), 0};
            const size_t left = ZSTD_compressStream2(z, &dst, &src, mode);
            if (ZSTD_isError(left)) {
                result.status = WriteStatus::Failed;
                // Also set on failure, to leave the outer loop; the status tells the two apart.
                finished = true;
                break;
            }
            if (dst.pos > 0 && !sink.Put(out.data(), dst.pos)) {
                result.status = WriteStatus::WriteFailed;
                finished = true;
                break;
            }
            result.written += dst.pos;
            // A middle chunk is done once its input is consumed, though the encoder may still hold
            // output for it. The last one is done only when nothing is left to flush, which may
            // take several calls after the input has run out.
            if (mode == ZSTD_e_end ? left == 0 : src.pos == src.size) {
                finished = mode == ZSTD_e_end;
                break;
            }
        }
    }
    ZSTD_freeCCtx(z);
    return result;
}

}  // namespace

WriteResult CompressTo(Kind kind, const WriteRequest& request, OutputSink& sink) {
    switch (kind) {
        case Kind::Gzip: return CompressInChunks(request, sink, kGzipChunk, &GzipMember);
        case Kind::Bzip2: return CompressInChunks(request, sink, kBzip2Chunk, &Bzip2Stream);
        case Kind::Xz: return CompressXz(request, sink);
        case Kind::Zstd: return CompressZstd(request, sink);
    }
    return WriteResult{WriteStatus::Failed, 0, 0};
}

}  // namespace qm::compression

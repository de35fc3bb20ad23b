// Method 8, Deflated: raw RFC 1951 data through zlib's inflate.
//
// Input is handed to zlib in 64 KiB blocks, never beyond the compressed size;
// output leaves in blocks of up to 256 KiB, since a scratch file written in
// large blocks costs the kernel about half as much as in 32 KiB ones.
// Memory: zlib's 32 KiB window and state plus these two buffers, all kept
// in the caller's scratch for its next entry: setting up and tearing down
// zlib's state for every entry costs an archive of many small entries more
// than decoding them.
//
// Ends at the end of the final block (Done). consumed is zlib's total_in at
// that point, the bytes it actually used, so data trailing the stream inside
// the compressed size (a size written too large) is not counted. Input used
// up before the final block ends is NeedMoreInput; zlib's data errors
// (invalid block type, code, distance too far back) are BadData.
#include <zlib.h>

#include <memory>

#include "zipengine/decoders/methods.h"

namespace qm::zip {

// The scratch's inflate state lives here, beside its one user, so that
// only this file sees zlib.
DecodeScratch::DecodeScratch() = default;

DecodeScratch::~DecodeScratch() {
    if (inflaterReady_) inflateEnd(inflater_.get());
}

z_stream_s* DecodeScratch::FreshInflater() {
    if (inflaterReady_) {
        if (inflateReset2(inflater_.get(), -15) == Z_OK) return inflater_.get();
        inflateEnd(inflater_.get());
        inflaterReady_ = false;
    }
    if (!inflater_) inflater_ = std::make_unique<z_stream>();
    *inflater_ = z_stream{};
    if (inflateInit2(inflater_.get(), -15) != Z_OK) return nullptr;
    inflaterReady_ = true;
    return inflater_.get();
}

}  // namespace qm::zip

namespace qm::zip::detail {

DecodeResult DecodeDeflated(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch) {
    constexpr size_t kInBlock = 64 * 1024;    // bytes asked of the source per Read
    constexpr size_t kOutBlock = 256 * 1024;  // bytes per Put at most
    DecodeResult result{DecodeStatus::BadData, 0, 0};

    z_stream* const state = scratch.FreshInflater();
    if (state == nullptr) return result;  // only out of memory
    z_stream& zs = *state;
    // A reset keeps what the last entry left of its input.
    zs.next_in = nullptr;
    zs.avail_in = 0;

    uint8_t* const in = scratch.BlockOf(DecodeScratch::Block::InflateInput, kInBlock);
    uint8_t* const out = scratch.BlockOf(DecodeScratch::Block::InflateOutput, kOutBlock);
    uint64_t left = params.compressedSize;  // bytes that may still be requested
    bool inputEnded = false;                // no more input will come

    for (;;) {
        if (zs.avail_in == 0 && !inputEnded) {
            size_t want = left < kInBlock ? static_cast<size_t>(left) : kInBlock;
            size_t got = want == 0 ? 0 : src.Read(in, want);
            if (got > want) got = want;
            if (got == 0) {
                inputEnded = true;
            } else {
                left -= got;
                zs.next_in = in;
                zs.avail_in = static_cast<uInt>(got);
            }
        }
        zs.next_out = out;
        zs.avail_out = static_cast<uInt>(kOutBlock);
        int ret = inflate(&zs, Z_NO_FLUSH);
        size_t have = kOutBlock - zs.avail_out;
        result.consumed = zs.total_in;
        if (have > 0) {
            if (!sink.Put(out, have)) {
                result.status = DecodeStatus::WriteFailed;
                return result;
            }
            result.produced += have;
        }
        switch (ret) {
            case Z_STREAM_END: result.status = DecodeStatus::Done; return result;
            case Z_OK: break;
            case Z_BUF_ERROR:
                // No progress was possible: zlib wants input. The output buffer
                // is fresh on every call, so it is never the lack of room.
                if (inputEnded) {
                    result.status = DecodeStatus::NeedMoreInput;
                    return result;
                }
                break;
            default:  // Z_DATA_ERROR, and Z_MEM_ERROR which we cannot tell from it
                result.status = DecodeStatus::BadData;
                return result;
        }
    }
}

}  // namespace qm::zip::detail

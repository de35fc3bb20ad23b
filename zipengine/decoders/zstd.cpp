// Method 93, Zstandard: one zstd frame through libzstd's streaming decoder.
//
// Ends when the frame is complete (its checksum, when it has one, checked):
// Done. Damaged data is BadData; input used up before the frame ends is
// NeedMoreInput. Windows up to 1 GiB are accepted (libzstd refuses more
// than 128 MiB unless told), so that data written with a long window still
// decodes; memory is then the frame's window. A damaged header that asks
// for more is bad data.
#include <zstd.h>

#include "zipengine/decoders/methods.h"
#include "zipengine/decoders/stream_pump.h"

namespace qm::zip::detail {

namespace {

constexpr int kWindowLogMax = 30;
// Input per call. libzstd reports no progress from a call that ends in an
// error, so the blocks it decoded within that call would count for
// nothing; in small steps only the output of the last few kilobytes is
// lost that way.
constexpr size_t kFeed = 4 * 1024;

}  // namespace

DecodeResult DecodeZstd(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch) {
    ZSTD_DCtx* const dctx = ZSTD_createDCtx();
    if (dctx == nullptr) return DecodeResult{DecodeStatus::BadData, 0, 0};
    ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kWindowLogMax);
    auto step = [dctx](const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, bool) {
        ZSTD_inBuffer input{in, inLen < kFeed ? inLen : kFeed, 0};
        ZSTD_outBuffer output{out, outCap, 0};
        const size_t ret = ZSTD_decompressStream(dctx, &output, &input);
        StreamStep s;
        s.usedIn = input.pos;
        s.madeOut = output.pos;
        if (ZSTD_isError(ret))
            s.state = StreamStep::Broken;
        else if (ret == 0)
            s.state = StreamStep::Ended;
        return s;
    };
    const DecodeResult r = PumpStream(params.compressedSize, src, sink, scratch, step);
    ZSTD_freeDCtx(dctx);
    return r;
}

}  // namespace qm::zip::detail

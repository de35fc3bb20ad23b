// Method 95, XZ: one .xz stream through liblzma's stream decoder.
//
// Ends at the end of the stream, after its index and footer (Done); the
// stream's own integrity check (CRC-32, CRC-64 or SHA-256) is verified on
// the way, and a mismatch, like any damaged header or block, is BadData.
// Input used up before the footer is NeedMoreInput. Memory: the stream's
// dictionary (what its writer chose, within kLzmaMemoryLimit) and
// liblzma's state.
#include "zipengine/decoders/lzma_step.h"
#include "zipengine/decoders/methods.h"

namespace qm::zip::detail {

DecodeResult DecodeXz(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch) {
    lzma_stream zs = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&zs, kLzmaMemoryLimit, 0) != LZMA_OK) return DecodeResult{DecodeStatus::BadData, 0, 0};
    const DecodeResult r = PumpStream(params.compressedSize, src, sink, scratch,
                                      [&zs](const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, bool) {
                                          return LzmaStep(zs, in, inLen, out, outCap);
                                      });
    lzma_end(&zs);
    return r;
}

}  // namespace qm::zip::detail

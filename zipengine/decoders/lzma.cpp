// Method 14, LZMA in its ZIP form: a 2-byte encoder version, the 2-byte
// size of the properties (5), the 5 properties bytes (lc/lp/pb and the
// dictionary size), then raw LZMA data.
//
// liblzma's .lzma decoder does the work: it is given the properties and the
// size the data decodes to, which is what its 13-byte header holds. With
// flag bit 1 set the data ends with an end marker (size unknown to the
// decoder); without it the data ends where the declared uncompressed size
// is reached, where the decoder stops, an end marker right there allowed.
// Done at that end; damaged data BadData; input used up first (inside the
// 9-byte header too) NeedMoreInput; properties of another size BadData.
// consumed counts the ZIP header and the bytes liblzma took.
#include <cstring>

#include "zipengine/decoders/lzma_step.h"
#include "zipengine/decoders/methods.h"
#include "zipengine/zip_layout.h"

namespace qm::zip::detail {

namespace {

constexpr size_t kZipHeader = 9;     // version, properties size, properties
constexpr size_t kProperties = 5;    // lc/lp/pb byte and the 32-bit dictionary size
constexpr size_t kAloneHeader = 13;  // properties, then the 64-bit uncompressed size

}  // namespace

DecodeResult DecodeLzma(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch) {
    uint8_t head[kZipHeader];
    const size_t want = params.compressedSize < kZipHeader ? static_cast<size_t>(params.compressedSize) : kZipHeader;
    size_t have = 0;
    while (have < want) {
        size_t got = src.Read(head + have, want - have);
        if (got == 0) break;
        have += got < want - have ? got : want - have;
    }
    if (have < kZipHeader) return DecodeResult{DecodeStatus::NeedMoreInput, have, 0};
    if ((head[2] | head[3] << 8) != kProperties) return DecodeResult{DecodeStatus::BadData, have, 0};

    uint8_t alone[kAloneHeader];
    std::memcpy(alone, head + 4, kProperties);
    const uint64_t size = (params.flags & kFlagLzmaEndMarker) ? UINT64_MAX : params.uncompressedSize;
    for (size_t i = 0; i < 8; ++i) alone[kProperties + i] = static_cast<uint8_t>(size >> (8 * i));

    lzma_stream zs = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&zs, kLzmaMemoryLimit) != LZMA_OK) return DecodeResult{DecodeStatus::BadData, have, 0};
    // The made-up header first; it yields no output (liblzma moves nothing
    // without room for some), and a decoder that rejects the properties
    // says so here.
    uint8_t none[1];
    StreamStep first = LzmaStep(zs, alone, sizeof alone, none, sizeof none);
    DecodeResult r{DecodeStatus::BadData, have, 0};
    if (first.state == StreamStep::Ended) {
        r.status = DecodeStatus::Done;  // a declared size of 0: nothing to decode
    } else if (first.state == StreamStep::Going && first.usedIn == sizeof alone) {
        r = PumpStream(params.compressedSize - kZipHeader, src, sink, scratch,
                       [&zs](const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, bool) {
                           return LzmaStep(zs, in, inLen, out, outCap);
                       });
        r.consumed += kZipHeader;
    }
    lzma_end(&zs);
    return r;
}

}  // namespace qm::zip::detail

// Method 12, BZip2: one bzip2 stream through libbz2.
//
// Ends at the stream's end marker (Done); consumed counts the bytes libbz2
// took, so bytes behind the stream inside the compressed size are not
// counted. A damaged block (its CRC, its Huffman data, the stream's magic)
// is BadData; input used up before the end marker is NeedMoreInput.
// Memory: libbz2's state for the stream's block size (at most 900 kB blocks,
// about 3.7 MB), made afresh for each entry.
#include <bzlib.h>

#include <climits>

#include "zipengine/decoders/methods.h"
#include "zipengine/decoders/stream_pump.h"

namespace qm::zip::detail {

DecodeResult DecodeBzip2(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch) {
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return DecodeResult{DecodeStatus::BadData, 0, 0};
    auto step = [&bz](const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, bool) {
        const auto inChunk = static_cast<unsigned>(inLen < UINT_MAX ? inLen : UINT_MAX);
        const auto outChunk = static_cast<unsigned>(outCap < UINT_MAX ? outCap : UINT_MAX);
        // libbz2 takes mutable pointers but never writes through next_in.
        bz.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
        bz.avail_in = inChunk;
        bz.next_out = reinterpret_cast<char*>(out);
        bz.avail_out = outChunk;
        const int ret = BZ2_bzDecompress(&bz);
        StreamStep s;
        s.usedIn = inChunk - bz.avail_in;
        s.madeOut = outChunk - bz.avail_out;
        if (ret == BZ_STREAM_END)
            s.state = StreamStep::Ended;
        else if (ret != BZ_OK)
            s.state = StreamStep::Broken;
        return s;
    };
    const DecodeResult r = PumpStream(params.compressedSize, src, sink, scratch, step);
    BZ2_bzDecompressEnd(&bz);
    return r;
}

}  // namespace qm::zip::detail

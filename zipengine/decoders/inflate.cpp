// Method 8, Deflated: raw RFC 1951 data through zlib's inflate.
//
// Input is handed to zlib in 64 KiB blocks, never beyond the compressed size;
// output leaves in blocks of up to 256 KiB, since a scratch file written in
// large blocks costs the kernel about half as much as in 32 KiB ones
// (PumpStream, shared with the other library-driven methods).
// Memory: zlib's 32 KiB window and state plus these two buffers, all kept
// in the caller's scratch for its next entry: setting up and tearing down
// zlib's state for every entry costs an archive of many small entries more
// than decoding them.
//
// Ends at the end of the final block (Done). consumed counts the bytes zlib
// actually used, so data trailing the stream inside the compressed size (a
// size written too large) is not counted. Input used up before the final
// block ends is NeedMoreInput; zlib's data errors (invalid block type,
// code, distance too far back) are BadData.
#include <zlib.h>

#include <memory>

#include "zipengine/decoders/methods.h"
#include "zipengine/decoders/stream_pump.h"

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
    z_stream* const state = scratch.FreshInflater();
    if (state == nullptr) return DecodeResult{DecodeStatus::BadData, 0, 0};  // only out of memory
    z_stream& zs = *state;
    auto step = [&zs](const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, bool) {
        // zlib takes a mutable pointer but never writes through next_in.
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = static_cast<uInt>(inLen);
        zs.next_out = out;
        zs.avail_out = static_cast<uInt>(outCap);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        StreamStep s;
        s.usedIn = inLen - zs.avail_in;
        s.madeOut = outCap - zs.avail_out;
        // Z_BUF_ERROR: no progress possible, which PumpStream tells apart
        // itself; Z_MEM_ERROR cannot be told from damaged data.
        if (ret == Z_STREAM_END)
            s.state = StreamStep::Ended;
        else if (ret != Z_OK && ret != Z_BUF_ERROR)
            s.state = StreamStep::Broken;
        return s;
    };
    return PumpStream(params.compressedSize, src, sink, scratch, step);
}

}  // namespace qm::zip::detail

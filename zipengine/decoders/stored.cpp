// Method 0, Stored: copies the compressed size's bytes unchanged.
//
// Copies in 256 KiB blocks. Done once all compressedSize bytes arrived
// (consumed = produced = compressedSize); NeedMoreInput when the source ends
// first, with the bytes copied so far counted in both.
#include "zipengine/decoders/methods.h"

namespace qm::zip::detail {

DecodeResult DecodeStored(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch) {
    constexpr size_t kBlock = 256 * 1024;  // bytes per Read and Put
    DecodeResult result{DecodeStatus::Done, 0, 0};
    uint64_t left = params.compressedSize;  // bytes still to copy
    if (left == 0) return result;
    uint8_t* const buf = scratch.BlockOf(DecodeScratch::Block::StoredCopy, kBlock);
    while (left > 0) {
        size_t want = left < kBlock ? static_cast<size_t>(left) : kBlock;
        size_t got = src.Read(buf, want);
        if (got == 0) {
            result.status = DecodeStatus::NeedMoreInput;
            return result;
        }
        if (got > want) got = want;
        // Consumed before the Put: the bytes were used even if the sink refuses them.
        result.consumed += got;
        if (!sink.Put(buf, got)) {
            result.status = DecodeStatus::WriteFailed;
            return result;
        }
        result.produced += got;
        left -= got;
    }
    return result;
}

}  // namespace qm::zip::detail

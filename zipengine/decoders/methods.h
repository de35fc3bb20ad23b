// The per-method decoders behind DecodeEntryData. Each one takes the same
// arguments as DecodeEntryData, reads at most params.compressedSize bytes
// from src, and never throws on bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zipengine/decoder.h"

namespace qm::zip::detail {

// A block of kSize bytes that the calling thread keeps for its next decode
// (Tag tells the blocks of one decoder apart). Large blocks allocated afresh
// for every entry cost page faults that an archive of thousands of small
// entries pays each time; decoding is never nested on one thread.
template <typename Tag, size_t kSize>
uint8_t* ThreadBlock() {
    static thread_local std::unique_ptr<uint8_t[]> block(new uint8_t[kSize]);
    return block.get();
}

DecodeResult DecodeStored(const DecodeParams& params, ByteSource& src, ByteSink& sink);   // 0
DecodeResult DecodeShrunk(const DecodeParams& params, ByteSource& src, ByteSink& sink);   // 1
DecodeResult DecodeReduced(const DecodeParams& params, ByteSource& src, ByteSink& sink);  // 2..5
DecodeResult DecodeImploded(const DecodeParams& params, ByteSource& src, ByteSink& sink); // 6
DecodeResult DecodeDeflated(const DecodeParams& params, ByteSource& src, ByteSink& sink); // 8

}  // namespace qm::zip::detail

// The per-method decoders behind DecodeEntryData. Each one takes the same
// arguments as DecodeEntryData, reads at most params.compressedSize bytes
// from src, and never throws on bad input.
#pragma once

#include "zipengine/decoder.h"

namespace qm::zip::detail {

DecodeResult DecodeStored(const DecodeParams& params, ByteSource& src, ByteSink& sink);   // 0
DecodeResult DecodeShrunk(const DecodeParams& params, ByteSource& src, ByteSink& sink);   // 1
DecodeResult DecodeReduced(const DecodeParams& params, ByteSource& src, ByteSink& sink);  // 2..5
DecodeResult DecodeImploded(const DecodeParams& params, ByteSource& src, ByteSink& sink); // 6
DecodeResult DecodeDeflated(const DecodeParams& params, ByteSource& src, ByteSink& sink); // 8

}  // namespace qm::zip::detail

// The per-method decoders behind DecodeEntryData. Each one takes the same
// arguments as DecodeEntryData, reads at most params.compressedSize bytes
// from src, and never throws on bad input. Stored, Deflated and the
// library-driven ones keep their blocks in the caller's scratch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zipengine/decoder.h"
#include "zipengine/decoders/bit_reader.h"
#include "zipengine/decoders/out_window.h"

namespace qm::zip::detail {

DecodeResult DecodeStored(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch);  // 0
DecodeResult DecodeShrunk(const DecodeParams& params, ByteSource& src, ByteSink& sink);                          // 1
DecodeResult DecodeReduced(const DecodeParams& params, ByteSource& src, ByteSink& sink);                         // 2..5
DecodeResult DecodeImploded(const DecodeParams& params, ByteSource& src, ByteSink& sink);                        // 6
DecodeResult DecodeDeflated(const DecodeParams& params, ByteSource& src, ByteSink& sink,
                            DecodeScratch& scratch);                                                            // 8
DecodeResult DecodeDeflate64(const DecodeParams& params, ByteSource& src, ByteSink& sink);                      // 9
DecodeResult DecodeBzip2(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch);  // 12
DecodeResult DecodeLzma(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch);   // 14
DecodeResult DecodeZstd(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch);   // 93
DecodeResult DecodeXz(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch);     // 95

// For the bit-reading decoders (Shrink, Reduce, Implode): how the data ended
// when the input could not supply the bits needed. The source running dry
// is NeedMoreInput; the compressed size used up is these methods' end.
inline DecodeStatus InputEndStatus(const BitReader& in) {
    return in.SourceEnded() ? DecodeStatus::NeedMoreInput : DecodeStatus::Done;
}

// Their result: the window's last bytes go to the sink first, and a sink
// that refuses them turns any status into WriteFailed.
inline DecodeResult FinishDecode(DecodeStatus status, const BitReader& in, OutWindow& out) {
    if (!out.Flush()) status = DecodeStatus::WriteFailed;
    return DecodeResult{status, in.Consumed(), out.Produced()};
}

}  // namespace qm::zip::detail

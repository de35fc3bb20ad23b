// DecodeEntryData: picks the decoder for an entry's compression method.
//
// Decoded: 0 Stored, 1 Shrunk, 2..5 Reduced, 6 Imploded, 8 Deflated.
// Methods 7 (Tokenized), 9 (Enhanced Deflating) and 10 (PKWARE DCL Imploded)
// are valid method numbers we do not decode; 11 and above are not methods
// at all. Neither kind reads any input.
#include "zipengine/decoder.h"

#include "zipengine/decoders/crc32.h"
#include "zipengine/decoders/methods.h"
#include "zipengine/zip_layout.h"

namespace qm::zip {

bool Crc32Sink::Put(const uint8_t* data, size_t count) {
    if (next_ != nullptr && !next_->Put(data, count)) return false;
    crc_ = Crc32Update(crc_, data, count);
    count_ += count;
    return true;
}

bool IsDecodableMethod(uint16_t method) { return method <= kMethodImploded || method == kMethodDeflated; }

uint8_t* DecodeScratch::BlockOf(Block which, size_t size) {
    auto& block = blocks_[static_cast<size_t>(which)];
    if (!block) block.reset(new uint8_t[size]);
    return block.get();
}

DecodeResult DecodeEntryData(const DecodeParams& params, ByteSource& src, ByteSink& sink) {
    DecodeScratch scratch;
    return DecodeEntryData(params, src, sink, scratch);
}

DecodeResult DecodeEntryData(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch) {
    switch (params.method) {
        case kMethodStored: return detail::DecodeStored(params, src, sink, scratch);
        case kMethodShrunk: return detail::DecodeShrunk(params, src, sink);
        case kMethodReducedFirst:
        case kMethodReducedFirst + 1:
        case kMethodReducedFirst + 2:
        case kMethodReducedLast: return detail::DecodeReduced(params, src, sink);
        case kMethodImploded: return detail::DecodeImploded(params, src, sink);
        case kMethodDeflated: return detail::DecodeDeflated(params, src, sink, scratch);
        case kMethodTokenized:
        case kMethodDeflate64:
        case kMethodDclImploded: return DecodeResult{DecodeStatus::NotSupported, 0, 0};
        default: return DecodeResult{DecodeStatus::InvalidMethod, 0, 0};
    }
}

}  // namespace qm::zip

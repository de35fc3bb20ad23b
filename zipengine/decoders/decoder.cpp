// DecodeEntryData: picks the decoder for an entry's compression method.
//
// Decoded: 0 Stored, 1 Shrunk, 2..5 Reduced, 6 Imploded, 8 Deflated,
// 9 Deflate64, 12 BZip2, 14 LZMA, 93 Zstandard, 95 XZ. Methods 7
// (Tokenized) and 10 (PKWARE DCL Imploded) are valid method numbers we do
// not decode; the other numbers (PPMd and AES among them) are refused as
// an invalid method, as they always were. Neither kind reads any input.
#include "zipengine/decoder.h"

#include <algorithm>

#include "zipengine/decoders/crc32.h"
#include "zipengine/decoders/methods.h"
#include "zipengine/zip_layout.h"

namespace qm::zip {

// Bytes go to the next sink first, so a refused block leaves both the CRC and the count as they
// were: they cover only what was accepted. With no next sink this just checksums, which is enough
// to verify an entry without writing it.
bool Crc32Sink::Put(const uint8_t* data, size_t count) {
    if (next_ != nullptr && !next_->Put(data, count)) return false;
    crc_ = Crc32Update(crc_, data, count);
    count_ += count;
    return true;
}

// The default accepts 0 to 6 as one range, which leaves 7 and 10 out along with unknown numbers.
// It must agree with the switch in DecodeEntryData: a method added there needs a case here too.
bool IsDecodableMethod(uint16_t method) {
    switch (method) {
        case kMethodDeflated:
        case kMethodDeflate64:
        case kMethodBzip2:
        case kMethodLzma:
        case kMethodZstd:
        case kMethodXz: return true;
        default: return method <= kMethodImploded;
    }
}

// The value is ten times the ZIP specification version, so 46 means 4.6.
unsigned MethodVersionNeeded(uint16_t method) {
    switch (method) {
        case kMethodDeflated: return 20;
        case kMethodDeflate64: return 21;
        case kMethodDclImploded: return 25;
        case kMethodBzip2: return 46;
        case kMethodAes: return 51;
        // 63 covers LZMA and the range 93 to 98; the rest, such as 0 to 6, get 10.
        default: return method == kMethodLzma || (method >= kMethodZstd && method < kMethodAes) ? 63 : 10;
    }
}

unsigned ExtractableVersion(uint16_t method) { return std::max(unsigned{kZip64Version}, MethodVersionNeeded(method)); }

// Stored has no limit, Deflate limits only the compressed side, and the others need both sizes to
// fit 32 bits. An entry of 5 GiB packed into 1 GiB passes as Deflate but not as BZip2.
bool ExtractableSizes(uint16_t method, uint64_t compressedSize, uint64_t uncompressedSize) {
    constexpr uint64_t kMax32 = 0xFFFFFFFF;
    if (method == kMethodStored) return true;
    return compressedSize <= kMax32 && (method == kMethodDeflated || uncompressedSize <= kMax32);
}

std::string MethodText(uint16_t method) {
    switch (method) {
        case kMethodTokenized: return "Tokenizing, method 7";
        case kMethodDeflate64: return "Deflate64, method 9";
        case kMethodDclImploded: return "PKWARE DCL Implode, method 10";
        case kMethodBzip2: return "BZip2, method 12";
        case kMethodLzma: return "LZMA, method 14";
        case kMethodZstd: return "Zstandard, method 93";
        case kMethodXz: return "XZ, method 95";
        case kMethodJpeg: return "JPEG, method 96";
        case kMethodWavPack: return "WavPack, method 97";
        case kMethodPpmd: return "PPMd, method 98";
        case kMethodAes: return "AES encryption, method 99";
        default: return "method " + std::to_string(method);
    }
}

// The size counts only on the first request for a block; later calls return the same memory
// whatever they ask for, so a given block must not be asked to grow. New memory is uninitialised,
// and reused memory still holds the previous user's bytes. The scratch keeps ownership.
uint8_t* DecodeScratch::BlockOf(Block which, size_t size) {
    auto& block = blocks_[static_cast<size_t>(which)];
    if (!block) block.reset(new uint8_t[size]);
    return block.get();
}

// The scratch lives for this one call; pass one in to reuse its blocks across entries.
DecodeResult DecodeEntryData(const DecodeParams& params, ByteSource& src, ByteSink& sink) {
    DecodeScratch scratch;
    return DecodeEntryData(params, src, sink, scratch);
}

DecodeResult DecodeEntryData(const DecodeParams& params, ByteSource& src, ByteSink& sink, DecodeScratch& scratch) {
    switch (params.method) {
        case kMethodStored: return detail::DecodeStored(params, src, sink, scratch);
        case kMethodShrunk: return detail::DecodeShrunk(params, src, sink);
        // The four Reduced numbers share a decoder, which can still tell them apart by
        // params.method.
        case kMethodReducedFirst:
        case kMethodReducedFirst + 1:
        case kMethodReducedFirst + 2:
        case kMethodReducedLast: return detail::DecodeReduced(params, src, sink);
        case kMethodImploded: return detail::DecodeImploded(params, src, sink);
        case kMethodDeflated: return detail::DecodeDeflated(params, src, sink, scratch);
        case kMethodDeflate64: return detail::DecodeDeflate64(params, src, sink);
        case kMethodBzip2: return detail::DecodeBzip2(params, src, sink, scratch);
        case kMethodLzma: return detail::DecodeLzma(params, src, sink, scratch);
        case kMethodZstd: return detail::DecodeZstd(params, src, sink, scratch);
        case kMethodXz: return detail::DecodeXz(params, src, sink, scratch);
        case kMethodTokenized:
        case kMethodDclImploded: return DecodeResult{DecodeStatus::NotSupported, 0, 0};
        default: return DecodeResult{DecodeStatus::InvalidMethod, 0, 0};
    }
}

}  // namespace qm::zip

// Fuzzes each ZIP decoder through DecodeEntryData, in size-only mode.
//
// Input layout (kHeaderSize bytes, then the compressed data):
//   [0]    variant: kVariants[byte % count] picks method and flags
//   [1..4] declared uncompressed size, little-endian, capped at kMaxDeclared
//   [5]    most bytes one Read hands out (0: as many as asked), so that the
//          decoders' refills are exercised at every boundary
// Besides the sanitizers, the call contract is checked: never more input
// consumed than available, output counted exactly, Reduce, Implode and
// LZMA without end marker never past the declared size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zipengine/decoder.h"

namespace {

struct Variant {
    uint16_t method;
    uint16_t flags;
};

// Shrink, Reduce with factors 1..4, Implode with each combination of flag
// bit 1 (8 KiB dictionary) and bit 2 (three trees), Deflate, Stored;
// then Deflate64, BZip2, LZMA without and with its end marker (flag bit 1),
// Zstandard, XZ.
constexpr Variant kVariants[] = {
    {1, 0}, {2, 0}, {3, 0}, {4, 0},  {5, 0},  {6, 0},  {6, 2},  {6, 4},  {6, 6},
    {8, 0}, {0, 0}, {9, 0}, {12, 0}, {14, 0}, {14, 2}, {93, 0}, {95, 0},
};
constexpr size_t kVariantCount = sizeof kVariants / sizeof kVariants[0];
constexpr size_t kHeaderSize = 6;
// Keeps one run's output in the tens of MiB: Reduce and Implode write up to
// the declared size even from a few bytes of input.
constexpr uint32_t kMaxDeclared = 4u << 20;

class MemorySource : public qm::zip::ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size, size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
    size_t Read(uint8_t* buf, size_t count) override {
        size_t n = count < size_ - pos_ ? count : size_ - pos_;
        if (chunk_ && n > chunk_) n = chunk_;
        std::memcpy(buf, data_ + pos_, n);
        pos_ += n;
        return n;
    }
    size_t Position() const { return pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t chunk_;
    size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) return -1;  // not a usable input: keep it out of the corpus
    const Variant v = kVariants[data[0] % kVariantCount];
    const uint32_t declared =
        (uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24) %
        (kMaxDeclared + 1);
    MemorySource src(data + kHeaderSize, size - kHeaderSize, data[5]);

    qm::zip::DecodeParams params;
    params.method = v.method;
    params.flags = v.flags;
    params.compressedSize = static_cast<uint32_t>(size - kHeaderSize);
    params.uncompressedSize = declared;

    qm::zip::Crc32Sink sink;
    const qm::zip::DecodeResult r = qm::zip::DecodeEntryData(params, src, sink);

    if (r.consumed > params.compressedSize || r.consumed > src.Position()) std::abort();
    if (r.produced != sink.Count()) std::abort();
    const bool endsAtDeclared = (v.method >= 2 && v.method <= 6) || (v.method == 14 && !(v.flags & 2));
    if (endsAtDeclared && r.produced > declared) std::abort();
    return 0;
}

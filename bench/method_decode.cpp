// Decodes compressed data the way fvn verifies it (size-only: CRC-32 and
// count), for timing against the reference tools (bench/methods.sh).
//
//   method_decode METHOD FILE   the whole file is one stream of METHOD
//                               (12 BZip2, 93 Zstandard, 95 XZ ...)
//   method_decode zip FILE      every entry of a ZIP archive, found by
//                               walking its local headers (sizes in them)
//
// Prints the bytes decoded and the CRC-32 of the last stream; exit 1 when a
// stream does not decode to its end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zipengine/decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

class MemorySource final : public qm::zip::ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t Read(uint8_t* buf, size_t count) override {
        const size_t n = count < size_ - pos_ ? count : size_ - pos_;
        std::memcpy(buf, data_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

uint32_t U16(const Bytes& b, size_t p) { return static_cast<uint32_t>(b[p] | b[p + 1] << 8); }
uint32_t U32(const Bytes& b, size_t p) { return U16(b, p) | U16(b, p + 2) << 16; }

bool DecodeOne(const qm::zip::DecodeParams& params, const uint8_t* data, uint64_t* total, uint32_t* crc,
               qm::zip::DecodeScratch& scratch) {
    MemorySource src(data, static_cast<size_t>(params.compressedSize));
    qm::zip::Crc32Sink sink;
    const qm::zip::DecodeResult r = qm::zip::DecodeEntryData(params, src, sink, scratch);
    *total += sink.Count();
    *crc = sink.Crc();
    return r.status == qm::zip::DecodeStatus::Done;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: method_decode METHOD|zip FILE\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    qm::zip::DecodeScratch scratch;
    uint64_t total = 0;
    uint32_t crc = 0;
    bool ok = true;
    if (std::strcmp(argv[1], "zip") != 0) {
        qm::zip::DecodeParams p;
        p.method = static_cast<uint16_t>(std::atoi(argv[1]));
        p.compressedSize = file.size();
        ok = DecodeOne(p, file.data(), &total, &crc, scratch);
    } else {
        for (size_t at = 0; at + 30 <= file.size() && U32(file, at) == 0x04034b50;) {
            qm::zip::DecodeParams p;
            p.flags = static_cast<uint16_t>(U16(file, at + 6));
            p.method = static_cast<uint16_t>(U16(file, at + 8));
            p.compressedSize = U32(file, at + 18);
            p.uncompressedSize = U32(file, at + 22);
            const size_t data = at + 30 + U16(file, at + 26) + U16(file, at + 28);
            if (data + p.compressedSize > file.size()) break;
            ok = DecodeOne(p, file.data() + data, &total, &crc, scratch) && ok;
            at = data + p.compressedSize;
        }
    }
    std::printf("%llu bytes, CRC-32 %08x\n", static_cast<unsigned long long>(total), crc);
    return ok ? 0 : 1;
}

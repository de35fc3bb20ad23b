// Writes seeds for decoders_fuzzer: the compressed data of every entry in
// the ZIP archives given, each behind the fuzzer's six-byte header (variant,
// declared size, read limit 0), plus deflate and stored streams made here
// with zlib. Usage: decoder_seeds OUTDIR ARCHIVE...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U16(const Bytes& b, size_t p) { return b[p] | b[p + 1] << 8; }
uint32_t U32(const Bytes& b, size_t p) { return U16(b, p) | U16(b, p + 2) << 16; }

// The fuzzer's variant byte for a method and flags; -1 when it has none.
int VariantOf(uint32_t method, uint32_t flags) {
    switch (method) {
        case 1: return 0;
        case 2:
        case 3:
        case 4:
        case 5: return static_cast<int>(method - 1);
        case 6: return 5 + static_cast<int>((flags >> 1) & 3);
        case 8: return 9;
        case 0: return 10;
        case 9: return 11;
        case 12: return 12;
        case 14: return 13 + static_cast<int>((flags >> 1) & 1);
        case 93: return 15;
        case 95: return 16;
        default: return -1;
    }
}

bool WriteSeed(const std::string& path, int variant, uint32_t declared, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    const uint8_t head[6] = {static_cast<uint8_t>(variant),        static_cast<uint8_t>(declared),
                             static_cast<uint8_t>(declared >> 8),  static_cast<uint8_t>(declared >> 16),
                             static_cast<uint8_t>(declared >> 24), 0};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: decoder_seeds OUTDIR ARCHIVE...\n");
        return 2;
    }
    const std::string outDir = argv[1];
    int written = 0;
    // Entries beyond this keep the seeds within the fuzzer's -max_len.
    constexpr size_t kMaxData = 60000;

    for (int a = 2; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        Bytes zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Walks the local headers in order; the fixtures carry no data
        // descriptors, so the sizes in each header are the real ones.
        size_t p = 0;
        while (p + 30 <= zip.size() && U32(zip, p) == 0x04034b50) {
            const uint32_t flags = U16(zip, p + 6), method = U16(zip, p + 8);
            const uint32_t csize = U32(zip, p + 18), usize = U32(zip, p + 22);
            const size_t data = p + 30 + U16(zip, p + 26) + U16(zip, p + 28);
            if (data + csize > zip.size()) break;
            const int variant = VariantOf(method, flags);
            if (variant >= 0 && csize > 0) {
                const size_t n = csize < kMaxData ? csize : kMaxData;
                const std::string name = outDir + "/fixture-" + std::to_string(a - 1) + "-" + std::to_string(p);
                written += WriteSeed(name, variant, usize, zip.data() + data, n);
            }
            p = data + csize;
        }
    }

    // A raw deflate stream of repetitive text, and the same bytes stored.
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the seed text\n";
    const Bytes packed = qm::test::DeflateRaw(Bytes(text.begin(), text.end()));
    written += WriteSeed(outDir + "/zlib-deflate", 9, static_cast<uint32_t>(text.size()), packed.data(), packed.size());
    written += WriteSeed(outDir + "/stored", 10, static_cast<uint32_t>(text.size()),
                         reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::printf("%d decoder seeds\n", written);
    return written > 0 ? 0 : 1;
}

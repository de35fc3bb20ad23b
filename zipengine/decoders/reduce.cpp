// Methods 2 to 5, Reduced with compression factor 1 to 4: follower sets
// (a byte predicted from the previous one) feeding a run-length/LZ77 stage.
//
// The factor f = method - 1 splits the byte after the DLE escape between
// match length (8 - f bits) and distance (f high bits), so matches reach
// back at most 256 << f bytes (512 .. 4096) and are at most
// (255 >> f) + 255 + 3 bytes long. Memory: the output window and the 256
// follower sets of up to 32 bytes each.
//
// Ends when the declared uncompressed size has been produced, or when the
// compressed size's bytes have been used up (Done either way: the caller's
// CRC check judges a short result). A source that ends before the compressed
// size is NeedMoreInput; a follower set longer than 32 or an index beyond its
// set is BadData. A distance reaching before the start of the output reads
// zeros (see out_window.h), as common extractors do.
#include <memory>

#include "zipengine/decoders/bit_reader.h"
#include "zipengine/decoders/methods.h"
#include "zipengine/decoders/out_window.h"
#include "zipengine/zip_layout.h"

namespace qm::zip::detail {

namespace {

constexpr unsigned kMaxFollowers = 32;  // the set size field has 6 bits, but sets hold 32 at most
constexpr uint8_t kDle = 144;           // escape byte of the run-length stage

// Bits of an index into a follower set of n bytes: enough to write n - 1,
// and at least 1 (a set of one still spends a bit on its index).
unsigned IndexBits(unsigned n) {
    unsigned bits = 1;
    while ((1u << bits) < n) ++bits;
    return bits;
}

// Everything the decoder keeps, on the heap as one block.
struct ReduceState {
    uint8_t followers[256][kMaxFollowers];  // likely successors of each byte
    uint8_t count[256];                     // bytes in each follower set
};

}  // namespace

DecodeResult DecodeReduced(const DecodeParams& params, ByteSource& src, ByteSink& sink) {
    const unsigned factor = params.method - kMethodReducedFirst + 1u;  // 1 .. 4
    const unsigned lengthMask = 0xFFu >> factor;                       // length bits of the byte after DLE
    BitReader in(src, params.compressedSize);
    OutWindow out(sink, params.uncompressedSize);
    auto state = std::make_unique<ReduceState>();

    auto inputEnd = [&] { return InputEndStatus(in); };
    auto finish = [&](DecodeStatus status) { return FinishDecode(status, in, out); };

    if (params.uncompressedSize == 0) return finish(DecodeStatus::Done);

    // Format notes: the follower sets are sent for byte 255 first, down to
    // byte 0, each as a 6-bit size and that many 8-bit bytes.
    for (int b = 255; b >= 0; --b) {
        uint32_t n;
        if (!in.Read(6, n)) return finish(inputEnd());
        if (n > kMaxFollowers) return finish(DecodeStatus::BadData);
        state->count[b] = static_cast<uint8_t>(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t v;
            if (!in.Read(8, v)) return finish(inputEnd());
            state->followers[b][i] = static_cast<uint8_t>(v);
        }
    }

    // Run-length stage, fed one byte at a time:
    //   0: plain byte, or DLE starts an escape
    //   1: after DLE: 0 means a literal DLE, else length bits and distance high bits
    //   2: length was all ones: this byte adds to it
    //   3: low distance byte; emit the match
    unsigned stage = 0;     // which of the four steps above comes next
    unsigned length = 0;    // match length minus 3, being assembled
    unsigned highDist = 0;  // distance bits taken from the byte after DLE
    uint8_t last = 0;       // previous byte out of the follower stage; 0 at the start

    while (!out.Full()) {
        uint32_t c;
        const unsigned n = state->count[last];
        if (n == 0) {
            if (!in.Read(8, c)) return finish(inputEnd());
        } else {
            uint32_t raw;  // 1: a byte follows in 8 bits; 0: an index into last's set
            if (!in.Read(1, raw)) return finish(inputEnd());
            if (raw) {
                if (!in.Read(8, c)) return finish(inputEnd());
            } else {
                uint32_t index;
                if (!in.Read(IndexBits(n), index)) return finish(inputEnd());
                if (index >= n) return finish(DecodeStatus::BadData);
                c = state->followers[last][index];
            }
        }
        last = static_cast<uint8_t>(c);

        bool ok = true;  // false when the output stopped taking bytes
        switch (stage) {
            case 0:
                if (c == kDle)
                    stage = 1;
                else
                    ok = out.Put(static_cast<uint8_t>(c));
                break;
            case 1:
                if (c == 0) {
                    ok = out.Put(kDle);
                    stage = 0;
                } else {
                    length = c & lengthMask;
                    highDist = c >> (8 - factor);
                    stage = length == lengthMask ? 2 : 3;
                }
                break;
            case 2:
                length += c;
                stage = 3;
                break;
            default:
                ok = out.Copy(((highDist << 8) | c) + 1, length + 3);
                stage = 0;
                break;
        }
        if (!ok && out.Failed()) return finish(DecodeStatus::WriteFailed);
    }
    return finish(DecodeStatus::Done);
}

}  // namespace qm::zip::detail

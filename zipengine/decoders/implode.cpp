// Method 6, Imploded: LZ77 with a 4 KiB or 8 KiB sliding dictionary and two
// or three Shannon-Fano trees.
//
// Flag bit 1 chooses the 8 KiB dictionary (7 low distance bits sent raw,
// else 6); flag bit 2 adds a literal tree (else literals are raw bytes) and
// raises the minimum match length from 2 to 3. Matches are at most
// 63 + 255 + 3 = 321 bytes long and at most 8192 back. Memory: the output
// window and three tables of a few hundred bytes.
//
// Ends when the declared uncompressed size has been produced, or when the
// compressed size's bytes have been used up (Done either way: the caller's
// CRC check judges a short result). A source that ends before the compressed
// size is NeedMoreInput; an invalid tree or a code no tree holds is BadData.
// A distance reaching before the start of the output reads zeros (see
// out_window.h), as common extractors do.
#include <memory>

#include "zipengine/decoders/bit_reader.h"
#include "zipengine/decoders/methods.h"
#include "zipengine/decoders/out_window.h"
#include "zipengine/decoders/sf_tree.h"

namespace qm::zip::detail {

namespace {

constexpr uint16_t kFlag8KDictionary = 0x0002;  // general purpose bit 1
constexpr uint16_t kFlagLiteralTree = 0x0004;   // general purpose bit 2

// Everything the decoder keeps, on the heap as one block.
struct ImplodeState {
    SfTable literals;   // literal tree, used only with three trees
    SfTable lengths;    // match length tree, 64 symbols
    SfTable distances;  // high distance bits tree, 64 symbols
};

}  // namespace

DecodeResult DecodeImploded(const DecodeParams& params, ByteSource& src, ByteSink& sink) {
    const bool bigDictionary = (params.flags & kFlag8KDictionary) != 0;
    const bool literalTree = (params.flags & kFlagLiteralTree) != 0;
    const unsigned lowDistanceBits = bigDictionary ? 7 : 6;  // sent raw, below the tree's bits
    const unsigned minMatch = literalTree ? 3 : 2;           // length of match code 0

    BitReader in(src, params.compressedSize);
    OutWindow out(sink, params.uncompressedSize);
    auto state = std::make_unique<ImplodeState>();

    auto inputEnd = [&] { return InputEndStatus(in); };
    auto finish = [&](DecodeStatus status) { return FinishDecode(status, in, out); };

    if (params.uncompressedSize == 0) return finish(DecodeStatus::Done);

    // The trees come first, literal tree (if any) ahead of length and distance.
    bool bad = false;
    if (literalTree && !state->literals.Read(in, 256, &bad)) return finish(bad ? DecodeStatus::BadData : inputEnd());
    if (!state->lengths.Read(in, 64, &bad)) return finish(bad ? DecodeStatus::BadData : inputEnd());
    if (!state->distances.Read(in, 64, &bad)) return finish(bad ? DecodeStatus::BadData : inputEnd());

    // Maps a tree's result to the status decoding ends with, if it ends.
    auto treeEnd = [&](SfTable::Decode d) {
        return d == SfTable::Decode::OutOfInput ? inputEnd() : DecodeStatus::BadData;
    };

    while (!out.Full()) {
        uint32_t isLiteral;
        if (!in.Read(1, isLiteral)) return finish(inputEnd());
        if (isLiteral) {
            unsigned byte;
            if (literalTree) {
                SfTable::Decode d = state->literals.Next(in, byte);
                if (d != SfTable::Decode::Ok) return finish(treeEnd(d));
            } else {
                uint32_t raw;
                if (!in.Read(8, raw)) return finish(inputEnd());
                byte = raw;
            }
            if (!out.Put(static_cast<uint8_t>(byte)) && out.Failed()) return finish(DecodeStatus::WriteFailed);
            continue;
        }
        uint32_t low;  // low distance bits
        if (!in.Read(lowDistanceBits, low)) return finish(inputEnd());
        unsigned high;  // high distance bits, from the distance tree
        SfTable::Decode d = state->distances.Next(in, high);
        if (d != SfTable::Decode::Ok) return finish(treeEnd(d));
        unsigned length;
        d = state->lengths.Next(in, length);
        if (d != SfTable::Decode::Ok) return finish(treeEnd(d));
        // Format notes: length code 63 is followed by 8 raw bits that extend it.
        if (length == 63) {
            uint32_t extra;
            if (!in.Read(8, extra)) return finish(inputEnd());
            length += extra;
        }
        unsigned distance = ((high << lowDistanceBits) | low) + 1;  // 1 .. 8192
        if (!out.Copy(distance, length + minMatch) && out.Failed()) return finish(DecodeStatus::WriteFailed);
    }
    return finish(DecodeStatus::Done);
}

}  // namespace qm::zip::detail

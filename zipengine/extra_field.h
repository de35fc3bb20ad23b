// The one walk over the (id, size, data) blocks of a ZIP extra field.
// Header-only over zip_layout.h, so that the self-extractor reads its ZIP64
// values with the same walk without pulling the engine in.
//
// Format notes. An extra field is a run of blocks, each a 2-byte id, a
// 2-byte data size and that many bytes. Damaged or careless writers leave
// two kinds of tail: fewer than four bytes (no room for a block header),
// which every reader ignores, and a block whose size runs past the field's
// end. What to do with the second kind depends on the reader, so each
// caller names it where it walks (Overrun).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zipengine/zip_layout.h"

namespace qm::zip {

// One block as the walk hands it over.
struct TExtraBlock {
    uint16_t id;
    size_t start;  // offset of the block's header in the field
    const uint8_t* data;
    size_t size;  // data bytes within the field: cut short when `cut`
    bool cut;     // its declared size runs past the field's end
};

// What a walk does with a block whose size runs past the field's end.
enum class Overrun {
    Stop,  // the walk ends in front of it; the block is not visited
    Cut,   // it is visited cut to the bytes the field holds, as the last block
};

struct TExtraWalk {
    size_t wholeEnd;  // end of the last block that ends within the field
    bool overrun;     // a block ran past the field's end (at wholeEnd)
};

// Calls visit(const TExtraBlock&) for each block of extra[0..length) in
// order. A tail shorter than a block header is never visited.
template <class Visit>
TExtraWalk WalkExtraBlocks(const uint8_t* extra, size_t length, Overrun overrun, Visit&& visit) {
    size_t at = 0;
    while (length - at >= extrablock::kHeaderSize) {
        const size_t data = at + extrablock::kHeaderSize;
        const size_t declared = GetU16(extra + at + extrablock::kDataSize);
        const bool cut = declared > length - data;
        if (cut && overrun == Overrun::Stop) return {at, true};
        visit(TExtraBlock{GetU16(extra + at + extrablock::kId), at, extra + data, cut ? length - data : declared, cut});
        if (cut) return {at, true};
        at = data + declared;
    }
    return {at, false};
}

}  // namespace qm::zip

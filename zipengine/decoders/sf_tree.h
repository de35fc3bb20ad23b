// Shannon-Fano code tables for Implode's literal, length and distance trees.
//
// (Shrink and Reduce carry no code trees: Shrink builds its LZW dictionary
// as it goes and Reduce sends plain follower sets; only Implode needs this.)
//
// A table is built from one bit length (1..16) per symbol and decoded one
// bit at a time, counting codes per length, the way zlib's puff.c decodes
// Huffman codes: small tables (at most 256 symbols) and no large lookup
// arrays, at the price of up to 16 steps per symbol.
//
// Format notes: the application note builds the codes by sorting the
// symbols by bit length and handing out code values from the longest
// length down, and the codes are then stored in the stream bit-inverted,
// first bit first. Inverting every bit turns that assignment into the
// canonical one: shorter codes numerically smaller, and within one length,
// codes rising with the symbol value. So after inverting each bit read,
// decoding is ordinary canonical decoding.
#pragma once

#include <cstdint>

#include "zipengine/decoders/bit_reader.h"

namespace qm::zip::detail {

class SfTable {
public:
    static constexpr unsigned kMaxBits = 16;      // longest code
    static constexpr unsigned kMaxSymbols = 256;  // literal tree; the others have 64

    enum class Decode { Ok, OutOfInput, BadCode };

    // Reads one tree description from the stream and builds the table:
    // a byte giving the description's length minus one, then bytes each
    // holding a bit length minus one (low nibble) and a repeat count minus
    // one (high nibble). The counts must add up to exactly `symbols`.
    // Returns false when the input ends (in.SourceEnded() or the compressed
    // size tells which) or, with *bad set, when the description is invalid.
    bool Read(BitReader& in, unsigned symbols, bool* bad);

    // Builds from explicit bit lengths; false when they are over-subscribed
    // (more codes than the lengths can hold). An incomplete set is accepted;
    // its unused codes decode as BadCode.
    bool Build(const uint8_t* lengths, unsigned symbols);

    // Decodes the next symbol.
    Decode Next(BitReader& in, unsigned& symbol) const;

private:
    uint16_t count_[kMaxBits + 1] = {};  // number of codes of each length
    unsigned longest_ = 0;               // longest code length in use; no code goes past it
    uint16_t symbol_[kMaxSymbols] = {};  // symbols ordered by length, then value
};

}  // namespace qm::zip::detail

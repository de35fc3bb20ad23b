// Shannon-Fano table building and decoding; see sf_tree.h.
#include "zipengine/decoders/sf_tree.h"

namespace qm::zip::detail {

bool SfTable::Read(BitReader& in, unsigned symbols, bool* bad) {
    *bad = false;
    uint32_t bytes;  // description bytes that follow, minus one
    if (!in.Read(8, bytes)) return false;
    uint8_t lengths[kMaxSymbols];  // bit length of each symbol
    unsigned filled = 0;           // symbols given a length so far
    for (uint32_t i = 0; i <= bytes; ++i) {
        uint32_t b;
        if (!in.Read(8, b)) return false;
        unsigned len = (b & 0x0F) + 1;
        unsigned repeat = (b >> 4) + 1;
        if (filled + repeat > symbols) {
            *bad = true;
            return false;
        }
        while (repeat-- > 0) lengths[filled++] = static_cast<uint8_t>(len);
    }
    if (filled != symbols || !Build(lengths, symbols)) {
        *bad = true;
        return false;
    }
    return true;
}

bool SfTable::Build(const uint8_t* lengths, unsigned symbols) {
    if (symbols > kMaxSymbols) return false;
    for (auto& c : count_) c = 0;
    for (unsigned s = 0; s < symbols; ++s) {
        if (lengths[s] > kMaxBits) return false;
        ++count_[lengths[s]];
    }
    // Check that no length is over-subscribed: `left` is the number of codes
    // still free at the current length.
    int32_t left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= count_[len];
        if (left < 0) return false;
    }
    uint16_t offset[kMaxBits + 1];  // first slot in symbol_ of each length
    offset[1] = 0;
    for (unsigned len = 1; len < kMaxBits; ++len) offset[len + 1] = offset[len] + count_[len];
    for (unsigned s = 0; s < symbols; ++s) {
        if (lengths[s] != 0) symbol_[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    count_[0] = 0;  // length 0 means "no code"; never matched while decoding
    longest_ = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len)
        if (count_[len] != 0) longest_ = len;
    return true;
}

SfTable::Decode SfTable::Next(BitReader& in, unsigned& symbol) const {
    // Peek as many bits as there are (up to 16) so the loop below runs
    // without a refill check per bit; only the bits of the code are dropped.
    unsigned avail = in.Need(kMaxBits) ? kMaxBits : in.Buffered();
    uint32_t bits = in.Peek(avail);
    int32_t code = 0;   // bits of the code so far, first bit most significant
    int32_t first = 0;  // first code of the current length
    int32_t index = 0;  // slot in symbol_ of the first code of the current length
    // Bits that match no code by the longest length are invalid as soon as
    // they are read, so an unused code is BadData even at the end of input.
    for (unsigned len = 1; len <= longest_; ++len) {
        if (len > avail) return Decode::OutOfInput;
        code |= static_cast<int32_t>((bits & 1) ^ 1);  // stored inverted
        bits >>= 1;
        int32_t count = count_[len];
        if (code - first < count) {
            symbol = symbol_[index + (code - first)];
            in.Drop(len);
            return Decode::Ok;
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return Decode::BadCode;  // a code the (incomplete or empty) table does not hold
}

}  // namespace qm::zip::detail

// Method 9, Deflate64 ("enhanced deflating"): Deflate's block structure and
// Huffman codes, with three changes, decoded here since zlib does not:
// - the window is 64 KiB;
// - length code 285 takes 16 extra bits on a base of 3 (lengths 3..65538)
//   instead of meaning 258;
// - distance codes 30 and 31 are used, each with 14 extra bits
//   (distances 32769..65536).
//
// Ends at the end of the final block (Done); consumed counts the bytes of
// which a bit was used, so bytes behind the stream inside the compressed
// size are not counted. Input used up before the final block ends is
// NeedMoreInput, as for Deflate. Invalid block types, codes and tables, and
// distances reaching before the start of the output, are BadData.
//
// Codes are decoded through a 10-bit lookup table, longer ones (rare) by
// the canonical code's counts. Output collects behind the 64 KiB of history
// and leaves in blocks of at least 256 KiB.
#include <cstring>
#include <memory>

#include "zipengine/decoders/methods.h"

namespace qm::zip::detail {

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kFastBits = 10;
constexpr unsigned kLitLenCodes = 288;
constexpr unsigned kDistCodes = 32;
constexpr unsigned kEndOfBlock = 256;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint32_t kDistBase[kDistCodes] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                            49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                            2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[kDistCodes] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                            7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends its code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code as Deflate sends it: codes packed from their most
// significant bit, into a stream read from each byte's least significant bit.
class HuffmanCode {
public:
    // False for a code that assigns more codes than the bit lengths allow.
    // An incomplete code is accepted; its unused codes are BadData when met.
    bool Build(const uint8_t* lengths, unsigned n) {
        std::memset(count_, 0, sizeof count_);
        for (unsigned i = 0; i < n; ++i) ++count_[lengths[i]];
        count_[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            left = (left << 1) - count_[len];
            if (left < 0) return false;
        }
        uint16_t offset[kMaxCodeBits + 2];
        offset[1] = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len)
            offset[len + 1] = static_cast<uint16_t>(offset[len] + count_[len]);
        for (unsigned i = 0; i < n; ++i)
            if (lengths[i] != 0) symbol_[offset[lengths[i]]++] = static_cast<uint16_t>(i);

        std::memset(fast_, 0, sizeof fast_);
        unsigned code = 0;  // first code of the current length, MSB first
        unsigned index = 0;
        for (unsigned len = 1; len <= kFastBits; ++len) {
            for (unsigned k = 0; k < count_[len]; ++k, ++code, ++index) {
                const unsigned reversed = Reverse(code, len);
                const auto entry = static_cast<uint16_t>(unsigned{symbol_[index]} << 4 | len);
                for (unsigned fill = reversed; fill < (1u << kFastBits); fill += 1u << len) fast_[fill] = entry;
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for an unused code, -2 when the input ends first.
    int Decode(BitReader& in) const {
        unsigned avail = kMaxCodeBits;
        if (!in.Need(kMaxCodeBits)) avail = in.Buffered();
        const uint32_t bits = in.Peek(avail);
        const uint16_t entry = fast_[bits & ((1u << kFastBits) - 1)];
        if (entry != 0) {
            const unsigned len = entry & 0xF;
            if (len > avail) return -2;
            in.Drop(len);
            return entry >> 4;
        }
        // Longer than the table: walk the lengths, one bit at a time.
        int code = 0;
        int first = 0;
        int index = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            if (len > avail) return -2;
            code |= static_cast<int>((bits >> (len - 1)) & 1);
            const int count = count_[len];
            if (code - first < count) {
                in.Drop(len);
                return symbol_[index + code - first];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    static unsigned Reverse(unsigned code, unsigned len) {
        unsigned r = 0;
        for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
        return r;
    }

    uint16_t count_[kMaxCodeBits + 1] = {};  // codes of each bit length
    uint16_t symbol_[kLitLenCodes] = {};     // symbols by code, canonical order
    uint16_t fast_[1u << kFastBits] = {};    // by the next kFastBits bits: symbol << 4 | length; 0: longer
};

// The output: 64 KiB of history in front of the bytes not yet handed on.
class HistoryWindow {
public:
    static constexpr size_t kHistory = 64 * 1024;
    static constexpr size_t kFlushAt = kHistory + 256 * 1024;
    static constexpr size_t kLongestMatch = 65538;

    explicit HistoryWindow(ByteSink& sink) : sink_(sink), buf_(new uint8_t[kFlushAt + kLongestMatch]) {}

    bool Literal(uint8_t b) {
        buf_[pos_++] = b;
        ++total_;
        return pos_ < kFlushAt || Slide();
    }

    // False when the distance reaches before the output's start (BadData)
    // or the sink refused a block (Failed()).
    bool Match(uint32_t dist, uint32_t len) {
        if (dist > total_) return false;
        uint8_t* to = buf_.get() + pos_;
        const uint8_t* from = to - dist;
        if (dist >= len) {
            std::memcpy(to, from, len);
        } else {
            // Overlapping: repeats the last dist bytes, byte by byte.
            for (uint32_t i = 0; i < len; ++i) to[i] = from[i];
        }
        pos_ += len;
        total_ += len;
        return pos_ < kFlushAt || Slide();
    }

    bool Flush() {
        if (failed_) return false;
        if (pos_ > flushed_) {
            if (!sink_.Put(buf_.get() + flushed_, pos_ - flushed_)) {
                failed_ = true;
                return false;
            }
            produced_ += pos_ - flushed_;
            flushed_ = pos_;
        }
        return true;
    }

    bool Failed() const { return failed_; }
    uint64_t Produced() const { return produced_; }

private:
    bool Slide() {
        if (!Flush()) return false;
        std::memmove(buf_.get(), buf_.get() + pos_ - kHistory, kHistory);
        pos_ = flushed_ = kHistory;
        return true;
    }

    ByteSink& sink_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t pos_ = 0;      // next write position in buf_
    size_t flushed_ = 0;  // buf_[flushed_, pos_) not yet given to the sink
    uint64_t total_ = 0;  // bytes decoded
    uint64_t produced_ = 0;
    bool failed_ = false;
};

enum class BlockEnd { Ok, InputEnded, Bad, SinkFull };

BlockEnd ReadBits(BitReader& in, unsigned n, uint32_t& v) {
    return in.Read(n, v) ? BlockEnd::Ok : BlockEnd::InputEnded;
}

// A stored block: aligned to the next byte, its length and the length's
// complement, then the bytes.
BlockEnd CopyStoredBlock(BitReader& in, HistoryWindow& out) {
    in.Drop(in.Buffered() % 8);
    uint32_t len = 0;
    uint32_t nlen = 0;
    if (!in.Read(16, len) || !in.Read(16, nlen)) return BlockEnd::InputEnded;
    if ((len ^ 0xFFFF) != nlen) return BlockEnd::Bad;
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t b = 0;
        if (!in.Read(8, b)) return BlockEnd::InputEnded;
        if (!out.Literal(static_cast<uint8_t>(b))) return BlockEnd::SinkFull;
    }
    return BlockEnd::Ok;
}

void BuildFixedCodes(HuffmanCode& litLen, HuffmanCode& dist) {
    uint8_t lengths[kLitLenCodes];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    litLen.Build(lengths, kLitLenCodes);
    std::memset(lengths, 5, kDistCodes);
    dist.Build(lengths, kDistCodes);
}

// A dynamic block's header: the code-length code, then the lengths of both
// codes, run-length coded.
BlockEnd ReadDynamicCodes(BitReader& in, HuffmanCode& litLen, HuffmanCode& dist) {
    uint32_t hlit = 0;
    uint32_t hdist = 0;
    uint32_t hclen = 0;
    if (!in.Read(5, hlit) || !in.Read(5, hdist) || !in.Read(4, hclen)) return BlockEnd::InputEnded;
    const unsigned nlit = hlit + 257;
    const unsigned ndist = hdist + 1;
    if (nlit > 286) return BlockEnd::Bad;
    uint8_t lengths[kLitLenCodes + kDistCodes] = {};
    for (unsigned i = 0; i < hclen + 4; ++i) {
        uint32_t v = 0;
        if (!in.Read(3, v)) return BlockEnd::InputEnded;
        lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
    }
    HuffmanCode lengthCode;
    if (!lengthCode.Build(lengths, 19)) return BlockEnd::Bad;
    std::memset(lengths, 0, sizeof lengths);
    for (unsigned i = 0; i < nlit + ndist;) {
        const int sym = lengthCode.Decode(in);
        if (sym == -2) return BlockEnd::InputEnded;
        if (sym < 0) return BlockEnd::Bad;
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) return BlockEnd::Bad;
            value = lengths[i - 1];
            if (!in.Read(2, repeat)) return BlockEnd::InputEnded;
            repeat += 3;
        } else if (sym == 17) {
            if (!in.Read(3, repeat)) return BlockEnd::InputEnded;
            repeat += 3;
        } else {
            if (!in.Read(7, repeat)) return BlockEnd::InputEnded;
            repeat += 11;
        }
        if (i + repeat > nlit + ndist) return BlockEnd::Bad;
        while (repeat-- > 0) lengths[i++] = value;
    }
    if (lengths[kEndOfBlock] == 0) return BlockEnd::Bad;  // a block must be able to end
    if (!litLen.Build(lengths, nlit) || !dist.Build(lengths + nlit, ndist)) return BlockEnd::Bad;
    return BlockEnd::Ok;
}

// The symbols of one Huffman-coded block, up to its end-of-block code.
BlockEnd DecodeCodedBlock(BitReader& in, HistoryWindow& out, const HuffmanCode& litLen, const HuffmanCode& dist) {
    for (;;) {
        const int sym = litLen.Decode(in);
        if (sym == -2) return BlockEnd::InputEnded;
        if (sym < 0) return BlockEnd::Bad;
        if (sym < static_cast<int>(kEndOfBlock)) {
            if (!out.Literal(static_cast<uint8_t>(sym))) return BlockEnd::SinkFull;
            continue;
        }
        if (sym == static_cast<int>(kEndOfBlock)) return BlockEnd::Ok;
        const auto li = static_cast<unsigned>(sym) - kEndOfBlock - 1;
        if (li >= 29) return BlockEnd::Bad;
        uint32_t extra = 0;
        if (kLengthExtra[li] != 0 && !in.Read(kLengthExtra[li], extra)) return BlockEnd::InputEnded;
        const uint32_t len = kLengthBase[li] + extra;
        const int ds = dist.Decode(in);
        if (ds == -2) return BlockEnd::InputEnded;
        if (ds < 0) return BlockEnd::Bad;
        extra = 0;
        if (kDistExtra[ds] != 0 && !in.Read(kDistExtra[ds], extra)) return BlockEnd::InputEnded;
        if (!out.Match(kDistBase[ds] + extra, len)) return out.Failed() ? BlockEnd::SinkFull : BlockEnd::Bad;
    }
}

}  // namespace

DecodeResult DecodeDeflate64(const DecodeParams& params, ByteSource& src, ByteSink& sink) {
    BitReader in(src, params.compressedSize);
    HistoryWindow out(sink);
    // Both tables of a block, made once per entry (together ~5 KiB).
    auto codes = std::make_unique<HuffmanCode[]>(2);
    HuffmanCode& litLen = codes[0];
    HuffmanCode& dist = codes[1];
    DecodeStatus status = DecodeStatus::Done;
    for (bool last = false; !last;) {
        uint32_t header = 0;
        BlockEnd end = ReadBits(in, 3, header);
        if (end == BlockEnd::Ok) {
            last = (header & 1) != 0;
            switch (header >> 1) {
                case 0: end = CopyStoredBlock(in, out); break;
                case 1:
                    BuildFixedCodes(litLen, dist);
                    end = DecodeCodedBlock(in, out, litLen, dist);
                    break;
                case 2:
                    end = ReadDynamicCodes(in, litLen, dist);
                    if (end == BlockEnd::Ok) end = DecodeCodedBlock(in, out, litLen, dist);
                    break;
                default: end = BlockEnd::Bad; break;
            }
        }
        if (end == BlockEnd::InputEnded) status = DecodeStatus::NeedMoreInput;
        if (end == BlockEnd::Bad) status = DecodeStatus::BadData;
        if (end == BlockEnd::SinkFull) status = DecodeStatus::WriteFailed;
        if (end != BlockEnd::Ok) break;
    }
    if (!out.Flush()) status = DecodeStatus::WriteFailed;
    return DecodeResult{status, in.Consumed(), out.Produced()};
}

}  // namespace qm::zip::detail

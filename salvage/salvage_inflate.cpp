// The Deflate decoder that survives damage; see salvage_inflate.h.
//
// Decoding is ordinary RFC 1951 inflation with its own bit reader and
// Huffman tables (a 9-bit lookup, longer codes counted bit by bit as zlib's
// puff.c does). What is added:
//
// - Every output byte after a restart carries a flag: unknown when it was
//   copied from the lost window or from an unknown byte, suspect when it
//   was decoded (or copied) while the decoding is not surely in step.
// - Checkpoints (input bit, output offset) every 16 symbols and at every
//   block start, so that after a restart the output decoded from bits that
//   the restart shows to be garbage can be cut off.
// - An error also for runs of one symbol that no encoder sends, the mark
//   of zeroed or constant damage (DecodeSymbols).
// - On an error, first a place to go on from inside the damaged block with
//   its own codes (Resume), else a search for the next block start
//   (Search), each candidate tested on a copy of the decoder that counts
//   instead of writing (TryCandidate).
// - With one lost span and a declared size, a second pass over the stretch
//   after the span with the true window (Replay).
//
// Measured (bench/salvage_bench.cpp, 2 MiB members by zlib level 6): one
// zeroed 512-byte run leaves 85 % of text, 95 % of source code and 99 % of
// binary at its right offset (zlib's prefix: 48, 35, 58 %); 16 scattered
// bytes leave 19, 11 and 26 % (the prefix: 19, 11, 21 %), since a damage
// that decodes without error shifts what follows by an amount nothing
// tells. Salvaging a damaged 100 MB member takes 2.7 to 2.9 times as long
// as zlib decoding it whole.
//
// Format notes: a damaged Huffman stream often decodes on for a while: every
// bit pattern of a complete code is some symbol, so the error shows only
// when a symbol is impossible (a distance code beyond 29, a distance before
// the output's start), or when a false end-of-block code is followed by an
// impossible block header. The damage therefore lies somewhere before the
// error, possibly a block or two back, which is why the bytes of the last
// kTrustSymbols symbols' blocks are reported Suspect and the search starts
// at the first of those blocks, not at the error.
#include "salvage/salvage_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace qm::salvage {

namespace {

constexpr unsigned kMaxBits = 15;             // longest Deflate code
constexpr unsigned kLitCodes = 288;           // literal/length symbols incl. the two never used
constexpr unsigned kDistCodes = 32;           // distance symbols incl. the two never used
constexpr unsigned kTableBits = 9;            // width of the direct lookup
constexpr uint64_t kMarkEvery = 16;           // symbols between checkpoints
constexpr uint64_t kTrustSymbols = 1024;      // symbols decoded since a block's end before it counts as undamaged
constexpr unsigned kMaxRepeats = 32;          // equal symbols in a row that no encoder sends (see DecodeSymbols)
constexpr uint64_t kResumeWindow = 1 << 21;   // input bits over which places already decoded are remembered
constexpr uint64_t kResumeSymbols = 1 << 18;  // symbols decoded from each, at most, to find the block's end
constexpr uint64_t kTrialSymbols = 256;       // a candidate with a dynamic or stored block must decode this many
constexpr uint64_t kTrialFixed = 1024;        // the same for fixed blocks, whose codes any bits nearly fit
constexpr uint64_t kTrialAtFinal = 16;        // symbols a final block must show before its end ...
constexpr uint64_t kTrailerSlack = 8;         // ... which leaves at most this many whole bytes (a wrapper's trailer)

// Extra bits and bases of lengths (symbols 257..285) and distances (0..29).
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code's lengths are sent.
constexpr uint8_t kCodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// LSB-first bits of an input held in memory, readable from any bit
// position (the search moves back and forth). Past the end it reads zeros;
// Has() tells whether bits are really there.
class Bits {
public:
    Bits(const uint8_t* data, size_t size) : data_(data), size_(size), total_(uint64_t{size} * 8) {}

    uint64_t Pos() const { return pos_; }
    uint64_t Total() const { return total_; }
    void Seek(uint64_t pos) { pos_ = pos; }
    bool Has(uint64_t n) const { return pos_ <= total_ && total_ - pos_ >= n; }
    void Drop(unsigned n) { pos_ += n; }
    void AlignToByte() { pos_ = (pos_ + 7) & ~uint64_t{7}; }

    // The next 57 bits or more, first bit in bit 0.
    uint64_t Peek() const {
        const uint64_t byte = pos_ >> 3;
        uint64_t w = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&w, data_ + byte, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        } else {
            for (uint64_t i = 0; byte + i < size_ && i < 8; ++i) w |= uint64_t{data_[byte + i]} << (8 * i);
        }
        return w >> (pos_ & 7);
    }

    // Takes n (<= 32) bits; the caller checks Has(n) first.
    uint32_t Take(unsigned n) {
        const auto v = static_cast<uint32_t>(Peek() & ((uint64_t{1} << n) - 1));
        pos_ += n;
        return v;
    }

    const uint8_t* BytesAt(uint64_t bit) const { return data_ + (bit >> 3); }

private:
    const uint8_t* data_;  // the whole input
    uint64_t size_;        // its bytes
    uint64_t total_;       // its bits
    uint64_t pos_ = 0;     // next bit
};

// A canonical Huffman code: a direct table for codes of up to kTableBits
// bits, and counts per length for the longer ones.
class Huffman {
public:
    enum class Shape { Complete, Incomplete, Oversubscribed, Empty };
    static constexpr int kBad = -1;    // no code matches: the data is damaged
    static constexpr int kEnded = -2;  // the input ends inside the code

    // Builds from one length (0 = unused) per symbol.
    Shape Build(const uint8_t* lengths, unsigned n) {
        std::memset(count_, 0, sizeof count_);
        for (unsigned s = 0; s < n; ++s) ++count_[lengths[s]];
        maxLength_ = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len)
            if (count_[len] != 0) maxLength_ = len;
        maxSymbol_ = 0;
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s] != 0) maxSymbol_ = s;
        if (count_[0] == n) {
            std::memset(fast_, 0, sizeof fast_);
            return Shape::Empty;
        }
        int left = 1;  // codes still free at the current length
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            left = 2 * left - count_[len];
            if (left < 0) return Shape::Oversubscribed;
        }
        uint16_t offs[kMaxBits + 2];
        offs[1] = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) offs[len + 1] = static_cast<uint16_t>(offs[len] + count_[len]);
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s] != 0) symbol_[offs[lengths[s]]++] = static_cast<uint16_t>(s);

        // Direct table: codes are sent first bit first, so the table is
        // indexed by the code's bits reversed, every longer pattern that
        // starts with them included. Entries left at length 0 go the slow way.
        std::memset(fast_, 0, sizeof fast_);
        unsigned code = 0, index = 0;
        for (unsigned len = 1; len <= kTableBits; ++len) {
            for (unsigned k = 0; k < count_[len]; ++k, ++code, ++index) {
                unsigned rev = 0;
                for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1U) << (len - 1 - b);
                for (unsigned r = rev; r < (1U << kTableBits); r += 1U << len)
                    fast_[r] = Entry{symbol_[index], static_cast<uint8_t>(len)};
            }
            code <<= 1;
        }
        return left == 0 ? Shape::Complete : Shape::Incomplete;
    }

    // Longest code length in use (0 for an empty code).
    unsigned MaxLength() const { return maxLength_; }
    // Highest symbol with a code (0 for an empty code).
    unsigned MaxSymbol() const { return maxSymbol_; }

    // The next symbol, or kBad / kEnded.
    int Decode(Bits& in) const {
        const uint64_t w = in.Peek();
        const Entry e = fast_[w & ((1U << kTableBits) - 1)];
        if (e.length != 0) {
            if (!in.Has(e.length)) return kEnded;
            in.Drop(e.length);
            return e.symbol;
        }
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>((w >> (len - 1)) & 1U);
            const int c = count_[len];
            if (code - c < first) {
                if (!in.Has(len)) return kEnded;
                in.Drop(len);
                return symbol_[index + (code - first)];
            }
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        return in.Has(kMaxBits) ? kBad : kEnded;
    }

private:
    struct Entry {
        uint16_t symbol;
        uint8_t length;  // 0: not in the table
    };
    uint16_t count_[kMaxBits + 1] = {};  // codes per length
    uint16_t symbol_[kLitCodes] = {};    // symbols ordered by code
    Entry fast_[1U << kTableBits] = {};  // direct lookup of short codes
    unsigned maxLength_ = 0;             // longest length in use
    unsigned maxSymbol_ = 0;             // highest symbol in use
};

// A code is usable as zlib's inflater judges it: complete, or (literal/
// length and distance codes only) a single code of one bit; a distance code
// may also be empty when the block holds no matches.
bool Usable(Huffman::Shape shape, const Huffman& h, bool mayBeEmpty) {
    switch (shape) {
        case Huffman::Shape::Complete: return true;
        case Huffman::Shape::Incomplete: return h.MaxLength() == 1;
        case Huffman::Shape::Empty: return mayBeEmpty;
        case Huffman::Shape::Oversubscribed: return false;
    }
    return false;
}

// A literal/length code without lengths: its block holds literals only
// (Huffman-only writers send such blocks). No back-reference can reach
// before the output's start, so with a complete code any bits decode
// without error up to the next end-of-block code.
bool LiteralsOnly(const Huffman& lit) { return lit.MaxSymbol() <= 256; }

// How a block (or a header) ended.
enum class Step {
    EndOfBlock,  // the block ended as it should
    Bad,         // impossible data: damage
    Ended,       // the input ends inside the block
    Full,        // the output reached the declared size and wants more
    Limit,       // a trial decoded all the symbols it needed
};

// The two codes of a Huffman block.
struct Codes {
    Huffman lit;
    Huffman dist;
};

const Codes& FixedCodes() {
    static const Codes fixed = [] {
        Codes c;
        uint8_t lengths[kLitCodes];
        for (unsigned s = 0; s < 144; ++s) lengths[s] = 8;
        for (unsigned s = 144; s < 256; ++s) lengths[s] = 9;
        for (unsigned s = 256; s < 280; ++s) lengths[s] = 7;
        for (unsigned s = 280; s < kLitCodes; ++s) lengths[s] = 8;
        c.lit.Build(lengths, kLitCodes);
        for (unsigned s = 0; s < kDistCodes; ++s) lengths[s] = 5;
        c.dist.Build(lengths, kDistCodes);
        return c;
    }();
    return fixed;
}

// Reads a dynamic block's code descriptions into codes, with every check of
// the header's own constraints: the counts' limits, a complete code-length
// code, no repeat before a first length, no run past the end, an
// end-of-block code, usable literal/length and distance codes.
Step ReadDynamic(Bits& in, Codes& codes) {
    if (!in.Has(14)) return Step::Ended;
    const unsigned nlen = in.Take(5) + 257;
    const unsigned ndist = in.Take(5) + 1;
    const unsigned ncode = in.Take(4) + 4;
    if (nlen > 286 || ndist > 30) return Step::Bad;
    uint8_t lengths[kLitCodes + kDistCodes] = {};
    if (!in.Has(3 * ncode)) return Step::Ended;
    for (unsigned i = 0; i < ncode; ++i) lengths[kCodeOrder[i]] = static_cast<uint8_t>(in.Take(3));
    // Most bit positions fail here, in a search: count before building.
    unsigned perLength[8] = {};
    for (unsigned i = 0; i < 19; ++i) ++perLength[lengths[i]];
    int unused = 1;  // codes still free at the current length
    for (unsigned len = 1; len < 8; ++len) {
        unused = 2 * unused - static_cast<int>(perLength[len]);
        if (unused < 0) return Step::Bad;
    }
    if (unused != 0) return Step::Bad;
    Huffman lencode;
    if (lencode.Build(lengths, 19) != Huffman::Shape::Complete) return Step::Bad;

    std::memset(lengths, 0, sizeof lengths);
    unsigned index = 0;
    while (index < nlen + ndist) {
        const int sym = lencode.Decode(in);
        if (sym < 0) return sym == Huffman::kEnded ? Step::Ended : Step::Bad;
        if (sym < 16) {
            lengths[index++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        unsigned repeat = 0;
        if (!in.Has(7)) return Step::Ended;
        if (sym == 16) {
            if (index == 0) return Step::Bad;
            value = lengths[index - 1];
            repeat = 3 + in.Take(2);
        } else if (sym == 17) {
            repeat = 3 + in.Take(3);
        } else {
            repeat = 11 + in.Take(7);
        }
        if (index + repeat > nlen + ndist) return Step::Bad;
        while (repeat-- > 0) lengths[index++] = value;
    }
    if (lengths[256] == 0) return Step::Bad;
    if (!Usable(codes.lit.Build(lengths, nlen), codes.lit, false)) return Step::Bad;
    if (!Usable(codes.dist.Build(lengths + nlen, ndist), codes.dist, true)) return Step::Bad;
    return Step::EndOfBlock;
}

// Decodes the symbols of a Huffman block into out until its end-of-block
// code, or until limit symbols (counted in symbols) were decoded. Out is
// the real output or a trial's counter: Literal(b), Copy(dist, len) and
// Stored(p, n) return a Step (EndOfBlock meaning "go on"), Mark(bit)
// records a checkpoint.
//
// Format notes: a run of zeroed (or otherwise constant) bytes decodes
// without error as one symbol over and over, and the decoding falls back
// into step after it, so nothing else would show the damage. An LZ77
// encoder never sends such runs: a byte repeated is a match at distance 1,
// and a match repeated is one longer match. So kMaxRepeats equal literals
// in a block that has used matches (a Huffman-only block may well hold
// runs), or kMaxRepeats equal matches shorter than the longest, count as
// damage.
template <class Out>
Step DecodeSymbols(Bits& in, const Codes& codes, Out& out, uint64_t& symbols, uint64_t limit) {
    uint32_t last = ~0U;   // the previous symbol: a literal, or length and distance
    unsigned repeats = 0;  // times in a row it came
    bool matched = false;  // the block has used a match
    for (;;) {
        if (symbols >= limit) return Step::Limit;
        if (++symbols % kMarkEvery == 0) out.Mark(in.Pos());
        if (!out.Visit(in.Pos())) return Step::Bad;
        int sym = codes.lit.Decode(in);
        if (sym < 0) return sym == Huffman::kEnded ? Step::Ended : Step::Bad;
        if (sym < 256) {
            repeats = static_cast<uint32_t>(sym) == last ? repeats + 1 : 0;
            last = static_cast<uint32_t>(sym);
            if (matched && repeats >= kMaxRepeats) return Step::Bad;
            const Step s = out.Literal(static_cast<uint8_t>(sym));
            if (s != Step::EndOfBlock) return s;
            continue;
        }
        if (sym == 256) return Step::EndOfBlock;
        sym -= 257;
        if (sym >= 29) return Step::Bad;
        if (!in.Has(kLenExtra[sym])) return Step::Ended;
        const unsigned len = kLenBase[sym] + in.Take(kLenExtra[sym]);
        const int dsym = codes.dist.Decode(in);
        if (dsym < 0) return dsym == Huffman::kEnded ? Step::Ended : Step::Bad;
        if (dsym >= 30) return Step::Bad;
        if (!in.Has(kDistExtra[dsym])) return Step::Ended;
        const unsigned dist = kDistBase[dsym] + in.Take(kDistExtra[dsym]);
        const uint32_t pair = 0x1000000U | (len << 16) | dist;
        repeats = pair == last && len < 258 ? repeats + 1 : 0;
        last = pair;
        matched = true;
        if (repeats >= kMaxRepeats) return Step::Bad;
        const Step s = out.Copy(dist, len);
        if (s != Step::EndOfBlock) return s;
    }
}

// Reads one block, header included, into out. final is set from the header.
// codes is the caller's room for a dynamic block's codes.
template <class Out>
Step DecodeBlock(Bits& in, Codes& codes, Out& out, bool& final, uint64_t& symbols, uint64_t limit) {
    if (!in.Has(3)) return Step::Ended;
    final = in.Take(1) != 0;
    switch (in.Take(2)) {
        case 0: {
            in.AlignToByte();
            if (!in.Has(32)) return Step::Ended;
            const uint32_t len = in.Take(16);
            if ((in.Take(16) ^ 0xffffU) != len) return Step::Bad;
            const uint64_t avail = std::min<uint64_t>(len, (in.Total() - in.Pos()) / 8);
            const uint8_t* p = in.BytesAt(in.Pos());
            in.Seek(in.Pos() + 8 * avail);
            symbols += avail;
            const Step s = out.Stored(p, static_cast<size_t>(avail));
            if (s != Step::EndOfBlock) return s;
            return avail == len ? Step::EndOfBlock : Step::Ended;
        }
        case 1: out.BeganBlock(FixedCodes(), final); return DecodeSymbols(in, FixedCodes(), out, symbols, limit);
        case 2: {
            const Step s = ReadDynamic(in, codes);
            if (s != Step::EndOfBlock) return s;
            out.BeganBlock(codes, final);
            return DecodeSymbols(in, codes, out, symbols, limit);
        }
        default: return Step::Bad;
    }
}

// Where the length fields of a stored block whose header is at bit lie:
// the header's three bits, then up to the next byte.
uint64_t StoredFields(uint64_t bit) { return (bit + 3 + 7) & ~uint64_t{7}; }

// A trial's output: counts, and accepts any distance (the window before a
// candidate is unknown).
struct TrialOut {
    Step Literal(uint8_t) { return Step::EndOfBlock; }
    Step Copy(unsigned, unsigned) { return Step::EndOfBlock; }
    Step Stored(const uint8_t*, size_t) { return Step::EndOfBlock; }
    void Mark(uint64_t) {}
    bool Visit(uint64_t) { return true; }
    void BeganBlock(const Codes&, bool) {}
};

// A trial while going on inside a damaged block: each symbol start is
// recorded, and a decoding that reaches one recorded by an earlier, failed
// place has fallen into step with it and will fail the same way.
struct ResumeOut : TrialOut {
    uint64_t base = 0;           // input bit of seen[0]
    std::vector<uint64_t> seen;  // one bit per input bit from base
    bool Visit(uint64_t bit) {
        if (bit < base || bit - base >= 64 * uint64_t{seen.size()}) return true;
        uint64_t& word = seen[(bit - base) / 64];
        const uint64_t mask = uint64_t{1} << ((bit - base) % 64);
        if ((word & mask) != 0) return false;
        word |= mask;
        return true;
    }
};

// Output held in memory; grows without zero-filling.
class Buffer {
public:
    uint64_t Size() const { return size_; }
    uint8_t* Data() { return data_.get(); }
    const uint8_t* Data() const { return data_.get(); }
    void Reserve(uint64_t n) {
        if (n <= cap_) return;
        uint64_t cap = std::max<uint64_t>(cap_ * 2, 64 * 1024);
        while (cap < n) cap *= 2;
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(cap));
        if (size_ != 0) std::memcpy(grown.get(), data_.get(), static_cast<size_t>(size_));
        data_ = std::move(grown);
        cap_ = cap;
    }
    // n more bytes at the end, their content for the caller to write.
    uint8_t* Extend(uint64_t n) {
        Reserve(size_ + n);
        uint8_t* p = data_.get() + size_;
        size_ += n;
        return p;
    }
    void Truncate(uint64_t n) { size_ = std::min(size_, n); }

private:
    std::unique_ptr<uint8_t[]> data_;
    uint64_t size_ = 0;
    uint64_t cap_ = 0;
};

class Salvager {
public:
    Salvager(std::span<const uint8_t> input, const SalvageOptions& options)
        : in_(input.data(), input.size()), options_(options) {
        limit_ = options.declaredSize.value_or(~uint64_t{0});
        counters_.workLimit = options.workPerInputByte * uint64_t{input.size()} + options.workBase;
        if (options.declaredSize && *options.declaredSize < (uint64_t{1} << 30)) out_.Reserve(*options.declaredSize);
    }

    SalvageResult Run(OutputSink& sink);

    // The output side of DecodeBlock.
    Step Literal(uint8_t b) {
        if (out_.Size() >= limit_) return Step::Full;
        *out_.Extend(1) = b;
        if (flagged_) Flag(1);
        return Step::EndOfBlock;
    }
    Step Stored(const uint8_t* p, size_t n) {
        const uint64_t room = limit_ - out_.Size();
        const size_t take = n <= room ? n : static_cast<size_t>(room);
        if (take != 0) std::memcpy(out_.Extend(take), p, take);
        if (flagged_) Flag(take);
        return take == n ? Step::EndOfBlock : Step::Full;
    }
    Step Copy(unsigned dist, unsigned len);
    void Mark(uint64_t bit) { marks_.push_back(Checkpoint{bit, out_.Size()}); }
    bool Visit(uint64_t) { return true; }
    // A Huffman block's codes, kept for going on inside it after damage.
    void BeganBlock(const Codes& codes, bool final) {
        std::swap(recent_[0], recent_[1]);
        recent_[1].bit = blocks_.empty() ? 0 : blocks_.back().bit;
        recent_[1].final = final;
        recent_[1].codes = codes;
    }

private:
    enum : uint8_t { kKnownByte = 0, kUnknownByte = 1, kSuspectByte = 2, kLostByte = 3 };  // values of flags_

    // Flags the n bytes just decoded from the stream itself: known, or
    // suspect while the segment is not yet surely in step.
    void Flag(uint64_t n) {
        flags_.resize(flags_.size() + n, suspectToNextBlock_ ? kSuspectByte : kKnownByte);
        if (suspectToNextBlock_) unknownEnd_ = out_.Size();
    }

    struct Checkpoint {
        uint64_t bit;  // input position
        uint64_t out;  // output offset there
    };
    struct BlockStart {
        uint64_t bit;      // input position of the header
        uint64_t out;      // output offset there
        uint64_t symbols;  // symbols of the segment decoded before it
        unsigned type;     // 0 stored, 1 fixed (a header that any three bits could fake), 2 dynamic
    };
    struct Region {
        uint64_t start;  // output offset from which kind holds, up to the next region
        RangeKind kind;  // Known or Suspect
    };
    struct LostSpan {
        uint64_t at;      // output offset before which it stands
        uint64_t weight;  // input bits it stands for, to share out an unknown total
    };

    void BeginSegment(uint64_t bit);
    bool DecodeAll();
    bool Replay();
    bool Resync();  // false: nothing to go on from
    void DoubtSegment();
    std::optional<uint64_t> Resume(const Codes& codes, bool final, uint64_t from);
    std::optional<uint64_t> Search(uint64_t from, const std::vector<uint64_t>& skip);
    bool TryCandidate(uint64_t bit);
    SalvageResult Finish(OutputSink& sink, bool cleanEnd);

    Bits in_;                        // the input
    const SalvageOptions& options_;  // the caller's settings
    uint64_t limit_;                 // output size not to exceed
    Buffer out_;                     // all output so far
    bool flagged_ = false;           // flags_ is kept (since the first restart)
    uint64_t flagsBase_ = 0;         // output offset of flags_[0]
    std::vector<uint8_t> flags_;     // per byte: known, unknown, or suspect (copies pass it on)
    bool firstSegment_ = true;       // no restart yet: a reference before the output's start is damage
    uint64_t segBase_ = 0;           // output offset where the current segment began
    uint64_t segOut_ = 0;            // ... and where its bytes stand in the output (after Replay: behind the span)
    uint64_t unknownEnd_ = 0;        // one past the last byte written that is not known
    uint64_t symbols_ = 0;           // symbols decoded in the current segment
    std::deque<BlockStart> blocks_;  // the segment's recent block starts
    std::deque<Checkpoint> marks_;   // checkpoints since blocks_.front()
    std::vector<Region> regions_{Region{0, RangeKind::Known}};
    std::vector<LostSpan> lost_;  // in output order
    bool damaged_ = false;        // damage noticed
    struct RecentCodes {
        uint64_t bit = ~uint64_t{0};  // the block's header
        bool final = false;           // its final flag
        Codes codes;                  // its codes
    };
    RecentCodes recent_[2];               // the last two Huffman blocks', newest last
    const Codes* resumeCodes_ = nullptr;  // the segment begins inside a block with these codes
    bool resumeFinal_ = false;            // ... which is the final block
    struct Restart {
        uint64_t bit = 0;      // where decoding went on
        bool inBlock = false;  // inside a block, with codes
        bool final = false;    // ... of the final block
        bool suspect = false;  // the segment began Suspect
        Codes codes;
    };
    Restart restart_;                   // the last restart, for Replay
    Codes codes_;                       // the current dynamic block's codes
    Codes trialCodes_;                  // a trial's
    bool candidateWeak_ = false;        // the accepted candidate starts with a block any bits decode (see Resync)
    bool suspectToNextBlock_ = false;   // the segment's bytes are Suspect up to its next block start
    uint64_t fixedFrom_ = 0;            // fixed-block candidates before this bit are not tried
    std::vector<uint64_t> storedSkip_;  // length fields of stored blocks already decoded
    SalvageCounters counters_;
};

Step Salvager::Copy(unsigned dist, unsigned len) {
    const uint64_t size = out_.Size();
    if (len > limit_ - size) return Step::Full;
    const uint64_t inSegment = size - segBase_;
    if (firstSegment_) {
        if (dist > size) return Step::Bad;  // before the start of the stream
    } else if (dist <= inSegment && size - dist >= unknownEnd_) {
        // Fast path below: every source byte is known.
    } else {
        // Byte by byte: bytes before the segment are the lost window;
        // unknown bytes copied stay unknown.
        for (unsigned i = 0; i < len; ++i) {
            const uint64_t at = out_.Size();
            uint8_t b = 0, flag = kUnknownByte;
            if (dist <= at - segBase_) {
                b = out_.Data()[at - dist];
                flag = flags_[at - dist - flagsBase_];
                if (flag == kLostByte) flag = kUnknownByte;
                // A copy made while not surely in step may itself be garbage.
                if (flag == kKnownByte && suspectToNextBlock_) flag = kSuspectByte;
            }
            *out_.Extend(1) = b;
            flags_.push_back(flag);
            if (flag != kKnownByte) unknownEnd_ = at + 1;
        }
        return Step::EndOfBlock;
    }
    uint8_t* to = out_.Extend(len);
    const uint8_t* from = to - dist;
    if (dist >= len) {
        std::memcpy(to, from, len);
    } else {
        // An overlapping copy repeats the last dist bytes: byte by byte.
        for (unsigned i = 0; i < len; ++i) to[i] = from[i];
    }
    if (flagged_) Flag(len);
    return Step::EndOfBlock;
}

void Salvager::BeginSegment(uint64_t bit) {
    in_.Seek(bit);
    segBase_ = out_.Size();
    unknownEnd_ = segBase_;
    symbols_ = 0;
    blocks_.clear();
    marks_.clear();
}

// Where the damage may lie and where to search: the blocks that ended less
// than kTrustSymbols symbols before the error are not trusted; the bytes
// decoded in them become Suspect, those decoded from bits the new block
// start shows to be garbage are cut off, and the lost span stands at the cut.
bool Salvager::Resync() {
    ++counters_.failures;
    damaged_ = true;
    const BlockStart* suspect = &blocks_.front();
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
        if (it->symbols + kTrustSymbols <= symbols_) {
            suspect = &*it;
            break;
        }
    }
    // An error in a header blames the block before it, whatever its length:
    // that block's end is what put the header there (a stored block's
    // length field, damaged or not, is never checked by anything else).
    // So does an error in a fixed block: its three header bits are no
    // evidence that the block before ended where it seemed to (plain bytes,
    // read as fixed codes, can decode for many kilobytes).
    const bool inHeader = blocks_.back().symbols == symbols_ && blocks_.back().out == out_.Size();
    if ((inHeader || blocks_.back().type == 1) && blocks_.size() >= 2 && blocks_[blocks_.size() - 2].bit < suspect->bit)
        suspect = &blocks_[blocks_.size() - 2];
    // A blamed stored block blames the block before it: its bytes are never
    // checked, so damage inside the one before (bytes inserted or deleted)
    // shows first in a header read from the wrong place, and a stored
    // header read a byte late often still reads as one (00 ff ff 00 00 one
    // byte on reads as a block of ff00 bytes).
    if (suspect->type == 0 && suspect != &blocks_.front())
        for (size_t i = 1; i < blocks_.size(); ++i)
            if (&blocks_[i] == suspect) {
                suspect = &blocks_[i - 1];
                break;
            }
    // A fixed "header" found before the error may lie inside a block already
    // decoded, whose decoding it soon joins (see below): it would lead back
    // into the damage, now with a window that no longer shows it.
    fixedFrom_ = std::max(fixedFrom_, in_.Pos());
    // A failed segment's decoding counts as search work: restarts that keep
    // failing must not decode the same stretch of input over and over.
    if (!firstSegment_) {
        counters_.redecoded += symbols_;
        counters_.work += symbols_;
    }
    const uint64_t suspectOut = suspect->out;
    std::vector<uint64_t> skip;  // block starts already decoded: going back to one would meet the same error
    storedSkip_.clear();
    for (const BlockStart& b : blocks_) {
        if (b.bit > suspect->bit) skip.push_back(b.bit);
        // A stored header has aliases: any three bits just before it that
        // read as a stored header reach the same length fields.
        if (b.bit >= suspect->bit && b.type == 0) storedSkip_.push_back(StoredFields(b.bit));
    }

    // First try to go on inside the damaged block with its own codes (see
    // Resume). The damaged block is the one that failed, or the one before
    // when that one's header is not to be trusted.
    const size_t failing = blocks_.size() - 1;
    const size_t damagedIndex = (inHeader || blocks_.back().type == 1) && failing >= 1 ? failing - 1 : failing;
    const BlockStart& damaged = blocks_[damagedIndex];
    std::optional<uint64_t> found;  // where decoding goes on
    const RecentCodes* inBlock = nullptr;
    for (const RecentCodes& r : recent_)
        if (r.bit == damaged.bit && damaged.type != 0 && !(inHeader && damagedIndex == failing)) inBlock = &r;
    if (inBlock != nullptr) {
        const uint64_t from = damagedIndex == failing ? in_.Pos() : blocks_[damagedIndex + 1].bit;
        found = Resume(inBlock->codes, inBlock->final, from);
    }
    if (found) {
        resumeCodes_ = &inBlock->codes;
        resumeFinal_ = inBlock->final;
    } else {
        inBlock = nullptr;
        found = Search(suspect->bit + 1, skip);
    }
    uint64_t cut = out_.Size();
    uint64_t cutBit = in_.Pos();
    if (found) {
        cut = suspectOut;
        cutBit = suspect->bit;
        for (const Checkpoint& m : marks_) {
            if (m.bit > *found) break;
            if (m.out >= suspectOut) {
                cut = m.out;
                cutBit = m.bit;
            }
        }
    }
    out_.Truncate(cut);
    if (flagged_) flags_.resize(static_cast<size_t>(cut - flagsBase_));
    if (cut > suspectOut) {
        if (regions_.back().start == suspectOut) regions_.pop_back();
        regions_.push_back(Region{suspectOut, RangeKind::Suspect});
    }
    if (!found) {
        lost_.push_back(LostSpan{cut, in_.Total() - std::min(in_.Total(), cutBit)});
        return false;
    }
    lost_.push_back(LostSpan{cut, *found - cutBit});
    ++counters_.resyncs;
    if (!flagged_) {
        flagged_ = true;
        flagsBase_ = cut;
    }
    firstSegment_ = false;
    BeginSegment(*found);
    segOut_ = cut;
    // Format notes: a fixed block's "header" is three bits, and Huffman
    // decoding started anywhere inside a fixed block's data soon falls into
    // step with the true symbols, so a search finds such places in any
    // fixed block; the symbols before the point in step are garbage, and
    // nothing shows where that point is. Such a segment's first block is
    // Suspect; its end, followed by a block that decodes, is in step.
    // Stored and dynamic headers are too constrained to be met by chance
    // at one place, but the search tries millions: a dynamic header whose
    // code holds literals only is found in the bits of a similar header
    // shifted a little (in a Huffman-only stream every header is), and its
    // block then decodes without error whatever it decodes, so it is
    // Suspect like a fixed one. The same holds for a segment that goes on
    // inside the damaged block.
    suspectToNextBlock_ = candidateWeak_ || inBlock != nullptr;
    restart_.bit = *found;
    restart_.inBlock = inBlock != nullptr;
    restart_.suspect = suspectToNextBlock_;
    if (inBlock != nullptr) {
        restart_.final = inBlock->final;
        restart_.codes = inBlock->codes;
    }
    regions_.push_back(Region{cut, suspectToNextBlock_ ? RangeKind::Suspect : RangeKind::Known});
    return true;
}

// Format notes: damage inside a Huffman block need not cost the rest of it.
// Decoding with the block's own codes from any bit after the damage falls
// into step with the true symbols within a few codes; a place to go on from
// is one whose decoding ends the block exactly where a block that decodes
// begins (or, in the final block, where the input ends). Places from `from`
// on are tried in turn: those still inside the damage fail, mostly at once.
std::optional<uint64_t> Salvager::Resume(const Codes& codes, bool final, uint64_t from) {
    const uint64_t end = std::min(in_.Total(), from + options_.resumeBitsPerResync);
    ResumeOut out;
    out.base = from;
    out.seen.assign(kResumeWindow / 64, 0);
    for (uint64_t bit = from; bit < end; ++bit) {
        if (counters_.work >= counters_.workLimit) return std::nullopt;
        ++counters_.bitsSearched;
        ++counters_.work;
        Bits in = in_;
        in.Seek(bit);
        uint64_t symbols = 0;
        const Step s = DecodeSymbols(in, codes, out, symbols, kResumeSymbols);
        counters_.trialSymbols += symbols;
        counters_.work += symbols;
        if (s != Step::EndOfBlock) continue;
        if (final) {
            if (symbols >= kTrialAtFinal && in.Total() - in.Pos() < 8 * (kTrailerSlack + 1)) return bit;
            continue;
        }
        if (TryCandidate(in.Pos())) return bit;
    }
    return std::nullopt;
}

std::optional<uint64_t> Salvager::Search(uint64_t from, const std::vector<uint64_t>& skip) {
    const uint64_t end = std::min(in_.Total(), from + options_.searchBitsPerResync);
    size_t next = 0;  // first entry of skip not yet passed
    for (uint64_t bit = from; bit < end; ++bit) {
        if (counters_.work >= counters_.workLimit) break;
        ++counters_.bitsSearched;
        ++counters_.work;
        while (next < skip.size() && skip[next] < bit) ++next;
        if (next < skip.size() && skip[next] == bit) continue;
        if (TryCandidate(bit)) return bit;
    }
    counters_.gaveUp = true;
    return std::nullopt;
}

// Tests a block start by decoding from it without writing. A Huffman block
// must itself get through kTrialSymbols symbols (kTrialFixed for a fixed
// block, whose codes nearly any bits fit), or be a final block that ends
// where the input does. Its own symbols, not those of blocks after it: a
// decoy that decodes a few garbage symbols and then an end-of-block code
// right before a real block would pass on the real block's merit, and its
// garbage would be taken for known bytes. A stored block has only its
// length fields to show, so the block after it must pass too.
bool Salvager::TryCandidate(uint64_t bit) {
    Bits in = in_;
    in.Seek(bit);
    for (int blocks = 0; blocks < 2; ++blocks) {
        // The cheap rejections first, before any table is built.
        if (!in.Has(3)) return false;
        const uint64_t start = in.Pos();
        const unsigned type = static_cast<unsigned>((in.Peek() >> 1) & 3U);
        if (type == 3 || (type == 1 && in.Pos() < fixedFrom_)) return false;
        if (type == 0) {
            const uint64_t fields = StoredFields(start);
            if (blocks == 0 && std::find(storedSkip_.begin(), storedSkip_.end(), fields) != storedSkip_.end())
                return false;
            Bits at = in;
            at.Seek(fields);
            if (!at.Has(32)) return false;
            const auto lens = static_cast<uint32_t>(at.Peek() & 0xffffffffU);
            if (((lens >> 16) ^ 0xffffU) != (lens & 0xffffU)) return false;
            if (blocks == 1) return true;  // two stored headers in a row: one decoy in 2^32
        }
        const uint64_t need = type == 1 ? kTrialFixed : kTrialSymbols;
        TrialOut out;
        uint64_t symbols = 0;
        bool final = false;
        const Step s = DecodeBlock(in, trialCodes_, out, final, symbols, need);
        // A stored block costs one unit however long: the trial skips its bytes.
        const uint64_t spent = type == 0 ? 1 : symbols + 1;
        counters_.trialSymbols += spent;
        counters_.work += spent;
        const bool weak = type == 1 || (type == 2 && LiteralsOnly(trialCodes_.lit));
        if (s == Step::Limit) {
            candidateWeak_ = blocks == 0 && weak;
            return true;
        }
        if (s != Step::EndOfBlock) return false;  // bad, or too little input left to tell
        if (final) {
            const bool atEnd = in.Total() - in.Pos() < 8 * (kTrailerSlack + 1);
            candidateWeak_ = blocks == 0 && weak;
            return atEnd && (type == 0 || symbols >= kTrialAtFinal);
        }
        if (type != 0) return false;  // ended before its symbols were counted
    }
    return false;
}

SalvageResult Salvager::Run(OutputSink& sink) {
    BeginSegment(0);
    bool cleanEnd = DecodeAll();
    if (cleanEnd && lost_.size() == 1 && options_.declaredSize && *options_.declaredSize > out_.Size() &&
        lost_[0].at < out_.Size())
        cleanEnd = Replay();
    return Finish(sink, cleanEnd);
}

// Decodes blocks from in_ until the final one ends (true) or decoding
// cannot go on (false).
bool Salvager::DecodeAll() {
    for (;;) {
        const uint64_t start = in_.Pos();
        // Trust reaches back kTrustSymbols symbols: older block starts and
        // checkpoints are no longer needed, but for the one before the
        // oldest block still blamed (Resync may blame it too).
        while (blocks_.size() >= 4 && blocks_[2].symbols + kTrustSymbols <= symbols_) blocks_.pop_front();
        // A segment that goes on inside a block counts as a weak block start.
        const unsigned type = resumeCodes_ != nullptr ? 1 : static_cast<unsigned>((in_.Peek() >> 1) & 3U);
        blocks_.push_back(BlockStart{start, out_.Size(), symbols_, type});
        while (!marks_.empty() && marks_.front().bit < blocks_.front().bit) marks_.pop_front();
        marks_.push_back(Checkpoint{start, out_.Size()});
        // Only a header that chance does not fake shows the decoding in step
        // again: a fixed block's three bits may be one more place that only
        // happens to decode.
        if (suspectToNextBlock_ && start != blocks_.front().bit && type != 1) {
            suspectToNextBlock_ = false;
            if (regions_.back().start == out_.Size()) regions_.pop_back();
            regions_.push_back(Region{out_.Size(), RangeKind::Known});
        }

        bool final = false;
        Step s;
        if (resumeCodes_ != nullptr) {
            final = resumeFinal_;
            s = DecodeSymbols(in_, *resumeCodes_, *this, symbols_, ~uint64_t{0});
            resumeCodes_ = nullptr;
        } else {
            s = DecodeBlock(in_, codes_, *this, final, symbols_, ~uint64_t{0});
        }
        if (s == Step::EndOfBlock) {
            if (final) {
                if (!firstSegment_ && in_.Total() - in_.Pos() >= 8 * (kTrailerSlack + 1)) DoubtSegment();
                return true;
            }
            continue;
        }
        // The input ending inside a block is damage like any other: a
        // stream that was only cut short finds nothing to go on from, but a
        // damaged one may have decoded garbage up to its end, past the
        // block start the search then finds.
        if (s == Step::Bad || s == Step::Ended) {
            if (!Resync()) return false;
            continue;
        }
        // Full: more output than declared. The stream decoded wrongly
        // somewhere (or the size is wrong); nothing says where.
        damaged_ = true;
        for (Region& r : regions_) r.kind = RangeKind::Suspect;
        lost_.push_back(LostSpan{out_.Size(), 0});
        return false;
    }
}

// One damaged span and a declared size: the span's length is exact, so
// every byte after it has its true offset, and its references into the
// bytes before the span can be resolved. The stretch after the span is
// decoded again from the same place, with the bytes before it and the
// span's zeros (unknown) as its window. The symbols are the same as in the
// first pass, so it ends the same way.
bool Salvager::Replay() {
    const uint64_t cut = lost_[0].at;
    const uint64_t length = *options_.declaredSize - out_.Size();
    // Flags for everything before the span, from the regions, then the span.
    std::vector<uint8_t> flags(static_cast<size_t>(cut + length), kKnownByte);
    for (size_t i = 0; i < regions_.size() && regions_[i].start < cut; ++i) {
        const uint64_t end = i + 1 < regions_.size() ? std::min(cut, regions_[i + 1].start) : cut;
        if (regions_[i].kind == RangeKind::Suspect)
            std::fill(flags.begin() + static_cast<long>(regions_[i].start), flags.begin() + static_cast<long>(end),
                      kSuspectByte);
    }
    if (flagged_)
        for (uint64_t at = flagsBase_; at < cut; ++at)
            if (flags_[at - flagsBase_] != kKnownByte) flags[at] = flags_[at - flagsBase_];
    std::fill(flags.begin() + static_cast<long>(cut), flags.end(), kLostByte);
    flags_ = std::move(flags);
    flagged_ = true;
    flagsBase_ = 0;
    out_.Truncate(cut);
    std::memset(out_.Extend(length), 0, static_cast<size_t>(length));
    while (!regions_.empty() && regions_.back().start >= cut) regions_.pop_back();
    lost_.clear();

    segBase_ = 0;
    unknownEnd_ = cut + length;
    symbols_ = 0;
    blocks_.clear();
    marks_.clear();
    in_.Seek(restart_.bit);
    resumeCodes_ = restart_.inBlock ? &restart_.codes : nullptr;
    resumeFinal_ = restart_.final;
    suspectToNextBlock_ = restart_.suspect;
    segOut_ = cut + length;
    regions_.push_back(Region{cut + length, restart_.suspect ? RangeKind::Suspect : RangeKind::Known});
    return DecodeAll();
}

// A restarted segment ended in a final block with more input after it than
// a trailer: the final flag is damaged, or the block is a decoy. Either
// way the stream does not end there, so the lost span's length, taken from
// what the declared size leaves, does not hold, and with it the offsets of
// everything the segment decoded.
void Salvager::DoubtSegment() {
    for (Region& r : regions_)
        if (r.start >= segOut_) r.kind = RangeKind::Suspect;
}

SalvageResult Salvager::Finish(OutputSink& sink, bool cleanEnd) {
    SalvageResult result;
    const uint64_t decoded = out_.Size();
    result.consumed = std::min(in_.Total(), in_.Pos() + 7) / 8;

    // Damage that decoded without error shows only in the size or the CRC.
    if (!damaged_ && cleanEnd) {
        bool agrees = !options_.declaredSize || *options_.declaredSize == decoded;
        if (agrees && options_.declaredCrc) {
            uLong crc = crc32(0L, Z_NULL, 0);
            const uint8_t* p = out_.Data();
            for (uint64_t left = decoded; left > 0;) {
                const uInt n = static_cast<uInt>(std::min<uint64_t>(left, 1U << 30));
                crc = crc32(crc, p, n);
                p += n;
                left -= n;
            }
            agrees = crc == *options_.declaredCrc;
        }
        if (!agrees) {
            damaged_ = true;
            for (Region& r : regions_) r.kind = RangeKind::Suspect;
            lost_.push_back(LostSpan{decoded, 0});
        }
    }

    // Lost spans share what the declared size says is missing, in
    // proportion to the input bits each stands for; without a declared size
    // they have no length.
    std::vector<uint64_t> lengths(lost_.size(), 0);
    if (options_.declaredSize && *options_.declaredSize > decoded && !lost_.empty()) {
        const uint64_t missing = *options_.declaredSize - decoded;
        uint64_t weights = 0;
        for (const LostSpan& l : lost_) weights += l.weight;
        uint64_t given = 0;
        for (size_t i = 0; i < lost_.size(); ++i) {
            if (weights == 0) {
                lengths[i] = missing / lost_.size();
            } else {
                const double share = static_cast<double>(lost_[i].weight) / static_cast<double>(weights);
                lengths[i] = std::min(missing - given, static_cast<uint64_t>(share * static_cast<double>(missing)));
            }
            given += lengths[i];
        }
        lengths.back() += missing - given;
    }

    // The map and the bytes, in order: regions with their flags, the lost
    // spans' zeros between them.
    RangeMap& map = result.ranges;
    uint64_t placed = 0;  // output offset in the final output
    auto emitDecoded = [&](uint64_t from, uint64_t to) -> bool {
        size_t region = 0;
        for (uint64_t at = from; at < to;) {
            while (region + 1 < regions_.size() && regions_[region + 1].start <= at) ++region;
            const uint64_t regionEnd = region + 1 < regions_.size() ? std::min(to, regions_[region + 1].start) : to;
            const RangeKind kind = regions_[region].kind;
            uint64_t runEnd = regionEnd;
            uint8_t flag = kKnownByte;
            if (flagged_ && at >= flagsBase_) {
                flag = flags_[at - flagsBase_];
                runEnd = at + 1;
                while (runEnd < regionEnd && flags_[runEnd - flagsBase_] == flag) ++runEnd;
            } else if (flagged_) {
                runEnd = std::min(regionEnd, flagsBase_);
            }
            const RangeKind byteKind = flag == kLostByte      ? RangeKind::Lost
                                       : flag == kUnknownByte ? RangeKind::Unknown
                                       : flag == kSuspectByte ? RangeKind::Suspect
                                                              : kind;
            AppendRange(map, placed, runEnd - at, byteKind);
            placed += runEnd - at;
            at = runEnd;
        }
        if (to > from && !sink.Put(out_.Data() + from, static_cast<size_t>(to - from))) return false;
        return true;
    };
    auto emitZeros = [&](uint64_t n) -> bool {
        static const uint8_t zeros[64 * 1024] = {};
        AppendRange(map, placed, n, RangeKind::Lost);
        placed += n;
        for (uint64_t left = n; left > 0;) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(left, sizeof zeros));
            if (!sink.Put(zeros, part)) return false;
            left -= part;
        }
        return true;
    };
    bool written = true;
    uint64_t from = 0;
    for (size_t i = 0; i < lost_.size() && written; ++i) {
        written = emitDecoded(from, lost_[i].at) && emitZeros(lengths[i]);
        from = lost_[i].at;
    }
    if (written) written = emitDecoded(from, decoded);

    result.produced = placed;
    result.status = !written ? SalvageStatus::WriteFailed : damaged_ ? SalvageStatus::Damaged : SalvageStatus::Intact;
    result.counters = counters_;
    return result;
}

}  // namespace

SalvageResult SalvageInflate(std::span<const uint8_t> input, OutputSink& sink, const SalvageOptions& options) {
    auto salvager = std::make_unique<Salvager>(input, options);
    return salvager->Run(sink);
}

}  // namespace qm::salvage

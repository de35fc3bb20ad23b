// LSB-first bit reader over a ByteSource, shared by the legacy decoders
// (Shrink, Reduce, Implode), whose bit streams fill each byte from its
// least significant bit upwards.
//
// Input is pulled in blocks of kBlock bytes, never more than the entry's
// compressed size in total, so one virtual Read serves thousands of codes.
// The reader knows how many bytes the decoder has actually used: a byte
// counts as soon as one of its bits has been taken, bytes merely read ahead
// into the block buffer do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zipengine/decoder.h"

namespace qm::zip::detail {

class BitReader {
public:
    static constexpr size_t kBlock = 16 * 1024;  // bytes asked of the source per Read
    static constexpr unsigned kMaxBits = 32;     // widest single Need/Peek

    // limit: the most bytes ever requested from src (the compressed size).
    BitReader(ByteSource& src, uint64_t limit) : src_(src), left_(limit), buf_(new uint8_t[kBlock]) {}

    // Makes at least n (<= kMaxBits) bits available. False when the input
    // ends first; the bits that are there stay available.
    bool Need(unsigned n) {
        while (count_ < n) {
            if (pos_ == len_ && !Refill()) return false;
            bits_ |= uint64_t{buf_[pos_++]} << count_;
            count_ += 8;
        }
        return true;
    }

    // The next n bits without using them; Need(n) must have succeeded.
    uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1)); }

    void Drop(unsigned n) {
        bits_ >>= n;
        count_ -= n;
        used_ += n;
    }

    // Takes n bits into v; false (v untouched) when the input ends first.
    bool Read(unsigned n, uint32_t& v) {
        if (!Need(n)) return false;
        v = Peek(n);
        Drop(n);
        return true;
    }

    // Bits buffered right now (after a failed Need: all that remain).
    unsigned Buffered() const { return count_; }

    // Bytes of which at least one bit was used.
    uint64_t Consumed() const { return (used_ + 7) / 8; }

    // True when the source ran dry before the limit: the input was cut short,
    // as opposed to the compressed size having been used up.
    bool SourceEnded() const { return sourceEnded_; }

private:
    bool Refill() {
        if (left_ == 0 || sourceEnded_) return false;
        size_t want = left_ < kBlock ? static_cast<size_t>(left_) : kBlock;
        size_t got = src_.Read(buf_.get(), want);
        if (got == 0) {
            sourceEnded_ = true;
            return false;
        }
        if (got > want) got = want;  // a misbehaving source must not overrun buf_
        left_ -= got;
        pos_ = 0;
        len_ = got;
        return true;
    }

    ByteSource& src_;                 // where the bytes come from
    uint64_t left_;                   // bytes that may still be requested from src_
    std::unique_ptr<uint8_t[]> buf_;  // block read from src_
    size_t pos_ = 0;                  // next unread byte in buf_
    size_t len_ = 0;                  // valid bytes in buf_
    uint64_t bits_ = 0;               // bit accumulator, next bit in bit 0
    unsigned count_ = 0;              // valid bits in bits_ (< kMaxBits + 8)
    uint64_t used_ = 0;               // bits handed to the decoder so far
    bool sourceEnded_ = false;        // src_ returned 0 before left_ reached 0
};

}  // namespace qm::zip::detail

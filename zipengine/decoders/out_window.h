// Output side of the legacy decoders: a sliding window that doubles as the
// block buffer towards the sink.
//
// Decoded bytes are appended to a 32 KiB ring; each time the ring fills it is
// handed to the sink in one Put, so the sink sees 32 KiB blocks, not bytes.
// The ring keeps its contents after a flush, which is what back-references
// read from: any distance up to the ring size (the largest dictionary we
// serve is 8 KiB) finds its bytes still there.
//
// Format notes: Reduce and Implode may refer to bytes before the start of
// the output (an encoder primes its dictionary with zeros). We give those
// bytes as zeros, as common extractors do: the ring starts zero-filled, and
// until it first wraps, every position behind the write position that was
// never written still holds zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zipengine/decoder.h"

namespace qm::zip::detail {

class OutWindow {
public:
    static constexpr size_t kSize = 32 * 1024;  // ring size; a power of two
    static constexpr uint64_t kNoLimit = ~uint64_t{0};

    // limit: output stops growing once this many bytes were decoded
    // (the declared size for Reduce and Implode; kNoLimit for Shrink).
    OutWindow(ByteSink& sink, uint64_t limit = kNoLimit) : sink_(sink), ring_(new uint8_t[kSize]()), limit_(limit) {}

    // Whether the limit has been reached.
    bool Full() const { return total_ >= limit_; }

    // Whether the sink refused a block; the decoder then stops.
    bool Failed() const { return failed_; }

    // Appends one byte. False when the sink refused a block or the limit
    // was reached (the byte is then dropped).
    bool Put(uint8_t b) {
        if (total_ >= limit_ || failed_) return false;
        ring_[pos_++] = b;
        ++total_;
        if (pos_ == kSize && !Wrap()) return false;
        return true;
    }

    // Appends len bytes copied from dist bytes back (1 <= dist <= kSize).
    // Byte by byte on purpose: when dist < len the copy reads bytes it has
    // just written, repeating a short pattern; memcpy/memmove would not.
    bool Copy(unsigned dist, unsigned len) {
        size_t from = (pos_ - dist) & (kSize - 1);
        while (len-- > 0) {
            if (!Put(ring_[from])) return false;
            from = (from + 1) & (kSize - 1);
        }
        return true;
    }

    // Hands the bytes not yet given to the sink over.
    bool Flush() {
        if (failed_) return false;
        if (pos_ > flushed_) {
            if (!sink_.Put(ring_.get() + flushed_, pos_ - flushed_)) {
                failed_ = true;
                return false;
            }
            produced_ += pos_ - flushed_;
            flushed_ = pos_;
        }
        return true;
    }

    // Bytes the sink accepted.
    uint64_t Produced() const { return produced_; }

private:
    bool Wrap() {
        if (!Flush()) return false;
        pos_ = 0;
        flushed_ = 0;
        return true;
    }

    ByteSink& sink_;                   // receives full blocks
    std::unique_ptr<uint8_t[]> ring_;  // last kSize bytes of output, zero-filled at start
    uint64_t limit_;                   // total output wanted
    size_t pos_ = 0;                   // next write position in ring_
    size_t flushed_ = 0;               // ring_[flushed_, pos_) not yet given to the sink
    uint64_t total_ = 0;               // bytes decoded
    uint64_t produced_ = 0;            // bytes the sink accepted
    bool failed_ = false;              // the sink refused a block
};

}  // namespace qm::zip::detail

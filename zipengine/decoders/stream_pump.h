// The feeding loop shared by the decoders that run a compression library's
// streaming state (Deflate, BZip2, LZMA, XZ, Zstandard): input goes to the
// library in 64 KiB blocks, never beyond the bytes the entry may use,
// output leaves in blocks of up to 256 KiB (the scratch's blocks).
//
// The library's step is given the input still unused and a fresh output
// block, and says how much of each it used and whether its stream ended or
// broke. consumed counts what the library took, not what was read ahead.
// A step that can move no byte either way means the input is used up
// (NeedMoreInput); one that twice in a row moves nothing although input is
// there is stuck, and taken for bad data rather than looped on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zipengine/decoder.h"

namespace qm::zip::detail {

struct StreamStep {
    enum State { Going, Ended, Broken };
    size_t usedIn = 0;
    size_t madeOut = 0;
    State state = Going;
};

// step(const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, bool inputEnded) -> StreamStep.
// limit: the most bytes to request from src.
template <class Step>
DecodeResult PumpStream(uint64_t limit, ByteSource& src, ByteSink& sink, DecodeScratch& scratch, Step&& step) {
    constexpr size_t kInBlock = 64 * 1024;
    constexpr size_t kOutBlock = 256 * 1024;
    uint8_t* const in = scratch.BlockOf(DecodeScratch::Block::StreamInput, kInBlock);
    uint8_t* const out = scratch.BlockOf(DecodeScratch::Block::StreamOutput, kOutBlock);
    DecodeResult result{DecodeStatus::BadData, 0, 0};
    const uint8_t* next = in;
    size_t avail = 0;
    bool inputEnded = false;
    bool stalled = false;  // the last step moved nothing although input was there
    for (;;) {
        if (avail == 0 && !inputEnded) {
            const size_t want = limit < kInBlock ? static_cast<size_t>(limit) : kInBlock;
            size_t got = want == 0 ? 0 : src.Read(in, want);
            if (got > want) got = want;
            if (got == 0) {
                inputEnded = true;
            } else {
                limit -= got;
                next = in;
                avail = got;
            }
        }
        const StreamStep s = step(next, avail, out, kOutBlock, inputEnded);
        next += s.usedIn;
        avail -= s.usedIn;
        result.consumed += s.usedIn;
        if (s.madeOut > 0) {
            if (!sink.Put(out, s.madeOut)) {
                result.status = DecodeStatus::WriteFailed;
                return result;
            }
            result.produced += s.madeOut;
        }
        if (s.state == StreamStep::Ended) {
            result.status = DecodeStatus::Done;
            return result;
        }
        if (s.state == StreamStep::Broken) return result;
        if (s.usedIn == 0 && s.madeOut == 0) {
            if (inputEnded) {
                result.status = DecodeStatus::NeedMoreInput;
                return result;
            }
            if (avail > 0 && stalled) return result;  // stuck: BadData
            stalled = avail > 0;
        } else {
            stalled = false;
        }
    }
}

}  // namespace qm::zip::detail

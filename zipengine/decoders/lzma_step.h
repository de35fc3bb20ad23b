// One step of a liblzma decoder (the .lzma and .xz ones) for PumpStream,
// and the memory they may use.
#pragma once

#include <lzma.h>

#include "zipengine/decoders/stream_pump.h"

namespace qm::zip::detail {

// The most memory a liblzma decoder may take: the largest dictionary
// writers offer (1.5 GiB) and the decoder's state. Damaged properties that
// ask for more are bad data, not an allocation of up to 4 GiB.
inline constexpr uint64_t kLzmaMemoryLimit = uint64_t{1600} << 20;

inline StreamStep LzmaStep(lzma_stream& zs, const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap) {
    zs.next_in = in;
    zs.avail_in = inLen;
    zs.next_out = out;
    zs.avail_out = outCap;
    const lzma_ret ret = lzma_code(&zs, LZMA_RUN);
    StreamStep s;
    s.usedIn = inLen - zs.avail_in;
    s.madeOut = outCap - zs.avail_out;
    // LZMA_BUF_ERROR: no progress possible, which PumpStream tells apart itself.
    if (ret == LZMA_STREAM_END)
        s.state = StreamStep::Ended;
    else if (ret != LZMA_OK && ret != LZMA_BUF_ERROR)
        s.state = StreamStep::Broken;
    return s;
}

}  // namespace qm::zip::detail

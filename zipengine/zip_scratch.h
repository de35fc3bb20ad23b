// Buffers that one ZIP repair run reuses from one header, record or entry
// to the next, so that none of them costs an allocation. The run owns one
// and hands it down; another run, or a verification worker of its own,
// holds another, so that no two threads ever share one.
#pragma once

#include <cstdint>
#include <vector>

#include "zipengine/decoder.h"

namespace qm::zip {

struct TZipScratch {
    std::vector<uint8_t> header;  // a local header read with its lookahead
    std::vector<uint8_t> record;  // a header gathered for one write
    DecodeScratch decode;         // the decoders' blocks and inflate state
};

}  // namespace qm::zip

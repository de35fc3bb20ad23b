// A raw Deflate (RFC 1951) decoder that goes on past damage.
//
// Where an ordinary inflater stops at the first bad code, this one looks
// for a place after the damage to go on from: inside the damaged block with
// its own codes, or at the next plausible block start, searched bit by bit
// and checked by decoding a few hundred symbols. It goes on with a window
// whose content is not known: a back-reference into that lost window yields
// unknown bytes (zeros in the output), and one that reaches only bytes
// decoded after the restart yields known ones. The result is the output in
// order and a map saying which bytes are known, suspect, unknown or lost
// (salvage/byte_ranges.h). It never calls a byte known that it did not
// decode from the stream; damage that decodes without any error shows only
// in the declared size or CRC, and then no byte is called known.
//
// Shared by the ZIP engine (method 8 members), the CAB engine's MSZIP
// blocks and compressed TAR reading; it uses libc and zlib's CRC-32 only.
//
// Limits, so that hostile input cannot make it slow: each restart examines
// at most resumeBitsPerResync places inside the damaged block and
// searchBitsPerResync bit positions for a block start after it, and all
// restarts of one stream together at most workPerInputByte work units per
// input byte plus workBase (a unit: one position examined, one symbol
// decoded while testing a candidate, or one symbol of a restarted stretch
// that failed again). When a limit is reached the rest of the stream is
// reported as Lost. Memory: the whole output, held until the end so that a
// lost span can be sized from the declared size before anything after it
// is placed, plus one flag byte per output byte after the first restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "salvage/byte_ranges.h"

namespace qm::salvage {

// Receives the output in order; false stops the decoder (WriteFailed).
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual bool Put(const uint8_t* data, size_t size) = 0;
};

struct SalvageOptions {
    // The size the output should have (a ZIP member's uncompressed size):
    // decoding stops there, and lost spans share what is missing. Without
    // it a lost span in the middle has no length (a Lost marker of length 0).
    std::optional<uint64_t> declaredSize;
    // The CRC-32 of the original: checked when nothing was found damaged, so
    // damage that decodes without error is not passed off as known.
    std::optional<uint32_t> declaredCrc;
    uint64_t searchBitsPerResync = uint64_t{1} << 22;  // 512 KiB of input: several blocks of any writer we know
    uint64_t resumeBitsPerResync = uint64_t{1} << 16;  // places tried for going on inside the damaged block
    uint64_t workPerInputByte = 16;                    // total search work allowed per input byte ...
    uint64_t workBase = uint64_t{1} << 25;             // ... plus this much for any stream
};

enum class SalvageStatus {
    Intact,       // decoded whole, no damage noticed, size and CRC agree where given
    Damaged,      // damage noticed or implied; the map tells what came back
    WriteFailed,  // the sink refused bytes
};

// What the decoder did, for the report and for tests of its bounds.
struct SalvageCounters {
    uint64_t failures = 0;      // decoding errors met (each starts a search)
    uint64_t resyncs = 0;       // searches that found a block to go on from
    uint64_t bitsSearched = 0;  // candidate positions examined, all searches
    uint64_t trialSymbols = 0;  // symbols decoded while testing candidates
    uint64_t redecoded = 0;     // symbols of restarted segments that failed again
    uint64_t work = 0;          // bitsSearched + trialSymbols + redecoded: what the bound caps
    uint64_t workLimit = 0;     // that bound for this input
    bool gaveUp = false;        // a search ran out of its bound; the rest is Lost
};

struct SalvageResult {
    SalvageStatus status = SalvageStatus::Intact;
    RangeMap ranges;        // covers the output from 0 to produced, in order
    uint64_t produced = 0;  // bytes given to the sink
    uint64_t consumed = 0;  // input bytes up to where decoding ended
    SalvageCounters counters;
};

SalvageResult SalvageInflate(std::span<const uint8_t> input, OutputSink& sink, const SalvageOptions& options = {});

}  // namespace qm::salvage

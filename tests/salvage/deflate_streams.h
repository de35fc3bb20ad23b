// Raw Deflate streams made by zlib for the salvage tests, with the bit
// positions of their block starts (as zlib's own inflater reports them),
// the samples they are made from, and the decoder run into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "salvage/salvage_inflate.h"

namespace qm::salvage::test {

struct StreamRecipe {
    std::string name;  // for messages
    int level;         // 0 (stored blocks) to 9
    int strategy;      // Z_DEFAULT_STRATEGY, Z_FIXED, ...
    int flush;         // Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FULL_FLUSH, every flushEvery input bytes
    size_t flushEvery;
};

// The kinds of stream the tests use: levels 1, 6 and 9, with sync and
// full flush points, fixed codes, stored blocks, Huffman codes only.
const std::vector<StreamRecipe>& Recipes();
const StreamRecipe& Recipe(const std::string& name);

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, const StreamRecipe& recipe);

// Bit offsets of every block header in a raw stream, the first (0) included.
std::vector<uint64_t> BlockStarts(const std::vector<uint8_t>& stream);

// What zlib's inflater makes of a raw stream: the prefix it decodes.
std::vector<uint8_t> ZlibInflate(const std::vector<uint8_t>& stream);

// Samples: English-like text lines, C++ sources (a fixed copy of some of
// the project's own, in the fixtures), random bytes.
std::vector<uint8_t> TextSample(size_t size);
std::vector<uint8_t> SourceSample(size_t size);
std::vector<uint8_t> BinarySample(size_t size);

struct Sample {
    const char* name;
    std::vector<uint8_t> bytes;
};
// Text, source code and binary samples of about size bytes each.
std::vector<Sample> Samples(size_t size);

struct Salvaged {
    std::vector<uint8_t> bytes;
    SalvageResult result;
};

Salvaged RunSalvage(const std::vector<uint8_t>& stream, const SalvageOptions& options = {});

// Bytes of the map's ranges of kind that equal original at their offset
// (for Known ranges: all of them, unless the decoder is wrong).
uint64_t MatchingBytes(const Salvaged& s, const std::vector<uint8_t>& original, RangeKind kind);

// The first Known byte that differs from original at its offset (or lies
// beyond it): its offset, or -1 when there is none.
int64_t FirstWrongKnownByte(const Salvaged& s, const std::vector<uint8_t>& original);

}  // namespace qm::salvage::test

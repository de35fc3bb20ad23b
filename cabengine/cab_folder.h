// A folder's data blocks: walked and checked one by one, decoded to learn
// which stretches of the folder's data stand, and decoded again to hand
// those stretches to the writer.
#pragma once

#include <cstdint>
#include <functional>

#include "cabengine/cab_model.h"
#include "cabengine/cab_parse.h"
#include "cabengine/cab_source.h"

namespace qm::cab {

// Receives decoded data: its offset in the folder's data and its bytes.
using DataSink = std::function<void(uint64_t offset, const uint8_t* data, size_t size)>;
// Asked between pieces of work of at most 64 KiB of data; true ends it.
using PollFunction = std::function<bool()>;

struct WalkLimits {
    uint64_t regionEnd = 0;         // blocks end before this position
    uint64_t expectedSize = 0;      // the folder's data size the file records give; 0 when unknown
    unsigned number = 0;            // the folder's number in log lines
    bool searchAfterDamage = true;  // look for the blocks that follow a damaged one
    bool blockCountKnown = true;    // the folder's declaredBlocks holds (a folder record was read)
};

// Walks the folder's blocks from folder.dataStart and fills its segments,
// intact flag, decodedSize and dataEnd. Logs what it finds through log.
void WalkFolder(CSource& source, Folder& folder, const WalkLimits& limits, const LogFunction& log,
                const StopFunction& stop);

// Decodes the folder's segments again and hands their data to sink, in
// increasing offsets. False when stop ended it early.
bool DecodeSegments(CSource& source, const Folder& folder, const DataSink& sink, const PollFunction& stop);

// Whether an MSZIP block's data (from its "CK") decodes to exactly expected
// bytes with no data before it: it refers to none of the 32 KiB before it.
bool MszipDecodesAlone(const uint8_t* data, size_t size, size_t expected);

// Whether a block with a nonzero checksum that matches, sizes within the
// limits and the method's form starts at position; the method is guessed
// (stored or MSZIP) when method is negative and returned in guessed.
bool ProbeBlock(CSource& source, uint64_t position, uint8_t reserve, uint64_t regionEnd, int method,
                uint16_t* guessed = nullptr);

// The next position at or after from, before regionEnd, where ProbeBlock
// holds; kNotFound when none.
uint64_t SearchBlock(CSource& source, uint64_t from, uint8_t reserve, uint64_t regionEnd, int method,
                     const StopFunction& stop, uint16_t* guessed = nullptr);

}  // namespace qm::cab

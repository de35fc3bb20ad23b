// LZX and Quantum folders, decoded by libmspack's cabinet reader over a
// cabinet made up on the fly: a header, one folder record and one file
// record in memory, followed by the folder's checked blocks read from the
// source where they stand. Nothing of the source is loaded whole.
#pragma once

#include <cstdint>

#include "cabengine/cab_folder.h"
#include "cabengine/cab_model.h"
#include "cabengine/cab_source.h"

namespace qm::cab {

// Decodes the blocks of segment (the folder's first) and hands the data to
// sink, at most limit bytes. Returns the bytes decoded before the end, the
// first error, or a stop: stop is asked before each piece of output, and
// when it answers true, libmspack is told the output failed.
uint64_t DecodeWithMspack(CSource& source, const Folder& folder, const Segment& segment, uint64_t limit,
                          const DataSink& sink, const PollFunction& stop = {});

}  // namespace qm::cab

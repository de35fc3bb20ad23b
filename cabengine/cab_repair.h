// One repair run: the search of the source for cabinets and loose data
// blocks, the per-file log and report, and the fixed cabinet.
#pragma once

#include <string>

#include "progress_sink.h"

namespace qm::cab {

// Returns 1 when a fixed cabinet of at least one file was written, 0
// otherwise (the error, if any, went to the sink as MSG_ERROR).
int RepairCabinet(const std::string& sourcePath, const std::string& destPath, CProgressSink& sink);

}  // namespace qm::cab

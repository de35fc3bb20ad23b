// A TAR archive inside gzip, bzip2, xz or zstd: the engine repairs a
// decompressed copy in the temporary folder, and the repaired archive is
// compressed again as the source was (or written plain when asked).
#pragma once

#include <functional>
#include <span>
#include <string>

#include "frontend/repair_job.h"
#include "mwn/repair_archive.h"

namespace qm::mwn {

// Runs the engine on one plain TAR file, its messages going to host; breaks
// say where a decompressed copy does not follow on (none for a plain source).
using PlainTarRun = std::function<bool(TRepairHost& host, const std::string& source, const std::string& destination,
                                       std::span<const RepairSourceBreak> breaks)>;

// The engine step for any source: plain when the source is no compressed
// TAR archive, else through a decompressed copy.
bool RunThroughCompression(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                           const TSetting& setting, const PlainTarRun& plain);

}  // namespace qm::mwn

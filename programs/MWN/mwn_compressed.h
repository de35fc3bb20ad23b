// A TAR archive inside gzip, bzip2, xz or zstd: the engine repairs a
// decompressed copy in the temporary folder, and the repaired archive is
// compressed again as the source was (or written plain when asked).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frontend/repair_job.h"
#include "mwn/repair_archive.h"

namespace qm::mwn {

// What a decompressed copy tells the engine: where it does not follow on,
// and what the compression's checksums vouched for (nothing for a plain
// source).
struct DecompressedSpans {
    std::vector<RepairSourceBreak> breaks;
    std::vector<RepairSourceSpan> verified;
};

// Runs the engine on one plain TAR file, its messages going to host.
using PlainTarRun = std::function<bool(TRepairHost& host, const std::string& source, const std::string& destination,
                                       const DecompressedSpans& spans)>;

// The engine step for any source: plain when the source is no compressed
// TAR archive, else through a decompressed copy.
bool RunThroughCompression(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                           const TSetting& setting, const PlainTarRun& plain);

}  // namespace qm::mwn

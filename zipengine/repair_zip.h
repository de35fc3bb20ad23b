// The ZIP repair engine's entry point: searches a damaged ZIP archive (or
// self-extracting archive) byte by byte for local headers, rebuilds every
// entry found and ends the new archive with a fresh central directory.
#pragma once

#include <string>

#include "zipengine/repair_host.h"

namespace qm::zip {

// True when at least one entry was written; false otherwise and whenever
// the run ended in an error (which has then been shown through
// RepairHost::ShowErrorBox). Errors outside the engine's family pass on.
// Report rows reach the host only withReport (batch runs keep none);
// progress goes to the host's ReportProgress.
bool RepairZipFile(const std::string& sourcePath, const std::string& destinationPath, bool withReport,
                   const RepairOptions& setting, RepairHost& host);

// Whether the part of path from its last dot (a dot followed by no '/', '\\'
// or ':') is ".EXE" in any case.
bool HasExeExtension(const std::string& path);

}  // namespace qm::zip

// The ZIP repair engine's entry point: searches a damaged ZIP archive (or
// self-extracting archive) byte by byte for local headers, rebuilds every
// entry found and ends the new archive with a fresh central directory.
#pragma once

#include <memory>
#include <string>

#include "zipengine/fbstream64.h"
#include "zipengine/repair_host.h"

namespace qm::zip {

// True when at least one entry was written; false otherwise and whenever
// the run ended in an error (which has then been shown through
// RepairHost::ShowErrorBox). Errors outside the engine's family pass on.
// Report rows reach the host withReport; without, only the rows that mark
// damage (the front end counts and names those in every run);
// progress goes to the host's ReportProgress.
// Opens the source, held with writers denied, then creates the output
// beside the destination ("Cannot open file %s" / "Cannot create file %s"
// shown when either fails) and runs RepairZipStreams on them.
bool RepairZipFile(const std::string& sourcePath, const std::string& destinationPath, bool withReport,
                   const RepairOptions& setting, RepairHost& host);

// The same run over streams the caller opened, on any file system (a
// test's faulty one, a fuzzer's in memory): the source is read as it was
// when opened, the output committed when at least one entry was written and
// discarded otherwise, both closed when the run ends. Their file names are
// the names the log shows and the self-extractor rules go by.
bool RepairZipStreams(std::unique_ptr<TFileBufferedStream64> source, std::unique_ptr<TBufferedOutputStream64> output,
                      bool withReport, const RepairOptions& setting, RepairHost& host);

// Whether the part of path from its last dot (a dot followed by no '/', '\\'
// or ':') is ".EXE" in any case.
bool HasExeExtension(const std::string& path);

}  // namespace qm::zip

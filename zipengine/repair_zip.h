// The ZIP repair engine's entry point: searches a damaged ZIP archive (or
// self-extracting archive) byte by byte for local headers, rebuilds every
// entry found and ends the new archive with a fresh central directory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zipengine/fbstream64.h"
#include "zipengine/repair_contract.h"

namespace qm::zip {

// Receives phased progress (value, code), code being a ProgressCode; empty
// for none.
using ProgressReceiver = std::function<void(uint8_t value, uint8_t code)>;

// Passes one progress value on to progress, when there is a receiver.
inline void SendProgress(const ProgressReceiver& progress, uint8_t value, ProgressCode code) {
    if (progress) progress(value, static_cast<uint8_t>(code));
}

// The report list of a run. Cells reach it through TRepairHost::AddReportCell;
// the engine adds cells only when the run has one (nullptr: batch runs).
using ReportList = std::vector<std::string>;

// True when at least one entry was written; false otherwise and whenever
// the run ended in an error (which has then been shown through
// TRepairHost::ShowErrorBox). Errors outside the engine's family pass on.
// Opens the source, held with writers denied, then creates the output
// beside the destination ("Cannot open file %s" / "Cannot create file %s"
// shown when either fails) and runs RepairZipStreams on them.
bool RepairZipFile(const std::string& sourcePath, const std::string& destinationPath, ReportList* reportList,
                   const ProgressReceiver& progress, const TSetting& setting, TRepairHost& host);

// The same run over streams the caller opened, on any file system (a
// test's faulty one, a fuzzer's in memory): the source is read as it was
// when opened, the output committed when at least one entry was written and
// discarded otherwise, both closed when the run ends. Their file names are
// the names the log shows and the self-extractor rules go by.
bool RepairZipStreams(std::unique_ptr<TFileBufferedStream64> source, std::unique_ptr<TBufferedOutputStream64> output,
                      ReportList* reportList, const ProgressReceiver& progress, const TSetting& setting,
                      TRepairHost& host);

// Whether the part of path from its last dot (a dot followed by no '/', '\\'
// or ':') is ".EXE" in any case.
bool HasExeExtension(const std::string& path);

}  // namespace qm::zip

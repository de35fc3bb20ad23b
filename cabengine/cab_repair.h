// One repair run: the search of the source for cabinets and loose data
// blocks, the per-file log and report, and the fixed cabinet.
#pragma once

#include <string>

#include "cabengine/cab_source.h"
#include "cabengine/cab_writer.h"
#include "platform/file_system.h"
#include "qm/progress_sink.h"

namespace qm::cab {

// Returns 1 when a fixed cabinet of at least one file was written, 0
// otherwise (the error, if any, went to the sink as MSG_ERROR). Opens the
// source, held with writers denied, and the output beside the destination
// in files, then runs as the form below.
int RepairCabinet(const std::string& sourcePath, const std::string& destPath, CProgressSink& sink,
                  platform::FileSystem& files = platform::SystemFiles());

// The same run over a source and an output the caller opened, on any file
// system (a test's faulty one, a fuzzer's in memory): the output is
// committed when the run writes a cabinet and discarded otherwise.
// sourceName is the name MSG_SOURCE gives.
int RepairCabinet(CSource& source, const std::string& sourceName, CCabOutput& output, CProgressSink& sink);

}  // namespace qm::cab

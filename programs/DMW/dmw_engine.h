// The CAB program's binding to the CAB engine library: the callback that
// turns the engine's messages into front-end calls, and the engine step
// of the shared job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dmw/repair_archive.h"
#include "frontend/repair_job.h"

namespace qm::dmw {

// The verdict of a CAB row, from its status cell.
Verdict CabRowVerdict(const std::vector<std::string>& cells);

// The callback: user is the address of the run's LibraryMessageDelivery.
// Progress, log lines, report cells and the stop query are handled; every
// other message, the engine's error text (as the profile says) and the
// source path included, is ignored. Answers all bits set to the stop query
// once the run is stopped, 0 otherwise.
int32_t EngineCallback(int32_t code, const void* data, void* user);

// The engine step of the single-file and batch jobs.
bool RunCabEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting& setting);

}  // namespace qm::dmw

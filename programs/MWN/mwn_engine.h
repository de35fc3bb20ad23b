// The TAR program's binding to the TAR engine library: the request routine,
// the callback that turns the engine's messages into TRepairHost calls, and
// the engine step of the shared job.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/repair_job.h"
#include "mwn/repair_archive.h"

namespace qm::mwn {

// Fills a request block with the six values in field order, scrambles it
// with RequestKey, calls the engine and returns its result unchanged.
int32_t CallRepairArchive(const char* source, const void* callerData, uintptr_t callerDataLength,
                          const char* destination, RepairCallback callback, void* user);

// The callback: user is the address of the front end. Answers all bits set
// to MSG_QUERY_ABORT once the run is stopped, 0 otherwise.
int32_t EngineCallback(int32_t code, const void* data, void* user);

// The engine step of the single-file and batch jobs.
bool RunTarEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting& setting);

}  // namespace qm::mwn

// The TAR program's binding to the TAR engine library: the request routine,
// the callback, and the engine step of the shared job.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/repair_job.h"
#include "mwn/repair_archive.h"

namespace qm::mwn {

// Texts the TAR program gives the shared windows.
inline constexpr const char* kApplicationTitle = "Mirrowen";
inline constexpr const char* kSourceLabel = "Select &TAR file to be repaired:";
inline constexpr const char* kFileFilter = "TAR files (*.tar)|*.tar|All files (*.*)|*.*";
inline constexpr const char* kSearchCaption = "Search for TAR files to be repaired";
inline constexpr const char* kSearchFilter = "TAR files (*.tar)|*.tar";

// Fills a request block with the six values in field order, scrambles it
// with RequestKey, calls the engine and returns its result unchanged.
int32_t CallRepairArchive(const char* source, const void* callerData, uintptr_t callerDataLength,
                          const char* destination, RepairCallback callback, void* user);

// The callback: user is the address of the front end; answers all bits set
// when its OnMessage answers nonzero.
int32_t EngineCallback(int32_t code, const void* data, void* user);

// The engine step of the single-file and batch jobs.
bool RunTarEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting& setting);

}  // namespace qm::mwn

// The TAR program's binding to the TAR engine library: the request routine,
// the callback that turns the engine's messages into TRepairHost calls, and
// the engine step of the shared job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/library_binding.h"
#include "frontend/repair_job.h"
#include "mwn/repair_archive.h"

namespace qm::mwn {

// One run's callback state: the shared delivery, and what answers the
// engine's per-byte pair (the stop query and repeated progress) without a
// call: the throttle for progress and the stop request as last seen.
struct TarEngineRun {
    // perBlock: the request asked the engine to report once per block of
    // the source instead of at every byte.
    explicit TarEngineRun(TRepairFrontEnd& host, bool perBlock = false) : TarEngineRun(host, host, perBlock) {}
    // The messages go to `messages` (which may rename what it passes on).
    TarEngineRun(TRepairFrontEnd& host, TRepairHost& messages, bool perBlock)
        : stopped(host.AbortRequested()),
          progressPerPump(perBlock ? 1 : kProgressPerPump),
          frontEnd(host),
          delivery(host.Program(), messages) {}

    // Pending input is handled every few thousand repeated progress
    // messages when they come at every byte the engine examines; when they
    // come once per block, at every one (the host's pump keeps its own
    // pace, so this costs next to nothing).
    static constexpr uint32_t kProgressPerPump = 0x1000;

    // The stop request can only arrive while the host handles input, that
    // is during a delivered message; it is read again after each one.
    bool stopped;
    int lastPercent = -1;                          // last percentage delivered
    uint32_t progressPerPump;                      // progress messages from one pump to the next
    uint32_t quietProgressLeft = progressPerPump;  // repeated progress messages until the next pump
    TRepairFrontEnd& frontEnd;
    LibraryMessageDelivery delivery;
};

// The verdict of a TAR row that came without MSG_VERDICT (the engine's
// cells name no status).
Verdict TarRowVerdict(const std::vector<std::string>& cells);

// Fills a request block with the six values in field order, scrambles it
// with RequestKey, calls the engine and returns its result unchanged.
int32_t CallRepairArchive(const char* source, const void* callerData, uintptr_t callerDataLength,
                          const char* destination, RepairCallback callback, void* user);

// The callback: user is the address of the run's TarEngineRun. Answers all
// bits set to MSG_QUERY_ABORT once the run is stopped, 0 otherwise.
int32_t EngineCallback(int32_t code, const void* data, void* user);

// The engine step of the single-file and batch jobs; a compressed source
// goes through a decompressed copy (mwn_compressed.h).
bool RunTarEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting& setting);

}  // namespace qm::mwn

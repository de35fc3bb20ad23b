#include "programs/MWN/mwn_engine.h"

#include <cstring>

namespace qm::mwn {

namespace {

// The options block the request carries to the engine.
RepairOptionsBlock CallerOptions(const TSetting& setting) {
    RepairOptionsBlock block{};
    std::memcpy(block.Magic, RepairOptionsMagic, sizeof block.Magic);
    block.Version = RepairOptionsVersion;
    block.Flags = setting.RepairPosix ? RepairOptionPosix : 0;
    return block;
}

// Messages other than the stop query and repeated progress: a changed
// percentage, the pump due every few thousand repeats, and the engine's
// texts.
[[gnu::noinline, gnu::cold]] int32_t OnOtherMessage(TRepairFrontEnd& frontEnd, int32_t code, const void* data) {
    const char* text = data ? static_cast<const char*>(data) : "";
    switch (code) {
        case MSG_PROGRESS: frontEnd.ShowEngineProgress(static_cast<const uint8_t*>(data)); return 0;
        case MSG_LOG:
            if (std::strcmp(text, "-") == 0)
                frontEnd.AddSeparator();
            else
                frontEnd.AddLogLine(text);
            return 0;
        case MSG_REPORT: frontEnd.AddReportCell(text); return 0;
        case MSG_ERROR:
            frontEnd.AddSeparator();
            frontEnd.AddLogLine(text);
            frontEnd.AddSeparator();
            // Also as an error of the run, so that it is seen without the log.
            frontEnd.ShowErrorBox(text);
            return 0;
        default: return 0;
    }
}

}  // namespace

int32_t CallRepairArchive(const char* source, const void* callerData, uintptr_t callerDataLength,
                          const char* destination, RepairCallback callback, void* user) {
    RepairRequest block{source, callerData, callerDataLength, destination, callback, user};
    ScrambleRepairRequest(&block);
    return RepairArchive(&block);
}

int32_t EngineCallback(int32_t code, const void* data, void* user) {
    auto& frontEnd = *static_cast<TRepairFrontEnd*>(user);
    // The engine asks for a stop and reports progress at every byte it
    // examines, so those two are answered here in a few instructions: the
    // stop query, and progress that repeats the last value between two
    // pumps. Everything else takes the out-of-line path.
    if (code == MSG_QUERY_ABORT) return frontEnd.Repairing() ? 0 : -1;
    if (code == MSG_PROGRESS &&
        (data == nullptr || *static_cast<const uint8_t*>(data) == frontEnd.LastEnginePercent()) &&
        frontEnd.CountRepeatedProgress())
        return 0;
    return OnOtherMessage(frontEnd, code, data);
}

bool RunTarEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting& setting) {
    const RepairOptionsBlock options = CallerOptions(setting);
    return CallRepairArchive(source.c_str(), &options, sizeof options, destination.c_str(), &EngineCallback,
                             &frontEnd) != 0;
}

}  // namespace qm::mwn

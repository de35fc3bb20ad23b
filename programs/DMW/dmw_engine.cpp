#include "programs/DMW/dmw_engine.h"

#include <cstring>

namespace qm::dmw {

namespace {

// The program's constant CallerData: an options block without flags.
constexpr DmwOptionsBlock kCallerData{{'Q', 'M', 'R', 'O'}, DMW_OPTIONS_VERSION, 0};

}  // namespace

int32_t EngineCallback(int32_t code, const void* data, void* user) {
    TRepairFrontEnd& frontEnd = **static_cast<TRepairFrontEnd**>(user);
    const char* text = data != nullptr ? static_cast<const char*>(data) : "";
    switch (code) {
        case DMW_MSG_QUERY_ABORT: return frontEnd.Repairing() ? 0 : -1;
        case DMW_MSG_PROGRESS:
            if (data != nullptr) frontEnd.ShowEngineProgress(static_cast<const uint8_t*>(data));
            return 0;
        case DMW_MSG_LOG:
            if (std::strcmp(text, "-") == 0)
                frontEnd.AddSeparator();
            else
                frontEnd.AddLogLine(text);
            return 0;
        case DMW_MSG_REPORT: frontEnd.AddReportCell(text); return 0;
        default: return 0;
    }
}

bool RunCabEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting&) {
    TRepairFrontEnd* window = &frontEnd;
    return RepairArchive(source.c_str(), &kCallerData, sizeof kCallerData, destination.c_str(), &EngineCallback,
                         &window) != 0;
}

}  // namespace qm::dmw

#include "programs/DMW/dmw_engine.h"

#include <cstring>

#include "programs/DMW/dmw_sfx.h"

namespace qm::dmw {

namespace {

// The program's constant CallerData: an options block without flags.
constexpr DmwOptionsBlock kCallerData{{'Q', 'M', 'R', 'O'}, DMW_OPTIONS_VERSION, 0};

// A destination named like a program (the save dialog's second type) asks
// for a self-extracting cabinet.
bool WantsSelfExtractor(const std::string& destination) {
    if (destination.size() < 4) return false;
    std::string ext = destination.substr(destination.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".exe";
}

}  // namespace

int32_t EngineCallback(int32_t code, const void* data, void* user) {
    TRepairFrontEnd& frontEnd = **static_cast<TRepairFrontEnd**>(user);
    const char* text = data != nullptr ? static_cast<const char*>(data) : "";
    switch (code) {
        case MSG_QUERY_ABORT: return frontEnd.Repairing() ? 0 : -1;
        case MSG_PROGRESS:
            if (data != nullptr) frontEnd.ShowEngineProgress(static_cast<const uint8_t*>(data));
            return 0;
        case MSG_LOG:
            if (std::strcmp(text, "-") == 0)
                frontEnd.AddSeparator();
            else
                frontEnd.AddLogLine(text);
            return 0;
        case MSG_REPORT: frontEnd.AddReportCell(text); return 0;
        default: return 0;
    }
}

bool RunCabEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting&) {
    TRepairFrontEnd* window = &frontEnd;
    bool repaired = RepairArchive(source.c_str(), &kCallerData, sizeof kCallerData, destination.c_str(),
                                  &EngineCallback, &window) != 0;
    // The stub goes in front of the complete fixed cabinet; when that fails
    // the cabinet stays as written and the repair still counts.
    if (repaired && WantsSelfExtractor(destination)) MakeSFXFile(destination, frontEnd);
    return repaired;
}

}  // namespace qm::dmw

#include "programs/DMW/dmw_engine.h"

#include <cstring>

#include "cabengine/messages.h"
#include "frontend/library_binding.h"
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

Verdict CabRowVerdict(const std::vector<std::string>& cells) {
    // The status is the row's last cell, in the engine's words; the CAB
    // engine has checked every block's checksum it could.
    const std::string status = cells.empty() ? std::string() : cells.back();
    if (status == cab::text::kStatusRecoverable) return Verdict::Intact;
    if (status == cab::text::kStatusUnverified) return Verdict::NotVerified;
    if (status == cab::text::kStatusPartly || status == cab::text::kStatusPartlyUnverified) return Verdict::Partial;
    if (status == cab::text::kStatusLost) return Verdict::Lost;
    return Verdict::NotVerified;
}

int32_t EngineCallback(int32_t code, const void* data, void* user) {
    return static_cast<LibraryMessageDelivery*>(user)->Deliver(code, data);
}

bool RunCabEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting&) {
    LibraryMessageDelivery delivery(frontEnd.Program(), frontEnd);
    bool repaired = RepairArchive(source.c_str(), &kCallerData, sizeof kCallerData, destination.c_str(),
                                  &EngineCallback, &delivery) != 0;
    delivery.Finish();
    // The stub goes in front of the complete fixed cabinet; when that fails
    // the cabinet stays as written and the repair still counts.
    if (repaired && WantsSelfExtractor(destination)) MakeSFXFile(destination, frontEnd);
    return repaired;
}

}  // namespace qm::dmw

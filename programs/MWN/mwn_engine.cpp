#include "programs/MWN/mwn_engine.h"

namespace qm::mwn {

namespace {
// The constant block the request carries to the engine, which ignores it.
constexpr char kCallerData[] = "Quellmoor MWN front end";
}  // namespace

int32_t CallRepairArchive(const char* source, const void* callerData, uintptr_t callerDataLength,
                          const char* destination, RepairCallback callback, void* user) {
    RepairRequest block{source, callerData, callerDataLength, destination, callback, user};
    ScrambleRepairRequest(&block);
    return RepairArchive(&block);
}

int32_t EngineCallback(int32_t code, const void* data, void* user) {
    auto* frontEnd = static_cast<TRepairFrontEnd*>(user);
    return frontEnd->OnMessage(code, data) != 0 ? -1 : 0;
}

bool RunTarEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting&) {
    return CallRepairArchive(source.c_str(), kCallerData, sizeof kCallerData, destination.c_str(), &EngineCallback,
                             &frontEnd) != 0;
}

}  // namespace qm::mwn

/*
 * Runs the shared job's engine step on the ZIP engine and turns its progress callback into
 * ReportProgress calls on the front end.
 */
#include "programs/FVN/fvn_engine.h"

#include "zipengine/repair_zip.h"

namespace qm::fvn {

bool RunZipEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting& setting) {
    return zip::RepairZipFile(
        source, destination, frontEnd.ReportList(),
        [&frontEnd](uint8_t value, uint8_t code) { frontEnd.ReportProgress(value, code); }, setting, frontEnd);
}

}  // namespace qm::fvn

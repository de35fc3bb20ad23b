// The ZIP program's binding of the shared job to the ZIP engine.
#pragma once

#include "frontend/repair_job.h"

namespace qm::fvn {

// Calls the ZIP engine with the run's report list and phased progress.
bool RunZipEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting& setting);

}  // namespace qm::fvn

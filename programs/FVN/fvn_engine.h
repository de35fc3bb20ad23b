// The ZIP program's binding of the shared job to the ZIP engine.
#pragma once

#include "frontend/repair_job.h"

namespace qm::fvn {

// Calls the ZIP engine with the options it reads, the front end as its host
// and rows for the report when the run keeps one.
bool RunZipEngine(TRepairFrontEnd& frontEnd, const std::string& source, const std::string& destination,
                  const TSetting& setting);

}  // namespace qm::fvn

// The ZIP program's profile for the shared front end.
#pragma once

#include "frontend/program.h"

namespace qm::fvn {

const ProgramProfile& Profile();

}  // namespace qm::fvn

// The CAB program's profile for the shared front end, with its binding to
// the CAB engine library.
#pragma once

#include "frontend/program.h"

namespace qm::dmw {

const ProgramProfile& Profile();

}  // namespace qm::dmw

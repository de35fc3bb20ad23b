// The TAR program's profile for the shared front end.
#pragma once

#include "frontend/program.h"

namespace qm::mwn {

const ProgramProfile& Profile();

}  // namespace qm::mwn

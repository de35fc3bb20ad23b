// The CAB program's profile for the shared front end. The program has no
// engine yet; its profile already gives the shared report, saved-log,
// search and options rules their CAB variants.
#pragma once

#include "frontend/program.h"

namespace qm::dmw {

const ProgramProfile& Profile();

}  // namespace qm::dmw

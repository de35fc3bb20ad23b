// The start of a window program: the application, the search window made
// once, the main window with the stored options, the command line.
#pragma once

#include "frontend/program.h"

namespace qm::gui {

// Runs the program's window until it is closed; returns the exit status.
// Uses the running QApplication when there is one (tests), else makes one.
int RunWindowProgram(const ProgramProfile& program, int argc, char** argv);

}  // namespace qm::gui

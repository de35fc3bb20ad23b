// The "Save &Log" button's dialog and save.
#pragma once

#include <string>
#include <vector>

#include "frontend/log_saver.h"

class QWidget;

namespace qm::gui {

// Runs the save dialog with the "Include System Information" box, then
// writes the log (with the system information and settings blocks when the
// box is checked); an error box names a file that could not be written.
// `choice` keeps the box state for the next save. False when cancelled or
// failed.
bool SaveLog(QWidget* parent, const ProgramProfile& program, const std::vector<std::string>& logLines,
             const TSetting& setting, SaveLogChoice& choice);

}  // namespace qm::gui

// The result window shown after a successful single-file repair, and the
// report window its button opens.
#pragma once

#include <string>
#include <vector>

#include "frontend/program.h"

class QWidget;

namespace qm::gui {

// Shows the result window ("Information") modally with the result text and
// the program's report hint; returns when the user closes it. reportCells
// is nullptr when the run kept no report.
void ShowResultWindow(QWidget* parent, const ProgramProfile& program, const std::string& resultText,
                      const std::string& sourcePath, const std::vector<std::string>* reportCells, int columns);

// Shows the report window modally over the flat report cells.
void ShowReportWindow(QWidget* parent, const ProgramProfile& program, const std::vector<std::string>& reportCells,
                      int columns, const std::string& sourcePath);

}  // namespace qm::gui

// Placeholder until the result and report windows land.
#include "gui/result_window.h"

#include "gui/message_box.h"

namespace qm::gui {

void ShowResultWindow(QWidget* parent, const ProgramProfile& program, const std::string& resultText, const std::string&,
                      const std::vector<std::string>*, int) {
    ShowMessage(parent, resultText + program.texts.resultHint, "Information");
}

void ShowReportWindow(QWidget*, const ProgramProfile&, const std::vector<std::string>&, int, const std::string&) {}

}  // namespace qm::gui

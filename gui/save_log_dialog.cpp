// Placeholder until the save-log dialog lands.
#include "gui/save_log_dialog.h"

namespace qm::gui {

bool SaveLog(QWidget*, const ProgramProfile&, const std::vector<std::string>&, const TSetting&, SaveLogChoice&) {
    return false;
}

}  // namespace qm::gui

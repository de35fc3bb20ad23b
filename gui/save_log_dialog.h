// The "Save &Log" button's dialog and save.
#pragma once

#include <QFileDialog>
#include <string>
#include <vector>

#include "frontend/log_saver.h"

class QCheckBox;
class QWidget;

namespace qm::gui {

// Runs the save dialog with the "Include System Information" box, then
// writes the log (with the system information and settings blocks when the
// box is checked); an error box names a file that could not be written.
// `choice` keeps the box state for the next save. False when cancelled or
// failed.
bool SaveLog(QWidget* parent, const ProgramProfile& program, const std::vector<std::string>& logLines,
             const TSetting& setting, SaveLogChoice& choice);

// The save dialog with the extra panel `InfoPanel` below the file controls.
// Qt's own dialog rather than the desktop's: only it can carry the panel.
class TSaveLogDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TSaveLogDialog(QWidget* parent = nullptr);

    bool IncludeSysInfo() const;
    void SetIncludeSysInfo(bool include);

private:
    QCheckBox* systemInfo_;
};

}  // namespace qm::gui

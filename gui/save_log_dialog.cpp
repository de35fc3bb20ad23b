/*
 * Asks where to save the log and whether to add system information, then writes the file. SaveLog
 * fills the dialog from the caller's choice, runs it and puts the answers back into the same
 * choice, so the next save can start from them. The dialog itself is Qt's file dialog with one
 * more panel.
 */
#include "gui/save_log_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <exception>

#include "gui/message_box.h"
#include "gui/qt_text.h"
#include "platform/start_folder.h"
#include "platform/system_info.h"

namespace qm::gui {

namespace {

// A "description|mask|..." filter as Qt's name filters.
QStringList NameFilters(const std::string& filter) {
    const QStringList parts = ToQ(filter).split('|');
    QStringList out;
    // Parts are taken in pairs, and a last part without a partner is dropped. "Text|*.txt;*.log"
    // gives "Text (*.txt *.log)"; a description that already holds a parenthesis is used as it
    // stands, without its mask.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString mask = QString(parts[i + 1]).replace(';', ' ');
        out << (parts[i].contains('(') ? parts[i] : parts[i] + " (" + mask + ")");
    }
    return out;
}

}  // namespace

TSaveLogDialog::TSaveLogDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName("TSaveLogDialog");
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setDefaultSuffix(kSaveLogDefaultExt);
    setNameFilters(NameFilters(kSaveLogFilter));
    setSizeGripEnabled(true);

    auto* panel = new QWidget(this);
    panel->setObjectName("InfoPanel");
    systemInfo_ = new QCheckBox(kIncludeSysInfoCaption, panel);
    systemInfo_->setObjectName("SystemInfoCheckBox");
    systemInfo_->setToolTip(kIncludeSysInfoHint);
    systemInfo_->setChecked(true);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(systemInfo_);
    row->addStretch(1);
    // Room for the file list's columns at any font.
    resize(fontMetrics().averageCharWidth() * 110, fontMetrics().height() * 30);
    // Below the file controls, over the whole width of the dialog's grid.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(panel, grid->rowCount(), 0, 1, grid->columnCount());
    else if (layout())
        layout()->addWidget(panel);
}

bool TSaveLogDialog::IncludeSysInfo() const { return systemInfo_->isChecked(); }

void TSaveLogDialog::SetIncludeSysInfo(bool include) { systemInfo_->setChecked(include); }

bool SaveLog(QWidget* parent, const ProgramProfile& program, const std::vector<std::string>& logLines,
             const TSetting& setting, SaveLogChoice& choice) {
    TSaveLogDialog dialog(parent);
    dialog.SetIncludeSysInfo(choice.includeSysInfo);
    const std::string start = platform::StartFolder(choice.path);
    if (!start.empty()) dialog.setDirectory(ToQ(start));
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // The box keeps its state for the next save, also after a cancel.
    choice.includeSysInfo = dialog.IncludeSysInfo();
    if (!chosen) return false;
    // Stored before the write, so the next save starts from this path even when the write fails.
    choice.path = FromQ(dialog.selectedFiles().first());
    try {
        // The system is queried only when the box is checked; otherwise an empty record is passed.
        // The query stands inside the try, so an exception from it ends in the same error box.
        const platform::SystemInfo info = choice.includeSysInfo ? platform::QuerySystemInfo() : platform::SystemInfo{};
        WriteLogFile(choice.path, ComposeSavedLog(program, logLines, choice.includeSysInfo, setting, info));
    } catch (const std::exception& e) {
        ShowMessage(parent, e.what(), "Error");
        return false;
    }
    return true;
}

}  // namespace qm::gui

// The result window shown after a successful single-file repair, and the
// report window its button opens.
#pragma once

#include <QDialog>
#include <QSize>
#include <string>
#include <vector>

#include "frontend/program.h"
#include "frontend/repair_contract.h"

class QLabel;
class QPushButton;
class QTreeView;

namespace qm::gui {

class ReportModel;

// Shows the result window ("Information") modally with the result text and
// the program's report hint; returns when the user closes it. report is
// nullptr when the run kept none; with a fixedPath the window offers to
// open the folder that holds it.
void ShowResultWindow(QWidget* parent, const ProgramProfile& program, const std::string& resultText,
                      const std::string& sourcePath, const ReportTable* report, const std::string& fixedPath = {});

// Shows the report window modally over the report's rows.
void ShowReportWindow(QWidget* parent, const ProgramProfile& program, const ReportTable& report,
                      const std::string& sourcePath);

// The result window: the information icon, the text and the two buttons.
// It keeps a pointer to the report, which must outlive it.
class TMsgForm : public QDialog {
    Q_OBJECT
public:
    TMsgForm(QWidget* parent, const ProgramProfile& program, const std::string& resultText,
             const std::string& sourcePath, const ReportTable* report, const std::string& fixedPath = {});

private:
    void ShowReport();
    void OpenFolder();

    const ProgramProfile& program_;
    std::string sourcePath_;
    const ReportTable* report_;
    std::string fixedPath_;
};

// The report window: the heading and the list over the report (which must
// outlive it). Resizable; its size and position are kept with the options
// of the main window it opens over. A click on a column's heading sorts by
// it.
class TReportForm : public QDialog {
    Q_OBJECT
public:
    TReportForm(QWidget* parent, const ProgramProfile& program, const ReportTable& report,
                const std::string& sourcePath);

    QTreeView* List() const { return list_; }
    ReportModel* Model() const { return model_; }

    void done(int result) override;

private:
    void SizeColumns(const ProgramProfile& program);

    QLabel* title_;
    QTreeView* list_;
    ReportModel* model_;
    QSize preferredList_;  // the list's size with every column at its width
};

}  // namespace qm::gui

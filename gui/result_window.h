// The result window shown after a successful single-file repair, and the
// report window its button opens.
#pragma once

#include <QDialog>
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
// nullptr when the run kept none.
void ShowResultWindow(QWidget* parent, const ProgramProfile& program, const std::string& resultText,
                      const std::string& sourcePath, const ReportTable* report);

// Shows the report window modally over the report's rows.
void ShowReportWindow(QWidget* parent, const ProgramProfile& program, const ReportTable& report,
                      const std::string& sourcePath);

// The result window: the information icon, the text and the two buttons.
// It keeps a pointer to the report, which must outlive it.
class TMsgForm : public QDialog {
    Q_OBJECT
public:
    TMsgForm(QWidget* parent, const ProgramProfile& program, const std::string& resultText,
             const std::string& sourcePath, const ReportTable* report);

private:
    void ShowReport();

    const ProgramProfile& program_;
    std::string sourcePath_;
    const ReportTable* report_;
};

// The report window: the heading and the list over the report (which must
// outlive it).
class TReportForm : public QDialog {
    Q_OBJECT
public:
    TReportForm(QWidget* parent, const ProgramProfile& program, const ReportTable& report,
                const std::string& sourcePath);

    QTreeView* List() const { return list_; }
    ReportModel* Model() const { return model_; }

private:
    void SizeColumns(const ProgramProfile& program);

    QLabel* title_;
    QTreeView* list_;
    ReportModel* model_;
};

}  // namespace qm::gui

// The result window shown after a successful single-file repair, and the
// report window its button opens.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "frontend/program.h"

class QLabel;
class QPushButton;
class QTreeView;

namespace qm::gui {

class ReportModel;

// Shows the result window ("Information") modally with the result text and
// the program's report hint; returns when the user closes it. reportCells
// is nullptr when the run kept no report.
void ShowResultWindow(QWidget* parent, const ProgramProfile& program, const std::string& resultText,
                      const std::string& sourcePath, const std::vector<std::string>* reportCells, int columns);

// Shows the report window modally over the flat report cells.
void ShowReportWindow(QWidget* parent, const ProgramProfile& program, const std::vector<std::string>& reportCells,
                      int columns, const std::string& sourcePath);

// The result window: the information icon, the text and the two buttons.
// It keeps a pointer to the report cells, which must outlive it.
class TMsgForm : public QDialog {
    Q_OBJECT
public:
    TMsgForm(QWidget* parent, const ProgramProfile& program, const std::string& resultText,
             const std::string& sourcePath, const std::vector<std::string>* reportCells, int columns);

private:
    void ShowReport();

    const ProgramProfile& program_;
    std::string sourcePath_;
    const std::vector<std::string>* reportCells_;
    int columns_;
};

// The report window: the heading and the list over the cells (which must
// outlive it).
class TReportForm : public QDialog {
    Q_OBJECT
public:
    TReportForm(QWidget* parent, const ProgramProfile& program, const std::vector<std::string>& reportCells,
                int columns, const std::string& sourcePath);

    QTreeView* List() const { return list_; }
    ReportModel* Model() const { return model_; }

private:
    void SizeColumns(const ProgramProfile& program);

    QLabel* title_;
    QTreeView* list_;
    ReportModel* model_;
};

}  // namespace qm::gui

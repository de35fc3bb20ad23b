// The repair report as a table, built from the flat list of report cells a
// run filled. One model for the report window and the console's --report.
#pragma once

#include <string>
#include <vector>

#include "frontend/program.h"

namespace qm {

struct ReportTable {
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;  // missing cells are empty texts
};

// The table by the program's layout of report cells (see ReportCells);
// `columns` is the column count of the FixedColumns layout. In the
// RowPerBreak layout extra columns of a long row have no caption.
ReportTable BuildReportTable(const ProgramProfile& program, const std::vector<std::string>& cells, int columns);

// The heading line above the table, with the source's file name (no folder).
std::string ReportTitle(const ProgramProfile& program, const ReportTable& table, const std::string& sourcePath);
// The same from the number of rows alone.
std::string ReportTitle(const ProgramProfile& program, size_t rowCount, const std::string& sourcePath);

// The table of BuildReportTable read in place: the cells are neither copied
// nor split, so a list of millions of cells costs only its row starts (and
// those only in the RowPerBreak layout). The cells must outlive the view.
class ReportView {
public:
    ReportView(const ProgramProfile& program, const std::vector<std::string>& cells, int columns);

    size_t ColumnCount() const { return columnCount_; }
    size_t RowCount() const { return rowCount_; }
    // Caption of a column; empty for a column without caption.
    const std::string& Heading(size_t column) const;
    // A cell of the table; empty when the list has no such cell.
    const std::string& Cell(size_t row, size_t column) const;

private:
    const std::string& At(size_t index, size_t end) const;

    const std::vector<std::string>& cells_;
    ReportCells layout_;
    size_t headingCount_ = 0;  // captions taken from the list
    size_t columnCount_ = 0;
    size_t rowCount_ = 0;
    std::vector<size_t> rowStarts_;  // RowPerBreak: index of each row's first cell
};

// The table as aligned plain text, one row per line.
std::string RenderReportText(const ReportTable& table);

// What the result window's report button opens: the table and its title,
// or, when the window was given no report list, the error
// "Invalid recovery information." (caption "Error", OK only) and nothing else.
struct ReportRequest {
    bool valid = false;
    ReportTable table;
    std::string title;
    std::string error;  // set when not valid
};
ReportRequest OpenReport(const ProgramProfile& program, const std::vector<std::string>* cells, int columns,
                         const std::string& sourcePath);

}  // namespace qm

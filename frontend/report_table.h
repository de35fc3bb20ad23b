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

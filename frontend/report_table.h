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

// Layouts: the ZIP program gives the column count (headings are the first
// `columns` cells, rows follow); the TAR program's headings end at a single
// "\r\n" cell, after which rows of that many cells follow; the CAB program
// starts a row at every "\r\n" cell, and a row may be longer than the
// headings (extra columns have no caption).
ReportTable BuildReportTable(ProgramKind program, const std::vector<std::string>& cells, int columns);

// The heading line above the table, with the source's file name (no folder).
std::string ReportTitle(ProgramKind program, const ReportTable& table, const std::string& sourcePath);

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
ReportRequest OpenReport(ProgramKind program, const std::vector<std::string>* cells, int columns,
                         const std::string& sourcePath);

// Texts of the result and report windows per program.
struct ReportTexts {
    const char* resultHint;     // appended to the result text (begins with a blank)
    const char* reportButton;   // the result window's report button
    const char* reportCaption;  // the report window's caption
};
ReportTexts ReportTextsOf(ProgramKind program);

}  // namespace qm

// The repair report as the windows and the console show it: its title and
// its text form, read from the rows a run kept.
#pragma once

#include <string>
#include <vector>

#include "frontend/program.h"
#include "frontend/repair_contract.h"

namespace qm {

// The number of columns: the headings, or more when a row is longer (the
// extra columns have no caption).
size_t ReportColumnCount(const ReportTable& table);
// The headings with an empty caption for each extra column.
std::vector<std::string> ReportHeadings(const ReportTable& table);

// The heading line above the table, with the source's file name (no folder).
std::string ReportTitle(const ProgramProfile& program, const ReportTable& table, const std::string& sourcePath);
// The same from the number of rows alone.
std::string ReportTitle(const ProgramProfile& program, size_t rowCount, const std::string& sourcePath);

// The table as aligned plain text, one row per line.
std::string RenderReportText(const ReportTable& table);
// Any table of texts the same way (the console's batch list).
std::string RenderTextTable(const std::vector<std::string>& headings,
                            const std::vector<std::vector<std::string>>& rows);

}  // namespace qm

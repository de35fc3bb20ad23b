/*
 * Turns report rows into a title line and into plain text with aligned columns. Both text
 * renderers hand their rows to one shared routine through a callback, so neither has to copy its
 * cells into a common form. Rows may be shorter or longer than the headings; the longest sets the
 * column count.
 */
#include "frontend/report_table.h"

#include <algorithm>
#include <functional>

#include "platform/text_format.h"

namespace qm {

namespace {

using CellsOf = std::function<const std::vector<std::string>&(size_t row)>;

// Goes over the rows three times: for the column count, for the widths and for the output. cellsOf
// must return the same cells each time, or width could be indexed past its end.
std::string RenderRows(const std::vector<std::string>& headings, size_t rowCount, const CellsOf& cellsOf) {
    size_t cols = headings.size();
    for (size_t r = 0; r < rowCount; ++r) cols = std::max(cols, cellsOf(r).size());
    std::vector<size_t> width(cols, 0);
    auto measure = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    };
    measure(headings);
    for (size_t r = 0; r < rowCount; ++r) measure(cellsOf(r));
    auto line = [&](const std::vector<std::string>& row) {
        std::string out;
        for (size_t i = 0; i < cols; ++i) {
            std::string cell = i < row.size() ? row[i] : "";
            // The last column gets no padding. In an earlier one of width 4, "ab" is filled to 6
            // characters.
            if (i + 1 < cols) cell.resize(width[i] + 2, ' ');
            out += cell;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };
    std::string out = line(headings);
    for (size_t r = 0; r < rowCount; ++r) out += line(cellsOf(r));
    return out;
}

}  // namespace

size_t ReportColumnCount(const ReportTable& table) {
    size_t count = table.headings.size();
    for (const ReportRow& row : table.rows) count = std::max(count, row.cells.size());
    return count;
}

std::vector<std::string> ReportHeadings(const ReportTable& table) {
    std::vector<std::string> headings = table.headings;
    headings.resize(ReportColumnCount(table));
    return headings;
}

std::string ReportTitle(const ProgramProfile& program, const ReportTable& table, const std::string& sourcePath) {
    return ReportTitle(program, table.rows.size(), sourcePath);
}

std::string ReportTitle(const ProgramProfile& program, size_t rowCount, const std::string& sourcePath) {
    size_t slash = sourcePath.find_last_of('/');
    // Without a slash the whole path is the name.
    std::string name = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
    if (program.texts.reportTitleCountsRows)
        return Format(program.texts.reportTitle, {static_cast<int64_t>(rowCount), name});
    return Format(program.texts.reportTitle, {name});
}

std::string RenderReportText(const ReportTable& table) {
    // The return type is spelled out because a deduced one would be a copy, and the reference
    // CellsOf returns would then dangle.
    return RenderRows(table.headings, table.rows.size(),
                      [&](size_t r) -> const std::vector<std::string>& { return table.rows[r].cells; });
}

std::string RenderTextTable(const std::vector<std::string>& headings,
                            const std::vector<std::vector<std::string>>& rows) {
    return RenderRows(headings, rows.size(), [&](size_t r) -> const std::vector<std::string>& { return rows[r]; });
}

}  // namespace qm

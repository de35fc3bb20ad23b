/*
 * Turns the flat list of report cells into headings and rows, either copied or read in place.
 * BuildReportTable copies the cells into a ReportTable, which RenderReportText and OpenReport use,
 * while ReportView only computes indexes into the caller's list. Both follow the program's
 * ReportCells layout and have to agree on where headings end, how many rows there are and what a
 * missing cell yields, so a change to one's arithmetic belongs in the other too.
 */
#include "frontend/report_table.h"

#include <algorithm>

#include "frontend/strings.h"
#include "platform/text_format.h"

namespace qm {

namespace {
const std::string kRowBreak = "\r\n";

// Past the end of the list the cell is empty, so a list shorter than the headings gives blank
// captions.
std::string Cell(const std::vector<std::string>& cells, size_t i) {
    return i < cells.size() ? cells[i] : std::string();
}
}  // namespace

ReportTable BuildReportTable(const ProgramProfile& program, const std::vector<std::string>& cells, int columns) {
    ReportTable t;
    if (program.report.cells == ReportCells::FixedColumns) {
        size_t c = columns > 0 ? static_cast<size_t>(columns) : 0;
        if (c == 0) return t;
        for (size_t i = 0; i < c; ++i) t.headings.push_back(Cell(cells, i));
        // The first group of c cells is the headings and an incomplete last group is dropped: 11
        // cells in 3 columns make 11 / 3 - 1 = 2 rows, and cells 9 and 10 are left out. The test
        // for 0 keeps the unsigned subtraction from wrapping.
        size_t rows = cells.size() / c;
        rows = rows > 0 ? rows - 1 : 0;
        for (size_t r = 0; r < rows; ++r) {
            std::vector<std::string> row;
            for (size_t i = 0; i < c; ++i) row.push_back(Cell(cells, c * (r + 1) + i));
            t.rows.push_back(std::move(row));
        }
        return t;
    }
    // Without a break cell the whole list becomes headings, and both layouts below then yield no
    // rows.
    auto brk = std::find(cells.begin(), cells.end(), kRowBreak);
    t.headings.assign(cells.begin(), brk);
    size_t c = t.headings.size();
    if (program.report.cells == ReportCells::HeadingRowThenRows) {
        if (c == 0 || cells.size() < c + 1) return t;
        // The extra 1 is the break cell. With 3 headings and 11 cells, (11 - 3 - 1) / 3 = 2 rows;
        // row 1 starts at 3 * 1 + 3 + 1 = 7, and cell 10 is dropped as an incomplete row.
        size_t rows = (cells.size() - c - 1) / c;
        for (size_t r = 0; r < rows; ++r) {
            std::vector<std::string> row;
            for (size_t i = 0; i < c; ++i) row.push_back(Cell(cells, c * r + c + 1 + i));
            t.rows.push_back(std::move(row));
        }
        return t;
    }
    // Every "\r\n" cell opens a row.
    for (auto it = brk; it != cells.end(); ++it) {
        if (*it == kRowBreak)
            t.rows.emplace_back();
        else
            t.rows.back().push_back(*it);
    }
    for (const auto& row : t.rows)
        while (t.headings.size() < row.size()) t.headings.emplace_back();
    return t;
}

std::string ReportTitle(const ProgramProfile& program, const ReportTable& table, const std::string& sourcePath) {
    return ReportTitle(program, table.rows.size(), sourcePath);
}

// The title text must match reportTitleCountsRows, because the flag decides whether the count is
// passed ahead of the name. Only what follows the last '/' is shown: "/a/b.zip" gives "b.zip".
std::string ReportTitle(const ProgramProfile& program, size_t rowCount, const std::string& sourcePath) {
    size_t slash = sourcePath.find_last_of('/');
    std::string name = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
    if (program.texts.reportTitleCountsRows)
        return Format(program.texts.reportTitle, {static_cast<int64_t>(rowCount), name});
    return Format(program.texts.reportTitle, {name});
}

// The counts and row starts are taken once, here, so the list must not change while the view is in
// use.
ReportView::ReportView(const ProgramProfile& program, const std::vector<std::string>& cells, int columns)
    : cells_(cells), layout_(program.report.cells) {
    const size_t n = cells.size();
    if (layout_ == ReportCells::FixedColumns) {
        columnCount_ = columns > 0 ? static_cast<size_t>(columns) : 0;
        headingCount_ = std::min(columnCount_, n);
        rowCount_ = columnCount_ == 0 || n / columnCount_ == 0 ? 0 : n / columnCount_ - 1;
        return;
    }
    const size_t brk = static_cast<size_t>(std::find(cells.begin(), cells.end(), kRowBreak) - cells.begin());
    headingCount_ = brk;
    columnCount_ = brk;
    if (layout_ == ReportCells::HeadingRowThenRows) {
        rowCount_ = columnCount_ == 0 || n < columnCount_ + 1 ? 0 : (n - columnCount_ - 1) / columnCount_;
        return;
    }
    // Every "\r\n" cell opens a row; a row longer than the captions widens
    // the table.
    for (size_t i = brk; i < n; ++i) {
        if (cells[i] != kRowBreak) continue;
        // The distance from the row's first cell to this break is the row's length. For A, B,
        // break, x, y, z, break, p the starts are 3 and 7; the first row measures 6 - 3 = 3 and
        // widens the table from 2 columns to 3.
        if (!rowStarts_.empty()) columnCount_ = std::max(columnCount_, i - rowStarts_.back());
        rowStarts_.push_back(i + 1);
    }
    // The last row has no break after it, so it is measured against the end of the list.
    if (!rowStarts_.empty()) columnCount_ = std::max(columnCount_, n - rowStarts_.back());
    rowStarts_.shrink_to_fit();
    rowCount_ = rowStarts_.size();
}

// Absent cells refer to one static empty string, which lets the callers return references; At(0,
// 0) is the way to ask for it.
const std::string& ReportView::At(size_t index, size_t end) const {
    static const std::string kEmpty;
    return index < end && index < cells_.size() ? cells_[index] : kEmpty;
}

const std::string& ReportView::Heading(size_t column) const { return At(column, headingCount_); }

const std::string& ReportView::Cell(size_t row, size_t column) const {
    if (row >= rowCount_ || column >= columnCount_) return At(0, 0);
    const size_t c = columnCount_;
    switch (layout_) {
        case ReportCells::FixedColumns: return At(c * (row + 1) + column, cells_.size());
        case ReportCells::HeadingRowThenRows: return At(c * row + c + 1 + column, cells_.size());
        case ReportCells::RowPerBreak: {
            // The row ends at the break before the next row's start. Without this limit, a column
            // beyond a short row would show the break or cells of the next row.
            const size_t end = row + 1 < rowStarts_.size() ? rowStarts_[row + 1] - 1 : cells_.size();
            return At(rowStarts_[row] + column, end);
        }
    }
    return At(0, 0);
}

std::string RenderReportText(const ReportTable& table) {
    size_t cols = table.headings.size();
    // Rows may be longer than the headings, and the widths are indexed by cell position, so the
    // longest row has to be counted too.
    for (const auto& r : table.rows) cols = std::max(cols, r.size());
    std::vector<size_t> width(cols, 0);
    auto measure = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    };
    measure(table.headings);
    for (const auto& r : table.rows) measure(r);
    auto line = [&](const std::vector<std::string>& row) {
        std::string out;
        for (size_t i = 0; i < cols; ++i) {
            std::string cell = i < row.size() ? row[i] : "";
            // Columns are padded to their widest cell, in bytes, plus two blanks. The last one is
            // not padded.
            if (i + 1 < cols) cell.resize(width[i] + 2, ' ');
            out += cell;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };
    std::string out = line(table.headings);
    for (const auto& r : table.rows) out += line(r);
    return out;
}

ReportRequest OpenReport(const ProgramProfile& program, const std::vector<std::string>* cells, int columns,
                         const std::string& sourcePath) {
    ReportRequest r;
    // Only a missing list is an error; an empty list still opens a report, without rows.
    if (!cells) {
        r.error = text::kInvalidRecoveryInformation;
        return r;
    }
    r.valid = true;
    r.table = BuildReportTable(program, *cells, columns);
    r.title = ReportTitle(program, r.table, sourcePath);
    return r;
}

}  // namespace qm

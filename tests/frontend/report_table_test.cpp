// The three report layouts as one table model.
#include "frontend/report_table.h"

#include <gtest/gtest.h>

#include "programs/DMW/dmw_profile.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"

using namespace qm;

// Turns a flat list of report cells into headings and rows and checks the outcome for three
// layouts, chosen by the program profile passed in. The ZIP layout cuts the list by a given column
// count, the TAR layout takes its width from the one break, and the CAB layout opens a row at each
// break. BuildReportTable makes a table that the title and text functions then read. ReportView
// answers the same questions straight from the cell list, so the last test uses the built table as
// its yardstick.
TEST(ReportTable, ZipLayoutUsesTheGivenColumnCount) {
    std::vector<std::string> cells = {"File Name", "Size", "Packed", "Recoverable Status"};
    auto t = BuildReportTable(fvn::Profile(), cells, 4);
    EXPECT_EQ(t.headings, cells);
    EXPECT_TRUE(t.rows.empty());
    EXPECT_EQ(ReportTitle(fvn::Profile(), t, "/x/y/a.zip"), "Totally 0 items in archive 'a.zip' are recoverable:");
    // Now 13 cells: 4 headings, c0 to c3 as row 0, c4 to c7 as row 1, and c8 left over.
    for (int i = 0; i < 9; ++i) cells.push_back("c" + std::to_string(i));
    t = BuildReportTable(fvn::Profile(), cells, 4);
    ASSERT_EQ(t.rows.size(), 2u);  // the ninth cell forms no row
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"c4", "c5", "c6", "c7"}));
}

TEST(ReportTable, TarLayoutHasOneBreakAfterTheHeadings) {
    // The column count passed below is 0, so the width comes from the three cells before the
    // break; the six after it make two rows.
    std::vector<std::string> cells = {"No.", "File Name", "File Size", "\r\n", "1", "a", "10", "2", "b", "20"};
    auto t = BuildReportTable(mwn::Profile(), cells, 0);
    EXPECT_EQ(t.headings, (std::vector<std::string>{"No.", "File Name", "File Size"}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"2", "b", "20"}));
    EXPECT_EQ(ReportTitle(mwn::Profile(), t, "t.tar"), "2 items in file 't.tar' are recoverable, as follows:");
}

TEST(ReportTable, CabLayoutStartsARowAtEveryBreakAndWidensForLongRows) {
    std::vector<std::string> cells = {"A", "B", "C", "\r\n", "1", "2", "\r\n", "x", "y", "z", "w"};
    auto t = BuildReportTable(dmw::Profile(), cells, 0);
    // The longest row has four cells, so an empty fourth heading is added. Short rows are not
    // padded: row 0 keeps its two cells.
    EXPECT_EQ(t.headings, (std::vector<std::string>{"A", "B", "C", ""}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0], (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"x", "y", "z", "w"}));
    // Without a break the whole list is headings.
    auto none = BuildReportTable(dmw::Profile(), {"A", "B"}, 0);
    EXPECT_EQ(none.headings.size(), 2u);
    EXPECT_TRUE(none.rows.empty());
}

TEST(ReportTable, TextRenderingAlignsColumns) {
    ReportTable t{{"Name", "Size"}, {{"a-long-name", "1"}, {"b", "22"}}};
    // The first column is as wide as its longest cell, 11 characters, plus two blanks, so the
    // second starts at offset 13. The last column gets no trailing blanks.
    EXPECT_EQ(RenderReportText(t), "Name         Size\na-long-name  1\nb            22\n");
}

// The in-place view gives the same table as the built one, for each layout
// and for lists cut anywhere, with and without breaks in odd places.
TEST(ReportTable, ViewReadsTheSameTableInPlace) {
    struct Case {
        const ProgramProfile& program;
        int columns;
        std::vector<std::string> cells;
    };
    const std::string b = "\r\n";
    std::vector<Case> cases = {
        {fvn::Profile(), 4, {}},
        {fvn::Profile(), 4, {"A", "B"}},
        {fvn::Profile(), 4, {"A", "B", "C", "D", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {fvn::Profile(), 0, {"A", "B"}},
        {mwn::Profile(), 0, {"No.", "File Name", "File Size", b, "1", "a", "10", "2", "b", "20"}},
        {mwn::Profile(), 0, {"No.", "File Name", "File Size", b, "1", "a", "10", "2"}},
        {mwn::Profile(), 0, {"No.", "File Name"}},
        {mwn::Profile(), 0, {b, "1", "2"}},
        {dmw::Profile(), 0, {"A", "B", "C", b, "1", "2", "3", "4", b, "x"}},
        {dmw::Profile(), 0, {"A", "B", "C", b, b, b, "x", "y"}},
        {dmw::Profile(), 0, {"A", "B"}},
        {dmw::Profile(), 0, {b, "1", "2", "3"}},
    };
    // Random lists of captions, cells and breaks for each layout.
    uint32_t seed = 7;
    // The comma steps the seed first, then yields a number from 0 to 4. Unsigned arithmetic wraps,
    // and the fixed start gives the same lists on each run.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 5; };
    for (const ProgramProfile* p : {&fvn::Profile(), &mwn::Profile(), &dmw::Profile()})
        for (int k = 0; k < 30; ++k) {
            std::vector<std::string> cells;
            // A draw of 0, about one in five, puts a break here, so breaks may come first, last or
            // side by side.
            for (int i = 0; i < k; ++i) cells.push_back(next() == 0 ? b : "c" + std::to_string(i));
            cases.push_back({*p, 4, cells});
        }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program.name) + " with " + std::to_string(c.cells.size()) + " cells");
        const ReportTable t = BuildReportTable(c.program, c.cells, c.columns);
        const ReportView v(c.program, c.cells, c.columns);
        // The counts must match before going on, since the loops below index the built table by
        // the view's counts.
        ASSERT_EQ(v.RowCount(), t.rows.size());
        ASSERT_EQ(v.ColumnCount(), t.headings.size());
        EXPECT_EQ(ReportTitle(c.program, v.RowCount(), "/d/f.x"), ReportTitle(c.program, t, "/d/f.x"));
        for (size_t i = 0; i < v.ColumnCount(); ++i) EXPECT_EQ(v.Heading(i), t.headings[i]);
        // The column loop runs one past the last heading: cells beyond a row's end must read as
        // empty.
        for (size_t r = 0; r < v.RowCount(); ++r)
            for (size_t i = 0; i <= v.ColumnCount(); ++i)
                EXPECT_EQ(v.Cell(r, i), i < t.rows[r].size() ? t.rows[r][i] : "") << "row " << r << " column " << i;
        // A row past the end reads as empty too.
        EXPECT_EQ(v.Cell(v.RowCount(), 0), "");
    }
}

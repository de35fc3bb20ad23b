// The report of a run as the windows and the console show it.
#include "frontend/report_table.h"

#include <gtest/gtest.h>

#include "programs/DMW/dmw_profile.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"

using namespace qm;

// The wording is set per program. FVN and MWN put the row count into the title, while DMW's
// sentence has no count, so the two rows added here leave it unchanged.
TEST(ReportTable, TitleCountsRowsAndNamesTheFileWithoutItsFolder) {
    ReportTable t{{"File Name", "Size", "Packed", "Recoverable Status"}, {}};
    EXPECT_EQ(ReportTitle(fvn::Profile(), t, "/x/y/a.zip"), "Totally 0 items in archive 'a.zip' are recoverable:");
    t.rows = {{{"1", "a", "10"}, Verdict::NotVerified}, {{"2", "b", "20"}, Verdict::NotVerified}};
    // A name without any slash is used whole.
    EXPECT_EQ(ReportTitle(mwn::Profile(), t, "t.tar"), "2 items in file 't.tar' are recoverable, as follows:");
    EXPECT_EQ(ReportTitle(dmw::Profile(), t, "/d/c.cab"), "All the recoverable items in File 'c.cab':");
}

// A row longer than the headings widens the table by columns without
// caption; shorter rows do not narrow it.
TEST(ReportTable, LongRowsAddColumnsWithoutCaption) {
    // The column count is the largest of three headings, two cells and four cells, so 4, and the
    // fourth heading is an empty string.
    ReportTable t{{"A", "B", "C"}, {{{"1", "2"}, Verdict::Intact}, {{"x", "y", "z", "w"}, Verdict::Partial}}};
    EXPECT_EQ(ReportColumnCount(t), 4u);
    EXPECT_EQ(ReportHeadings(t), (std::vector<std::string>{"A", "B", "C", ""}));
    // Without the long row the count falls back to the three headings: it follows the current
    // rows.
    t.rows.pop_back();
    EXPECT_EQ(ReportColumnCount(t), 3u);
    EXPECT_EQ(ReportHeadings(t), t.headings);
    EXPECT_EQ(ReportColumnCount(ReportTable{}), 0u);
}

TEST(ReportTable, TextRenderingAlignsColumns) {
    ReportTable t{{"Name", "Size"}, {{{"a-long-name", "1"}, Verdict::Intact}, {{"b", "22"}, Verdict::Damaged}}};
    // The first column is 11 wide for "a-long-name" plus two blanks, so "Size" starts at offset
    // 13. The last cell of a line gets no padding.
    EXPECT_EQ(RenderReportText(t), "Name         Size\na-long-name  1\nb            22\n");
    EXPECT_EQ(RenderTextTable({"Name", "Size"}, {{"a-long-name", "1"}, {"b", "22", "extra"}}),
              "Name         Size\na-long-name  1\nb            22    extra\n");
}

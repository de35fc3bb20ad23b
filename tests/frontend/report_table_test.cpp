// The three report layouts as one table model.
#include "frontend/report_table.h"

#include <gtest/gtest.h>

#include "programs/DMW/dmw_profile.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"

using namespace qm;

TEST(ReportTable, ZipLayoutUsesTheGivenColumnCount) {
    std::vector<std::string> cells = {"File Name", "Size", "Packed", "Recoverable Status"};
    auto t = BuildReportTable(fvn::Profile(), cells, 4);
    EXPECT_EQ(t.headings, cells);
    EXPECT_TRUE(t.rows.empty());
    EXPECT_EQ(ReportTitle(fvn::Profile(), t, "/x/y/a.zip"), "Totally 0 items in archive 'a.zip' are recoverable:");
    for (int i = 0; i < 9; ++i) cells.push_back("c" + std::to_string(i));
    t = BuildReportTable(fvn::Profile(), cells, 4);
    ASSERT_EQ(t.rows.size(), 2u);  // the ninth cell forms no row
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"c4", "c5", "c6", "c7"}));
}

TEST(ReportTable, TarLayoutHasOneBreakAfterTheHeadings) {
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
    EXPECT_EQ(t.headings, (std::vector<std::string>{"A", "B", "C", ""}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0], (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"x", "y", "z", "w"}));
    auto none = BuildReportTable(dmw::Profile(), {"A", "B"}, 0);
    EXPECT_EQ(none.headings.size(), 2u);
    EXPECT_TRUE(none.rows.empty());
}

TEST(ReportTable, TextRenderingAlignsColumns) {
    ReportTable t{{"Name", "Size"}, {{"a-long-name", "1"}, {"b", "22"}}};
    EXPECT_EQ(RenderReportText(t), "Name         Size\na-long-name  1\nb            22\n");
}

// Per-program rules: fixed-file names and option defaults.
#include <gtest/gtest.h>

#include "frontend/program.h"
#include "platform/temp_file.h"

using qm::FixedFileName;
using qm::ProgramKind;

TEST(FixedFileName, ZipProgramKeepsExeAndZipAndOtherwiseUsesZip) {
    struct Case {
        ProgramKind program;
        const char* source;
        const char* fixed;
    };
    const Case cases[] = {
        {ProgramKind::FVN, "/data/b.zip", "/data/b_fixed.zip"},
        {ProgramKind::FVN, "/data/b.dat", "/data/b_fixed.ZIP"},
        {ProgramKind::FVN, "/data/b", "/data/b_fixed.ZIP"},
        {ProgramKind::FVN, "/data/setup.Exe", "/data/setup_fixed.Exe"},
        {ProgramKind::FVN, "/data/B.ZIP", "/data/B_fixed.ZIP"},
        {ProgramKind::FVN, "/my.dir/b", "/my.dir/b_fixed.ZIP"},
        {ProgramKind::FVN, "a.tar.zip", "a.tar_fixed.zip"},
        {ProgramKind::MWN, "/data/b.dat", "/data/b_fixed.dat"},
        {ProgramKind::MWN, "/data/b", "/data/b_fixed"},
        {ProgramKind::MWN, "/my.dir/b", "/my.dir/b_fixed"},
        {ProgramKind::DMW, "x.cab", "x_fixed.cab"},
    };
    for (const auto& c : cases) EXPECT_EQ(FixedFileName(c.source, c.program), c.fixed) << c.source;
}

TEST(DefaultSetting, ProgramsDifferOnlyInOpenFixed) {
    auto fvn = qm::DefaultSetting(ProgramKind::FVN);
    auto mwn = qm::DefaultSetting(ProgramKind::MWN);
    auto dmw = qm::DefaultSetting(ProgramKind::DMW);
    EXPECT_TRUE(fvn.OpenFixed);
    EXPECT_FALSE(mwn.OpenFixed);
    EXPECT_TRUE(dmw.OpenFixed);
    for (const auto& s : {fvn, mwn, dmw}) {
        EXPECT_FALSE(s.ChkText);
        EXPECT_TRUE(s.AdjustSize && s.ScanBackward && s.FixCRC && s.CrossRef);
        EXPECT_FALSE(s.RepairGap);
        EXPECT_EQ(s.BufSize, 512);
        EXPECT_EQ(s.TempDir, qm::platform::TempDirectory());
        EXPECT_EQ(s.OpenFilterIndex, 1);
        EXPECT_EQ(s.SaveFilterIndex, 1);
    }
    EXPECT_TRUE(fvn.FVNStub);
    EXPECT_FALSE(fvn.AddPadding);
}

// Per-program rules: fixed-file names and option defaults.
#include "frontend/program.h"

#include <gtest/gtest.h>

#include "platform/temp_file.h"
#include "programs/DMW/dmw_profile.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"

using qm::FixedFileName;
using qm::ProgramProfile;

// The new name puts "_fixed" before the extension. For the ZIP program the extension decides what
// follows; the other two keep whatever the source had, even none.
TEST(FixedFileName, ZipProgramKeepsExeAndZipAndOtherwiseUsesZip) {
    struct Case {
        const ProgramProfile& program;
        const char* source;
        const char* fixed;
    };
    // An .exe or .zip ending is recognised in any letter case and keeps its spelling, while .dat
    // or no ending gives an uppercase .ZIP. The dot in "/my.dir/b" belongs to the folder and
    // starts no extension, and "a.tar.zip" is split at its last dot.
    const Case cases[] = {
        {qm::fvn::Profile(), "/data/b.zip", "/data/b_fixed.zip"},
        {qm::fvn::Profile(), "/data/b.dat", "/data/b_fixed.ZIP"},
        {qm::fvn::Profile(), "/data/b", "/data/b_fixed.ZIP"},
        {qm::fvn::Profile(), "/data/setup.Exe", "/data/setup_fixed.Exe"},
        {qm::fvn::Profile(), "/data/B.ZIP", "/data/B_fixed.ZIP"},
        {qm::fvn::Profile(), "/my.dir/b", "/my.dir/b_fixed.ZIP"},
        {qm::fvn::Profile(), "a.tar.zip", "a.tar_fixed.zip"},
        {qm::mwn::Profile(), "/data/b.dat", "/data/b_fixed.dat"},
        {qm::mwn::Profile(), "/data/b", "/data/b_fixed"},
        {qm::mwn::Profile(), "/my.dir/b", "/my.dir/b_fixed"},
        {qm::dmw::Profile(), "x.cab", "x_fixed.cab"},
    };
    for (const auto& c : cases) EXPECT_EQ(FixedFileName(c.source, c.program), c.fixed) << c.source;
}

// A compressed TAR archive's whole ending is its extension; written plain,
// the fixed file is a .tar. Other programs know no such endings.
TEST(FixedFileName, CompressedTarEndingsStayWhole) {
    struct Case {
        const ProgramProfile& program;
        const char* source;
        const char* fixed;
        const char* plain;
    };
    // The third column is the normal name, the fourth the name when the archive is written
    // uncompressed. A lone .gz is not a TAR ending, so "/data/x.gz" gives the same name in both.
    const Case cases[] = {
        {qm::mwn::Profile(), "/data/x.tar.gz", "/data/x_fixed.tar.gz", "/data/x_fixed.tar"},
        {qm::mwn::Profile(), "/data/x.tgz", "/data/x_fixed.tgz", "/data/x_fixed.tar"},
        {qm::mwn::Profile(), "/data/X.TAR.BZ2", "/data/X_fixed.TAR.BZ2", "/data/X_fixed.tar"},
        {qm::mwn::Profile(), "x.tar.xz", "x_fixed.tar.xz", "x_fixed.tar"},
        {qm::mwn::Profile(), "x.tar.zst", "x_fixed.tar.zst", "x_fixed.tar"},
        {qm::mwn::Profile(), "x.tbz2", "x_fixed.tbz2", "x_fixed.tar"},
        {qm::mwn::Profile(), "/d/.tar.gz", "/d/.tar_fixed.gz", "/d/.tar_fixed.gz"},  // no name before the ending
        {qm::mwn::Profile(), "/data/x.gz", "/data/x_fixed.gz", "/data/x_fixed.gz"},
        {qm::mwn::Profile(), "/data/x.tar", "/data/x_fixed.tar", "/data/x_fixed.tar"},
        {qm::fvn::Profile(), "/data/x.tar.gz", "/data/x.tar_fixed.ZIP", "/data/x.tar_fixed.ZIP"},
        {qm::dmw::Profile(), "x.tgz", "x_fixed.tgz", "x_fixed.tgz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FixedFileName(c.source, c.program), c.fixed) << c.source;
        // The third argument asks for the plain name. It matters just for the compressed TAR
        // endings of the TAR program: x.tgz becomes x_fixed.tar, but the CAB program leaves it
        // x_fixed.tgz.
        EXPECT_EQ(FixedFileName(c.source, c.program, true), c.plain) << c.source;
    }
}

TEST(DefaultSetting, ProgramsDifferOnlyInOpenFixed) {
    auto fvn = qm::DefaultSetting(qm::fvn::Profile());
    auto mwn = qm::DefaultSetting(qm::mwn::Profile());
    auto dmw = qm::DefaultSetting(qm::dmw::Profile());
    // OpenFixed is checked per program because its default is off for one of them; the loop below
    // holds the values they share.
    EXPECT_TRUE(fvn.OpenFixed);
    EXPECT_FALSE(mwn.OpenFixed);
    EXPECT_TRUE(dmw.OpenFixed);
    for (const auto& s : {fvn, mwn, dmw}) {
        EXPECT_FALSE(s.ChkText);
        EXPECT_TRUE(s.AdjustSize && s.ScanBackward && s.FixCRC && s.CrossRef);
        EXPECT_FALSE(s.RepairGap);
        EXPECT_EQ(s.BufSize, 512);
        // The default is the temporary directory of the running system, so it is asked for here
        // and not written out.
        EXPECT_EQ(s.TempDir, qm::platform::TempDirectory());
        EXPECT_EQ(s.OpenFilterIndex, 1);
        EXPECT_EQ(s.SaveFilterIndex, 1);
    }
    // Checked for the ZIP program alone, whose settings block lists these two options.
    EXPECT_TRUE(fvn.FVNStub);
    EXPECT_FALSE(fvn.AddPadding);
}

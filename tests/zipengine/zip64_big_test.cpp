// A member over 4 GiB: Info-ZIP zip packs a sparse 4.5 GiB file of zeros
// (the archive stays a few MiB, but zip reads every byte, which takes a
// minute on a busy machine: this test carries the ctest label "big"). The
// repaired archive keeps the member, its 64-bit sizes in the log and the
// report, and is accepted by unzip, 7-Zip and Python.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"
#include "tests/zipengine/zip64_support.h"
#include "tests/zipengine/zip_test_support.h"

using namespace qm::test;
using qm::zip::RepairOptions;

TEST(Zip64Big, MemberOver4GiBIsKeptWithItsSizes) {
    if (!HaveProgram("zip") || !HaveProgram("python3")) GTEST_SKIP() << "zip or python3 missing";
    TempDir dir;
    const uint64_t size = 4608ull << 20;  // 4.5 GiB
    // Sparse: made here, outside the shell's file-size limit.
    WriteBytes(dir / "big.bin", {});
    std::filesystem::resize_file(dir / "big.bin", size);
    ASSERT_TRUE(RunShell(dir.Path(), "zip -q -1 big.zip big.bin", 600, 64));
    const std::vector<std::string> before = PythonListing(dir / "big.zip", 300);
    ASSERT_EQ(before.size(), 3u);

    RecordingHost host;
    qm::zip::RepairOptions setting;
    ASSERT_TRUE(Repair(dir / "big.zip", dir / "big_fixed.zip", host, setting, true));
    EXPECT_FALSE(LinesWith(host.log, "Uncompressed Size: " + std::to_string(size)).empty());
    EXPECT_TRUE(LinesWith(host.log, "4294967295").empty());
    EXPECT_TRUE(LinesWith(host.log, "Adjust compressed size").empty());
    EXPECT_TRUE(LinesWith(host.log, "Fix incorrect CRC").empty());
    ASSERT_EQ(host.cells.size(), 4u);
    EXPECT_EQ(host.cells[1], std::to_string(size));
    EXPECT_EQ(host.cells[3].rfind("100", 0), 0u) << host.cells[3];

    EXPECT_EQ(PythonListing(dir / "big_fixed.zip", 300), before);
    std::string out;
    EXPECT_TRUE(RunShell(dir.Path(), "unzip -tqq big_fixed.zip", 300, 1, &out)) << out;
    EXPECT_TRUE(RunShell(dir.Path(), "7zz t -bd big_fixed.zip | grep -q 'Everything is Ok'", 300, 1, &out)) << out;
}

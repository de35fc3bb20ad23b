// The format's limits: a source with more folders or files than one
// cabinet can number gives a fixed cabinet that stops at the limit, says
// so, and reports the files left out as lost; no record of it reads as
// something else (a folder number above 0xFFFC means "continued").
#include <gtest/gtest.h>

#include <algorithm>

#include "cabengine/cab_records.h"
#include "tests/cabengine/cab_test_support.h"

using namespace qm::cab::test;
using qm::cab::layout::Get16;
using qm::cab::layout::Get32;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;

namespace {

struct LimitCase {
    const char* name;
    size_t filesPerCabinet;
    size_t copies;
    size_t folders;  // in the fixed cabinet
    size_t files;
    const char* line;
};

class FormatLimits : public ::testing::TestWithParam<LimitCase> {};

// A small gcab cabinet repeated: every copy is a cabinet of its own, each
// with its folder.
TEST_P(FormatLimits, FixedCabinetStopsAtTheLimitAndReportsTheRestLost) {
    const LimitCase& c = GetParam();
    TempDir dir;
    Files files;
    for (size_t i = 0; i < c.filesPerCabinet; ++i) files["f" + std::to_string(i)] = {static_cast<uint8_t>('a' + i)};
    const auto one = ReadBytes(MakeGcab(dir, "one", files, false));
    std::vector<uint8_t> source;
    source.reserve(one.size() * c.copies);
    for (size_t i = 0; i < c.copies; ++i) source.insert(source.end(), one.begin(), one.end());
    WriteBytes(dir / "many.cab", source);

    const RunResult run = Repair(dir / "many.cab", dir / "fixed.cab");
    ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), c.line), run.log.end()) << c.line;

    const auto rows = ReportRows(run.report);
    ASSERT_EQ(rows.size(), c.filesPerCabinet * c.copies + 1);
    const auto lost =
        std::count_if(rows.begin() + 1, rows.end(), [](const auto& r) { return r[3] == "Not recoverable"; });
    EXPECT_EQ(static_cast<size_t>(lost), c.filesPerCabinet * c.copies - c.files);
    EXPECT_TRUE(std::all_of(rows.begin() + 1, rows.begin() + 1 + static_cast<long>(c.files),
                            [](const auto& r) { return r[3] == "Recoverable"; }));

    // The counts and every file's folder number as the format reads them.
    const auto fixed = ReadBytes(dir / "fixed.cab");
    ASSERT_GE(fixed.size(), 36u);
    EXPECT_EQ(Get16(fixed.data() + qm::cab::layout::kHeaderFolderCount), c.folders);
    EXPECT_EQ(Get16(fixed.data() + qm::cab::layout::kHeaderFileCount), c.files);
    size_t at = Get32(fixed.data() + qm::cab::layout::kHeaderFilesOffset);
    for (size_t i = 0; i < c.files; ++i) {
        ASSERT_LT(at + 16, fixed.size());
        ASSERT_LT(Get16(fixed.data() + at + qm::cab::layout::kFileFolder), c.folders) << "file " << i;
        at =
            static_cast<size_t>(std::find(fixed.begin() + static_cast<long>(at) + 16, fixed.end(), 0) - fixed.begin()) +
            1;
    }
    auto test = Peer({"cabextract", "-t", dir / "fixed.cab"});
    EXPECT_EQ(test.status, 0) << test.output.substr(test.output.size() - std::min<size_t>(test.output.size(), 2000));
}

INSTANTIATE_TEST_SUITE_P(
    Cabinets, FormatLimits,
    ::testing::Values(LimitCase{"Folders", 1, 70000, 65533, 65533,
                                "The fixed cabinet holds the first 65533 folders; the format numbers no more in one "
                                "cabinet: 4467 folder(s) with 4467 file(s) are left out."},
                      LimitCase{"Files", 2, 33000, 32768, 65535,
                                "The fixed cabinet holds the first 65535 files; the format counts no more in one "
                                "cabinet: 465 file(s) are left out."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The cabinets of libmspack's and cabextract's test folders: intact ones
// come out with the same files, byte for byte, as cabextract extracts from
// the originals; crafted and cut ones get a defined result without a crash,
// a hang or output that grows past what the source holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cabengine/cab_test_support.h"

using namespace qm::cab::test;
using qm::test::ReadBytes;
using qm::test::TempDir;

namespace {

struct FixtureCase {
    const char* set;
    const char* name;
    // Nothing in it needs repair: the fixed cabinet is the source, byte for
    // byte (set ID, reserved areas and an empty folder's method too).
    bool unchanged = false;
};

std::string CaseName(const FixtureCase& c) {
    std::string name = c.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class IntactFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(IntactFixture, SameFilesAsTheOriginal) {
    TempDir dir;
    const std::string source = CabFixture(GetParam().set, GetParam().name);
    int status = -1;
    const Files expected = ExtractWithCabextract(source, dir / "orig", &status);
    ASSERT_EQ(status, 0);
    const RunResult run = Repair(source, dir / "fixed.cab");
    ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
    auto test = Peer({"cabextract", "-t", dir / "fixed.cab"});
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_EQ(ExtractWithCabextract(dir / "fixed.cab", dir / "x", &status), expected);
    EXPECT_EQ(status, 0);
    for (const auto& row : ReportRows(run.report)) EXPECT_NE(row[3], "Not recoverable") << row[1];
    if (GetParam().unchanged) {
        EXPECT_TRUE(ReadBytes(dir / "fixed.cab") == ReadBytes(source));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, IntactFixture,
    ::testing::Values(
        FixtureCase{"cab-libmspack", "mszip_lzx_qtm.cab", true},
        FixtureCase{"cab-libmspack", "normal_255c_filename.cab", true},
        FixtureCase{"cab-libmspack", "normal_2files_1folder.cab", true},
        FixtureCase{"cab-libmspack", "normal_2files_2folders.cab", true},
        FixtureCase{"cab-libmspack", "reserve_---.cab", true}, FixtureCase{"cab-libmspack", "reserve_--D.cab", true},
        FixtureCase{"cab-libmspack", "reserve_-F-.cab", true}, FixtureCase{"cab-libmspack", "reserve_-FD.cab", true},
        FixtureCase{"cab-libmspack", "reserve_H--.cab", true}, FixtureCase{"cab-libmspack", "reserve_H-D.cab", true},
        FixtureCase{"cab-libmspack", "reserve_HF-.cab", true}, FixtureCase{"cab-libmspack", "reserve_HFD.cab", true},
        // Folders of no blocks that point past the cabinet, with bytes of no
        // folder after the records: copied as they stand all the same.
        FixtureCase{"cab-cabextract", "encoding-koi8.cab", true},
        FixtureCase{"cab-cabextract", "encoding-latin1.cab", true},
        FixtureCase{"cab-cabextract", "encoding-sjis.cab", true}, FixtureCase{"cab-cabextract", "case-ascii.cab", true},
        FixtureCase{"cab-cabextract", "case-utf8.cab", true},
        FixtureCase{"cab-cabextract", "utf8-stresstest.cab", true},
        // Cabinets found among other bytes: the cabinet alone.
        FixtureCase{"cab-libmspack", "search_basic.cab"}, FixtureCase{"cab-libmspack", "search_tricky1.cab"},
        FixtureCase{"cab-cabextract", "search.cab"}, FixtureCase{"cab-cabextract", "mixed.cab", true},
        FixtureCase{"cab-cabextract", "simple.cab", true}, FixtureCase{"cab-cabextract", "dir.cab", true}),
    [](const auto& info) { return CaseName(info.param); });

// Cabinets gcab makes, stored and MSZIP, one of them of an empty file only
// (a folder of no blocks): the fixed cabinet is the source, byte for byte.
TEST(GcabCabinets, IntactOnesComeOutUnchanged) {
    const Files kContents[] = {SampleFiles(41, 6), {{"empty", {}}}};
    for (bool mszip : {false, true}) {
        for (const Files& files : kContents) {
            SCOPED_TRACE(std::string(mszip ? "MSZIP, " : "stored, ") + std::to_string(files.size()) + " file(s)");
            TempDir dir;
            const std::string source = MakeGcab(dir, "in", files, mszip);
            const RunResult run = Repair(source, dir / "fixed.cab");
            ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
            EXPECT_TRUE(ReadBytes(dir / "fixed.cab") == ReadBytes(source));
        }
    }
}

// The names that try to leave the target folder stay in the cabinet as
// they were (they are the archive's data), and cabextract extracts the
// fixed cabinet inside its folder only.
TEST(FixtureNames, TraversalNamesKeptAndExtractedInside) {
    TempDir dir;
    const std::string source = CabFixture("cab-cabextract", "dirwalk-vulns.cab");
    const RunResult run = Repair(source, dir / "fixed.cab");
    ASSERT_EQ(run.result, 1);
    const auto rows = ReportRows(run.report);
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows[1][1], "/absolute/path");
    EXPECT_EQ(rows[5][1], "/");
    auto original = Peer({"cabextract", "-l", source});
    auto fixed = Peer({"cabextract", "-l", dir / "fixed.cab"});
    auto names = [](const std::string& listing) {
        std::vector<std::string> out;
        size_t at = 0;
        while ((at = listing.find(" | ", at)) != std::string::npos) {
            at = listing.find(" | ", at + 3);
            if (at == std::string::npos) break;
            const size_t end = listing.find('\n', at);
            out.push_back(listing.substr(at + 3, end - at - 3));
            at = end;
        }
        return out;
    };
    EXPECT_EQ(names(fixed.output), names(original.output));
    EXPECT_GE(names(fixed.output).size(), 29u);
    std::filesystem::create_directories(dir / "deep/a/b");
    Peer({"cabextract", "-q", "-d", dir / "deep/a/b", dir / "fixed.cab"});
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
        EXPECT_TRUE(entry.path().string().rfind(dir / "deep/a/b", 0) == 0 || entry.path() == dir / "fixed.cab" ||
                    entry.path() == dir / "deep" || entry.path() == dir / "deep/a")
            << entry.path();
}

struct CraftedCase {
    std::string set;
    std::string name;
};

class CraftedFixture : public ::testing::TestWithParam<CraftedCase> {};

// What the source's output may hold: its bytes, and for a part of one of
// the fixture sets (named stem + number) the bytes of every part beside it.
uintmax_t SetBytes(const std::string& source) {
    const std::filesystem::path path(source);
    std::string stem = path.stem().string();
    while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
    if (stem != "split-" && stem != "multi_basic_pt") return std::filesystem::file_size(path);
    uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().rfind(stem, 0) == 0) bytes += entry.file_size();
    return bytes;
}

// A defined result: either a fixed cabinet that cabextract tests without
// an error and that is not larger than the source by more than its
// records, or no output and one error line.
TEST_P(CraftedFixture, DefinedResultAndBoundedOutput) {
    TempDir dir;
    const std::string source = CabFixture(GetParam().set, GetParam().name);
    const RunResult run = Repair(source, dir / "fixed.cab");
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), 100);
    if (run.result == 1) {
        EXPECT_TRUE(run.errors.empty());
        auto test = Peer({"cabextract", "-t", dir / "fixed.cab"});
        EXPECT_EQ(test.status, 0) << test.output;
        const auto size = std::filesystem::file_size(dir / "fixed.cab");
        EXPECT_LE(size, SetBytes(source) + 65536);
    } else {
        EXPECT_EQ(run.errors.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(dir / "fixed.cab"));
    }
    ReportRows(run.report);
}

std::vector<CraftedCase> CraftedCases() {
    std::vector<CraftedCase> cases;
    for (const char* set : {"cab-libmspack", "cab-cabextract"})
        for (const auto& entry : std::filesystem::directory_iterator(qm::test::FixturesDir() + "/" + set)) {
            const std::string name = entry.path().filename().string();
            for (const char* prefix : {"cve-", "filename-read-violation-", "lzx-", "partial_", "bad_", "hidden-file",
                                       "qtm-", "multi_basic", "split-"})
                if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".cab") cases.push_back({set, name});
        }
    std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CraftedFixture, ::testing::ValuesIn(CraftedCases()), [](const auto& info) {
    return CaseName({info.param.set.c_str(), info.param.name.c_str()});
});

// large-files-cab.cab holds one cabinet (whose files declare 2 GiB each
// and hold it, highly compressed): the outer one comes out whole.
TEST(FixtureSizes, CabinetInsideACabinetKeptWhole) {
    TempDir dir;
    const std::string source = CabFixture("cab-cabextract", "large-files-cab.cab");
    int status = -1;
    const Files outer = ExtractWithCabextract(source, dir / "orig", &status);
    ASSERT_EQ(outer.size(), 1u);
    const RunResult run = Repair(source, dir / "outer.cab");
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(ExtractWithCabextract(dir / "outer.cab", dir / "x", &status), outer);
    EXPECT_EQ(ReportRows(run.report).size(), 2u);
}

}  // namespace

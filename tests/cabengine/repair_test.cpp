// The engine's contract on intact cabinets made by gcab: the fixed cabinet
// opens in cabextract and gcab with every file's bytes, intact folders are
// copied block for block, the log and the report have their layout, and
// the failures leave the destination as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "dmw/repair_archive.h"
#include "tests/cabengine/cab_test_support.h"
#include "tests/support/test_file_systems.h"

using namespace qm::cab::test;
using qm::test::FaultyFileSystem;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;

namespace {

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct MethodCase {
    const char* name;
    bool mszip;
};

class IntactCabinet : public ::testing::TestWithParam<MethodCase> {};

// An intact cabinet comes out byte for byte as gcab wrote it (same record
// order, blocks copied), and both peers extract every file.
TEST_P(IntactCabinet, RepairedCabinetIsTheSameAndOpensInThePeers) {
    TempDir dir;
    const Files files = SampleFiles(GetParam().mszip ? 7 : 8);
    const std::string cab = MakeGcab(dir, "in", files, GetParam().mszip);
    const RunResult run = Repair(cab, dir / "fixed.cab");
    ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(ReadBytes(dir / "fixed.cab"), ReadBytes(cab));
    int status = -1;
    EXPECT_EQ(ExtractWithCabextract(dir / "fixed.cab", dir / "x1", &status), files);
    EXPECT_EQ(status, 0);
    auto test = Peer({"cabextract", "-t", dir / "fixed.cab"});
    EXPECT_EQ(test.status, 0) << test.output;
    auto sevenZip = Peer({"7zz", "t", dir / "fixed.cab"});
    EXPECT_EQ(sevenZip.status, 0) << sevenZip.output;
    EXPECT_EQ(ExtractWithGcab(dir / "fixed.cab", dir / "x2", &status), files);
    EXPECT_EQ(status, 0);

    // Progress from 0 to 100, never backwards; a row per file.
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front(), 0);
    EXPECT_EQ(run.progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    const auto rows = ReportRows(run.report);
    ASSERT_EQ(rows.size(), files.size() + 1);
    size_t number = 0;
    for (const auto& [name, bytes] : files) {
        const auto& row = rows[++number];
        EXPECT_EQ(row[0], std::to_string(number));
        EXPECT_EQ(row[2], std::to_string(bytes.size()));
        EXPECT_EQ(row[3], "Recoverable");
        EXPECT_TRUE(Has(run.log, "Start processing file (No." + std::to_string(number) + ") ..."));
        EXPECT_TRUE(Has(run.log, "Finish processing file (No." + std::to_string(number) + ")."));
    }
    EXPECT_TRUE(
        Has(run.log, "Cabinet header found at offset 0: 1 folder(s), " + std::to_string(files.size()) + " file(s)."));
}

INSTANTIATE_TEST_SUITE_P(Methods, IntactCabinet,
                         ::testing::Values(MethodCase{"stored", false}, MethodCase{"mszip", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures: nothing to open, nothing found, the source as destination.
// Each sends one error, ends at 100 % and leaves an existing destination
// untouched.
TEST(RepairContract, FailuresLeaveTheDestinationAsItWas) {
    TempDir dir;
    WriteBytes(dir / "noise.bin", qm::test::RandomBytes(200000, 3));
    const std::string cab = MakeGcab(dir, "in", SampleFiles(1, 3), true);
    struct Case {
        std::string source, dest, error;
    } cases[] = {
        {dir / "missing.cab", dir / "dest.cab", "Error 1: Cannot open the file to be repaired."},
        {dir / "noise.bin", dir / "dest.cab", "Error 4: No recoverable file found in the cabinet."},
        {cab, cab, "Error 5: Cannot create the destination CAB file."},
        {cab, dir.Path(), "Error 5: Cannot create the destination CAB file."},
    };
    const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
    const auto original = ReadBytes(cab);
    for (const Case& c : cases) {
        if (c.dest == dir / "dest.cab") WriteBytes(c.dest, before);
        const RunResult run = Repair(c.source, c.dest);
        EXPECT_EQ(run.result, 0) << c.source;
        EXPECT_EQ(run.errors, std::vector<std::string>{c.error}) << c.source;
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(run.progress.back(), 100);
        if (c.dest == dir / "dest.cab") {
            EXPECT_EQ(ReadBytes(c.dest), before) << c.source;
        }
    }
    EXPECT_EQ(ReadBytes(cab), original);
    // No hidden output file stays behind.
    EXPECT_EQ(HiddenFiles(dir.Path()), 0u);
}

// A stop asked at once ends the run without a cabinet; a run without a
// callback works the same as with one.
TEST(RepairContract, StopAndNoCallback) {
    TempDir dir;
    const std::string cab = MakeGcab(dir, "in", SampleFiles(2, 4), true);
    const RunResult stopped = Repair(cab, dir / "stopped.cab", 1);
    EXPECT_EQ(stopped.result, 0);
    EXPECT_TRUE(Has(stopped.log, "Stopped: no fixed cabinet is written."));
    EXPECT_FALSE(std::filesystem::exists(dir / "stopped.cab"));
    EXPECT_EQ(RepairArchive(cab.c_str(), nullptr, 0, (dir / "quiet.cab").c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(ReadBytes(dir / "quiet.cab"), ReadBytes(cab));
}

// The shared library exports RepairArchive only, and its entry works
// across the library boundary.
TEST(RepairContract, LibraryExportsOnlyTheEntry) {
    const auto symbols = Peer({"nm", "-D", "--defined-only", DMW_LIBRARY_FILE});
    ASSERT_EQ(symbols.status, 0) << symbols.output;
    std::vector<std::string> defined;
    std::istringstream lines(symbols.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" T ") != std::string::npos || line.find(" W ") != std::string::npos ||
            line.find(" D ") != std::string::npos || line.find(" B ") != std::string::npos)
            defined.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(defined, std::vector<std::string>{"RepairArchive"}) << symbols.output;
    void* library = dlopen(DMW_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* entry = reinterpret_cast<decltype(&RepairArchive)>(dlsym(library, "RepairArchive"));
    ASSERT_NE(entry, nullptr);
    TempDir dir;
    const std::string cab = MakeGcab(dir, "in", SampleFiles(4, 2), false);
    EXPECT_EQ(entry(cab.c_str(), nullptr, 0, (dir / "out.cab").c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(ReadBytes(dir / "out.cab"), ReadBytes(cab));
    dlclose(library);
}

}  // namespace

namespace {

// A disk that fills while the cabinet is written, on an intact folder
// (copied) and on a damaged one (rebuilt): the run fails with the write
// error, and the destination keeps what it held.
TEST(RepairContract, FullDiskFailsAndKeepsTheDestination) {
    TempDir dir;
    const std::string cab = MakeGcab(dir, "in", SampleFiles(5, 6), true);
    auto damaged = ReadBytes(cab);
    damaged[damaged.size() / 2] ^= 0xFF;
    WriteBytes(dir / "damaged.cab", damaged);
    for (const std::string& source : {cab, dir / "damaged.cab"}) {
        for (const int64_t budget : {int64_t{0}, int64_t{100}, int64_t{20000}}) {
            WriteBytes(dir / "dest.cab", {'o', 'l', 'd'});
            FaultyFileSystem disk;
            disk.SetWriteBudget(budget);
            const RunResult run = RepairIn(disk, source, dir / "dest.cab");
            EXPECT_EQ(run.result, 0) << source << " " << budget;
            ASSERT_EQ(run.errors.size(), 1u) << source << " " << budget;
            EXPECT_EQ(run.errors[0].rfind("Error 2: General error. Cannot write the fixed cabinet: ", 0), 0u)
                << run.errors[0];
            EXPECT_EQ(ReadBytes(dir / "dest.cab"), (std::vector<uint8_t>{'o', 'l', 'd'}));
        }
    }
}

}  // namespace

namespace {

// Stopped part way, at several points of a run on a damaged cabinet (in
// the walk, at its end, while the fixed cabinet is written): the run ends
// there with its reason in the log, no fixed cabinet and no hidden file.
TEST(RepairContract, StopPartWayLeavesNoCabinet) {
    TempDir dir;
    const Files files = SampleFiles(6, 8);
    const std::string cab = MakeGcab(dir, "in", files, true);
    auto bytes = ReadBytes(cab);
    bytes[bytes.size() / 2] ^= 0x21;
    WriteBytes(dir / "bad.cab", bytes);
    const size_t queries = Repair(dir / "bad.cab", dir / "full.cab").queries;
    ASSERT_GT(queries, 4u);
    for (const size_t at : {size_t{2}, queries / 2, queries - 1}) {
        const RunResult run = Repair(dir / "bad.cab", dir / "part.cab", at);
        EXPECT_EQ(run.result, 0) << at;
        EXPECT_FALSE(std::filesystem::exists(dir / "part.cab")) << at;
        EXPECT_TRUE(Has(run.log, "Stopped: no fixed cabinet is written.")) << at;
        EXPECT_TRUE(run.errors.empty()) << at;
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(run.progress.back(), 100) << at;
        ReportRows(run.report);
    }
    EXPECT_EQ(HiddenFiles(dir.Path()), 0u);
}

}  // namespace

// Reads of the source that fail, handed to the engine's core through a
// faulty file system: a device that goes away after N reads, and
// unreadable sectors in the middle of a cabinet's data. The engine takes
// what it cannot read as zeros; the run ends with a clear failure or with
// a cabinet that cabextract tests clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cabengine/cab_test_support.h"
#include "tests/support/test_file_systems.h"

using namespace qm::cab::test;
using qm::test::FaultyFileSystem;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;

namespace {

// The file names the report gives, as cabextract writes them.
std::string AsPath(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The report's rows whose status says the file's bytes are all there: a
// file under its own name checked, one under a generated name (its bounds
// guessed) at best not verified.
std::vector<std::string> RecoverableNames(const RunResult& run) {
    std::vector<std::string> names;
    const auto rows = ReportRows(run.report);
    for (size_t i = 1; i < rows.size(); ++i) {
        const bool generated = rows[i][1].rfind("FixedFile_", 0) == 0;
        EXPECT_FALSE(generated && rows[i][3] == "Recoverable") << rows[i][1] << " is called intact";
        if (rows[i][2] == "0") continue;
        if (rows[i][3] == "Recoverable" ? !generated : generated && rows[i][3] == "Recoverable, not verified")
            names.push_back(AsPath(rows[i][1]));
    }
    return names;
}

struct MethodCase {
    const char* name;
    bool mszip;
};

const MethodCase kMethods[] = {{"stored", false}, {"mszip", true}};

class ReadFaults : public ::testing::TestWithParam<MethodCase> {};

// The device goes away after N reads, for every N a whole run makes: each
// run ends defined (a cabinet and no error, or no cabinet and "nothing
// found"), at 100 %, with a report of the right layout, and leaves no
// hidden file behind. With no read at all nothing is found.
TEST_P(ReadFaults, DeviceGoneAfterNReadsEndsDefined) {
    TempDir dir;
    const std::string cab = MakeGcab(dir, "in", SampleFiles(9, 8), GetParam().mszip);
    const auto original = ReadBytes(cab);
    FaultyFileSystem counting;
    ASSERT_EQ(RepairIn(counting, cab, dir / "whole.cab").result, 1);
    const uint64_t calls = counting.ReadCalls();
    ASSERT_GT(calls, 2u);
    for (uint64_t n = 0; n <= calls; ++n) {
        std::filesystem::remove(dir / "out.cab");
        FaultyFileSystem disk;
        disk.FailReadsAfter(n);
        const RunResult run = RepairIn(disk, cab, dir / "out.cab");
        EXPECT_EQ(run.result == 1, std::filesystem::exists(dir / "out.cab")) << n;
        if (run.result == 1) {
            EXPECT_TRUE(run.errors.empty()) << n << " " << run.errors[0];
        } else {
            EXPECT_EQ(run.errors, std::vector<std::string>{"Error 4: No recoverable file found in the cabinet."}) << n;
        }
        if (n == 0) {
            EXPECT_EQ(run.result, 0);
        }
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(run.progress.back(), 100) << n;
        ReportRows(run.report);
    }
    EXPECT_EQ(ReadBytes(cab), original);
    EXPECT_EQ(HiddenFiles(dir.Path()), 0u);
}

// Known fault, left for a change of its own: the writer reads the source
// again, and what it cannot read then is written as zeros, so after the
// device goes away part way files reported recoverable hold zeros, and a
// copied folder's blocks fail their checksums. This states the contract
// that change must meet.
TEST_P(ReadFaults, DISABLED_DeviceGoneAfterNReadsKeepsTheReportTrue) {
    TempDir dir;
    const Files files = SampleFiles(9, 8);
    const std::string cab = MakeGcab(dir, "in", files, GetParam().mszip);
    FaultyFileSystem counting;
    ASSERT_EQ(RepairIn(counting, cab, dir / "whole.cab").result, 1);
    for (uint64_t n = 1; n <= counting.ReadCalls(); ++n) {
        std::filesystem::remove(dir / "out.cab");
        FaultyFileSystem disk;
        disk.FailReadsAfter(n);
        const RunResult run = RepairIn(disk, cab, dir / "out.cab");
        if (run.result != 1) continue;
        EXPECT_EQ(Peer({"cabextract", "-t", dir / "out.cab"}).status, 0) << n;
        int status = -1;
        const Files fixed = ExtractWithCabextract(dir / "out.cab", dir / "x", &status);
        for (const std::string& name : RecoverableNames(run))
            EXPECT_TRUE(fixed.count(name) && fixed.at(name) == files.at(name)) << name << " after " << n << " reads";
    }
}

// Unreadable sectors (512 bytes) in the cabinet's header, in the middle of
// its data and near its end: they read as zeros, the blocks there fail
// their checks, and the fixed cabinet tests clean, holds every file it
// reports recoverable under its own name with the source's bytes, and
// loses at least the file whose data the sector held.
TEST_P(ReadFaults, UnreadableSectorsGiveAWellFormedPartialCabinet) {
    TempDir dir;
    const Files files = SampleFiles(9, 8);
    const std::string cab = MakeGcab(dir, "in", files, GetParam().mszip);
    const uint64_t size = ReadBytes(cab).size();
    struct Place {
        const char* name;
        uint64_t offset;
    } const places[] = {{"header", 0}, {"middle", size / 2}, {"end", size - 600}};
    for (const Place& place : places) {
        std::filesystem::remove(dir / "out.cab");
        FaultyFileSystem disk;
        disk.SetUnreadableRanges(cab, {{place.offset, 512}});
        const RunResult run = RepairIn(disk, cab, dir / "out.cab");
        ASSERT_EQ(run.result, 1) << place.name << (run.errors.empty() ? "" : run.errors[0]);
        EXPECT_TRUE(run.errors.empty()) << place.name;
        const auto test = Peer({"cabextract", "-t", dir / "out.cab"});
        EXPECT_EQ(test.status, 0) << place.name << test.output;
        int status = -1;
        const Files fixed = ExtractWithCabextract(dir / "out.cab", dir / "x", &status);
        EXPECT_EQ(status, 0) << place.name;
        const std::vector<std::string> recovered = RecoverableNames(run);
        EXPECT_FALSE(recovered.empty()) << place.name;
        EXPECT_LT(recovered.size(), files.size() - 1) << place.name;  // the empty file has no data to lose
        for (const std::string& name : recovered) {
            // With the header's records unreadable, the data is saved under
            // generated names.
            if (files.count(name) == 0) {
                EXPECT_EQ(name.rfind("FixedFile_", 0), 0u) << place.name << " " << name;
                EXPECT_TRUE(fixed.count(name)) << place.name << " " << name;
                continue;
            }
            ASSERT_TRUE(fixed.count(name)) << place.name << " " << name;
            EXPECT_EQ(fixed.at(name), files.at(name)) << place.name << " " << name;
        }
    }
}

// One unreadable sector inside a block's data costs that block only: the
// read around it is tried again sector by sector, so the blocks that share
// a read with it keep their bytes. Every file whose bytes lie outside the
// block that holds the sector comes back intact with the source's bytes,
// and at least one file in that block does not.
TEST_P(ReadFaults, OneBadSectorCostsOnlyItsBlock) {
    TempDir dir;
    const Files files = SampleFiles(9, 8);
    const std::string cab = MakeGcab(dir, "in", files, GetParam().mszip);
    const std::vector<uint8_t> bytes = ReadBytes(cab);
    const std::vector<BlockPlace> blocks = FolderBlocks(bytes);
    ASSERT_GE(blocks.size(), 6u);
    for (const size_t b : {size_t{1}, blocks.size() / 2, blocks.size() - 2}) {
        SCOPED_TRACE(b);
        const BlockPlace& hit = blocks[b];
        // A whole sector inside the block's data.
        const uint64_t sector = (hit.position + 8 + hit.compressed / 2) / 512 * 512;
        ASSERT_GE(sector, hit.position + 8);
        ASSERT_LE(sector + 512, hit.Next());
        std::filesystem::remove(dir / "out.cab");
        FaultyFileSystem disk;
        disk.SetUnreadableRanges(cab, {{sector, 512}});
        const RunResult run = RepairIn(disk, cab, dir / "out.cab");
        ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
        int status = -1;
        const Files fixed = ExtractWithCabextract(dir / "out.cab", dir / "x", &status);
        EXPECT_EQ(status, 0);
        std::map<std::string, std::string> verdicts;
        const auto rows = ReportRows(run.report);
        for (size_t i = 1; i < rows.size(); ++i) verdicts[AsPath(rows[i][1])] = rows[i][3];
        size_t spoiled = 0;
        for (const FilePlace& file : FilePlaces(bytes)) {
            const std::string name = AsPath(file.name);
            if (file.from < hit.to && file.to > hit.from) {
                spoiled += verdicts[name] != "Recoverable";
                continue;
            }
            EXPECT_EQ(verdicts[name], "Recoverable") << name;
            ASSERT_TRUE(fixed.count(name)) << name;
            EXPECT_EQ(fixed.at(name), files.at(name)) << name;
        }
        EXPECT_GT(spoiled, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, ReadFaults, ::testing::ValuesIn(kMethods),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

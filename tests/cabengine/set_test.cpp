// Cabinet sets: a run on any part follows the header's names to the parts
// beside it and writes one cabinet with the set's files, checked against
// what cabextract extracts when it follows the whole set itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cabengine/cab_test_support.h"

using namespace qm::cab::test;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;

namespace {

struct SetCase {
    const char* set;
    const char* fixture;  // fixture part i is fixture + i + ".cab"
    const char* stored;   // the name the headers give part i, written stored + i + ".cab"
};

const SetCase kSets[] = {
    // The headers name "Split-N.CAB": found ignoring case.
    {"cab-cabextract", "split-", "split-"},
    {"cab-libmspack", "multi_basic_pt", "cabd_multi_basic_pt"},
};

std::string PartName(const SetCase& c, int i) { return c.stored + std::to_string(i) + ".cab"; }

// The set's parts in dir/set under the names their headers give.
std::string CopySet(const TempDir& dir, const SetCase& c) {
    std::filesystem::create_directories(dir / "set");
    for (int i = 1; i <= 5; ++i)
        WriteBytes(dir / ("set/" + PartName(c, i)),
                   ReadBytes(CabFixture(c.set, c.fixture + std::to_string(i) + ".cab")));
    return dir / "set";
}

bool Logged(const RunResult& run, const std::string& text) {
    return std::any_of(run.log.begin(), run.log.end(),
                       [&text](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(CabinetSet, EveryPartGivesTheWholeSet) {
    for (const SetCase& c : kSets) {
        TempDir dir;
        const std::string set = CopySet(dir, c);
        int status = -1;
        const Files expected = ExtractWithCabextract(set + "/" + PartName(c, 1), dir / "whole", &status);
        ASSERT_EQ(status, 0);
        ASSERT_FALSE(expected.empty());
        std::string used;
        for (int i = 1; i <= 5; ++i) used += (i > 1 ? ", " : "") + PartName(c, i);
        for (int i = 1; i <= 5; ++i) {
            SCOPED_TRACE(PartName(c, i));
            const std::string fixed = dir / ("fixed" + std::to_string(i) + ".cab");
            const RunResult run = Repair(set + "/" + PartName(c, i), fixed);
            ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
            EXPECT_TRUE(Logged(run, "Cabinet set: parts used: " + used + "; missing: none."));
            auto test = Peer({"cabextract", "-t", fixed});
            EXPECT_EQ(test.status, 0) << test.output;
            EXPECT_EQ(test.output.find("extends"), std::string::npos) << "the fixed cabinet is no set";
            EXPECT_EQ(ExtractWithCabextract(fixed, dir / ("x" + std::to_string(i)), &status), expected);
            EXPECT_EQ(status, 0);
            const auto rows = ReportRows(run.report);
            ASSERT_EQ(rows.size(), expected.size() + 1);
            for (size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(rows[r][3], "Recoverable") << rows[r][1];
        }
    }
}

// split-3 holds part of medium2.bin only: deleted, or with its first
// block damaged, from any part the files of parts 1, 2, 4 and 5 come back
// (split-4 found past a deleted part by its set, index and names).
TEST(CabinetSet, MissingOrDamagedPartLosesOnlyTheFilesInIt) {
    const SetCase& c = kSets[0];
    struct {
        bool deleted;
        const char* used;
    } const spoils[] = {
        {true, "split-1.cab, split-2.cab, split-4.cab, split-5.cab; missing: Split-3.CAB."},
        {false, "split-1.cab, split-2.cab, split-3.cab, split-4.cab, split-5.cab; missing: none."},
    };
    for (const auto& spoil : spoils) {
        SCOPED_TRACE(spoil.deleted ? "deleted" : "damaged");
        TempDir dir;
        const std::string set = CopySet(dir, c);
        int status = -1;
        const Files whole = ExtractWithCabextract(set + "/split-1.cab", dir / "whole", &status);
        ASSERT_EQ(status, 0);
        if (spoil.deleted) {
            std::filesystem::remove(set + "/split-3.cab");
        } else {
            std::vector<uint8_t> part = ReadBytes(set + "/split-3.cab");
            part.at(1000) ^= 0xFF;  // inside its first data block
            WriteBytes(set + "/split-3.cab", part);
        }
        Files expected = whole;
        expected.erase("medium2.bin");
        ASSERT_EQ(expected.size(), 5u);
        for (const int start : {1, 2, 4, 5}) {
            SCOPED_TRACE(start);
            const std::string fixed = dir / ("fixed" + std::to_string(start) + ".cab");
            const RunResult run = Repair(set + "/split-" + std::to_string(start) + ".cab", fixed);
            ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
            EXPECT_TRUE(Logged(run, std::string("Cabinet set: parts used: ") + spoil.used));
            EXPECT_EQ(ExtractWithCabextract(fixed, dir / ("x" + std::to_string(start)), &status), expected);
            EXPECT_EQ(status, 0);
        }
    }
}

// Parts deleted from split-1..5, one or several in a row: the join bridges
// the gap to the next part found, a file whose bytes lie in a missing part
// is a "Not recoverable" row (known from the record of the part it starts
// in or, when that is missing, from the record of the part it goes on in),
// and every other file comes back as cabextract extracts it from the whole
// set. small2.bin and medium1.bin start in split-1 and end in split-2;
// medium2.bin runs from split-2 over split-3 into split-4 (its first 32 KiB
// lie in split-3); small3.bin and medium3.bin run from split-4 into split-5.
TEST(CabinetSet, FilesInMissingPartsAreLostRows) {
    const SetCase& c = kSets[0];
    struct {
        std::vector<int> deleted;
        const char* parts;  // what the set line says
        std::vector<std::string> lost;
        const char* partial;  // kept up to where its data goes into a missing part
    } const cases[] = {
        {{2},
         "split-1.cab, split-3.cab, split-4.cab, split-5.cab; missing: Split-2.CAB.",
         {"small2.bin", "medium1.bin", "medium2.bin"},
         nullptr},
        {{1},
         "split-2.cab, split-3.cab, split-4.cab, split-5.cab; missing: Split-1.CAB.",
         {"small2.bin", "medium1.bin"},
         nullptr},
        {{4},
         "split-1.cab, split-2.cab, split-3.cab, split-5.cab; missing: Split-4.CAB.",
         {"small3.bin", "medium3.bin"},
         "medium2.bin"},
        {{3, 4},
         "split-1.cab, split-2.cab, split-5.cab; missing: Split-3.CAB, Split-4.CAB.",
         {"medium2.bin", "small3.bin", "medium3.bin"},
         nullptr},
        {{2, 3, 4},
         "split-1.cab, split-5.cab; missing: Split-2.CAB, part 3, Split-4.CAB.",
         {"small2.bin", "medium1.bin", "small3.bin", "medium3.bin"},  // no part present names medium2.bin
         nullptr},
        {{1, 2}, "split-3.cab, split-4.cab, split-5.cab; missing: Split-2.CAB.", {"medium2.bin"}, nullptr},
    };
    for (const auto& spoil : cases) {
        SCOPED_TRACE(spoil.parts);
        TempDir dir;
        const std::string set = CopySet(dir, c);
        int status = -1;
        const Files whole = ExtractWithCabextract(set + "/split-1.cab", dir / "whole", &status);
        ASSERT_EQ(status, 0);
        for (const int part : spoil.deleted) std::filesystem::remove(set + "/split-" + std::to_string(part) + ".cab");
        for (int start = 1; start <= 5; ++start) {
            if (std::count(spoil.deleted.begin(), spoil.deleted.end(), start) != 0) continue;
            SCOPED_TRACE(start);
            const std::string fixed = dir / ("fixed" + std::to_string(start) + ".cab");
            const RunResult run = Repair(set + "/split-" + std::to_string(start) + ".cab", fixed);
            ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
            EXPECT_TRUE(Logged(run, std::string("Cabinet set: parts used: ") + spoil.parts));
            const Files got = ExtractWithCabextract(fixed, dir / ("x" + std::to_string(start)), &status);
            EXPECT_EQ(status, 0);
            std::vector<std::string> lost, kept;
            for (const auto& row : ReportRows(run.report)) {
                if (row[0] == "No.") continue;
                const bool gone = row[3] == "Not recoverable",
                           part = spoil.partial != nullptr && row[1] == spoil.partial;
                (gone ? lost : kept).push_back(row[1]);
                EXPECT_EQ(row[3], gone ? "Not recoverable" : part ? "Partly recoverable" : "Recoverable") << row[1];
                if (gone) {
                    EXPECT_EQ(row[2], std::to_string(whole.at(row[1]).size())) << row[1];
                    EXPECT_EQ(got.count(row[1]), 0u) << row[1];
                    continue;
                }
                ASSERT_EQ(got.count(row[1]), 1u) << row[1];
                const std::vector<uint8_t>& want = whole.at(row[1]);
                const std::vector<uint8_t>& have = got.at(row[1]);
                EXPECT_EQ(row[2], std::to_string(have.size())) << row[1];
                if (part) {
                    EXPECT_LT(have.size(), want.size()) << row[1];
                }
                EXPECT_TRUE(have.size() <= want.size() && std::equal(have.begin(), have.end(), want.begin())) << row[1];
            }
            EXPECT_EQ(lost, spoil.lost);
            EXPECT_EQ(got.size(), kept.size());
        }
    }
}

// The part whose stored name differs in case is found through the file
// system the run is given: one that cannot list the folder finds no part,
// and the cabinet is repaired on its own.
TEST(CabinetSet, CaseInsensitiveLookupListsThroughTheFileSystem) {
    class Listing : public qm::platform::FileSystem {
    public:
        bool ListFolder(const std::string& path, std::vector<std::string>& names) override {
            ++lists;
            if (fail) {
                errno = EACCES;
                return false;
            }
            return FileSystem::ListFolder(path, names);
        }
        bool fail = false;
        int lists = 0;
    };
    const SetCase& c = kSets[0];  // stored as "Split-N.CAB", found as "split-N.cab"
    TempDir dir;
    const std::string set = CopySet(dir, c);
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "listing fails" : "listing works");
        Listing files;
        files.fail = fail;
        const RunResult run = RepairPathIn(files, set + "/split-1.cab", dir / "fixed.cab");
        EXPECT_GT(files.lists, 0);
        EXPECT_EQ(Logged(run, "Cabinet set: parts used: split-1.cab, split-2.cab"), !fail);
        ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
        EXPECT_EQ(ReportRows(run.report).size(), fail ? 4u : 7u);
    }
}

// A stored name that leads out of the part's folder is not followed, even
// where a cabinet of that name exists.
TEST(CabinetSet, NameOutOfTheFolderRefused) {
    const SetCase& c = kSets[1];
    TempDir dir;
    const std::string set = CopySet(dir, c);
    std::vector<uint8_t> first = ReadBytes(set + "/" + PartName(c, 1));
    const std::string stored = PartName(c, 2), escape = "../d_multi_basic_pt2.cab";
    ASSERT_EQ(stored.size(), escape.size());
    const auto at = std::search(first.begin(), first.end(), stored.begin(), stored.end());
    ASSERT_NE(at, first.end());
    std::copy(escape.begin(), escape.end(), at);
    WriteBytes(set + "/" + PartName(c, 1), first);
    // Only there: nothing beside it to join.
    WriteBytes(dir / "d_multi_basic_pt2.cab", ReadBytes(set + "/" + PartName(c, 2)));
    for (int i = 2; i <= 5; ++i) std::filesystem::remove(set + "/" + PartName(c, i));
    const RunResult run = Repair(set + "/" + PartName(c, 1), dir / "fixed.cab");
    EXPECT_TRUE(Logged(run, "the part name \"" + escape + "\" leads out of the cabinet's folder"));
    // Nothing joined: the part on its own, whose every file goes on in
    // the next, gives none.
    EXPECT_FALSE(Logged(run, "Cabinet set: parts used:"));
    EXPECT_EQ(run.result, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "fixed.cab"));
}

}  // namespace

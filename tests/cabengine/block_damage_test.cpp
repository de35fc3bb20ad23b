// Damage inside the data blocks of gcab cabinets of 40 small files, stored
// and MSZIP: one bit flipped in each of k neighbouring blocks, and the
// cabinet cut at every 512th byte. Every file whose bytes the damage left
// alone comes back byte for byte (as cabextract extracts it from the
// fixed cabinet) and is reported recoverable; the report's other verdicts
// say what the damage did; and every file `cabextract --fix` salvages from
// the damaged cabinet comes back too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cabengine/cab_records.h"
#include "tests/cabengine/cab_test_support.h"

using namespace qm::cab::test;
using qm::cab::layout::Get16;
using qm::cab::layout::Get32;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;
using Bytes = std::vector<uint8_t>;

namespace {

// 40 files of 1.5 to 6 KB, text and random bytes by turns.
Files FortyFiles() {
    Files files;
    for (uint32_t i = 0; i < 40; ++i) {
        const size_t size = 1500 + (i * 2731) % 4500;
        char name[16];
        std::snprintf(name, sizeof name, "f%02u.%s", i, i % 2 ? "bin" : "txt");
        if (i % 2) {
            files[name] = qm::test::RandomBytes(size, 100 + i);
        } else {
            const std::string text = qm::test::TextLines(size / 20 + 1, 100 + i);
            files[name] = Bytes(text.begin(), text.begin() + static_cast<long>(std::min(size, text.size())));
        }
    }
    return files;
}

struct Outcome {
    Files fixed;                                // cabextract's extraction of the fixed cabinet
    std::map<std::string, std::string> status;  // the report's status by name
    std::set<std::string> salvaged;             // files cabextract --fix gets right from the damaged one

    // A failed run reports nothing: every file is lost.
    std::string StatusOf(const std::string& name) const {
        auto it = status.find(name);
        return it == status.end() ? "Not recoverable" : it->second;
    }
};

// Repairs damaged, checks that cabextract reads the fixed cabinet without
// error, and gathers what both give.
Outcome RepairAndCompare(const TempDir& dir, const Bytes& damaged, const Files& expected) {
    Outcome outcome;
    WriteBytes(dir / "bad.cab", damaged);
    std::filesystem::remove(dir / "fixed.cab");
    const RunResult run = Repair(dir / "bad.cab", dir / "fixed.cab");
    for (const Files::value_type& file : ExtractWithCabextract(dir / "bad.cab", dir / "fix", nullptr, true)) {
        auto original = expected.find(file.first);
        if (original != expected.end() && original->second == file.second) outcome.salvaged.insert(file.first);
    }
    if (run.result == 0) return outcome;
    int status = -1;
    outcome.fixed = ExtractWithCabextract(dir / "fixed.cab", dir / "x", &status);
    EXPECT_EQ(status, 0);
    const auto rows = ReportRows(run.report);
    for (size_t i = 1; i < rows.size(); ++i) outcome.status[rows[i][1]] = rows[i][3];
    return outcome;
}

// What every run must give: the untouched files intact and reported so,
// everything cabextract --fix salvages, and only intact files called
// recoverable.
void CheckOutcome(const Outcome& o, const Files& expected, const std::set<std::string>& untouched) {
    for (const std::string& name : untouched) {
        ASSERT_TRUE(o.fixed.count(name)) << name;
        EXPECT_EQ(o.fixed.at(name), expected.at(name)) << name;
        EXPECT_EQ(o.StatusOf(name), "Recoverable") << name;
    }
    for (const std::string& name : o.salvaged) {
        ASSERT_TRUE(o.fixed.count(name)) << name << " (cabextract --fix salvages it)";
        EXPECT_EQ(o.fixed.at(name), expected.at(name)) << name;
    }
    for (const auto& [name, status] : o.status) {
        if (!expected.count(name)) continue;
        if (status == "Recoverable") {
            ASSERT_TRUE(o.fixed.count(name)) << name;
            EXPECT_EQ(o.fixed.at(name), expected.at(name)) << name;
        } else if (status == "Partly recoverable") {
            ASSERT_TRUE(o.fixed.count(name)) << name;
            const Bytes& got = o.fixed.at(name);
            const Bytes& want = expected.at(name);
            EXPECT_LT(got.size(), want.size()) << name;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << name;
        }
    }
}

class BlockDamage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        source_ = ReadBytes(MakeGcab(dir_, "in", FortyFiles(), GetParam()));
        int status = -1;
        expected_ = ExtractWithCabextract(dir_ / "in.cab", dir_ / "orig", &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(expected_.size(), 40u);
        blocks_ = FolderBlocks(source_);
        files_ = FilePlaces(source_);
        ASSERT_GE(blocks_.size(), 5u);
    }

    void FlipAndCheck(const std::vector<size_t>& positions);

    TempDir dir_;
    Bytes source_;
    Files expected_;
    std::vector<BlockPlace> blocks_;
    std::vector<FilePlace> files_;
};

// One bit flipped at each of the given positions of the blocks' data:
// the files of the blocks hit may be lost or reported damaged, every
// other file comes back intact.
void BlockDamage::FlipAndCheck(const std::vector<size_t>& positions) {
    Bytes damaged = source_;
    std::vector<const BlockPlace*> hit;
    for (size_t i = 0; i < positions.size(); ++i) {
        damaged[positions[i]] ^= static_cast<uint8_t>(1u << (i % 8));
        for (const BlockPlace& block : blocks_)
            if (positions[i] >= block.position && positions[i] < block.position + block.compressed + 8)
                hit.push_back(&block);
    }
    std::set<std::string> untouched;
    for (const FilePlace& file : files_)
        if (std::none_of(hit.begin(), hit.end(),
                         [&](const BlockPlace* b) { return file.from < b->to && file.to > b->from; }))
            untouched.insert(file.name);
    const Outcome o = RepairAndCompare(dir_, damaged, expected_);
    CheckOutcome(o, expected_, untouched);
    // Stored bytes under a failed checksum did change: their files are
    // never called intact.
    for (const FilePlace& file : files_) {
        if (!GetParam() && !untouched.count(file.name)) {
            EXPECT_NE(o.StatusOf(file.name), "Recoverable") << file.name;
        }
    }
}

// One bit flipped in the data of each of k neighbouring blocks, for every
// run of k blocks: each block's damage costs only the files in it.
TEST_P(BlockDamage, FlippedBitsInNeighbouringBlocksCostOnlyTheirFiles) {
    for (size_t k = 1; k <= 4; ++k) {
        for (size_t first = 0; first + k <= blocks_.size(); ++first) {
            SCOPED_TRACE("blocks " + std::to_string(first + 1) + " to " + std::to_string(first + k));
            std::vector<size_t> positions;
            for (size_t b = first; b < first + k; ++b)
                positions.push_back(blocks_[b].position + qm::cab::layout::kDataHeaderSize + blocks_[b].compressed / 2 +
                                    b % 3);
            FlipAndCheck(positions);
            if (HasFailure()) return;
        }
    }
}

// n bits flipped evenly over all of the blocks' data, several in a block.
TEST_P(BlockDamage, BitsFlippedOverTheCabinetCostOnlyTheirBlocks) {
    const size_t start = blocks_.front().position + qm::cab::layout::kDataHeaderSize;
    const size_t end = blocks_.back().position + qm::cab::layout::kDataHeaderSize + blocks_.back().compressed;
    for (size_t n : {5, 20, 60}) {
        SCOPED_TRACE(std::to_string(n) + " bits");
        std::vector<size_t> positions;
        for (size_t i = 0; i < n; ++i) positions.push_back(start + (end - start) * (2 * i + 1) / (2 * n));
        FlipAndCheck(positions);
    }
}

// The cabinet cut at every 512th byte: the files in the whole blocks before
// the cut are intact; the block the cut goes through has no checksum that
// could vouch for what stands of it (a source may as well have lost bytes
// inside it), so the files it gives are at best not verified: whole ones
// up to the cut, the one the cut goes through written as far as it
// stands; the ones after it are lost.
TEST_P(BlockDamage, CutAnywhereKeepsWhatStands) {
    const size_t dataStart = blocks_.front().position;
    for (size_t cut = 512; cut < source_.size(); cut += 512) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes damaged(source_.begin(), source_.begin() + static_cast<long>(cut));
        // The folder's data that stands in whole blocks, and for stored
        // data also the part of the block the cut goes through.
        uint64_t whole = 0, standing = 0;
        size_t cutBlockPresent = 0;  // bytes of the cut block's data before the cut
        for (const BlockPlace& block : blocks_) {
            const size_t dataAt = block.position + qm::cab::layout::kDataHeaderSize;
            if (dataAt + block.compressed <= cut) {
                whole = standing = block.to;
                continue;
            }
            cutBlockPresent = cut > dataAt ? cut - dataAt : 0;
            if (!GetParam()) standing = block.from + cutBlockPresent;
            break;
        }
        std::set<std::string> untouched;
        if (cut > dataStart)
            for (const FilePlace& file : files_)
                if (file.to <= whole) untouched.insert(file.name);
        const Outcome o = RepairAndCompare(dir_, damaged, expected_);
        CheckOutcome(o, expected_, untouched);
        if (cut > dataStart) {
            // MSZIP: a good part of the cut block inflates, so the data
            // written runs past the whole blocks.
            uint64_t written = 0;
            for (const FilePlace& file : files_)
                if (o.fixed.count(file.name) && o.StatusOf(file.name).rfind("Not", 0) != 0)
                    written = std::max<uint64_t>(written, file.from + o.fixed.at(file.name).size());
            if (GetParam() && cutBlockPresent >= 2048) {
                EXPECT_GT(written, whole);
            }
            for (const FilePlace& file : files_) {
                if (file.to <= whole) continue;
                const std::string status = o.StatusOf(file.name);
                EXPECT_NE(status, "Recoverable") << file.name;
                const Bytes& want = expected_.at(file.name);
                // Stored: exactly the bytes before the cut. MSZIP: what
                // inflates of the cut block; either way as they were.
                if (status.rfind("Not", 0) != 0) {
                    ASSERT_TRUE(o.fixed.count(file.name)) << file.name;
                    const Bytes& got = o.fixed.at(file.name);
                    ASSERT_LE(got.size(), want.size()) << file.name;
                    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << file.name;
                    // Only bytes of the whole blocks: cut short, but checked.
                    const bool fromCutBlock = file.from + got.size() > whole;
                    EXPECT_EQ(status, got.size() == want.size() ? "Recoverable, not verified"
                                      : fromCutBlock            ? "Partly recoverable, not verified"
                                                                : "Partly recoverable")
                        << file.name;
                }
                if (!GetParam() && file.to <= standing) {
                    EXPECT_EQ(status, "Recoverable, not verified") << file.name;
                } else if (!GetParam() && file.from < standing) {
                    EXPECT_EQ(status.rfind("Partly recoverable", 0), 0u) << file.name;
                    ASSERT_TRUE(o.fixed.count(file.name)) << file.name;
                    EXPECT_EQ(o.fixed.at(file.name).size(), standing - file.from) << file.name;
                } else if (!GetParam()) {
                    EXPECT_EQ(status, "Not recoverable") << file.name;
                }
            }
        }
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, BlockDamage, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Mszip" : "Stored"); });

}  // namespace

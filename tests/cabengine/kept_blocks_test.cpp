// A damaged MSZIP folder keeps the blocks at its start that stand: the fixed
// cabinet holds them byte for byte, headers included, and only the blocks
// after them are encoded again. Cabinets made by gcab; the fixed ones are
// checked by cabextract, gcab and 7-Zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "cabengine/cab_records.h"
#include "tests/cabengine/cab_test_support.h"

using namespace qm::cab::test;
using namespace qm::cab::layout;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;
using Bytes = std::vector<uint8_t>;

namespace {

// The lowest folder offset of a file whose data reaches past from.
uint64_t FirstFileReaching(const Bytes& cab, uint64_t from) {
    uint64_t first = UINT64_MAX;
    for (const FilePlace& file : FilePlaces(cab))
        if (file.to > file.from && file.to > from) first = std::min(first, file.from);
    return first;
}

struct KeptCase {
    const char* name;
    std::function<Bytes(const Bytes&)> damage;
    // Where the damage starts in the cabinet: the blocks wholly before it
    // hold only files that stand, up to the first file it reaches.
    std::function<size_t(const Bytes&)> damageAt;
};

const KeptCase kCases[] = {
    {"CutAtSeventyPercent",
     [](const Bytes& c) { return Bytes(c.begin(), c.begin() + static_cast<long>(c.size() * 7 / 10)); },
     [](const Bytes& c) { return c.size() * 7 / 10; }},
    {"BlockInTheMiddleOverwritten",
     [](const Bytes& c) {
         Bytes d = c;
         for (size_t i = 0; i < 200; ++i) d[c.size() / 2 + i] = static_cast<uint8_t>(i * 7 + 1);
         return d;
     },
     [](const Bytes& c) { return c.size() / 2; }},
};

class KeptBlocks : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptBlocks, BlocksBeforeTheDamageAreCopiedAsTheyStand) {
    TempDir dir;
    const Files files = SampleFiles(31, 12);
    const std::string cab = MakeGcab(dir, "in", files, true);
    const Bytes source = ReadBytes(cab);
    WriteBytes(dir / "bad.cab", GetParam().damage(source));

    // The blocks that must stand: whole before the damage and holding no
    // data of a file the damage reaches.
    const size_t damageAt = GetParam().damageAt(source);
    const std::vector<BlockPlace> whole = FolderBlocks(source, damageAt);
    ASSERT_GE(whole.size(), 2u);
    const uint64_t standing = FirstFileReaching(source, whole.back().to);
    size_t kept = 0;
    while (kept < whole.size() && whole[kept].to <= standing) ++kept;
    ASSERT_GE(kept, 1u);

    const RunResult run = Repair(dir / "bad.cab", dir / "fixed.cab");
    ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
    const Bytes fixed = ReadBytes(dir / "fixed.cab");
    ASSERT_GE(fixed.size(), kHeaderSize + kFolderBlockCount + 2);
    const size_t from = Get32(source.data() + kHeaderSize + kFolderDataOffset),
                 to = Get32(fixed.data() + kHeaderSize + kFolderDataOffset);
    const size_t length = whole[kept - 1].Next() - from;
    ASSERT_GE(fixed.size(), to + length);
    EXPECT_TRUE(std::equal(source.begin() + static_cast<long>(from), source.begin() + static_cast<long>(from + length),
                           fixed.begin() + static_cast<long>(to)))
        << kept << " blocks";
    EXPECT_GT(Get16(fixed.data() + kHeaderSize + kFolderBlockCount), kept);  // the blocks after them, encoded again

    // The readers take the kept blocks and the new ones after them as one
    // folder, and every file reported recoverable is the source's.
    const auto test = Peer({"cabextract", "-t", dir / "fixed.cab"});
    EXPECT_EQ(test.status, 0) << test.output;
    const auto sevenZip = Peer({"7zz", "t", dir / "fixed.cab"});
    EXPECT_EQ(sevenZip.status, 0) << sevenZip.output;
    int status = -1;
    const Files extracted = ExtractWithCabextract(dir / "fixed.cab", dir / "x", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ExtractWithGcab(dir / "fixed.cab", dir / "g", &status), extracted);
    EXPECT_EQ(status, 0);
    const auto rows = ReportRows(run.report);
    size_t recoverable = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i][3] != "Recoverable") continue;
        ++recoverable;
        std::string name = rows[i][1];
        std::replace(name.begin(), name.end(), '\\', '/');  // the cabinet's separator
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_EQ(extracted.at(name), files.at(name)) << name;
    }
    EXPECT_GT(recoverable, 1u);
}

INSTANTIATE_TEST_SUITE_P(Damage, KeptBlocks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

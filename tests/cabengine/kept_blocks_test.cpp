// A damaged MSZIP folder keeps the blocks that stand: the fixed cabinet
// holds them byte for byte, headers included, those after a lost block too,
// and only what the damage made is encoded again. Cabinets made by gcab;
// the fixed ones are checked by cabextract, gcab and 7-Zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// One block lost in the middle of a gcab MSZIP folder (its header and data
// zeroed, or its data only): the fixed folder keeps the source's layout,
// so every other block stands in it byte for byte where it stood, the ones
// after the gap included (gcab's blocks refer to nothing before them); only
// the lost block's place is encoded again (zeros, and what inflated of it).
// Every file whose bytes lie outside the lost block comes back intact.
TEST(KeptBlocksAfterAGap, BlocksAfterALostBlockAreCopiedAsTheyStand) {
    TempDir dir;
    const Files files = SampleFiles(31, 12);
    const std::string cab = MakeGcab(dir, "in", files, true);
    const Bytes source = ReadBytes(cab);
    const std::vector<BlockPlace> blocks = FolderBlocks(source);
    ASSERT_GE(blocks.size(), 6u);
    for (const size_t lost : {size_t{1}, blocks.size() / 2, blocks.size() - 2}) {
        for (const bool header : {true, false}) {
            SCOPED_TRACE(std::to_string(lost) + (header ? " whole" : " data"));
            Bytes damaged = source;
            const BlockPlace& b = blocks[lost];
            std::fill(damaged.begin() + static_cast<long>(header ? b.position : b.position + kDataHeaderSize),
                      damaged.begin() + static_cast<long>(b.Next()), 0);
            WriteBytes(dir / "bad.cab", damaged);
            const RunResult run = Repair(dir / "bad.cab", dir / "fixed.cab");
            ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
            const Bytes fixed = ReadBytes(dir / "fixed.cab");
            const std::vector<BlockPlace> out = FolderBlocks(fixed);
            // The folder's data ends where the last file that comes back ends.
            const auto places = FilePlaces(source);
            const bool after = std::any_of(places.begin(), places.end(),
                                           [&b](const FilePlace& f) { return f.from >= b.to && f.to > f.from; });
            if (after) {
                ASSERT_EQ(out.size(), blocks.size());
            } else {
                ASSERT_LE(out.size(), lost + 1);
            }
            for (size_t i = 0; i < out.size(); ++i) {
                if (i == lost) continue;
                EXPECT_EQ(out[i].from, blocks[i].from) << i;
                EXPECT_TRUE(out[i].compressed == blocks[i].compressed &&
                            std::equal(source.begin() + static_cast<long>(blocks[i].position),
                                       source.begin() + static_cast<long>(blocks[i].Next()),
                                       fixed.begin() + static_cast<long>(out[i].position)))
                    << "block " << i << " is not the source's";
            }
            EXPECT_EQ(Peer({"cabextract", "-t", dir / "fixed.cab"}).status, 0);
            const auto sevenZip = Peer({"7zz", "t", dir / "fixed.cab"});
            EXPECT_EQ(sevenZip.status, 0) << sevenZip.output;
            int status = -1;
            const Files extracted = ExtractWithCabextract(dir / "fixed.cab", dir / "x", &status);
            EXPECT_EQ(status, 0);
            std::map<std::string, std::string> verdicts;
            const auto rows = ReportRows(run.report);
            for (size_t i = 1; i < rows.size(); ++i) {
                std::string name = rows[i][1];
                std::replace(name.begin(), name.end(), '\\', '/');  // the cabinet's separator
                verdicts[name] = rows[i][3];
            }
            for (const FilePlace& file : places) {
                std::string name = file.name;
                std::replace(name.begin(), name.end(), '\\', '/');
                if (file.from < b.to && file.to > b.from) {
                    EXPECT_NE(verdicts[name], "Recoverable") << name;
                    continue;
                }
                EXPECT_EQ(verdicts[name], "Recoverable") << name;
                ASSERT_TRUE(extracted.count(name)) << name;
                EXPECT_EQ(extracted.at(name), files.at(name)) << name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, KeptBlocks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Polling once per block: a caller whose options block carries
// RepairOptionPollPerBlock is asked whether to stop, and told the progress,
// once per block of at most 64 KiB of the positions the scan examines;
// every other caller gets both at every position. What the run finds,
// logs, reports and writes is the same either way, and a stop takes effect
// before the next block.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tarengine/signature.h"
#include "tarengine/tar_layout.h"
#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"
#include "tests/tarengine/test_support.h"

namespace qm::tar::test {
namespace {

constexpr size_t kBlock = kPollBlockSize;

// A request with the given CallerData, as a caller outside the suite sends it.
int32_t RepairWithCallerData(const std::string& source, const std::string& dest, Recorder& recorder,
                             const void* callerData, size_t length) {
    RepairRequest request{};
    request.SourcePath = source.c_str();
    request.CallerData = callerData;
    request.CallerDataLength = length;
    request.DestPath = dest.c_str();
    request.Callback = &Recorder::Callback;
    request.UserData = &recorder;
    ScrambleRepairRequest(&request);
    return RepairArchive(&request);
}

RepairOptionsBlock OptionsBlock(uint32_t flags, uint32_t version = RepairOptionsVersion) {
    RepairOptionsBlock block{};
    std::memcpy(block.Magic, RepairOptionsMagic, sizeof block.Magic);
    block.Version = version;
    block.Flags = flags;
    return block;
}

// The members of the archives below: data long enough to span several
// blocks, holding no magic of its own.
std::vector<Member> LongMembers() {
    return {{"first.bin", PatternBytes(150000, 1)},
            {"second.txt", PatternBytes(3000, 2)},
            {"third.dat", PatternBytes(200000, 3)}};
}

// Every request but one with our block and the flag gets the two calls at
// every position: the three searches examine every position from 0 to the
// length inclusive except the 254 after each magic. With the flag each
// search asks once before each block it examines and reports once after
// each block that holds no header; the run adds its fixed progress
// messages (0, one per member, 100).
TEST(PollPerBlockTest, CallbacksComeAtEveryPositionUnlessTheFlagAsksForBlocks) {
    TempDir dir;
    const std::string source = dir / "long.tar", dest = dir / "long_fixed.tar";
    WriteFileBytes(source, MakeArchive(dir, "gnu", LongMembers()));
    const uint64_t length = std::filesystem::file_size(source);
    const uint64_t members = LongMembers().size();
    const uint64_t positions = length + 1 - members * (layout::kBytesAfterMagic - 1);

    const RepairOptionsBlock none = OptionsBlock(0), posix = OptionsBlock(RepairOptionPosix);
    const RepairOptionsBlock flag = OptionsBlock(RepairOptionPollPerBlock);
    const RepairOptionsBlock flagAndPosix = OptionsBlock(RepairOptionPollPerBlock | RepairOptionPosix);
    const RepairOptionsBlock otherVersion = OptionsBlock(RepairOptionPollPerBlock, RepairOptionsVersion + 1);
    const char foreign[] = "caller data of another front end";
    struct Row {
        const char* what;
        const void* data;
        size_t length;
        bool perBlock;
    };
    const Row rows[] = {
        {"no caller data", nullptr, 0, false},
        {"a block of another caller", foreign, sizeof foreign, false},
        {"our block without flags", &none, sizeof none, false},
        {"our block asking for POSIX headers", &posix, sizeof posix, false},
        {"our block of another version", &otherVersion, sizeof otherVersion, false},
        {"our block cut short", &flag, sizeof flag - 1, false},
        {"our block with the flag", &flag, sizeof flag, true},
        {"our block with the flag and POSIX headers", &flagAndPosix, sizeof flagAndPosix, true},
    };
    Recorder everyPosition;
    ASSERT_EQ(RepairWithCallerData(source, dest, everyPosition, nullptr, 0), 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(dest);
        Recorder r;
        ASSERT_EQ(RepairWithCallerData(source, dest, r, row.data, row.length), 1);
        EXPECT_EQ(r.Significant(), everyPosition.Significant());
        const size_t queries = r.Count(MSG_QUERY_ABORT), progress = r.Count(MSG_PROGRESS);
        if (!row.perBlock) {
            EXPECT_EQ(queries, positions);
            EXPECT_EQ(progress, everyPosition.Count(MSG_PROGRESS));
            continue;
        }
        // Each of the searches (one per member and the last one) examines
        // a span of positions: at most one query per started block of it.
        const size_t searches = members + 1, blocks = positions / kBlock;
        EXPECT_GE(queries, searches);
        EXPECT_LE(queries, searches + blocks);
        EXPECT_GE(progress, 2 + members + blocks - searches);
        EXPECT_LE(progress, 2 + members + blocks);
        // The gauge still moves in steps no larger than a block's share.
        const std::vector<std::string> percents = r.Texts(MSG_PROGRESS);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.front(), "0");
        EXPECT_EQ(percents.back(), "100");
        const int step = static_cast<int>(100 * kBlock / length) + 1;
        for (size_t i = 1; i + 1 < percents.size(); ++i) {
            EXPECT_GE(std::stoi(percents[i]), std::stoi(percents[i - 1])) << i;
            EXPECT_LE(std::stoi(percents[i]) - std::stoi(percents[i - 1]), step) << i;
        }
    }
}

// Archives whose headers lie where the blocks meet: a decoy magic in the
// data at or across each boundary of the first blocks of a search, a
// damaged size field estimated from the next magic, the archive cut
// short, and Python's archive of every member kind. Each gives the same
// log, report, result and archive with the flag as without it.
TEST(PollPerBlockTest, OutputLogAndReportAreTheSameWithTheFlag) {
    TempDir dir;
    const std::string gnu = MakeArchive(dir, "gnu", LongMembers());
    const size_t firstData = layout::kBlockSize;  // the first member's data starts after its header
    struct Row {
        std::string what;
        std::string bytes;
        uint32_t flags;
    };
    std::vector<Row> rows = {{"intact", gnu, 0}};
    const std::string magic("ustar  \0", 8);
    // The second search starts at the first member's data, right behind its magic.
    const size_t searchStart = layout::kMagicOffset + layout::kBytesAfterMagic;
    for (size_t at :
         {searchStart + kBlock - 8, searchStart + kBlock - 1, searchStart + kBlock, searchStart + 2 * kBlock - 3}) {
        std::string decoy = gnu;
        decoy.replace(at, magic.size(), magic);
        rows.push_back({"decoy magic at " + std::to_string(at), decoy, 0});
    }
    std::string garbage = gnu;
    garbage.replace(layout::kSize.offset, layout::kSize.width, std::string(layout::kSize.width, 'z'));
    rows.push_back({"garbage size field", garbage, 0});
    rows.push_back({"cut inside the third member", gnu.substr(0, gnu.size() - 100000), 0});
    rows.push_back({"cut inside the first member", gnu.substr(0, firstData + kBlock + 5), 0});
    const std::string python = ReadFileBytes(qm::test::FixturesDir() + "/tar-python/testtar.tar");
    rows.push_back({"python test archive", python, 0});
    rows.push_back({"python test archive, POSIX headers too", python, RepairOptionPosix});

    const std::string source = dir / "source.tar", plain = dir / "plain.tar", perBlock = dir / "per_block.tar";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFileBytes(source, row.bytes);
        std::filesystem::remove(plain);
        std::filesystem::remove(perBlock);
        Recorder a, b;
        const int32_t plainResult = Repair(source, plain, &a, row.flags);
        EXPECT_EQ(Repair(source, perBlock, &b, row.flags | RepairOptionPollPerBlock), plainResult);
        EXPECT_EQ(b.Significant(), a.Significant());
        ASSERT_TRUE(std::filesystem::exists(plain));
        EXPECT_TRUE(ReadFileBytes(perBlock) == ReadFileBytes(plain));
        EXPECT_LT(b.Count(MSG_QUERY_ABORT), a.Count(MSG_QUERY_ABORT));
    }
}

// A stop answered to the n-th query ends the scan before the n-th block:
// a header in an earlier block is still found, one in that block or later
// is not. The source is pattern bytes with one archive behind them.
TEST(PollPerBlockTest, StopTakesEffectBeforeTheNextBlock) {
    TempDir dir;
    const std::string member = MakeArchive(dir, "gnu", {{"late.txt", PatternBytes(100, 4)}});
    struct Row {
        size_t lead;  // pattern bytes before the archive
        size_t stop;  // the query answered with a stop
        bool found;   // the member is found
    };
    const size_t magicAfterLead = layout::kMagicOffset;
    const Row rows[] = {
        {0, 1, false},                           // the first query stops before anything is examined
        {0, 2, true},                            // the magic lies in the first block
        {kBlock - magicAfterLead - 1, 2, true},  // at the first block's last position
        {kBlock - magicAfterLead, 2, false},     // at the second block's first position
        {kBlock - magicAfterLead, 3, true},
        {3 * kBlock + 1000, 4, false},  // in the fourth block
        {3 * kBlock + 1000, 5, true},
    };
    const std::string source = dir / "lead.tar", dest = dir / "lead_fixed.tar";
    for (const Row& row : rows) {
        SCOPED_TRACE("lead " + std::to_string(row.lead) + " stop " + std::to_string(row.stop));
        WriteFileBytes(source, PatternBytes(row.lead, 5) + member);
        std::filesystem::remove(dest);
        Recorder r;
        const size_t stop = row.stop;
        r.answerQuery = [stop](const Recorder& rec) { return rec.Count(MSG_QUERY_ABORT) >= stop ? 1 : 0; };
        EXPECT_EQ(Repair(source, dest, &r, RepairOptionPollPerBlock), row.found ? 1 : 0);
        EXPECT_EQ(r.Count(MSG_QUERY_ABORT), stop) << "no query after the one that stopped the run";
        EXPECT_EQ(r.Texts(MSG_REPORT).size(), 4u + (row.found ? 3u : 0u));
        EXPECT_EQ(std::filesystem::exists(dest), row.found);
        if (row.found) {
            EXPECT_EQ(RunCommand("tar -tf " + Quote(dest)).output, "late.txt\n");
        }
        // Stopped before its end: no hint that nothing was found.
        EXPECT_TRUE(r.Texts(MSG_LOG).empty() || row.found);
    }
}

// A full disk part way through: with the flag the writes go out in
// batches, yet the run says exactly what it says without it, the members
// whose bytes were written and no further, then the one error; it is not
// reported as a success and leaves nothing behind. The archives mix small
// members, many to a batch, with large ones copied on their own; in the
// POSIX one an extended header comes before every member.
TEST(PollPerBlockTest, FullDiskIsReportedAfterTheSameMessagesWithTheFlag) {
    TempDir dir;
    std::vector<Member> members;
    for (int i = 0; i < 120; ++i) {
        const size_t size = i % 40 == 7 ? 90000 : static_cast<size_t>(37 * i % 1500);
        // Names too long for the header's field: a long-name or pax header each.
        members.push_back(
            {"m" + std::to_string(i) + std::string(110, 'n') + ".txt", PatternBytes(size, static_cast<uint32_t>(i))});
    }
    struct Format {
        const char* name;
        uint32_t flags;
    };
    for (const Format format : {Format{"gnu", 0}, Format{"posix", RepairOptionPosix}}) {
        SCOPED_TRACE(format.name);
        const std::string source = dir / "mixed.tar", dest = dir / "mixed_fixed.tar";
        WriteFileBytes(source, MakeArchive(dir, format.name, members));
        ASSERT_EQ(Repair(source, dest, nullptr, format.flags), 1);
        const auto whole = static_cast<int64_t>(std::filesystem::file_size(dest));  // the fixed archive's size
        std::filesystem::remove(dest);
        qm::test::FaultyFileSystem files;
        // Inside the first member, inside the first and later batches,
        // inside a large member, in the end blocks, and no limit.
        for (int64_t budget : {int64_t{0}, int64_t{100}, int64_t{1536}, int64_t{20000}, int64_t{95000}, int64_t{150000},
                               int64_t{270000}, int64_t{300000}, whole / 2, whole - 1000, whole - 1, int64_t{-1}}) {
            SCOPED_TRACE(budget);
            Recorder plain, perBlock;
            files.SetWriteBudget(budget);
            const int32_t plainResult = RepairThrough(files, source, dest, &plain, format.flags);
            files.SetWriteBudget(budget);
            EXPECT_EQ(RepairThrough(files, source, dest, &perBlock, format.flags | RepairOptionPollPerBlock),
                      plainResult);
            files.SetWriteBudget(-1);
            EXPECT_EQ(perBlock.Significant(), plain.Significant());
            EXPECT_EQ(plain.Count(MSG_ERROR), budget < 0 ? 0u : 1u);
            EXPECT_EQ(plainResult, budget < 0 ? 1 : 0);
            EXPECT_EQ(std::filesystem::exists(dest), budget < 0);
            std::filesystem::remove(dest);
        }
    }
}

// What is said about a member waits for its bytes only while members come
// close together: once the search has gone a block further without one,
// the member's log lines and report row are out, before the queries of a
// long search that follows.
TEST(PollPerBlockTest, MessagesOfAMemberDoNotWaitThroughALongSearch) {
    TempDir dir;
    const std::string archive = MakeArchive(dir, "gnu", {{"early.txt", PatternBytes(300, 6)}});
    const std::string source = dir / "early.tar", dest = dir / "early_fixed.tar";
    WriteFileBytes(source, archive + PatternBytes(16 * kBlock, 7));
    Recorder r;
    ASSERT_EQ(Repair(source, dest, &r, RepairOptionPollPerBlock), 1);
    size_t queries = 0, queriesBeforeRow = 0;
    for (const Message& m : r.messages) {
        if (m.code == MSG_QUERY_ABORT) ++queries;
        if (m == Report("early.txt")) queriesBeforeRow = queries;
    }
    EXPECT_GE(queries, 16u);
    EXPECT_GE(queriesBeforeRow, 1u);
    EXPECT_LE(queriesBeforeRow, 4u) << "of " << queries << " queries";
}

}  // namespace
}  // namespace qm::tar::test

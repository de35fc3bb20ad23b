// The central directory and end record written after the scan.
#include "zipengine/central_output.h"

#include <gtest/gtest.h>

#include "tests/zipengine/zip_test_support.h"
#include "zipengine/zip_layout.h"

using namespace qm::zip;
using qm::test::RecordingHost;

namespace {
// Builds an entry whose length fields are taken from the bytes actually stored, so the written
// record agrees with its own name and extra data. The CRC, sizes and method are fixed; callers
// vary only the name, offset and extra field.
std::unique_ptr<TLocalEntry> Entry(const std::string& name, uint64_t offset, std::vector<uint8_t> extra = {}) {
    auto e = std::make_unique<TLocalEntry>();
    e->Name.assign(name.begin(), name.end());
    e->NameLength = static_cast<uint16_t>(name.size());
    e->Extra = std::move(extra);
    // Measured on the member, because the parameter has already been moved from.
    e->ExtraLength = static_cast<uint16_t>(e->Extra.size());
    e->Crc32 = 0x12345678;
    e->CompressedSize = 10;
    e->UncompressedSize = 20;
    e->Method = 8;
    e->VersionNeeded = 20;
    e->LocalHeaderOffset = offset;
    return e;
}
}  // namespace

TEST(CentralOutput, TextFlagFollowsTheExtensionOnlyWithChkText) {
    struct Case {
        const char* name;
        uint16_t flag;
    };
    const Case cases[] = {{"readme.TXT", 1}, {"notes.asc", 1}, {"a.txt.gz", 0}, {"dir.txt/file", 0},
                          {"b", 0},          {"c:\\x.txt", 1}, {"d.txt\\e", 0}, {".txt", 1}};
    for (bool chkText : {true, false}) {
        TMemoryStream64 out;
        TLocalEntryList list;
        for (const auto& c : cases) list.push_back(Entry(c.name, 0));
        RecordingHost host;
        qm::zip::RepairOptions s;
        s.ChkText = chkText;
        WriteCentralDirectory(out, list, s, host, OnStop::EndsDirectory);
        auto parsed = qm::test::ParseEndAndCentral(out.Data());
        ASSERT_TRUE(parsed.ok);
        ASSERT_EQ(parsed.records.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(parsed.records[i].internalAttributes, chkText ? cases[i].flag : 0) << cases[i].name;
    }
}

TEST(CentralOutput, ThreeEntriesGiveThreeRecordsAndTheirSize) {
    TMemoryStream64 out;
    out.Write("0123456789", 10);  // entries' bytes before the directory
    TLocalEntryList list;
    list.push_back(Entry("a", 0));
    list.push_back(Entry("bb", 3, {1, 2, 3, 4}));
    list.push_back(Entry("", 6));
    RecordingHost host;
    WriteCentralDirectory(out, list, qm::zip::RepairOptions{}, host, OnStop::EndsDirectory);
    auto p = qm::test::ParseEndAndCentral(out.Data());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.entries, 3);
    EXPECT_EQ(p.centralOffset, 10u);
    EXPECT_EQ(p.centralSize, 3u * 46 + 1 + 2 + 4 + 0);
    EXPECT_EQ(p.records[1].localOffset, 3u);
    EXPECT_EQ(p.records[1].crc, 0x12345678u);
    EXPECT_EQ(p.records[1].method, 8);
    EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](const auto& e) { return e == nullptr; }))
        << "written entries are released";
}

TEST(CentralOutput, StoppedRunWritesAnEmptyDirectory) {
    TMemoryStream64 out;
    out.Write("xyz", 3);
    TLocalEntryList list;
    list.push_back(Entry("a", 0));
    RecordingHost host;
    host.stopAfterLines = 0;  // stop already requested
    WriteCentralDirectory(out, list, qm::zip::RepairOptions{}, host, OnStop::EndsDirectory);
    auto p = qm::test::ParseEndAndCentral(out.Data());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.entries, 0);
    EXPECT_EQ(p.centralSize, 0u);
    EXPECT_EQ(p.centralOffset, 3u);
    EXPECT_EQ(out.Data().size(), 3u + 22);
}

TEST(CentralOutput, NothingWrittenGivesTheBareEndRecord) {
    TMemoryStream64 out;
    TLocalEntryList list;
    RecordingHost host;
    WriteCentralDirectory(out, list, qm::zip::RepairOptions{}, host, OnStop::EndsDirectory);
    std::vector<uint8_t> expected = {0x50, 0x4B, 0x05, 0x06};
    expected.resize(22, 0);
    EXPECT_EQ(out.Data(), expected);
}

// An entry whose local header lies past 4 GiB keeps its true offset in a
// ZIP64 extra field (replacing any ZIP64 block it carried), and the
// directory is then located through the ZIP64 end record and locator.
TEST(CentralOutput, OffsetsPast4GiBUseZip64Records) {
    TMemoryStream64 out;
    TLocalEntryList list;
    list.push_back(Entry("small", 100));
    list.push_back(Entry("big", 0x123456789ULL, {0x01, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0xCA, 0xFE, 0, 0}));
    RecordingHost host;
    WriteCentralDirectory(out, list, qm::zip::RepairOptions{}, host, OnStop::EndsDirectory);
    const auto& d = out.Data();
    // Second record: after the first (46 + 5 name bytes).
    size_t rec = 46 + 5;
    ASSERT_EQ(GetU32(&d[rec]), kCentralHeaderSig);
    EXPECT_EQ(GetU32(&d[rec + 4 + central::kLocalHeaderOffset]), 0xFFFFFFFFu);
    uint16_t extraLen = GetU16(&d[rec + 4 + central::kExtraLength]);
    ASSERT_EQ(extraLen, 4u + 12);  // the foreign block kept, ours appended
    const uint8_t* extra = &d[rec + 46 + 3];
    EXPECT_EQ(GetU16(extra), 0xFECA);
    EXPECT_EQ(GetU16(extra + 4), kZip64ExtraId);
    EXPECT_EQ(GetU64(extra + 8), 0x123456789ULL);
    // Classic end record without overflow: no ZIP64 end record needed.
    EXPECT_EQ(GetU32(&d[d.size() - 22]), kEndOfCentralSig);
    EXPECT_NE(GetU32(&d[d.size() - 22 - 20]), kZip64LocatorSig);
}

// Entries that come in the directory's order for blocks on end and then
// leave it: the directory still follows the listed order, every entry
// whole, including those written before the order broke.
TEST(CentralOutput, OrderBrokenLateStillListsInTheDirectorysOrder) {
    struct Case {
        const char* what;
        size_t count;
        size_t moved;  // the entry listed first
    };
    const Case kCases[] = {
        {"within the first block", 20, 19},
        {"after several blocks", 12000, 11999},
        {"in the middle", 12000, 6000},
    };
    for (const Case& c : kCases) {
        TWrittenEntryList list;
        // The ListedIndex of each entry in file order: the order breaks
        // at the moved one.
        std::vector<int64_t> listed(c.count);
        for (size_t k = 0; k < c.count; ++k)
            listed[k] = static_cast<int64_t>(k < c.moved ? k + 1 : k == c.moved ? 0 : k);
        std::vector<std::string> names(c.count);
        for (size_t k = 0; k < c.count; ++k) {
            TLocalEntry e;
            names[k] = "entry/" + std::to_string(k) + std::string(200, 'x');
            e.Name.assign(names[k].begin(), names[k].end());
            e.NameLength = static_cast<uint16_t>(e.Name.size());
            e.Crc32 = static_cast<uint32_t>(k);
            e.ListedIndex = listed[k];
            list.Append(e);
        }
        ASSERT_TRUE(list.ListedOutOfOrder()) << c.what;
        std::vector<std::string> byListed(c.count);
        for (size_t k = 0; k < c.count; ++k) byListed[static_cast<size_t>(listed[k])] = names[k];
        TLocalEntry e;
        for (size_t k = 0; k < c.count; ++k) {
            ASSERT_TRUE(list.TakeNextListed(e)) << c.what << " " << k;
            ASSERT_EQ(std::string(e.Name.begin(), e.Name.end()), byListed[k]) << c.what << " " << k;
        }
        EXPECT_FALSE(list.TakeNextListed(e)) << c.what;
    }
}

// Damage in the ways users meet it, on cabinets made by gcab (stored and
// MSZIP): the fixed cabinet opens in cabextract and gcab, and holds at
// least as many files byte for byte as cabextract --fix salvages, and
// every file it reports as recoverable under its own name is intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "cabengine/cab_records.h"
#include "tests/cabengine/cab_test_support.h"

using namespace qm::cab::test;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;
using Bytes = std::vector<uint8_t>;

namespace {

// Offset of the first data block of a gcab cabinet (one folder).
size_t FirstBlock(const Bytes& cab) { return qm::cab::layout::Get32(cab.data() + 36); }
// Offset of the first file record.
size_t FirstRecord(const Bytes& cab) { return qm::cab::layout::Get32(cab.data() + 16); }

struct DamageCase {
    const char* name;
    std::function<Bytes(const Bytes&)> damage;
    size_t lostAtMost;  // files of the sample that may be lost
    bool namesKept;     // every recovered file keeps its name
};

const DamageCase kDamage[] = {
    {"Truncated", [](const Bytes& c) { return Bytes(c.begin(), c.begin() + static_cast<long>(c.size() * 2 / 3)); }, 5,
     true},
    {"BlockOverwritten",
     [](const Bytes& c) {
         Bytes d = c;
         const size_t at = FirstBlock(c) + c.size() / 3;
         for (size_t i = 0; i < 3000; ++i) d[at + i] = static_cast<uint8_t>(i * 7 + 1);
         return d;
     },
     // Compressed text: 3000 bytes of MSZIP data can hold parts of three files.
     3, true},
    {"HeaderStartLost",
     [](const Bytes& c) {
         Bytes d = c;
         std::fill(d.begin(), d.begin() + 16, 0);
         return d;
     },
     0, true},
    {"JunkBefore",
     [](const Bytes& c) {
         Bytes d = qm::test::RandomBytes(7777, 5);
         d.insert(d.end(), c.begin(), c.end());
         return d;
     },
     0, true},
    {"FileRecordOverwritten",
     [](const Bytes& c) {
         Bytes d = c;
         // The third record's fixed fields: its folder number and
         // attributes become impossible.
         const size_t at = FirstRecord(c);
         size_t record = at;
         for (int i = 0; i < 2; ++i) record += 16 + std::strlen(reinterpret_cast<const char*>(&c[record + 16])) + 1;
         std::fill(d.begin() + static_cast<long>(record), d.begin() + static_cast<long>(record) + 16, 0xFF);
         return d;
     },
     0, true},
    {"BytesDeletedInTheMiddle",
     [](const Bytes& c) {
         Bytes d(c.begin(), c.begin() + static_cast<long>(FirstBlock(c) + c.size() / 2));
         d.insert(d.end(), c.begin() + static_cast<long>(FirstBlock(c) + c.size() / 2 + 1000), c.end());
         return d;
     },
     2, true},
};

struct Case {
    bool mszip;
    const DamageCase* damage;
};

class DamagedCabinet : public ::testing::TestWithParam<Case> {};

size_t CountIntact(const Files& originals, const Files& extracted) {
    std::set<Bytes> found;
    for (const auto& [name, bytes] : extracted) found.insert(bytes);
    size_t count = 0;
    for (const auto& [name, bytes] : originals) count += found.count(bytes);
    return count;
}

TEST_P(DamagedCabinet, RecoversAtLeastWhatCabextractSalvages) {
    TempDir dir;
    const Files files = SampleFiles(GetParam().mszip ? 21 : 22, 12);
    const std::string cab = MakeGcab(dir, "in", files, GetParam().mszip);
    WriteBytes(dir / "bad.cab", GetParam().damage->damage(ReadBytes(cab)));

    const RunResult run = Repair(dir / "bad.cab", dir / "fixed.cab");
    ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
    auto test = Peer({"cabextract", "-t", dir / "fixed.cab"});
    EXPECT_EQ(test.status, 0) << test.output;
    auto sevenZip = Peer({"7zz", "t", dir / "fixed.cab"});
    EXPECT_EQ(sevenZip.status, 0) << sevenZip.output;
    int status = -1;
    const Files fixed = ExtractWithCabextract(dir / "fixed.cab", dir / "x", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ExtractWithGcab(dir / "fixed.cab", dir / "g", &status).size(), fixed.size());
    EXPECT_EQ(status, 0);

    const size_t ours = CountIntact(files, fixed);
    const size_t theirs = CountIntact(files, ExtractWithCabextract(dir / "bad.cab", dir / "y", nullptr, true));
    EXPECT_GE(ours, theirs);
    EXPECT_GE(ours + GetParam().damage->lostAtMost, files.size());

    // What the report calls recoverable under a known name is intact; a
    // file cut short is written with what stands and reported so.
    const auto rows = ReportRows(run.report);
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        auto original = files.find(row[1]);
        if (row[3] == "Recoverable" && original != files.end()) {
            EXPECT_EQ(fixed.at(row[1]), original->second) << row[1];
        }
        if (row[3] == "Partly recoverable") {
            ASSERT_NE(original, files.end()) << row[1];
            const Bytes& cut = fixed.at(row[1]);
            EXPECT_LT(cut.size(), original->second.size());
            EXPECT_TRUE(std::equal(cut.begin(), cut.end(), original->second.begin())) << row[1];
        }
        if (GetParam().damage->namesKept) {
            EXPECT_EQ(row[1].rfind("FixedFile_", 0), std::string::npos) << row[1];
        }
    }
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (bool mszip : {false, true})
        for (const DamageCase& d : kDamage) cases.push_back(Case{mszip, &d});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedCabinet, ::testing::ValuesIn(Cases()), [](const auto& info) {
    return std::string(info.param.mszip ? "Mszip" : "Stored") + info.param.damage->name;
});

// Without its header and file records, the data blocks still give their
// files under generated names.
TEST(DamagedRecords, LostRecordsGiveGeneratedNames) {
    TempDir dir;
    const Files files = {{"only.bin", qm::test::RandomBytes(70000, 9)}};
    const std::string cab = MakeGcab(dir, "in", files, true);
    Bytes bytes = ReadBytes(cab);
    std::fill(bytes.begin(), bytes.begin() + static_cast<long>(FirstBlock(bytes)), 0x55);
    WriteBytes(dir / "bad.cab", bytes);
    const RunResult run = Repair(dir / "bad.cab", dir / "fixed.cab");
    ASSERT_EQ(run.result, 1);
    int status = -1;
    const Files fixed = ExtractWithCabextract(dir / "fixed.cab", dir / "x", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fixed, (Files{{"FixedFile_1", files.at("only.bin")}}));
}

// Offset of file record index (0 = the first) of a cabinet without
// reserve fields.
size_t RecordAt(const Bytes& cab, size_t index) {
    size_t at = FirstRecord(cab);
    for (size_t i = 0; i < index; ++i) at += 16 + std::strlen(reinterpret_cast<const char*>(&cab[at + 16])) + 1;
    return at;
}

// A file record whose fixed part (size, offset, folder, date, time,
// attributes) is overwritten while its name stands: the file's place
// follows from the records beside it (the last file's end from the
// folder's data), so it comes back whole under its name.
TEST(DamagedRecords, FixedPartOverwrittenFollowsFromItsNeighbours) {
    struct Where {
        const char* what;
        size_t record;    // SIZE_MAX: the last
        size_t from, to;  // bytes of the fixed part overwritten
        uint8_t with;
    };
    const Where kWhere[] = {
        {"first, all of it", 0, 0, 16, 0xFF},
        {"in the middle, all of it", 5, 0, 16, 0xFF},
        {"last, all of it", SIZE_MAX, 0, 16, 0xFF},
        {"in the middle, its folder number only", 4, 8, 10, 0xFF},
        // Zeros read as a good record of an empty file at the folder's
        // start, which the records beside it contradict.
        {"in the middle, zeros", 2, 0, 16, 0x00},
        {"last, zeros", SIZE_MAX, 0, 16, 0x00},
    };
    for (bool mszip : {false, true}) {
        TempDir dir;
        const Files files = SampleFiles(mszip ? 31 : 32, 9);
        const std::string cab = MakeGcab(dir, "in", files, mszip);
        int status = -1;
        const Files expected = ExtractWithCabextract(cab, dir / "orig", &status);
        ASSERT_EQ(status, 0);
        const Bytes source = ReadBytes(cab);
        const size_t count = qm::cab::layout::Get16(source.data() + 28);
        for (const Where& w : kWhere) {
            SCOPED_TRACE(std::string(mszip ? "MSZIP, " : "stored, ") + w.what);
            Bytes bytes = source;
            const size_t at = RecordAt(source, w.record == SIZE_MAX ? count - 1 : w.record);
            const std::string name(reinterpret_cast<const char*>(&source[at + 16]));
            std::string path = name;  // as cabextract names it
            std::replace(path.begin(), path.end(), '\\', '/');
            std::fill(bytes.begin() + static_cast<long>(at + w.from), bytes.begin() + static_cast<long>(at + w.to),
                      w.with);
            WriteBytes(dir / "bad.cab", bytes);
            const RunResult run = Repair(dir / "bad.cab", dir / "fixed.cab");
            ASSERT_EQ(run.result, 1);
            EXPECT_TRUE(ExtractWithCabextract(dir / "fixed.cab", dir / "x", &status) == expected);
            EXPECT_EQ(status, 0);
            const auto rows = ReportRows(run.report);
            const auto row = std::find_if(rows.begin() + 1, rows.end(), [&](const auto& r) { return r[1] == name; });
            ASSERT_NE(row, rows.end()) << name;
            EXPECT_EQ((*row)[3], "Recoverable");
            const std::string said = "(" + name + "): " + std::to_string(expected.at(path).size()) + " byte(s) at";
            EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(), [&](const std::string& line) {
                return line.find(said) != std::string::npos;
            })) << said;
        }
    }
}

// Damage that leaves well-formed but wrong records or shifted data: a
// verdict of "Recoverable" stands only for a file that cabextract extracts
// from the fixed cabinet exactly as it was; files whose bounds are guessed
// or whose bytes no checksum covers are at best not verified.
TEST(DamagedRecords, OnlyCheckedFilesAreCalledRecoverable) {
    // Spoils a record from its start to the end of its name: neither its
    // fixed part nor its name can be read.
    auto lose = [](Bytes& d, size_t at) {
        const size_t end = at + 16 + std::strlen(reinterpret_cast<const char*>(&d[at + 16]));
        std::fill(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(end), 0x01);
    };
    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
        std::set<std::string> notIntact;  // as the report names them
    };
    // The records, in order: a.txt (2051 bytes), b\rand.bin (600), c.txt (6), d (empty).
    const Damage kDamage[] = {
        {"bytes deleted inside the data",
         [](Bytes& d) {
             const auto at = d.begin() + static_cast<long>(FirstBlock(d) + 8 + 1000);
             d.erase(at, at + 40);
         },
         {"a.txt", "b\\rand.bin", "c.txt"}},
        {"the record before the empty file lost", [&](Bytes& d) { lose(d, RecordAt(d, 2)); }, {}},
        {"the first record lost and the next one's size zeroed",
         [&](Bytes& d) {
             const size_t second = RecordAt(d, 1);
             lose(d, RecordAt(d, 0));
             std::fill(d.begin() + static_cast<long>(second), d.begin() + static_cast<long>(second) + 4, 0);
         },
         {"b\\rand.bin"}},
        {"two neighbouring records lost",
         [&](Bytes& d) {
             const size_t third = RecordAt(d, 2);
             lose(d, RecordAt(d, 1));
             lose(d, third);
         },
         {}},
        // What is left of c.txt's record reads as an empty file at the
        // folder's start.
        {"zeros from the second record to the third one's name",
         [](Bytes& d) {
             std::fill(d.begin() + static_cast<long>(RecordAt(d, 1)),
                       d.begin() + static_cast<long>(RecordAt(d, 2)) + 16, 0);
         },
         {"c.txt"}},
        {"the folder record and the first file record zeroed",
         [](Bytes& d) { std::fill(d.begin() + 38, d.begin() + static_cast<long>(FirstRecord(d)) + 25, 0); },
         {}},
        {"the first file's offset moved into the next one's data", [](Bytes& d) { d[FirstRecord(d) + 4] = 128; }, {}},
    };
    for (bool mszip : {false, true}) {
        TempDir dir;
        const Files files = {{"a.txt",
                              [] {
                                  const std::string t = qm::test::TextLines(200, 3);
                                  return Bytes(t.begin(), t.begin() + 2051);
                              }()},
                             {"b/rand.bin", qm::test::RandomBytes(600, 4)},
                             {"c.txt", {'s', 'm', 'a', 'l', 'l', '\n'}},
                             {"d", {}}};
        const Bytes source = ReadBytes(MakeGcab(dir, "in", files, mszip));
        for (const Damage& damage : kDamage) {
            SCOPED_TRACE(std::string(mszip ? "MSZIP, " : "stored, ") + damage.what);
            Bytes bytes = source;
            damage.apply(bytes);
            WriteBytes(dir / "bad.cab", bytes);
            std::filesystem::remove(dir / "fixed.cab");
            const RunResult run = Repair(dir / "bad.cab", dir / "fixed.cab");
            ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
            EXPECT_EQ(Peer({"cabextract", "-t", dir / "fixed.cab"}).status, 0);
            int status = -1;
            const Files fixed = ExtractWithCabextract(dir / "fixed.cab", dir / "x", &status);
            EXPECT_EQ(status, 0);
            const auto rows = ReportRows(run.report);
            for (size_t i = 1; i < rows.size(); ++i) {
                if (rows[i][3] != "Recoverable") continue;
                std::string path = rows[i][1];
                std::replace(path.begin(), path.end(), '\\', '/');
                EXPECT_EQ(damage.notIntact.count(rows[i][1]), 0u) << rows[i][1];
                ASSERT_TRUE(files.count(path)) << rows[i][1] << " is called intact but is none of the files";
                ASSERT_TRUE(fixed.count(path)) << path;
                EXPECT_EQ(fixed.at(path), files.at(path)) << path;
            }
        }
    }
}

// A file record that claims 4 GiB in a small cabinet: the file is written
// with the bytes its data holds, never more.
TEST(DamagedRecords, HugeSizeClaimWritesWhatTheDataHolds) {
    TempDir dir;
    const Files files = {{"a.txt", qm::test::RandomBytes(1000, 1)}};
    const std::string cab = MakeGcab(dir, "in", files, false);
    Bytes bytes = ReadBytes(cab);
    qm::cab::layout::Put32(bytes.data() + FirstRecord(bytes), 0xFFFFFFF0u);
    WriteBytes(dir / "bad.cab", bytes);
    const RunResult run = Repair(dir / "bad.cab", dir / "fixed.cab");
    ASSERT_EQ(run.result, 1);
    EXPECT_LE(std::filesystem::file_size(dir / "fixed.cab"), bytes.size());
    const auto rows = ReportRows(run.report);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][2], "1000");
    EXPECT_EQ(rows[1][3], "Partly recoverable");
    int status = -1;
    EXPECT_EQ(ExtractWithCabextract(dir / "fixed.cab", dir / "x", &status), files);
}

// Damage in the LZX folder of a three-method cabinet: the MSZIP and
// Quantum folders' files still come out intact.
TEST(DamagedRecords, DamagedLzxFolderLeavesTheOthers) {
    TempDir dir;
    const std::string source = CabFixture("cab-libmspack", "mszip_lzx_qtm.cab");
    int status = -1;
    const Files expected = ExtractWithCabextract(source, dir / "orig", &status);
    Bytes bytes = ReadBytes(source);
    // The second folder record gives its first block.
    const size_t header = 36;
    const size_t lzxBlock = qm::cab::layout::Get32(bytes.data() + header + 8);
    ASSERT_EQ(qm::cab::layout::Get16(bytes.data() + header + 8 + 6) & 15, 3);
    bytes[lzxBlock + 20] ^= 0x5A;
    WriteBytes(dir / "bad.cab", bytes);
    const RunResult run = Repair(dir / "bad.cab", dir / "fixed.cab");
    ASSERT_EQ(run.result, 1);
    const Files fixed = ExtractWithCabextract(dir / "fixed.cab", dir / "x", &status);
    EXPECT_EQ(status, 0);
    size_t intact = 0;
    for (const auto& [name, data] : fixed) intact += expected.count(name) && expected.at(name) == data;
    EXPECT_EQ(intact, expected.size() - 1);
}

}  // namespace

namespace {

// A crafted cabinet of many records: 40000 folders that all name
// one stored block, and 40000 files that all claim the same bytes of two
// of them. The run ends with a defined result: the two folders used once
// each, their blocks copied, every file kept (files of an intact folder
// may share bytes), and a fixed cabinet that cabextract tests and that is
// no larger than the source.
TEST(CraftedRecords, ManyRecordsGiveADefinedResult) {
    using namespace qm::cab::layout;
    const uint32_t count = 40000;
    const std::string name = "n";
    const size_t filesAt = kHeaderSize + size_t{count} * kFolderSize;
    const size_t dataAt = filesAt + size_t{count} * (kFileName + name.size() + 1);
    Bytes cab(dataAt + kDataHeaderSize + 100, 0);
    std::memcpy(cab.data(), kSignature, 4);
    Put32(cab.data() + kHeaderCabinetSize, static_cast<uint32_t>(cab.size()));
    Put32(cab.data() + kHeaderFilesOffset, static_cast<uint32_t>(filesAt));
    cab[kHeaderVersionMinor] = kVersionMinor;
    cab[kHeaderVersionMajor] = kVersionMajor;
    Put16(cab.data() + kHeaderFolderCount, static_cast<uint16_t>(count));
    Put16(cab.data() + kHeaderFileCount, static_cast<uint16_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* folder = cab.data() + kHeaderSize + i * kFolderSize;
        Put32(folder + kFolderDataOffset, static_cast<uint32_t>(dataAt));
        Put16(folder + kFolderBlockCount, 1);
        uint8_t* file = cab.data() + filesAt + i * (kFileName + name.size() + 1);
        Put32(file + kFileSize, 100);
        Put16(file + kFileFolder, static_cast<uint16_t>(i % 2));
        std::memcpy(file + kFileName, name.data(), name.size());
    }
    uint8_t* block = cab.data() + dataAt;
    Put16(block + kDataCompressedSize, 100);
    Put16(block + kDataUncompressedSize, 100);
    for (size_t i = 0; i < 100; ++i) block[kDataHeaderSize + i] = static_cast<uint8_t>('a' + i % 26);
    Put32(block + kDataChecksum, BlockChecksum(block, block + kDataHeaderSize, 100));
    TempDir dir;
    WriteBytes(dir / "crafted.cab", cab);
    const RunResult run = Repair(dir / "crafted.cab", dir / "fixed.cab");
    ASSERT_EQ(run.result, 1) << (run.errors.empty() ? "" : run.errors[0]);
    const auto rows = ReportRows(run.report);
    ASSERT_EQ(rows.size(), count + 1u);
    for (size_t i = 1; i < rows.size(); i += 997) EXPECT_EQ(rows[i][3], "Recoverable") << i;
    auto test = Peer({"cabextract", "-t", dir / "fixed.cab"});
    EXPECT_EQ(test.status, 0) << test.output.substr(0, 2000);
    EXPECT_LE(std::filesystem::file_size(dir / "fixed.cab"), cab.size());
}

}  // namespace

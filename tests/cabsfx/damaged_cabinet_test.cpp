// The program on cabinets damaged so that libmspack hands the callbacks
// handles it never opened: every file is reported, the run ends with its
// own status, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cabsfx_test_support.h"
#include "tests/support/test_support.h"

namespace qm::cabsfx::test {
namespace {

using qm::test::TempDir;
using qm::test::WriteBytes;
using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// 109 bytes: a header with the reserve flag (one byte reserved in each
// folder record and each data block), one stored folder of two data
// blocks at offset 89, the first empty and the second declaring 32 KiB
// that lie past the end of the file, and two files in it: "f0" (40000
// bytes at offset 100) and "f1" (10 bytes at offset 0, before the first).
// Extracting f0 fails inside the blocks; f1 then starts the folder again
// with the cabinet's handle left unset.
Bytes CabinetWithBlocksPastItsEnd() {
    Bytes cab(109, 0);
    std::memcpy(cab.data(), "MSCF", 4);
    Put32(cab, 8, 109);  // cabinet size
    Put32(cab, 16, 49);  // first file record
    cab[24] = 3;         // version 1.3
    cab[25] = 1;
    Put16(cab, 26, 1);   // folders
    Put16(cab, 28, 2);   // files
    Put16(cab, 30, 4);   // reserve fields present
    cab[38] = 1;         // per folder
    cab[39] = 1;         // per data block
    Put32(cab, 40, 89);  // the folder: first block, two blocks, stored
    Put16(cab, 44, 2);
    size_t at = 49;
    for (const auto& [name, size, offset] : {std::tuple{"f0", 40000u, 100u}, std::tuple{"f1", 10u, 0u}}) {
        Put32(cab, at, size);
        Put32(cab, at + 4, offset);
        Put16(cab, at + 10, 0x21);  // 1 January 1980
        Put16(cab, at + 14, 0x20);  // archive
        std::memcpy(&cab[at + 16], name, 3);
        at += 19;
    }
    // The first block at 89 is all zeros; the second at 98 declares
    // 32768 bytes in and out.
    Put16(cab, 98 + 4, 32768);
    Put16(cab, 98 + 6, 32768);
    return cab;
}

TEST(CabSfxDamaged, BlocksPastTheEndFailEveryFileWithoutACrash) {
    TempDir dir;
    WriteBytes(dir / "bad.cab", CabinetWithBlocksPastItsEnd());
    MakeSfxProgram(dir / "bad.cab", dir / "setup.exe");
    auto run = RunSfx(dir / "setup.exe", {"-d", dir / "out", "-o"}, dir.Path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("0 file(s) extracted successfully\n2 file(s) not extracted:\nf0: damaged data"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\nf1: damaged data"), std::string::npos) << run.output;
    // Nothing is left in the target folder: no file, no temporary file.
    EXPECT_TRUE(Tree(dir / "out").empty());
}

struct SizeCase {
    const char* name;
    const char* file;  // whose record's size is changed
    int64_t change;
    bool compress;
};

class CabSfxDamagedSize : public ::testing::TestWithParam<SizeCase> {};

// A gcab cabinet with one file record's size changed: the records beside
// it (the next file's start, or the folder's end as its blocks give it)
// contradict the size, so the file is reported damaged and not counted,
// and the other files come out as they went in.
TEST_P(CabSfxDamagedSize, ContradictedSizeIsReportedNotExtracted) {
    const SizeCase& c = GetParam();
    TempDir dir;
    const std::vector<std::pair<std::string, size_t>> sources = {{"a.txt", 5000}, {"b.bin", 40000}, {"c.txt", 3000}};
    std::vector<std::string> names;
    std::filesystem::create_directories(dir / "src");
    for (const auto& [name, size] : sources) {
        std::string data;
        for (size_t i = 0; i < size; ++i) data += static_cast<char>('a' + (i * 7 + name[0]) % 26);
        WriteBytes(dir / ("src/" + name), std::vector<uint8_t>(data.begin(), data.end()));
        names.push_back(name);
    }
    MakeCabinet(dir / "src", dir / "plain.cab", names, c.compress);
    auto cab = qm::test::ReadBytes(dir / "plain.cab");
    bool patched = false;
    for (size_t at = FirstFileRecord(cab); at + 16 < cab.size() && !patched;) {
        const std::string name(reinterpret_cast<const char*>(&cab[at + 16]));
        if (name == c.file) {
            const uint32_t size = cab[at] | cab[at + 1] << 8 | cab[at + 2] << 16 | uint32_t{cab[at + 3]} << 24;
            Put32(cab, at, static_cast<uint32_t>(size + c.change));
            patched = true;
        }
        at += 16 + name.size() + 1;
    }
    ASSERT_TRUE(patched);
    WriteBytes(dir / "bad.cab", cab);
    MakeSfxProgram(dir / "bad.cab", dir / "setup.exe");

    auto run = RunSfx(dir / "setup.exe", {"-d", dir / "out", "-o"}, dir.Path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("2 file(s) extracted successfully\n1 file(s) not extracted:\n" + std::string(c.file) +
                              ": damaged data (the cabinet's records are damaged)"),
              std::string::npos)
        << run.output;
    auto expected = Tree(dir / "src");
    expected.erase(c.file);
    const auto out = Tree(dir / "out");
    EXPECT_EQ(out.size(), expected.size());
    for (const auto& [name, data] : expected) EXPECT_TRUE(out.count(name) && out.at(name) == data) << name;
}

INSTANTIATE_TEST_SUITE_P(Records, CabSfxDamagedSize,
                         ::testing::Values(SizeCase{"MiddleShortStored", "b.bin", -1000, false},
                                           SizeCase{"MiddleShortMszip", "b.bin", -1000, true},
                                           SizeCase{"MiddleLongMszip", "b.bin", 100, true},
                                           SizeCase{"FirstShortStored", "a.txt", -1, false},
                                           SizeCase{"LastShortStored", "c.txt", -10, false},
                                           SizeCase{"LastShortMszip", "c.txt", -2999, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::cabsfx::test

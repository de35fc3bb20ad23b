// Archives made by GNU tar, damaged in the ways archives get damaged, then
// repaired: the report names each entry and its size, each row comes with
// its verdict, `tar -tvf` reads the result, and every extracted file is
// compared byte for byte.
//
// The members and the layout of the undamaged archive (10240 bytes):
//   alpha.txt 1024 bytes: header at 0, data 512..1536
//   beta.bin  3000 bytes: header at 1536, data 2048..5048, padded to 5120
//   gamma.dat  700 bytes: header at 5120, data 5632..6332, padded to 6656
//   two zero blocks, then zeros up to GNU tar's 10240-byte record.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_file_systems.h"
#include "tests/tarengine/test_support.h"

namespace qm::tar::test {
namespace {

constexpr size_t kAlphaHeader = 0, kBetaHeader = 1536, kGammaHeader = 5120;
constexpr size_t kSizeField = 124, kChecksumField = 148, kMagicField = 257;

struct Expect {
    std::string name;
    uint64_t size;
    std::string content;      // the extracted file, or its beginning
    bool prefixOnly = false;  // content is only the first bytes
};

using Members = std::vector<Member>;

struct Case {
    const char* what;
    const char* format;
    std::function<void(std::string& archive)> damage;
    std::function<std::vector<Expect>(const Members& m, const std::string& damaged)> expected;
    std::function<void(const std::string& original, const std::string& fixed)> extra;  // optional
    // The log's lines on members cut short by the source's end or whose
    // size was estimated.
    std::vector<std::string> sizeNotes = {};
    // The verdict of each row, one digit each (VERDICT_ values); empty:
    // every row not verified, as nothing in TAR checks a member's data.
    std::string verdicts = "";
};

void Overwrite(std::string& archive, size_t at, const std::string& bytes) { archive.replace(at, bytes.size(), bytes); }

std::vector<Expect> AllThree(const Members& m, const std::string&) {
    return {{"alpha.txt", 1024, m[0].content}, {"beta.bin", 3000, m[1].content}, {"gamma.dat", 700, m[2].content}};
}

const Case kCases[] = {
    {"intact gnu", "gnu", [](std::string&) {}, AllThree, nullptr},
    {"intact oldgnu", "oldgnu", [](std::string&) {}, AllThree, nullptr},
    {"truncated inside beta's data",
     "gnu",
     [](std::string& a) { a.resize(2048 + 1234); },
     [](const Members& m, const std::string&) {
         return std::vector<Expect>{{"alpha.txt", 1024, m[0].content},
                                    {"beta.bin", 1234, m[1].content.substr(0, 1234)}};
     },
     nullptr,
     {"Data cut short by the end of the file: 1234 of 3000 bytes present."},
     "42"},
    {"beta's header zeroed", "gnu", [](std::string& a) { Overwrite(a, kBetaHeader, std::string(512, '\0')); },
     [](const Members& m, const std::string&) {
         return std::vector<Expect>{{"alpha.txt", 1024, m[0].content}, {"gamma.dat", 700, m[2].content}};
     },
     nullptr},
    // The first magic now sits at 40; its data starts at 295, and its size
    // is estimated from the next magic.
    {"first 217 bytes missing",
     "gnu",
     [](std::string& a) { a.erase(0, 217); },
     [](const Members& m, const std::string& d) {
         EXPECT_EQ(d.substr(295, 1024), m[0].content);
         return std::vector<Expect>{
             {"FixedFile_1", 1024, m[0].content}, {"beta.bin", 3000, m[1].content}, {"gamma.dat", 700, m[2].content}};
     },
     [](const std::string& original, const std::string& fixed) {
         // The 217 lost bytes are zeros apart from the fields put back;
         // the rest of the header is what survived.
         EXPECT_EQ(fixed.substr(0, 12), std::string("FixedFile_1\0", 12));
         EXPECT_EQ(fixed.substr(12, 88), std::string(88, '\0'));
         EXPECT_EQ(fixed.substr(100, 24), std::string("0100666\0"
                                                      "0000666\0"
                                                      "0000666\0",
                                                      24));
         EXPECT_EQ(fixed.substr(124, 12), std::string("00000002000\0", 12));
         EXPECT_EQ(fixed.substr(136, 12), std::string("07201326536\0", 12));
         EXPECT_EQ(fixed[156], '0');
         EXPECT_EQ(fixed.substr(157, 60), std::string(60, '\0'));
         EXPECT_EQ(fixed.substr(217, 295), original.substr(217, 295));
     },
     {"Size field of FixedFile_1 unusable: size estimated from the data up to the next header, 1024 bytes."},
     "244"},
    // The next magic lies 1281 bytes past the end of alpha's header.
    {"garbage size estimated from the next magic",
     "gnu",
     [](std::string& a) { Overwrite(a, kAlphaHeader + kSizeField, "garbage+1x2"); },
     AllThree,
     nullptr,
     {"Size field of alpha.txt unusable: size estimated from the data up to the next header, 1024 bytes."},
     "244"},
    // The rest of the source less the zeros that end it: the padding and
    // the end blocks.
    {"garbage size of the last entry takes the rest less its zeros",
     "gnu",
     [](std::string& a) { Overwrite(a, kGammaHeader + kSizeField, "%%%%%%%%%%%"); },
     AllThree,
     nullptr,
     {"Size field of gamma.dat unusable: size estimated from the data up to the next header, 700 bytes."},
     "442"},
    // The checksum no longer holds: nothing vouches for the header.
    {"wrong but valid size",
     "gnu",
     [](std::string& a) { Overwrite(a, kBetaHeader + kSizeField, std::string("00000000144\0", 12)); },
     [](const Members& m, const std::string&) {
         return std::vector<Expect>{{"alpha.txt", 1024, m[0].content},
                                    {"beta.bin", 100, m[1].content.substr(0, 100)},
                                    {"gamma.dat", 700, m[2].content}};
     },
     nullptr,
     {},
     "444"},
    // Damaged digits that still read as a number, far past the source's
    // end: the entry ends where the next header starts instead of taking
    // every following member.
    {"first size too large but valid",
     "gnu",
     [](std::string& a) { Overwrite(a, kAlphaHeader + kSizeField, std::string("07777777777\0", 12)); },
     AllThree,
     nullptr,
     {"Size field of alpha.txt unusable: size estimated from the data up to the next header, 1024 bytes."},
     "244"},
    // Up to gamma's header less the zeros of beta's padding: beta's data.
    {"middle size too large but valid",
     "gnu",
     [](std::string& a) { Overwrite(a, kBetaHeader + kSizeField, std::string("00000024000 ", 12)); },
     AllThree,
     nullptr,
     {"Size field of beta.bin unusable: size estimated from the data up to the next header, 3000 bytes."},
     "424"},
    {"last size too large, truncated",
     "gnu",
     [](std::string& a) {
         Overwrite(a, kGammaHeader + kSizeField, std::string("00000100000\0", 12));
         a.resize(kGammaHeader + 512 + 700);
     },
     [](const Members& m, const std::string&) {
         return std::vector<Expect>{
             {"alpha.txt", 1024, m[0].content}, {"beta.bin", 3000, m[1].content}, {"gamma.dat", 700, m[2].content}};
     },
     nullptr,
     {"Data cut short by the end of the file: 700 of 32768 bytes present."},
     "442"},
    {"zeroed sectors", "gnu", [](std::string& a) { Overwrite(a, 2048 + 512, std::string(1024, '\0')); },
     [](const Members& m, const std::string&) {
         std::string beta = m[1].content;
         beta.replace(512, 1024, std::string(1024, '\0'));
         return std::vector<Expect>{
             {"alpha.txt", 1024, m[0].content}, {"beta.bin", 3000, beta}, {"gamma.dat", 700, m[2].content}};
     },
     nullptr},
    // 100 bytes gone from beta's data: beta keeps its recorded size (and
    // so takes the start of what follows), gamma is found off the block grid.
    {"misaligned chunk deleted", "gnu", [](std::string& a) { a.erase(2048 + 777, 100); },
     [](const Members& m, const std::string&) {
         return std::vector<Expect>{{"alpha.txt", 1024, m[0].content},
                                    {"beta.bin", 3000, m[1].content.substr(0, 777), true},
                                    {"gamma.dat", 700, m[2].content}};
     },
     nullptr},
    {"bad checksum",
     "gnu",
     [](std::string& a) { Overwrite(a, kAlphaHeader + kChecksumField, "0000001"); },
     AllThree,
     [](const std::string& original, const std::string& fixed) {
         // Only the checksum of alpha's header differs from GNU tar's.
         EXPECT_EQ(fixed.substr(0, kChecksumField), original.substr(0, kChecksumField));
         EXPECT_EQ(fixed.substr(156, 356), original.substr(156, 356));
     },
     {},
     "444"},
    {"older GNU magic",
     "gnu",
     [](std::string& a) { Overwrite(a, kBetaHeader + kMagicField, std::string("GNUtar \0", 8)); },
     AllThree,
     nullptr,
     {},
     "444"},
    // A magic inside beta's data is an entry of its own (with zeros before
    // it, so its name is empty and replaced), its size estimated up to the
    // end of beta's data, where the padding begins.
    {"decoy magic in data",
     "gnu",
     [](std::string& a) {
         Overwrite(a, 2048 + 1500 - 257, std::string(257, '\0'));
         Overwrite(a, 2048 + 1500, std::string("ustar  \0", 8));
     },
     [](const Members& m, const std::string& d) {
         const uint64_t decoyData = 2048 + 1500 + 255, decoySize = 2048 + 3000 - decoyData;
         return std::vector<Expect>{{"alpha.txt", 1024, m[0].content},
                                    {"beta.bin", 3000, d.substr(2048, 3000)},
                                    {"FixedFile_3", decoySize, d.substr(decoyData, decoySize)},
                                    {"gamma.dat", 700, m[2].content}};
     },
     nullptr,
     {"Size field of FixedFile_3 unusable: size estimated from the data up to the next header, 1245 bytes."},
     "4424"},
    {"posix archive", "posix", [](std::string&) {},
     [](const Members&, const std::string&) { return std::vector<Expect>{}; }, nullptr},
};

class DamagedArchiveTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { files.SetSectorSize(512); }
    qm::test::FaultyFileSystem files;
};

TEST_P(DamagedArchiveTest, RepairsWhatTheDamageLeft) {
    const Case& c = GetParam();
    TempDir dir;
    const Members members = {
        {"alpha.txt", PatternBytes(1024, 1)}, {"beta.bin", PatternBytes(3000, 2)}, {"gamma.dat", PatternBytes(700, 3)}};
    const std::string original = MakeArchive(dir, c.format, members);
    std::string damaged = original;
    c.damage(damaged);
    const std::string source = dir / "damaged.tar", dest = dir / "damaged_fixed.tar";
    WriteFileBytes(source, damaged);
    const std::vector<Expect> expected = c.expected(members, damaged);

    Recorder r;
    EXPECT_EQ(RepairThrough(files, source, dest, &r), expected.empty() ? 0 : 1);
    EXPECT_EQ(r.Count(MSG_ERROR), 0u);
    // Asked to poll once per block, the run finds, logs, reports and writes
    // exactly the same.
    {
        const std::string perBlockDest = dir / "per_block_fixed.tar";
        Recorder perBlock;
        EXPECT_EQ(RepairThrough(files, source, perBlockDest, &perBlock, RepairOptionPollPerBlock),
                  expected.empty() ? 0 : 1);
        EXPECT_EQ(perBlock.Significant(), r.Significant());
        EXPECT_EQ(std::filesystem::exists(perBlockDest), std::filesystem::exists(dest));
        if (std::filesystem::exists(dest)) {
            EXPECT_TRUE(ReadFileBytes(perBlockDest) == ReadFileBytes(dest));
        }
    }
    std::vector<std::string> report = {"No.", "File Name", "File Size", "\r\n"};
    for (size_t i = 0; i < expected.size(); ++i) {
        report.insert(report.end(), {std::to_string(i + 1), expected[i].name, std::to_string(expected[i].size)});
    }
    EXPECT_EQ(r.Texts(MSG_REPORT), report);
    std::vector<std::string> sizeNotes;
    for (const std::string& line : r.Texts(MSG_LOG)) {
        if (line.starts_with("Data cut short") || line.starts_with("Size field of")) sizeNotes.push_back(line);
    }
    EXPECT_EQ(sizeNotes, c.sizeNotes);
    std::vector<std::string> verdicts;
    for (size_t i = 0; i < expected.size(); ++i)
        verdicts.push_back(std::string(1, c.verdicts.empty() ? '4' : c.verdicts.at(i)));
    EXPECT_EQ(r.Texts(MSG_VERDICT), verdicts);

    if (expected.empty()) {
        EXPECT_FALSE(std::filesystem::exists(dest));  // no archive of no members
        return;
    }
    CommandResult list = ListArchive(dest);
    EXPECT_EQ(list.status, 0) << list.output;
    const std::string out = dir / "extracted";
    ASSERT_EQ(ExtractArchive(dest, out), 0);
    for (const Expect& e : expected) {
        EXPECT_NE(list.output.find(e.name), std::string::npos) << e.name;
        const std::string bytes = ReadFileBytes(out + "/" + e.name);
        EXPECT_EQ(bytes.size(), e.size) << e.name;
        if (e.prefixOnly) {
            EXPECT_EQ(bytes.substr(0, e.content.size()), e.content) << e.name;
        } else {
            EXPECT_TRUE(bytes == e.content) << e.name << " differs";
        }
    }
    if (c.extra) c.extra(original, ReadFileBytes(dest));
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.what; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(GnuTar, DamagedArchiveTest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace qm::tar::test

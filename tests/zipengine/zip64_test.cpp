// ZIP64 archives and the attributes of the source's central directory:
// intact archives made by Info-ZIP zip and Python's zipfile are repaired
// without losing a member, a size, an attribute or a comment, and checked
// by unzip, 7-Zip and Python; damaged ZIP64 fields are never trusted beyond
// their own length.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_support.h"
#include "tests/zipengine/zip64_support.h"
#include "tests/zipengine/zip_test_support.h"
#include "zipengine/zip_layout.h"
#include "zipengine/zip_records.h"

using namespace qm::test;
using namespace qm::zip;
using qm::zip::RepairOptions;
namespace fs = std::filesystem;

namespace {

// Python script lines that write 20 members, stored and deflated in turn,
// each forced into ZIP64 form, to the file named by argv[1] or, for "-", to
// standard output (a pipe: the members then carry data descriptors).
const char* kPythonZip64 = R"(import sys, zipfile
out = sys.stdout.buffer if sys.argv[1] == '-' else sys.argv[1]
with zipfile.ZipFile(out, 'w') as z:
    for k in range(20):
        info = zipfile.ZipInfo('p%02d.txt' % k, (2024, 5, 6, 7, 8, 10))
        info.compress_type = zipfile.ZIP_DEFLATED if k % 2 else zipfile.ZIP_STORED
        with z.open(info, 'w', force_zip64=True) as f:
            f.write(('line %d of member %d\n' % (k, k)).encode() * (50 * (k + 1)))
)";

// Twenty text files of different lengths in folder/in.
void MakeInputs(const TempDir& dir) {
    fs::create_directories(dir / "in");
    for (int i = 1; i <= 20; ++i) WriteText(dir / ("in/f" + std::to_string(i) + ".txt"), TextLines(40 * i, i));
}

struct MadeArchive {
    std::string label;
    std::string command;  // run in folder "in", makes ../a.zip
    size_t members;
};
void PrintTo(const MadeArchive& m, std::ostream* os) { *os << m.label; }

// The repair keeps every member with its sizes, CRC-32, attributes and
// comments; the log shows no size taken from an all-ones field and no
// correction; the report shows every member whole.
void ExpectRepairedIntact(const TempDir& dir, const std::string& label, size_t members) {
    SCOPED_TRACE(label);
    const std::string src = dir / "a.zip", dst = dir / "a_fixed.zip";
    const std::vector<std::string> before = PythonListing(src);
    ASSERT_EQ(before.size(), members + 2) << "Python cannot read the source";
    ASSERT_EQ(before[0], "testzip None");

    RecordingHost host;
    qm::zip::RepairOptions setting;  // the defaults: cross-reference, size adjustment, CRC check, backward scan
    ASSERT_TRUE(Repair(src, dst, host, setting, true));
    EXPECT_EQ(LinesWith(host.log, "Finish processing file").size(), members);
    EXPECT_TRUE(LinesWith(host.log, "4294967295").empty());
    EXPECT_TRUE(LinesWith(host.log, "Adjust compressed size").empty());
    EXPECT_TRUE(LinesWith(host.log, "Fix incorrect CRC").empty());
    EXPECT_TRUE(LinesWith(host.log, "Error occurs").empty());

    EXPECT_EQ(PythonListing(dst), before);
    std::string out;
    EXPECT_TRUE(UnzipTestPasses(dst, &out)) << out;
    EXPECT_TRUE(SevenZipTestPasses(dst, &out)) << out;

    // Four cells per verified member: name, size, packed size, status.
    ASSERT_EQ(host.cells.size(), 4 * members);
    for (size_t k = 0; k < members; ++k) {
        const std::string& line = before[k + 2];
        EXPECT_NE(line.find(" " + host.cells[4 * k + 1] + " " + host.cells[4 * k + 2] + " "), std::string::npos)
            << line << " vs " << host.cells[4 * k + 1] << " " << host.cells[4 * k + 2];
        EXPECT_EQ(host.cells[4 * k + 3].rfind("100", 0), 0u) << host.cells[4 * k + 3];
    }
}

}  // namespace

// Intact ZIP64 archives of every writer we meet: before ZIP64 sizes were
// read, all-ones sizes were taken literally and one member swallowed the
// rest of the archive.
class IntactZip64 : public testing::TestWithParam<MadeArchive> {};

TEST_P(IntactZip64, KeepsEveryMember) {
    if (!HaveProgram("zip") || !HaveProgram("python3")) GTEST_SKIP() << "zip or python3 missing";
    const MadeArchive& c = GetParam();
    TempDir dir;
    MakeInputs(dir);
    ScopedEnv script("PYZIP", kPythonZip64);
    ASSERT_TRUE(RunShell(dir / "in", c.command)) << c.label;
    ExpectRepairedIntact(dir, c.label, c.members);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, IntactZip64,
    testing::Values(MadeArchive{"zip -fz", "zip -q -fz ../a.zip f*.txt", 20},
                    MadeArchive{"zip reading a pipe and writing to one", "cat f7.txt | zip -q - - | cat > ../a.zip", 1},
                    MadeArchive{"Python force_zip64 to a file", "python3 -c \"$PYZIP\" ../a.zip", 20},
                    MadeArchive{"Python force_zip64 to a pipe (data descriptors)",
                                "python3 -c \"$PYZIP\" - | cat > ../a.zip", 20}));

// What only the central directory says: Unix permissions, a symbolic link,
// a UTF-8 name written on Unix (readers decode it by the system that made
// it), file comments and the archive comment.
TEST(Zip64Repair, CentralAttributesAndCommentsAreKept) {
    if (!HaveProgram("zip") || !HaveProgram("unzip")) GTEST_SKIP() << "zip or unzip missing";
    TempDir dir;
    fs::create_directories(dir / "in");
    WriteText(dir / "in/script.sh", "#!/bin/sh\necho hello\n");
    fs::permissions(dir / "in/script.sh", fs::perms(0755));
    fs::create_symlink("script.sh", dir / "in/link");
    WriteText(dir / "in/\xC3\xBCn\xC3\xAF.txt", "unicode name\n");
    ASSERT_TRUE(RunShell(dir / "in",
                         "printf 'comment one\\ncomment two\\ncomment three\\n' | zip -q -y -c ../a.zip script.sh "
                         "link $'\\xc3\\xbcn\\xc3\\xaf.txt' && echo 'the archive comment' | zip -q -z ../a.zip"));
    ExpectRepairedIntact(dir, "zip -y -c -z", 3);

    // unzip shows the Unix permissions and the name as they were made.
    CommandResult info = RunCommand({"unzip", "-Z", dir / "a_fixed.zip"}, "", 60);
    ASSERT_EQ(info.status, 0) << info.output;
    for (const char* text : {"-rwxr-xr-x", "lrwxrwxrwx", " unx ", "\xC3\xBCn\xC3\xAF.txt"})
        EXPECT_NE(info.output.find(text), std::string::npos) << text << " not in\n" << info.output;
    CommandResult comment = RunCommand({"unzip", "-z", dir / "a_fixed.zip"}, "", 60);
    EXPECT_NE(comment.output.find("the archive comment"), std::string::npos) << comment.output;

    // Extracted, the link is a link again and the script runs.
    ASSERT_TRUE(UnzipExtract(dir / "a_fixed.zip", dir / "out"));
    struct stat st {};
    ASSERT_EQ(lstat((dir / "out/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((dir / "out/script.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Without the cross-reference pass nothing of the central directory is
// known: entries are made on MS-DOS with no attributes and no comments.
TEST(Zip64Repair, WithoutCrossReferenceAttributesAreNotInvented) {
    if (!HaveProgram("zip")) GTEST_SKIP() << "zip missing";
    TempDir dir;
    fs::create_directories(dir / "in");
    WriteText(dir / "in/script.sh", "#!/bin/sh\n");
    fs::permissions(dir / "in/script.sh", fs::perms(0755));
    ASSERT_TRUE(RunShell(dir / "in",
                         "echo 'file comment' | zip -q -c ../a.zip script.sh && "
                         "echo 'archive comment' | zip -q -z ../a.zip"));
    RecordingHost host;
    qm::zip::RepairOptions setting;
    setting.CrossRef = false;
    ASSERT_TRUE(Repair(dir / "a.zip", dir / "a_fixed.zip", host, setting));
    const std::vector<uint8_t> out = ReadBytes(dir / "a_fixed.zip");
    const size_t c = Find(out, {0x50, 0x4B, 1, 2});
    ASSERT_NE(c, std::string::npos);
    const uint8_t* f = out.data() + c + central::kSignatureSize;
    EXPECT_EQ(GetU16(f + central::kVersionMadeBy), GetU16(f + central::kVersionNeeded));
    EXPECT_EQ(GetU32(f + central::kExternalAttributes), 0u);
    EXPECT_EQ(GetU16(f + central::kCommentLength), 0u);
    ASSERT_GE(out.size(), eocd::kSize);
    EXPECT_EQ(GetU16(out.data() + out.size() - eocd::kSize + eocd::kCommentLength), 0u);
}

// The ZIP64 block of a central record gives exactly the fields whose
// classic value is all ones, in its fixed order; a block too short for a
// field leaves that field (and the ones after it) as they were, and a block
// whose length runs past the extra field is not read at all.
TEST(Zip64Fields, CentralRecordTakesOnlyTheMarkedFields) {
    auto block = [](std::vector<uint64_t> values, int cut = 0, int declaredExtra = 0) {
        std::vector<uint8_t> b = Zip64Block(values);
        b.resize(b.size() - static_cast<size_t>(cut));
        PutU16(b.data() + 2, static_cast<uint16_t>(GetU16(b.data() + 2) - cut + declaredExtra));
        return b;
    };
    const uint64_t big = (uint64_t(5) << 32) + 3;
    struct Case {
        std::string label;
        uint32_t c32, u32, off32;
        std::vector<uint8_t> extra;
        uint64_t c, u, off;
    };
    const uint32_t m = kZip64Marker32;
    const std::vector<uint8_t> other = {0x55, 0x54, 1, 0, 7};  // a timestamp block before it
    std::vector<uint8_t> afterOther = other;
    const std::vector<uint8_t> sizes = block({big, big + 1});
    afterOther.insert(afterOther.end(), sizes.begin(), sizes.end());
    const std::vector<Case> cases = {
        {"both sizes, uncompressed first", m, m, 10, block({big, big + 1}), big + 1, big, 10},
        {"only the offset", 5, 6, m, block({big}), 5, 6, big},
        {"compressed size and offset", m, 6, m, block({big, 77}), big, 6, 77},
        {"after another block", m, m, 10, afterOther, big + 1, big, 10},
        {"too short for the second value", m, m, 10, block({big, big + 1}, 4), m, big, 10},
        {"declared longer than the extra field", m, m, 10, block({big, big + 1}, 0, 8), m, m, 10},
        {"no marked field: the block is ignored", 5, 6, 7, block({big, big}), 5, 6, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TCentralEntry e;
        e.CompressedSize = c.c32;
        e.UncompressedSize = c.u32;
        e.LocalHeaderOffset = c.off32;
        e.Extra = c.extra;
        e.ApplyZip64Extra();
        EXPECT_EQ(e.CompressedSize, c.c);
        EXPECT_EQ(e.UncompressedSize, c.u);
        EXPECT_EQ(e.LocalHeaderOffset, c.off);
    }
}

// Damaged ZIP64 local headers in an archive of three stored members: the
// member after the damaged one is always kept, and no all-ones value or
// size beyond the source reaches the output.
TEST(Zip64Repair, DamagedZip64FieldsAreNotTrusted) {
    const std::vector<uint8_t> a = RandomBytes(3000, 1), b = RandomBytes(4000, 2), c = RandomBytes(5000, 3);
    const uint64_t huge = uint64_t(1) << 40;
    struct Case {
        std::string label;
        std::vector<uint8_t> extra;  // of the middle member, whose 32-bit sizes are all ones
        bool crossRef;
        std::string expectedLogLine;  // "" for none
        bool midKept;                 // the damaged member itself comes back whole
        bool lastKept;                // the member after it comes back whole
        bool clean;                   // unzip -t and 7zz t pass: the middle member's sizes are known
    };
    auto z64 = [](uint64_t u, uint64_t cs) { return Zip64Block({u, cs}); };
    std::vector<uint8_t> runsPast = z64(4000, 4000);
    PutU16(runsPast.data() + 2, 40);  // declares more than the field holds
    std::vector<uint8_t> holdsFour = z64(4000, 4000);
    holdsFour.resize(8);  // declares 16 bytes, the field holds 4 of them
    std::vector<uint8_t> onlyOne = Zip64Block({4000});
    const std::string cut = "Adjust compressed size: " + std::to_string(huge) + " -> 9210";  // what is left
    const std::string dropped =
        "Extra field of the local header is damaged (its last block runs past its end), drop that block.";
    const std::vector<Case> cases = {
        {"intact block", z64(4000, 4000), false, "Compressed Size: 4000", true, true, true},
        // A block that runs past its field is dropped, but the ZIP64 values
        // it holds within the field are read at their places.
        {"block declared past the field", runsPast, true, dropped, true, true, true},
        {"block declared past the field, without cross-reference", runsPast, false, dropped, true, true, true},
        // Too little of it is left for any value: the central record tells.
        {"block cut within the field, cross-reference fills it", holdsFour, true, "Compressed Size: 4000", true, true,
         true},
        {"block too short for the compressed size, cross-reference fills it", onlyOne, true, "Compressed Size: 4000",
         true, true, true},
        {"compressed size past the end of the source ends at the next header", z64(4000, huge), false, cut, true, true,
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        TempDir dir;
        RawEntry mid("b.bin", b);
        mid.compressedSize = kZip64Marker32;  // in the local header only
        mid.extra = k.extra;
        std::vector<uint8_t> zip = BuildArchive({RawEntry("a.bin", a), mid, RawEntry("c.bin", c)});
        const size_t second = Find(zip, {0x50, 0x4B, 3, 4}, 1);
        ASSERT_NE(second, std::string::npos);
        PutU32(zip.data() + second + local::kSignatureSize + local::kUncompressedSize, kZip64Marker32);
        WriteBytes(dir / "s.zip", zip);
        RecordingHost host;
        qm::zip::RepairOptions setting;
        setting.CrossRef = k.crossRef;
        setting.ScanBackward = false;
        ASSERT_TRUE(Repair(dir / "s.zip", dir / "o.zip", host, setting));
        EXPECT_TRUE(LinesWith(host.log, "4294967295").empty());
        if (!k.expectedLogLine.empty()) {
            EXPECT_FALSE(LinesWith(host.log, k.expectedLogLine).empty()) << k.expectedLogLine;
        }
        // Unless the middle member swallowed it, the last one is kept
        // whole.
        std::string out;
        EXPECT_EQ(UnzipTestPasses(dir / "o.zip", &out), k.clean) << out;
        if (k.midKept) {
            ASSERT_TRUE(RunShell(dir.Path(), "unzip -p o.zip b.bin > b.out", 60, 16, &out)) << out;
            EXPECT_EQ(ReadBytes(dir / "b.out"), b);
        }
        if (!k.lastKept) continue;
        ASSERT_TRUE(RunShell(dir.Path(), "unzip -p o.zip c.bin > c.out", 60, 16, &out)) << out;
        EXPECT_EQ(ReadBytes(dir / "c.out"), c);
    }
}

namespace {

// Where the block of the given id starts in the extra field of the local
// header at headerStart, or npos.
size_t LocalExtraBlock(const std::vector<uint8_t>& zip, size_t headerStart, uint16_t id) {
    const size_t extraStart = headerStart + 30 + GetU16(&zip[headerStart + 26]);
    const size_t extraEnd = extraStart + GetU16(&zip[headerStart + 28]);
    for (size_t i = extraStart; i + 4 <= extraEnd; i += 4 + GetU16(&zip[i + 2]))
        if (GetU16(&zip[i]) == id) return i;
    return std::string::npos;
}

// Every local header the central directory points to has an extra field of
// blocks that end exactly at its end.
void ExpectWellFormedLocalExtras(const std::vector<uint8_t>& zip) {
    const ParsedArchive parsed = ParseEndAndCentral(zip);
    ASSERT_TRUE(parsed.ok);
    for (const CentralRecord& r : parsed.records) {
        SCOPED_TRACE(r.name);
        ASSERT_LE(size_t{r.localOffset} + 30, zip.size());
        const size_t extraStart = r.localOffset + 30 + GetU16(&zip[r.localOffset + 26]);
        const size_t extraEnd = extraStart + GetU16(&zip[r.localOffset + 28]);
        ASSERT_LE(extraEnd, zip.size());
        size_t i = extraStart;
        while (i + 4 <= extraEnd) i += 4 + GetU16(&zip[i + 2]);
        EXPECT_EQ(i, extraEnd);
    }
}

}  // namespace

// Archives made by Info-ZIP zip, one member of which has the size field of
// one block of its local extra field damaged so that the block runs past
// the field's end. Its name and data are intact: the member comes back
// whole, its CRC-32 verified, the other members too, the damaged block is
// left out of the output, and the log says so.
TEST(DamagedExtraBlock, MemberWithNameAndDataIntactComesBack) {
    if (!HaveProgram("zip") || !HaveProgram("unzip") || !HaveProgram("python3")) GTEST_SKIP() << "zip missing";
    struct Case {
        std::string label;
        bool zip64;      // made with zip -fz: all-ones sizes, a ZIP64 block after the UT and ux blocks
        uint16_t block;  // id of the block whose size field is damaged
        bool crossRef;
    };
    const std::vector<Case> cases = {
        {"zip -fz, ZIP64 block damaged", true, kZip64ExtraId, true},
        {"zip -fz, ZIP64 block damaged, without cross-reference", true, kZip64ExtraId, false},
        // The damaged timestamp block hides the ZIP64 block behind it: the
        // central record gives the sizes.
        {"zip -fz, timestamp block before the ZIP64 block damaged", true, 0x5455, true},
        {"zip, timestamp block damaged", false, 0x5455, true},
        {"zip, timestamp block damaged, without cross-reference", false, 0x5455, false},
        {"zip, last block (Unix ids) damaged, without cross-reference", false, 0x7875, false},
    };
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"first.txt",
         [] {
             std::string t = TextLines(300, 41);
             return std::vector<uint8_t>(t.begin(), t.end());
         }()},
        {"second.txt",
         [] {
             std::string t = TextLines(500, 42);
             return std::vector<uint8_t>(t.begin(), t.end());
         }()},
        {"third.bin", RandomBytes(3000, 43)},
    };
    const std::string dropped =
        "Extra field of the local header is damaged (its last block runs past its end), drop that block.";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        TempDir dir;
        fs::create_directories(dir / "in");
        for (const auto& [name, data] : files) WriteBytes(dir / ("in/" + name), data);
        ASSERT_TRUE(RunShell(
            dir / "in", std::string("zip -q ") + (k.zip64 ? "-fz " : "") + "../a.zip first.txt second.txt third.bin"));
        std::vector<uint8_t> zip = ReadBytes(dir / "a.zip");
        const size_t second = Find(zip, {0x50, 0x4B, 3, 4}, 1);
        ASSERT_NE(second, std::string::npos);
        ASSERT_EQ(GetU32(&zip[second + 18]) == kZip64Marker32, k.zip64);
        const size_t block = LocalExtraBlock(zip, second, k.block);
        ASSERT_NE(block, std::string::npos);
        PutU16(&zip[block + 2], static_cast<uint16_t>(GetU16(&zip[block + 2]) + 200));
        WriteBytes(dir / "s.zip", zip);
        const std::vector<std::string> before = PythonListing(dir / "s.zip");
        ASSERT_EQ(before.size(), files.size() + 2) << "Python cannot read the source";

        RecordingHost host;
        qm::zip::RepairOptions setting;
        setting.CrossRef = k.crossRef;
        ASSERT_TRUE(Repair(dir / "s.zip", dir / "o.zip", host, setting, true));
        EXPECT_EQ(LinesWith(host.log, dropped).size(), 1u);
        EXPECT_TRUE(LinesWith(host.log, "Local header is damaged").empty());
        EXPECT_TRUE(LinesWith(host.log, "Data does not match").empty());
        EXPECT_TRUE(LinesWith(host.log, "Fix incorrect CRC").empty());
        EXPECT_TRUE(LinesWith(host.log, "4294967295").empty());
        EXPECT_EQ(LinesWith(host.log, "Finish processing file").size(), files.size());
        // Every member verified whole: four report cells each.
        ASSERT_EQ(host.cells.size(), 4 * files.size());
        for (size_t m = 0; m < files.size(); ++m) {
            EXPECT_EQ(host.cells[4 * m], files[m].first);
            EXPECT_EQ(host.cells[4 * m + 3].rfind("100", 0), 0u) << host.cells[4 * m + 3];
        }

        const std::vector<uint8_t> out = ReadBytes(dir / "o.zip");
        ExpectWellFormedLocalExtras(out);
        std::string peer;
        EXPECT_TRUE(UnzipTestPasses(dir / "o.zip", &peer)) << peer;
        EXPECT_TRUE(SevenZipTestPasses(dir / "o.zip", &peer)) << peer;
        for (const auto& [name, data] : files) {
            ASSERT_TRUE(RunShell(dir.Path(), "unzip -p o.zip " + name + " > x.out", 60, 16, &peer)) << peer;
            EXPECT_EQ(ReadBytes(dir / "x.out"), data) << name;
        }
        // Python reads the central records strictly (a block running past
        // its field is an error there); with the central directory matched,
        // every member keeps what it said.
        const std::vector<std::string> after = PythonListing(dir / "o.zip");
        ASSERT_EQ(after.size(), files.size() + 2);
        EXPECT_EQ(after[0], "testzip None");
        if (k.crossRef) {
            EXPECT_EQ(after, before);
        }
    }
}

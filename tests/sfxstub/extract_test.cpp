// Extraction by the self-extractor's logic: every method, the directory
// order, what is left of failed entries, times, folders, the result and
// error messages, and the abort rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>

#include "platform/os_file.h"
#include "sfx_test_support.h"
#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"

namespace qm::sfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;

constexpr const char* kOk1 = "FVN Self-Extractor: 1 file(s) unzipped successfully";

// The three files of every method fixture, by content (CRC-32, size).
struct Known {
    uint32_t crc;
    size_t size;
};
const Known kExe{0xcfb109c8, 45056}, kJpg{0x088814e3, 40372}, kTxt{0x9bd160fa, 15498};
// A text file named in an OEM code page: the bytes become the file name unchanged.
constexpr const char* kOemTxt = "\xe2\xa5\xe1\xe2.txt";

struct MethodCase {
    const char* fixture;
    std::vector<std::pair<const char*, Known>> files;  // target path below the folder, content
};
std::ostream& operator<<(std::ostream& os, const MethodCase& c) { return os << c.fixture; }

class MethodFixtures : public ::testing::TestWithParam<MethodCase> {};

// Every entry of each fixture (shrink, reduce 1-4, implode with both
// dictionary sizes, deflate; stored entries among them) is written with
// exactly its known content; folder entries leave just their folder.
TEST_P(MethodFixtures, EveryFileIsExtractedWithItsContent) {
    TempDir dir;
    ScriptedUi ui;
    ExtractRun run = Extract(ui, qm::test::FixturesDir() + "/zip-methods/" + GetParam().fixture, dir / "out", true);
    ASSERT_TRUE(run.succeeded) << (ui.errors.empty() ? "" : ui.errors[0]);
    size_t files = 0;
    for (const auto& o : run.outcomes) {
        if (o.name.back() == '/') {
            EXPECT_EQ(o.result, EntryResult::FolderEntry) << o.name;
        } else {
            EXPECT_EQ(o.result, EntryResult::Extracted) << o.name;
            ++files;
        }
    }
    EXPECT_EQ(files, GetParam().files.size());
    for (const auto& [path, known] : GetParam().files) {
        auto data = ReadBytes(dir / ("out/" + std::string(path)));
        EXPECT_EQ(data.size(), known.size) << path;
        EXPECT_EQ(Crc32Of(data), known.crc) << path;
    }
    // Files and folders are counted apart.
    const size_t folders = run.outcomes.size() - files;
    EXPECT_EQ(ui.messages, std::vector<std::string>{
                               "FVN Self-Extractor: " + std::to_string(files) + " file(s) unzipped successfully" +
                               (folders ? "\n" + std::to_string(folders) + " folder(s) created" : "")});
}

INSTANTIATE_TEST_SUITE_P(
    AllMethods, MethodFixtures,
    ::testing::Values(MethodCase{"Zip.shrink.zip", {{"TECT.TXT", kTxt}, {"TEST.EXE", kExe}, {"TEST.JPG", kJpg}}},
                      MethodCase{"Zip.reduce1.zip", {{"TECT.TXT", kTxt}, {"TEST.EXE", kExe}, {"TEST.JPG", kJpg}}},
                      MethodCase{"Zip.reduce2.zip", {{"TECT.TXT", kTxt}, {"TEST.EXE", kExe}, {"TEST.JPG", kJpg}}},
                      MethodCase{"Zip.reduce3.zip", {{"TECT.TXT", kTxt}, {"TEST.EXE", kExe}, {"TEST.JPG", kJpg}}},
                      MethodCase{"Zip.reduce4.zip", {{"TECT.TXT", kTxt}, {"TEST.EXE", kExe}, {"TEST.JPG", kJpg}}},
                      MethodCase{"Zip.implode.zip", {{"EXE/TEST.EXE", kExe}, {"JPG/TEST.JPG", kJpg}, {kOemTxt, kTxt}}},
                      MethodCase{"Zip.deflate.zip",
                                 {{"exe/test.exe", kExe}, {"jpg/test.jpg", kJpg}, {kOemTxt, kTxt}}}));

// An archive behind 5000 bytes of stub, with offsets counted from the
// stub's first byte, is found and read.
TEST(Extract, ArchiveBehindAStubWithAbsoluteOffsets) {
    TempDir dir;
    auto text = qm::test::TextLines(300, 1);
    std::vector<uint8_t> stub = qm::test::RandomBytes(5000, 7);
    WriteBytes(dir / "sfx", BuildArchive({{"a/b.txt", Bytes(text), true}, {"c.bin", stub}}, stub));
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "sfx", dir / "out", true);
    ASSERT_TRUE(run.succeeded);
    EXPECT_EQ(Results(run.outcomes), (std::vector<EntryResult>{EntryResult::Extracted, EntryResult::Extracted}));
    EXPECT_EQ(Text(ReadBytes(dir / "out/a/b.txt")), text);
    EXPECT_EQ(ReadBytes(dir / "out/c.bin"), stub);
    EXPECT_EQ(ui.busyCalls, (std::vector<bool>{true, false}));
}

// Names in folder, sorted: what an extraction left there, temporary files
// included.
std::vector<std::string> Listing(const std::string& folder) {
    auto r = qm::test::RunCommand({"ls", "-A", folder}, "", 30);
    std::vector<std::string> names;
    std::string line;
    for (char ch : r.output) {
        if (ch != '\n') {
            line += ch;
        } else {
            names.push_back(line);
            line.clear();
        }
    }
    return names;
}

// Each kind of failed entry, with and without an existing file of its
// name: no file and no temporary file is left, an existing file keeps its
// bytes, the entry after it is still extracted, and the end text counts
// only that one and lists the failure with its reason; the extraction is
// no success.
TEST(Extract, FailedEntriesLeaveNothingAndKeepExistingFiles) {
    const auto data = Bytes("payload of the entry\n");
    Entry newer{"f.txt", data};
    newer.versionNeeded = 63;
    Entry ppmd{"f.txt", data};
    ppmd.method = 98;
    Entry badCrc{"f.txt", data, true};
    badCrc.crc = 0x12345678;
    Entry badData{"f.txt", {0xFF, 0xFF, 0xFF, 0xFF}};  // a reserved block type
    badData.method = 8;
    badData.crc = Crc32Of(data);
    badData.uncompressedSize = static_cast<int64_t>(data.size());
    const std::vector<uint8_t> zeros(1 << 20);
    Entry tooLong{"f.txt", zeros, true};  // declares 1000 bytes, decodes to 1 MiB
    tooLong.uncompressedSize = 1000;
    struct Case {
        Entry entry;
        EntryResult result;
        std::string reason;
    };
    const Case cases[] = {
        {newer, EntryResult::UnsupportedVersion, "unsupported version needed to extract (6.3)"},
        {ppmd, EntryResult::UnsupportedMethod, "unsupported compression method (PPMd, method 98)"},
        {badCrc, EntryResult::CrcMismatch, "damaged data (CRC-32 or size mismatch)"},
        {badData, EntryResult::BadData, "damaged data"},
        {tooLong, EntryResult::TooLong, "damaged data (more than its declared size)"},
    };
    for (const Case& c : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(c.reason + (existing ? ", over an existing file" : ""));
            TempDir dir;
            WriteBytes(dir / "a.zip", BuildArchive({c.entry, {"good.txt", data, true}}));
            ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
            if (existing) WriteBytes(dir / "out/f.txt", Bytes("the user's own file"));
            ScriptedUi ui;
            ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true);
            EXPECT_FALSE(run.succeeded);
            EXPECT_EQ(Results(run.outcomes), (std::vector<EntryResult>{c.result, EntryResult::Extracted}));
            const std::vector<std::string> left =
                existing ? std::vector<std::string>{"f.txt", "good.txt"} : std::vector<std::string>{"good.txt"};
            EXPECT_EQ(Listing(dir / "out"), left);
            if (existing) {
                EXPECT_EQ(Text(ReadBytes(dir / "out/f.txt")), "the user's own file");
            }
            EXPECT_EQ(ReadBytes(dir / "out/good.txt"), data);
            EXPECT_EQ(ui.messages, std::vector<std::string>{"FVN Self-Extractor: 1 file(s) unzipped successfully\n"
                                                            "1 file(s) not unzipped:\nf.txt: " +
                                                            c.reason});
        }
    }
}

// Decoding stops at the declared size: with room for far less than the
// entry decodes to, the entry fails as too long, not as a full disk, and
// the next entry still finds room.
TEST(Extract, OversizedEntryWritesAtMostItsDeclaredSize) {
    TempDir dir;
    Entry big{"big.bin", std::vector<uint8_t>(64 << 20), true};  // 64 MiB of zeros, declared as 1000 bytes
    big.uncompressedSize = 1000;
    WriteBytes(dir / "a.zip", BuildArchive({big, {"after.txt", Bytes("after\n")}}));
    qm::test::FaultyFileSystem disk;
    disk.SetWriteBudget(64 * 1024);
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true, disk);
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(Results(run.outcomes), (std::vector<EntryResult>{EntryResult::TooLong, EntryResult::Extracted}));
    EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{"after.txt"});
}

// A full disk: every entry whose bytes do not all fit is a failed write,
// leaves nothing (an existing file of its name keeps its bytes), and the
// end text says so with the system's reason; an entry that fits whole
// before the disk fills is extracted.
TEST(Extract, FullDiskFailsEveryEntryThatDoesNotFit) {
    TempDir dir;
    const auto small = Bytes("small\n");
    const auto big = qm::test::RandomBytes(100000, 5);
    WriteBytes(dir / "a.zip", BuildArchive({{"small.txt", small}, {"big.bin", big, true}, {"after.txt", small}}));
    using R = EntryResult;
    const std::string full = ": write failed (" + platform::ErrorText(ENOSPC) + ")";
    struct Case {
        int64_t budget;
        std::vector<R> results;
        std::vector<std::string> left;
        std::string text;
    };
    const Case cases[] = {
        {0,
         {R::WriteFailed, R::WriteFailed, R::WriteFailed},
         {"big.bin"},
         "0 file(s) unzipped successfully\n3 file(s) not unzipped:\nsmall.txt" + full + "\nbig.bin" + full +
             "\nafter.txt" + full},
        {6,
         {R::Extracted, R::WriteFailed, R::WriteFailed},
         {"big.bin", "small.txt"},
         "1 file(s) unzipped successfully\n2 file(s) not unzipped:\nbig.bin" + full + "\nafter.txt" + full},
        {6 + 40000,
         {R::Extracted, R::WriteFailed, R::WriteFailed},
         {"big.bin", "small.txt"},
         "1 file(s) unzipped successfully\n2 file(s) not unzipped:\nbig.bin" + full + "\nafter.txt" + full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        const std::string out = dir / ("out" + std::to_string(c.budget));
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        WriteBytes(out + "/big.bin", Bytes("an older big.bin"));
        qm::test::FaultyFileSystem disk;
        disk.SetWriteBudget(c.budget);
        ScriptedUi ui;
        ExtractRun run = Extract(ui, dir / "a.zip", out, true, disk);
        EXPECT_FALSE(run.succeeded);
        EXPECT_EQ(Results(run.outcomes), c.results);
        EXPECT_EQ(Listing(out), c.left);
        EXPECT_EQ(Text(ReadBytes(out + "/big.bin")), "an older big.bin");
        EXPECT_EQ(ui.messages, std::vector<std::string>{"FVN Self-Extractor: " + c.text});
    }
}

// The DOS date and time become the file's modification time, in local time.
TEST(Extract, DosTimeBecomesModificationTime) {
    TempDir dir;
    Entry e{"t.txt", Bytes("x")};
    e.dosDate = static_cast<uint16_t>((2021 - 1980) << 9 | 7 << 5 | 15);  // 2021-07-15
    e.dosTime = static_cast<uint16_t>(13 << 11 | 45 << 5 | 30 / 2);       // 13:45:30
    WriteBytes(dir / "a.zip", BuildArchive({e}));
    ScriptedUi ui;
    ASSERT_TRUE(Extract(ui, dir / "a.zip", dir / "out", true).succeeded);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/t.txt").c_str(), &st), 0);
    struct tm t {};
    localtime_r(&st.st_mtime, &t);
    EXPECT_EQ(std::vector<int>({t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}),
              std::vector<int>({2021, 7, 15, 13, 45, 30}));
}

// A missing folder is created with all its parents; a folder that cannot
// exist (a file stands in its path) ends with "Directory does not exist."
// and no success message; an empty folder text extracts into the current
// directory.
TEST(Extract, TargetFolderRules) {
    TempDir dir;
    WriteBytes(dir / "a.zip", BuildArchive({{"f.txt", Bytes("f")}}));
    {
        ScriptedUi ui;
        ASSERT_TRUE(Extract(ui, dir / "a.zip", dir / "x/y/z/", true).succeeded);
        EXPECT_EQ(Text(ReadBytes(dir / "x/y/z/f.txt")), "f");
    }
    {
        WriteBytes(dir / "blocker", Bytes("file"));
        ScriptedUi ui;
        EXPECT_FALSE(Extract(ui, dir / "a.zip", dir / "blocker/sub", true).succeeded);
        EXPECT_EQ(ui.errors, std::vector<std::string>{"FVN Self-Extractor: Directory does not exist."});
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_EQ(ui.busyCalls, (std::vector<bool>{true, false}));
    }
    {
        char old[4096];
        ASSERT_NE(::getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(::mkdir((dir / "cwd").c_str(), 0755), 0);
        ASSERT_EQ(::chdir((dir / "cwd").c_str()), 0);
        ScriptedUi ui;
        bool ok = Extract(ui, dir / "a.zip", "", true).succeeded;
        ASSERT_EQ(::chdir(old), 0);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Text(ReadBytes(dir / "cwd/f.txt")), "f");
    }
}

// A file without any end record: "Invalid file - not a PKZip file." with
// the caption, no success message, the window usable again.
TEST(Extract, FileWithoutArchiveIsNoPkZipFile) {
    TempDir dir;
    WriteBytes(dir / "plain", qm::test::RandomBytes(100000, 3));
    ASSERT_EQ(qm::test::Find(ReadBytes(dir / "plain"), {'P', 'K', 5, 6}), std::string::npos);
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "plain", dir / "out", true);
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(ui.errors, std::vector<std::string>{"FVN Self-Extractor: Invalid file - not a PKZip file."});
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.busyCalls, (std::vector<bool>{true, false}));
}

// The closing period is added only after a character that sorts after '.'.
TEST(Extract, ClosingPeriodRule) {
    const std::pair<std::string, std::string> cases[] = {{"Process aborted by user", "Process aborted by user."},
                                                         {"code 7", "code 7."},
                                                         {"done.", "done."},
                                                         {"why?", "why?."},
                                                         {"(x)", "(x)"},
                                                         {"a,", "a,"},
                                                         {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(WithClosingPeriod(in), out) << in;
}

std::vector<Entry> ThreeFiles() {
    return {{"1.txt", Bytes("one")}, {"2.txt", Bytes("two")}, {"3.txt", Bytes("three")}};
}

// Closing while extracting asks "Abort unzip operation?"; Yes ends the
// extraction at that progress report (files before it stay, no further
// entry starts) with "Process aborted by user."; No goes on to the end.
TEST(Extract, CloseDuringExtractionAsksAndAbortsOnYes) {
    struct Case {
        bool answer;
        std::vector<bool> present;
        bool succeeded;
    } cases[] = {{true, {true, false, false}, false}, {false, {true, true, true}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        TempDir dir;
        WriteBytes(dir / "a.zip", BuildArchive(ThreeFiles()));
        ScriptedUi ui;
        TSelfExtractor extractor(ui, dir / "a.zip", "");
        extractor.Start();
        ui.SetFolder(dir / "out");
        ui.yesNoAnswers = {c.answer};
        bool closedOnce = false;
        // The first pump once the first file is on disk stands for a click on Close.
        ui.onPump = [&](int) {
            if (!closedOnce && Exists(dir / "out/1.txt")) {
                closedOnce = true;
                extractor.Close();
            }
        };
        EXPECT_EQ(extractor.Unzip(), c.succeeded);
        EXPECT_EQ(ui.yesNoQuestions, std::vector<std::string>{"FVN Self-Extractor: Abort unzip operation?"});
        EXPECT_EQ((std::vector<bool>{Exists(dir / "out/1.txt"), Exists(dir / "out/2.txt"), Exists(dir / "out/3.txt")}),
                  c.present);
        if (c.answer) {
            EXPECT_EQ(ui.errors, std::vector<std::string>{"FVN Self-Extractor: Process aborted by user."});
        } else {
            EXPECT_EQ(ui.messages, std::vector<std::string>{"FVN Self-Extractor: 3 file(s) unzipped successfully"});
        }
    }
}

// Closing while the directory is read asks nothing and ends the reading
// with the abort error; closing while idle asks nothing either.
TEST(Extract, CloseWhileReadingDirectoryOrIdleAsksNothing) {
    TempDir dir;
    WriteBytes(dir / "a.zip", BuildArchive(ThreeFiles()));
    ScriptedUi ui;
    TSelfExtractor extractor(ui, dir / "a.zip", "");
    extractor.Start();
    ui.SetFolder(dir / "out");
    ui.onPump = [&](int pump) {
        if (pump == 1) {
            EXPECT_TRUE(extractor.Close());
        }
    };
    EXPECT_FALSE(extractor.Unzip());
    EXPECT_TRUE(ui.yesNoQuestions.empty());
    EXPECT_EQ(ui.errors, std::vector<std::string>{"FVN Self-Extractor: Process aborted by user."});
    EXPECT_FALSE(Exists(dir / "out/1.txt"));
}

// Progress: the bar follows entries done × 100 ÷ count, 100 drawn empty,
// and the interface is pumped only when the value changes.
TEST(Extract, ProgressPerEntry) {
    TempDir dir;
    WriteBytes(dir / "a.zip", BuildArchive(ThreeFiles()));
    ScriptedUi ui;
    ASSERT_TRUE(Extract(ui, dir / "a.zip", dir / "out", true).succeeded);
    // Directory: 33, 66, 100(drawn 0); entries: 33, 66, 100(0); last 100 unchanged.
    EXPECT_EQ(ui.progress, (std::vector<int>{33, 66, 0, 33, 66, 0}));
    EXPECT_EQ(ui.pumps, 6);
}

}  // namespace
}  // namespace qm::sfx::test

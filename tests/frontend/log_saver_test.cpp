// The saved log: exact lines with and without the system information, the
// system-information block from a fixed SystemInfo (both spellings), the
// settings block per program, CR LF line ends and the file errors.
#include "frontend/log_saver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/errors.h"
#include "platform/locale_numbers.h"
#include "platform/os_file.h"
#include "platform/system_info.h"
#include "programs/DMW/dmw_profile.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"

using namespace qm;
using qm::test::TempDir;

namespace {

// Fifty-six dashes spelled out here and not taken from the program, so a separator of another
// length fails the exact comparisons below.
const std::string S(56, '-');

// Builds a machine out of literals, so the block does not depend on where the test runs. A
// directory is given as a success flag, the path and an error code, and the flag decides which of
// the other two is printed.
platform::SystemInfo SampleInfo() {
    platform::SystemInfo s;
    // The minor number is printed with two digits: 6, 1, 76 becomes "6.01.76".
    s.os = {"Linux", 6, 1, 76};
    s.windowsDir = {true, "/", 0};
    // A failed lookup: the false flag selects the error text, and the 2 ends up in "Error Code:
    // 2." in place of a path.
    s.systemDir = {false, "", 2};
    s.tempDir = {true, "/tmp/", 0};
    // The percentage in use comes first, then total and free for physical, page file and virtual
    // memory. Several amounts exceed 32 bits, so a narrowing anywhere on the way to the text would
    // show.
    s.memory = {37, 8000000000ull, 5000000000ull, 1000, 999, 140737488355328ull, 140737000000000ull};
    s.environment = {"HOME=/home/u", "LANG=C"};
    platform::DriveInfo fixed{"/", "ext4", platform::DriveType::Fixed, 1234567890, 12345};
    // The type decides whether sizes are printed. This remote drive carries the same -1 sizes as
    // the failed one below, but its line ends after the type name, while the fixed drive prints
    // "-1 bytes" twice.
    platform::DriveInfo net{"/mnt/share/", "nfs4", platform::DriveType::Remote, -1, -1};
    platform::DriveInfo failed{"/data/", "xfs", platform::DriveType::Fixed, -1, -1};
    s.drives = {fixed, net, failed};
    return s;
}

// Pins comma and point as separators before a test and clears them afterwards, so 8000000000 reads
// "8,000,000,000" under any locale and later tests do not inherit the setting.
struct LogFixture : ::testing::Test {
    void SetUp() override { platform::SetNumberSeparatorsForTesting({",", "."}); }
    void TearDown() override { platform::ClearNumberSeparatorsForTesting(); }
};

// The expected block for SampleInfo, in order. The heading and the error text are parameters
// because they are the two texts that differ between programs; a change to SampleInfo must be
// repeated here by hand.
std::vector<std::string> ExpectedSystemBlock(const std::string& heading, const std::string& errorText) {
    // Versions are asked of VersionText and not written out, so a new version number needs no edit
    // here.
    std::string v = platform::VersionText(2);
    return {heading,
            "File Version: " + v,
            "Product Version: " + platform::VersionText(5),
            S,
            "Operating System: Linux 6.01.76",
            S,
            "Windows Directory: /",
            "System Directory: " + errorText,
            "Temporary Directory: /tmp/",
            S,
            "Memory Status:",
            "Memory in use: 37%",
            "Total physical memory: 8,000,000,000 bytes",
            "Free physical memory: 5,000,000,000 bytes",
            "Total page file memory: 1,000 bytes",
            "Free page file memory: 999 bytes",
            "Total virtual memory: 140,737,488,355,328 bytes",
            "Free virtual memory: 140,737,000,000,000 bytes",
            S,
            "Environment Information:",
            "HOME=/home/u",
            "LANG=C",
            S,
            "Drive Information:",
            "/, Fixed Drive, Total Disk Spaces: 1,234,567,890 bytes, Free Disk Spaces: 12,345 bytes.",
            "/mnt/share/, Remote Network Drive",
            "/data/, Fixed Drive, Total Disk Spaces: -1 bytes, Free Disk Spaces: -1 bytes.",
            S,
            "End of System Information",
            S};
}

}  // namespace

TEST_F(LogFixture, SystemInformationBlockLineByLine) {
    // Whole vectors are compared, so an added, missing or swapped line fails as well as a wrong
    // one.
    EXPECT_EQ(SystemInfoBlock(fvn::Profile(), SampleInfo()),
              ExpectedSystemBlock(" Version Information:", "Cannot get the required information. Error Code: 2."));
    EXPECT_EQ(SystemInfoBlock(mwn::Profile(), SampleInfo()),
              ExpectedSystemBlock(" Version Information:", "Cannot get the required information. Error Code: 2."));
    // The CAB program keeps its own spelling of two texts.
    EXPECT_EQ(SystemInfoBlock(dmw::Profile(), SampleInfo()),
              ExpectedSystemBlock(" Version Infomation:", "Cannot get the required infomation. Error Code: 2."));
}

TEST_F(LogFixture, DriveTypeNames) {
    using platform::DriveType;
    // One row per drive type with its exact text. A new type needs its own row, since nothing here
    // detects a missing one.
    const std::pair<DriveType, const char*> cases[] = {{DriveType::Unknown, "Unknown Drive Type"},
                                                       {DriveType::InvalidRoot, "Invalid Root Path"},
                                                       {DriveType::Removable, "Removable Drive"},
                                                       {DriveType::Fixed, "Fixed Drive"},
                                                       {DriveType::Remote, "Remote Network Drive"},
                                                       {DriveType::CdRom, "CD-ROM Drive"},
                                                       {DriveType::RamDisk, "RAM Disk"}};
    // EXPECT_STREQ compares characters; EXPECT_EQ on two C strings would compare their addresses.
    for (const auto& [type, name] : cases) EXPECT_STREQ(DriveTypeName(type), name);
}

TEST_F(LogFixture, SettingsBlockPerProgram) {
    // Starts from the program's defaults and turns on the three options that are off there, so the
    // switches listed for this program read Yes. The directory and the buffer size get values
    // other than the defaults to show that they come from the setting.
    TSetting s = DefaultSetting(fvn::Profile());
    s.ChkText = true;
    s.RepairGap = true;
    s.AddPadding = true;
    s.TempDir = "/var/tmp/";
    s.BufSize = 4096;
    // The ampersands are part of the expected text: the captions go into the log with their
    // mnemonic marks. The block also closes itself with a separator, its end line and another
    // separator.
    EXPECT_EQ(SettingsBlock(fvn::Profile(), s),
              (std::vector<std::string>{
                  "Setting Information:", "Determine ASCII or text file by extension: Yes",
                  "Use FVN's exe stub when repairing self-extracting files: Yes", "Adjust Incorrect Data Size: Yes",
                  "Scan Backward for More Recoverable Data: Yes",
                  "Check Data Integrity and Fix Incorrect CRC values: Yes", "Check Cross Reference Information: Yes",
                  "Recover data from the gap between two files: Yes", "Open or Run the fixed file when finished: Yes",
                  "Add necessary paddings when repairing self-extracting files: Yes",
                  "Directory for &temporary files: /var/tmp/", "Internal Processing &Buffer Size: 4096", S,
                  "End of Setting Information", S}));
    // The library programs list their hidden boxes with their values.
    TSetting t = DefaultSetting(mwn::Profile());
    // One option that is on by default goes off and one that is off goes on; the remaining values,
    // such as the buffer size of 512, are the defaults.
    t.FixCRC = false;
    t.RepairPosix = true;
    t.TempDir = "/tmp/";
    // The list of lines depends on the program: the stub and padding lines of the previous block
    // are absent here, and the POSIX and plain TAR lines take their place.
    EXPECT_EQ(
        SettingsBlock(mwn::Profile(), t),
        (std::vector<std::string>{
            "Setting Information:", "Determine ASCII or text file by extension: No", "Adjust Incorrect Data Size: Yes",
            "Scan Backward for More Recoverable Data: Yes", "Check Data Integrity and Fix Incorrect CRC values: No",
            "Check Cross Reference Information: Yes", "Recover data from the gap between two files: No",
            "Open or Run the fixed file when finished: No", "Also repair POSIX (ustar and pax) archives: Yes",
            "Keep the repair of a compressed archive as a plain TAR file: No", "Directory for &temporary files: /tmp/",
            "Internal Processing &Buffer Size: 512", S, "End of Setting Information", S}));
}

TEST_F(LogFixture, SavedFileWithAndWithoutTheSystemInformation) {
    TempDir dir;
    const std::vector<std::string> log = {"Start repair process ...", S, "Repair process completes."};
    TSetting s = DefaultSetting(dmw::Profile());

    // With the flag false, the setting and the machine are still passed but leave no trace in the
    // result.
    WriteLogFile(dir / "plain.log", ComposeSavedLog(dmw::Profile(), log, false, s, SampleInfo()));
    auto plain = qm::test::ReadBytes(dir / "plain.log");
    // The file is compared as raw bytes, so the test sees the CR LF pairs themselves, including
    // the one after the last line.
    EXPECT_EQ(std::string(plain.begin(), plain.end()),
              "Start repair process ...\r\n" + S + "\r\nRepair process completes.\r\n");

    auto lines = ComposeSavedLog(dmw::Profile(), log, true, s, SampleInfo());
    // The full layout is a separator, the system block, the settings block and then the log. The
    // two blocks bring their own closing separators, so none is added between the parts.
    std::vector<std::string> expected{S};
    for (auto& l : SystemInfoBlock(dmw::Profile(), SampleInfo())) expected.push_back(l);
    for (auto& l : SettingsBlock(dmw::Profile(), s)) expected.push_back(l);
    expected.insert(expected.end(), log.begin(), log.end());
    // An ASSERT, because the checks below index into the lines and step past a found position.
    ASSERT_EQ(lines, expected);
    EXPECT_EQ(lines[1], " Version Infomation:");
    auto end = std::find(lines.begin(), lines.end(), "End of Setting Information");
    // Must hold before the next two lines read the elements after the found one.
    ASSERT_NE(end, lines.end());
    EXPECT_EQ(*(end + 1), S);
    EXPECT_EQ(*(end + 2), "Start repair process ...");
    // The composed lines reach the disk unchanged except for their line ends; nothing in this
    // sample needs escaping.
    WriteLogFile(dir / "full.log", lines);
    auto full = qm::test::ReadBytes(dir / "full.log");
    EXPECT_EQ(std::string(full.begin(), full.end()), JoinCrLf(lines));
}

// A value can hold line breaks and other controls (an environment variable,
// a name inside an archive): the saved file keeps one line per log line, so
// no value forges a line of its own.
TEST_F(LogFixture, ControlCharactersInValuesCannotForgeLines) {
    TempDir dir;
    platform::SystemInfo info = SampleInfo();
    // The text after the line break equals the genuine closing line of the system block. Written
    // raw, it would stand in the file as a second end line.
    info.environment.push_back("QT_FORGED=x\r\nEnd of System Information");
    // An escape character, a delete character and a tab: controls that break no line but must not
    // reach the file raw either.
    info.environment.push_back("LANG=C\x1b[2J\x7f\tend");
    // The same trick in a log entry, here with a bare line feed in front of the program's own
    // closing words.
    const std::vector<std::string> log{"File Name: a\nRepair process completes.", "Start repair process ..."};
    const auto lines = ComposeSavedLog(fvn::Profile(), log, true, DefaultSetting(fvn::Profile()), info);
    WriteLogFile(dir / "forged.log", lines);
    const auto bytes = qm::test::ReadBytes(dir / "forged.log");
    const std::string text(bytes.begin(), bytes.end());

    std::vector<std::string> written;
    // Cuts the file at CR LF. A remainder without that ending stops the test, which also keeps the
    // loop from running on with an invalid position.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        written.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // A value that broke its line would give more pieces than composed lines.
    ASSERT_EQ(written.size(), lines.size());
    // The first line feed must be the second half of the first CR LF pair.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "no bare line feed";
    // Counts whole lines equal to the end line. The genuine one remains, as the forged text is now
    // the tail of a longer line.
    EXPECT_EQ(std::count(written.begin(), written.end(), "End of System Information"), 1);
    // A control becomes a backslash, an x and two uppercase hex digits, so CR LF turns into the
    // eight visible characters \x0D\x0A.
    EXPECT_NE(std::find(written.begin(), written.end(), "QT_FORGED=x\\x0D\\x0AEnd of System Information"),
              written.end());
    EXPECT_NE(std::find(written.begin(), written.end(), "LANG=C\\x1B[2J\\x7F\\x09end"), written.end());
    EXPECT_EQ(written.back(), "Start repair process ...");
    // The entry with the line feed stays a single line, second from the end.
    EXPECT_EQ(written[written.size() - 2], "File Name: a\\x0ARepair process completes.");
}

TEST_F(LogFixture, WriteErrorsAreRaised) {
    TempDir dir;
    try {
        // The folder "missing" was never made, so creating the file fails before a line is
        // written.
        WriteLogFile(dir / "missing/x.log", {"a"});
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        // The message joins the path the caller asked for and the system's reason.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file " + (dir / "missing/x.log") + ": No such file or directory");
    }
    qm::test::FaultyFileSystem full;
    // A budget of 3 cannot take "abcdef" and its line end, eight bytes together, so the write
    // fails partway.
    full.SetWriteBudget(3);
    EXPECT_THROW(WriteLogFile(dir / "short.log", {"abcdef"}, full), EWriteFailed);
    // A failed save leaves no shortened file under the final name.
    EXPECT_FALSE(platform::FileExists(dir / "short.log"));
}

namespace {

// Counts the write calls that reach the disk.
class CountingFiles : public qm::test::FaultyFileSystem {
public:
    int64_t Write(int handle, const void* buffer, size_t count) override {
        // Counted before the call is passed on, so a failing write counts too.
        ++writes;
        return FaultyFileSystem::Write(handle, buffer, count);
    }
    size_t writes = 0;
};

std::vector<std::string> ManyLines(size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i)
        lines.push_back(i % 7 == 0 ? std::string() : "Entry " + std::to_string(i) + std::string(i % 53, 'x'));
    return lines;
}

}  // namespace

// The log written line by line as it grows is byte for byte the whole
// composed log: empty lines, controls, a line longer than the buffer, and
// far more lines than one buffer holds.
TEST_F(LogFixture, StreamedLogIsTheComposedWhole) {
    // One entry, not two: the line feed inside it is escaped to four characters. The written line
    // is 20000 + 4 + 3 characters and a CR LF, 20009 bytes.
    std::vector<std::string> longLine(1, std::string(20000, 'L') + "\n" + std::string(3, 'T'));
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* bytes;  // the file exactly, when short enough to spell out
    };
    // A null in the last column leaves the comparison to JoinCrLf alone. In the controls row, C2
    // 85 is the UTF-8 form of the next-line control, and both of its bytes are escaped.
    const Case cases[] = {
        {"none", {}, ""},
        {"empty lines", {"", "", ""}, "\r\n\r\n\r\n"},
        {"plain", {"Start repair process ...", S}, nullptr},
        {"controls",
         {"a\r\nb", "\x1b[2J", "tab\tescaped", "\xc2\x85next"},
         "a\\x0D\\x0Ab\r\n\\x1B[2J\r\ntab\\x09escaped\r\n\\xC2\\x85next\r\n"},
        {"longer than the buffer", longLine, nullptr},
        {"many buffers", ManyLines(20000), nullptr},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Declared before the writer and so destroyed after it, since the writer works through
        // this object.
        CountingFiles files;
        LogFileWriter writer(files);
        writer.Open(dir / "run.log");
        for (const auto& l : c.lines) writer.Add(l);
        // Nothing is in place before the log is whole.
        EXPECT_FALSE(platform::FileExists(dir / "run.log")) << c.name;
        // Commit is the step that puts the file under its final name. Open and Add come first, and
        // the preceding check proves that they leave that name free.
        writer.Commit();
        const auto bytes = qm::test::ReadBytes(dir / "run.log");
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text, JoinCrLf(c.lines)) << c.name;
        // JoinCrLf belongs to the code under test, so the short cases are also held against bytes
        // written out by hand.
        if (c.bytes != nullptr) {
            EXPECT_EQ(text, c.bytes) << c.name;
        }
        // Goes through the default file system and not the counting one, so its writes do not
        // enter the limit below.
        WriteLogFile(dir / "whole.log", c.lines);
        EXPECT_EQ(qm::test::ReadBytes(dir / "whole.log"), bytes) << c.name;
        // A write per few KiB, never one per line.
        EXPECT_LE(files.writes, text.size() / 4096 + 1) << c.name;
        EXPECT_EQ(qm::test::HiddenNames(dir.Path()), std::vector<std::string>{}) << c.name;
    }
}

// A disk that fills while the log grows fails the save with the reason and
// leaves the earlier log as it was, with no hidden file beside it.
TEST_F(LogFixture, FullDiskWhileStreamingKeepsTheEarlierLog) {
    TempDir dir;
    qm::test::WriteText(dir / "run.log", "earlier log\r\n");
    // The disk is full at once, early on, or after many lines. ManyLines(5000) comes to well over
    // 100000 bytes, so the largest budget runs out too.
    for (const int64_t budget : {int64_t{0}, int64_t{100}, int64_t{50000}}) {
        qm::test::FaultyFileSystem full;
        full.SetWriteBudget(budget);
        LogFileWriter writer(full);
        writer.Open(dir / "run.log");
        // Stands outside the try on purpose: a write that fails while lines are added must not
        // throw here. The error is held back and comes out of Commit.
        writer.Add(ManyLines(5000));
        try {
            writer.Commit();
            FAIL() << "no error with a budget of " << budget;
        } catch (const EWriteFailed& e) {
            // The message names the log the user asked for, not the hidden file the bytes were
            // going to.
            EXPECT_EQ(std::string(e.what()), "Cannot write file " + (dir / "run.log") + ": No space left on device");
        }
        const auto kept = qm::test::ReadBytes(dir / "run.log");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier log\r\n") << budget;
        // The writer is still alive here, so the hidden file must be gone once Commit has failed,
        // not just after destruction.
        EXPECT_EQ(qm::test::HiddenNames(dir.Path()), std::vector<std::string>{}) << budget;
    }
}

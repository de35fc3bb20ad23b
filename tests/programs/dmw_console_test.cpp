// The console program dmw: a damaged cabinet repaired end to end through
// libDMW.so, the report in the CAB layout with each row's verdict, options
// the program does not have refused, and the engine's error text kept out
// of the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/test_support.h"

using namespace qm::test;

namespace {

std::string Dmw() { return BinDir() + "/dmw"; }
bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// A cabinet made by gcab -z in dir: a.bin and b.txt.
std::string MakeCabinet(const TempDir& dir) {
    std::filesystem::create_directories(dir / "in");
    WriteBytes(dir / "in/a.bin", RandomBytes(50000, 11));
    WriteText(dir / "in/b.txt", TextLines(4000, 12));
    const auto made = RunCommand({"gcab", "-c", "-z", dir / "ok.cab", "a.bin", "b.txt"}, dir / "in", 60);
    EXPECT_EQ(made.status, 0) << made.output;
    return dir / "ok.cab";
}

// Junk before the cabinet and its first header bytes lost: the files come
// back under their names, and cabextract extracts the same bytes.
TEST(DmwConsole, RepairsADamagedCabinetAndPrintsTheReport) {
    TempDir dir;
    auto cab = ReadBytes(MakeCabinet(dir));
    std::fill(cab.begin(), cab.begin() + 8, 0);
    auto bad = RandomBytes(3000, 13);
    bad.insert(bad.end(), cab.begin(), cab.end());
    WriteBytes(dir / "bad.cab", bad);
    auto r = RunCommand({Dmw(), "--report", "bad.cab"}, dir.Path(), 60);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "File Name: b.txt\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "All the recoverable items in File 'bad.cab':\nNo.")) << r.output;
    const std::string size = std::to_string(ReadBytes(dir / "in/b.txt").size());
    EXPECT_TRUE(Contains(r.output, "2    b.txt      " + size + " ")) << r.output;
    auto test = RunCommand({"cabextract", "-t", dir / "bad_fixed.cab"}, "", 60);
    EXPECT_EQ(test.status, 0) << test.output;
    std::filesystem::create_directories(dir / "out");
    auto x = RunCommand({"bash", "-c", "ulimit -f 65536; cabextract -q -d out bad_fixed.cab"}, dir.Path(), 60);
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(ReadBytes(dir / "out/a.bin"), ReadBytes(dir / "in/a.bin"));
    EXPECT_EQ(ReadBytes(dir / "out/b.txt"), ReadBytes(dir / "in/b.txt"));
}

// A cabinet cut at three quarters: the verdicts in the JSON say what
// cabextract gets from the fixed cabinet, the whole first file (intact)
// and only the start of the second (partial), which the result text names
// and which makes the exit status 3.
TEST(DmwConsole, VerdictsMatchWhatCabextractGets) {
    TempDir dir;
    auto cab = ReadBytes(MakeCabinet(dir));
    cab.resize(cab.size() * 3 / 4);
    WriteBytes(dir / "cut.cab", cab);
    auto r = RunCommand({Dmw(), "--json", "cut.cab"}, dir.Path(), 60);
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(Contains(r.output, "\"result\": \"damaged\",\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "\"damaged\": [\"b.txt\"],\n  \"damaged_count\": 1,\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "\"1 entry of the fixed file is damaged or incomplete: b.txt.\"")) << r.output;
    auto plain = RunCommand({Dmw(), "-y", "cut.cab"}, dir.Path(), 60);
    EXPECT_EQ(plain.status, 3) << plain.output;
    EXPECT_TRUE(Contains(plain.output,
                         "File 'cut.cab' has been repaired.\n1 entry of the fixed file is damaged or incomplete: "
                         "b.txt.\n"))
        << plain.output;
    EXPECT_EQ(RunCommand({"cabextract", "-t", dir / "cut_fixed.cab"}, "", 60).status, 0)
        << "what the output holds of b.txt checks out: it is short, not wrong";
    EXPECT_TRUE(Contains(r.output, "[\"2\", \"b.txt\", ")) << r.output;
    // The source ends inside b.txt's block: no checksum covers what stands.
    EXPECT_TRUE(Contains(r.output, "\"Partly recoverable, not verified\"]")) << r.output;
    EXPECT_TRUE(Contains(r.output, "\"verdicts\": [\"intact\", \"partial\"]")) << r.output;
    std::filesystem::create_directories(dir / "out");
    auto x = RunCommand({"bash", "-c", "ulimit -f 65536; cabextract -q -d out cut_fixed.cab"}, dir.Path(), 60);
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(ReadBytes(dir / "out/a.bin"), ReadBytes(dir / "in/a.bin"));
    const auto whole = ReadBytes(dir / "in/b.txt");
    const auto part = ReadBytes(dir / "out/b.txt");
    ASSERT_LT(part.size(), whole.size());
    ASSERT_GT(part.size(), 0u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin())) << "the start of the file, as it was";
}

// Options of the other programs, and the repair options the CAB program
// does not show, are refused as bad usage before anything is written.
TEST(DmwConsole, OptionsTheProgramDoesNotHaveAreRefused) {
    TempDir dir;
    MakeCabinet(dir);
    for (const char* option : {"--posix", "--fix-crc", "--no-cross-ref", "--fvn-stub", "--add-padding", "--bogus"}) {
        auto r = RunCommand({Dmw(), option, "ok.cab"}, dir.Path(), 60);
        EXPECT_EQ(r.status, 2) << option << r.output;
        EXPECT_TRUE(Contains(r.output, "unrecognised option")) << option << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "ok_fixed.cab")) << option;
    }
}

// The engine's error message is ignored by the CAB program, but its text
// (for a source that cannot be opened, with the system's reason) also
// comes as a log line: it stands in the log once, not between the
// separators of an error, and nothing is written.
TEST(DmwConsole, EngineErrorTextIsLoggedOnce) {
    TempDir dir;
    WriteBytes(dir / "noise.cab", RandomBytes(40000, 14));
    struct Case {
        const char* source;
        std::string reason;
    } cases[] = {{"missing.cab", "Cannot open the file to be repaired: No such file or directory"},
                 {"noise.cab", "Error 4: No recoverable file found in the cabinet."}};
    for (const Case& c : cases) {
        auto r = RunCommand({Dmw(), "-y", c.source}, dir.Path(), 60);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, std::string("Fail to repair file '") + c.source + "'!")) << r.output;
        const size_t at = r.output.find(c.reason + "\n");
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Error ", at + 1), std::string::npos) << r.output;
        EXPECT_FALSE(Contains(r.output, c.reason + "\n" + std::string(56, '-'))) << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "noise_fixed.cab"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing_fixed.cab"));
}

// The JSON document carries the report rows in the CAB layout.
TEST(DmwConsole, JsonCarriesTheRows) {
    TempDir dir;
    MakeCabinet(dir);
    auto r = RunCommand({Dmw(), "-y", "--json", "ok.cab", "fixed.cab"}, dir.Path(), 60);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "\"a.bin\"")) << r.output;
    EXPECT_TRUE(Contains(r.output, "\"Recoverable\"")) << r.output;
    EXPECT_EQ(ReadBytes(dir / "fixed.cab"), ReadBytes(dir / "ok.cab"));
}

}  // namespace

// A destination named like a program gets the self-extractor in front of
// the fixed cabinet: the file runs on its own and unpacks what was repaired.
TEST(DmwConsole, ExeDestinationMakesASelfExtractingCabinet) {
    TempDir dir;
    auto cab = ReadBytes(MakeCabinet(dir));
    auto bad = RandomBytes(2000, 15);
    bad.insert(bad.end(), cab.begin(), cab.end());
    WriteBytes(dir / "bad.cab", bad);
    auto r = RunCommand({Dmw(), "-y", "bad.cab", "fixed.exe"}, dir.Path(), 60);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "Add exe stub.\n")) << r.output;
    EXPECT_FALSE(Contains(r.output, "Fail to add exe stub.")) << r.output;
    EXPECT_EQ(std::filesystem::status(dir / "fixed.exe").permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    std::filesystem::create_directories(dir / "out");
    auto x = RunCommand({"bash", "-c", "ulimit -f 65536; ./fixed.exe -d out < /dev/null"}, dir.Path(), 60);
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(ReadBytes(dir / "out/a.bin"), ReadBytes(dir / "in/a.bin"));
    EXPECT_EQ(ReadBytes(dir / "out/b.txt"), ReadBytes(dir / "in/b.txt"));
}

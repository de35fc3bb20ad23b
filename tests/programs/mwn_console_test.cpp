// The console program mwn: a damaged GNU tar archive repaired end to end
// through the library, the report in the TAR layout with each row's
// verdict, the engine's error text in the log, and a missing library that
// stops the program at start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "frontend/repair_job.h"
#include "programs/MWN/mwn_engine.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/support/quiet_job_ui.h"
#include "tests/support/test_support.h"

using namespace qm::test;

namespace {
std::string Mwn() { return BinDir() + "/mwn"; }
bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The files, written to dir/in, in a GNU tar archive dir/ok.tar; returns
// its bytes.
std::vector<uint8_t> GnuTarOf(const TempDir& dir,
                              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    EXPECT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
    std::vector<std::string> command = {"tar", "--format=gnu", "-cf", dir / "ok.tar"};
    for (const auto& [name, bytes] : files) {
        WriteBytes(dir / ("in/" + name), bytes);
        command.push_back(name);
    }
    EXPECT_EQ(RunCommand(command, dir / "in").status, 0);
    return ReadBytes(dir / "ok.tar");
}

// The POSIX header magics in an archive's bytes.
size_t PosixMagics(const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> magic = {'u', 's', 't', 'a', 'r', 0, '0', '0'};
    size_t headers = 0;
    for (size_t at = Find(bytes, magic); at != std::string::npos; at = Find(bytes, magic, at + 1)) ++headers;
    return headers;
}
}  // namespace

// The first 217 bytes of the archive are lost: the scan still finds every
// header after them, and GNU tar lists and extracts the result. The rest
// of the first member's data, whose header is gone, comes out under a made
// name with an estimated size, and the result says so.
TEST(MwnConsole, RepairsADamagedTarAndPrintsTheReport) {
    TempDir dir;
    const std::string text = TextLines(300, 2);
    auto tar =
        GnuTarOf(dir, {{"a.bin", RandomBytes(20000, 1)}, {"b.txt", std::vector<uint8_t>(text.begin(), text.end())}});
    WriteBytes(dir / "bad.tar", std::vector<uint8_t>(tar.begin() + 217, tar.end()));
    auto r = RunCommand({Mwn(), "--report", "bad.tar"}, dir.Path());
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(Contains(r.output, "File Name: b.txt")) << r.output;
    EXPECT_TRUE(Contains(r.output, "\n1 entry of the fixed file is damaged or incomplete: FixedFile_1.\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "items in file 'bad.tar' are recoverable, as follows:\nNo.")) << r.output;
    auto list = RunCommand({"tar", "-tf", dir / "bad_fixed.tar"});
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_TRUE(Contains(list.output, "b.txt\n")) << list.output;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    auto x = RunCommand({"tar", "-xf", dir / "bad_fixed.tar", "-C", dir / "out", "b.txt"});
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(ReadBytes(dir / "out/b.txt"), ReadBytes(dir / "in/b.txt"));
}

// An archive cut inside its last member's data: GNU tar lists every member
// of the fixed archive that the report names, with the size the report
// gives. The whole member is not verified, since nothing in a TAR archive
// vouches for a member's data; the one cut short is partial, and named.
TEST(MwnConsole, VerdictsSayPartialForAMemberCutShort) {
    TempDir dir;
    auto tar = GnuTarOf(dir, {{"a.bin", RandomBytes(20000, 3)}, {"c.bin", RandomBytes(30000, 4)}});
    tar.resize(512 + 20480 + 512 + 10000);  // a.bin whole, c.bin's header and a third of its data
    WriteBytes(dir / "cut.tar", tar);
    auto r = RunCommand({Mwn(), "--json", "cut.tar"}, dir.Path());
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(Contains(r.output, "[\"1\", \"a.bin\", \"20000\"]")) << r.output;
    EXPECT_TRUE(Contains(r.output, "[\"2\", \"c.bin\", \"10000\"]")) << r.output;
    EXPECT_TRUE(Contains(r.output, "\"verdicts\": [\"not-verified\", \"partial\"]")) << r.output;
    EXPECT_TRUE(Contains(r.output, "\"damaged\": [\"c.bin\"]")) << r.output;
    auto list = RunCommand({"tar", "-tvf", dir / "cut_fixed.tar"});
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_TRUE(Contains(list.output, " 20000 ")) << list.output;
    EXPECT_TRUE(Contains(list.output, " 10000 ")) << list.output;
    EXPECT_TRUE(Contains(list.output, " c.bin\n")) << list.output;
}

// The log says why a run kept less than the source holds: Python's mixed
// test archive without --posix counts the POSIX headers passed over, names
// the option and the members left out, and exits 3 (its GNU members are
// repaired); bytes without any header say that no header was found.
TEST(MwnConsole, LogSaysWhatWasSkippedOrThatNothingWasFound) {
    TempDir dir;
    const auto mixed = ReadBytes(FixturesDir() + "/tar-python/testtar.tar");
    WriteBytes(dir / "mixed.tar", mixed);
    WriteBytes(dir / "noise.bin", RandomBytes(30000, 11));
    const size_t headers = PosixMagics(mixed);
    ASSERT_GT(headers, 0u);
    struct Row {
        const char* source;
        int status;
        std::string says;
    };
    const Row rows[] = {
        {"mixed.tar", 3,
         std::to_string(headers) +
             " POSIX (ustar or pax) header(s) were skipped.\nTo repair them, turn on \"Also repair POSIX (ustar and "
             "pax) archives\" (mwn --posix).\n"},
        {"mixed.tar", 3, " entries of the source are not in the fixed file: ustar/conttype, ustar/regtype, "},
        {"noise.bin", 1, "No TAR header found.\n"},
    };
    for (const Row& row : rows) {
        auto run = RunCommand({Mwn(), "-y", row.source, "out.tar"}, dir.Path());
        EXPECT_EQ(run.status, row.status) << row.source << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, row.says)) << row.source << "\n" << run.output;
    }
}

// A pax archive as bsdtar writes it: without --posix the run fails and the
// log names the option; with it the archive is repaired and GNU tar
// extracts the same bytes.
TEST(MwnConsole, PosixArchiveNeedsThePosixOption) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
    WriteBytes(dir / "in/a.bin", RandomBytes(20000, 3));
    const std::string longName = std::string(120, 'n') + ".txt";
    WriteText(dir / ("in/" + longName), TextLines(200, 4));
    ASSERT_EQ(RunCommand({"bsdtar", "--format=pax", "-cf", dir / "pax.tar", "a.bin", longName}, dir / "in").status, 0);

    // bsdtar adds a pax header where a member needs one: count the magics.
    const auto bytes = ReadBytes(dir / "pax.tar");
    const size_t headers = PosixMagics(bytes);
    ASSERT_GE(headers, 3u);
    auto off = RunCommand({Mwn(), "-y", "pax.tar"}, dir.Path());
    EXPECT_EQ(off.status, 1) << off.output;
    EXPECT_TRUE(Contains(off.output, "No GNU TAR header found, but the file holds " + std::to_string(headers) +
                                         " POSIX (ustar or pax) header(s).\n"))
        << off.output;
    EXPECT_TRUE(Contains(off.output, "(mwn --posix)")) << off.output;

    auto on = RunCommand({Mwn(), "-y", "--posix", "pax.tar"}, dir.Path());
    EXPECT_EQ(on.status, 0) << on.output;
    EXPECT_TRUE(Contains(on.output, "File Name: " + longName + "\n")) << on.output;
    EXPECT_FALSE(Contains(on.output, "--posix")) << on.output;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    auto x = RunCommand({"tar", "-xf", dir / "pax_fixed.tar", "-C", dir / "out"});
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(ReadBytes(dir / "out/a.bin"), ReadBytes(dir / "in/a.bin"));
    EXPECT_EQ(ReadBytes(dir / ("out/" + longName)), ReadBytes(dir / ("in/" + longName)));
}

TEST(MwnConsole, EngineFailureIsLoggedAndExitsOne) {
    TempDir dir;
    auto r = RunCommand({Mwn(), "missing.tar", "out.tar"}, dir.Path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "Fail to repair file 'missing.tar'!")) << r.output;
}

// The engine's failure lines are errors of the run: on standard error even
// with -q, and in the JSON document's errors.
TEST(MwnConsole, EngineFailureReachesStandardErrorAndJson) {
    TempDir dir;
    auto quiet = RunCommand({Mwn(), "-q", "missing.tar", "out.tar"}, dir.Path());
    EXPECT_EQ(quiet.status, 1) << quiet.output;
    EXPECT_TRUE(Contains(quiet.output, "Error: Error 1: Cannot open the file to be repaired.")) << quiet.output;
    auto json = RunCommand({Mwn(), "-q", "--json", "missing.tar", "out.tar"}, dir.Path());
    EXPECT_EQ(json.status, 1) << json.output;
    EXPECT_TRUE(Contains(json.output, "\"errors\": [\"Error 1: Cannot open the file to be repaired.\"]"))
        << json.output;
}

// A run that finds no member leaves the destination as it was; a source
// that is a pipe is refused at once.
TEST(MwnConsole, NothingFoundOrNoFileLeavesTheDestination) {
    TempDir dir;
    WriteText(dir / "junk.tar", "no archive in here");
    WriteText(dir / "out.tar", "earlier");
    auto r = RunCommand({Mwn(), "-y", "junk.tar", "out.tar"}, dir.Path(), 60);
    EXPECT_EQ(r.status, 1) << r.output;
    auto kept = ReadBytes(dir / "out.tar");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier");
    ASSERT_EQ(mkfifo((dir / "pipe.tar").c_str(), 0600), 0);
    r = RunCommand({Mwn(), "-y", "pipe.tar", "out.tar"}, dir.Path(), 30);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "Error: Cannot open file pipe.tar: Is a named pipe")) << r.output;
    kept = ReadBytes(dir / "out.tar");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier");
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(MwnConsole, ZipOptionsAreRefused) {
    auto r = RunCommand({Mwn(), "--fix-crc", "a.tar"});
    EXPECT_EQ(r.status, 2) << r.output;
}

// The library is linked in the normal way: without it the program does not
// start at all.
TEST(MwnConsole, MissingLibraryStopsTheProgramFromStarting) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
    std::filesystem::copy_file(Mwn(), dir / "bin/mwn");
    chmod((dir / "bin/mwn").c_str(), 0755);
    auto r = RunCommand({dir / "bin/mwn", "--version"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Contains(r.output, "libMWN.so")) << r.output;
    auto ok = RunCommand({Mwn(), "--version"});
    EXPECT_EQ(ok.status, 0) << ok.output;
}

// The TAR engine's verdict and left-out messages as they come through the
// program's own callback: a member it says is partial (cut short) is named
// by its name cell after the result text, as is a member the output
// leaves out; a row without a verdict is one nothing verified, which
// names nothing.
TEST(MwnVerdictMessages, PartialAndLeftOutMembersFollowTheResultText) {
    TempDir dir;
    WriteText(dir / "in.tar", "some bytes");
    struct Ui : QuietJobUi {
        void AppendLogLine(const std::string& line) override { log.push_back(line); }
        std::vector<std::string> log;
    } ui;
    qm::TRepairFrontEnd frontEnd(
        qm::mwn::Profile(), ui,
        [](qm::TRepairFrontEnd& host, const std::string&, const std::string&, const qm::TSetting&) {
            qm::mwn::TarEngineRun run(host);
            const uint8_t partial = VERDICT_PARTIAL;
            for (const char* cell : {"No.", "File Name", "File Size", "\r\n", "1", "whole.txt", "10"})
                EXPECT_EQ(qm::mwn::EngineCallback(MSG_REPORT, cell, &run), 0);
            EXPECT_EQ(qm::mwn::EngineCallback(MSG_VERDICT, &partial, &run), 0);
            for (const char* cell : {"2", "dir/cut.bin", "700"})
                EXPECT_EQ(qm::mwn::EngineCallback(MSG_REPORT, cell, &run), 0);
            EXPECT_EQ(qm::mwn::EngineCallback(MSG_LEFT_OUT, "old-v7.txt", &run), 0);
            run.delivery.Finish();
            return true;
        });
    EXPECT_EQ(frontEnd.RunSingleFileJob(dir / "in.tar", dir / "out.tar", qm::TSetting{}),
              qm::TRepairFrontEnd::Outcome::Succeeded);
    const std::vector<std::string> tail(ui.log.end() - 3, ui.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"File '" + (dir / "in.tar") + "' has been repaired.",
                                              "1 entry of the fixed file is damaged or incomplete: dir/cut.bin.",
                                              "1 entry of the source is not in the fixed file: old-v7.txt."}));
}

// An old-style (v7) archive by GNU tar, which has no magic at all, is
// repaired in both modes; the log says what kind of headers it found, and
// GNU tar extracts the same bytes.
TEST(MwnConsole, OldStyleArchiveIsRepairedAndSaysSo) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
    WriteBytes(dir / "in/a.bin", RandomBytes(20000, 5));
    WriteText(dir / "in/b.txt", TextLines(200, 6));
    ASSERT_EQ(RunCommand({"tar", "--format=v7", "-cf", dir / "v7.tar", "a.bin", "b.txt"}, dir / "in").status, 0);
    for (const char* mode : {"--no-posix", "--posix"}) {
        SCOPED_TRACE(mode);
        auto run = RunCommand({Mwn(), "-y", mode, "v7.tar", "fixed.tar"}, dir.Path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(Contains(run.output, "Old-style (v7) TAR headers found: 2.\n")) << run.output;
        const std::string out = dir / (std::string("out") + mode);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        auto x = RunCommand({"tar", "-xf", dir / "fixed.tar", "-C", out});
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(ReadBytes(out + "/a.bin"), ReadBytes(dir / "in/a.bin"));
        EXPECT_EQ(ReadBytes(out + "/b.txt"), ReadBytes(dir / "in/b.txt"));
    }
}

// What the engine writes is bounded by what it found, and true of it: a
// file of nothing but signatures gives a short log, an entry's stated size
// gives way to the size its data decodes to, and a source that shrinks
// under the run fails it rather than passing zeros off as the archive.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_file_systems.h"
#include "tests/zipengine/zip64_support.h"
#include "tests/zipengine/zip_test_support.h"

namespace fs = std::filesystem;
using namespace qm::test;
using qm::Verdict;
using qm::zip::RepairOptions;

namespace {

std::vector<uint8_t> Signatures(size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) out.insert(out.end(), {0x50, 0x4B, 0x03, 0x04});
    return out;
}

std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// Candidates rejected one after the other for the same reason: the first is
// logged in full, the rest in one line with their count and offsets; an
// entry found between two runs ends the first and is logged as ever.
TEST(OutputBounds, RunOfRejectedCandidatesIsOneLine) {
    TempDir dir;
    const std::vector<uint8_t> intact = LocalRecord(RawEntry("kept.txt", RandomBytes(300, 7)));
    const std::string damaged = "Local header is damaged (another header starts inside it), skip it.";
    struct Case {
        std::string label;
        std::vector<uint8_t> source;
        std::vector<std::string> log;  // from the first entry on
        int entries;                   // written
    };
    // 16384 signatures, each header's name length read as 19280: the
    // candidates up to 45196 see a signature inside their fixed part, the
    // later ones a name past the end of the file, and the last has no whole
    // fixed part. Random bytes after the runs put no name past the end.
    const std::vector<uint8_t> tail = RandomBytes(160 * 1024, 99);
    const std::vector<Case> cases = {
        {"signatures only",
         Signatures(16384),
         {"Start processing file (No.1) ...", "Collect detailed information ...", damaged, "-",
          "... and 11299 more candidates of the same kind rejected between offsets 4 and 45196.", "-",
          "Start processing file (No.11301) ...", "Collect detailed information ...",
          "Local header is damaged (name or extra field past the end of the file), skip it.", "-",
          "... and 5076 more candidates of the same kind rejected between offsets 45204 and 65504.", "-",
          "Start processing file (No.16378) ...", "Collect detailed information ...",
          "Local header is corrupted, stop repairing the current file.", "-", "Write central directory structure ..."},
         0},
        {"two candidates are logged as they always were",
         Concat({Signatures(2), intact}),
         {"Start processing file (No.1) ...", "Collect detailed information ...", damaged, "-",
          "Start processing file (No.2) ...", "Collect detailed information ...", damaged, "-",
          "Start processing file (No.3) ...", "Collect detailed information ...", "File Name: kept.txt",
          "Compressed Size: 300", "Uncompressed Size: 300", "Finish processing file (No.3).", "-",
          "Write central directory structure ..."},
         1},
        {"an entry between two runs",
         Concat({Signatures(100), intact, Signatures(50), intact, tail}),
         {"Start processing file (No.1) ...",
          "Collect detailed information ...",
          damaged,
          "-",
          "... and 99 more candidates of the same kind rejected between offsets 4 and 396.",
          "-",
          "Start processing file (No.101) ...",
          "Collect detailed information ...",
          "File Name: kept.txt",
          "Compressed Size: 300",
          "Uncompressed Size: 300",
          "Finish processing file (No.101).",
          "-",
          "Start processing file (No.102) ...",
          "Collect detailed information ...",
          damaged,
          "-",
          "... and 49 more candidates of the same kind rejected between offsets 742 and 934.",
          "-",
          "Start processing file (No.152) ...",
          "Collect detailed information ...",
          "File Name: kept.txt",
          "Compressed Size: 300",
          "Uncompressed Size: 300",
          "Finish processing file (No.152).",
          "-",
          "Write central directory structure ..."},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(dir / "in.zip", c.source);
        RecordingHost host;
        const bool ok = Repair(dir / "in.zip", dir / "out.zip", host, PlainSetting());
        EXPECT_EQ(EntryLog(host), c.log);
        EXPECT_EQ(ok, c.entries > 0);
        if (c.entries > 0) {
            EXPECT_EQ(ParseEndAndCentral(ReadBytes(dir / "out.zip")).entries, c.entries);
            EXPECT_TRUE(UnzipTestPasses(dir / "out.zip"));
        }
    }
}

// An entry whose stated uncompressed size is not what its data decodes to
// (the CRC-32 agreeing with the data) gets the decoded size, logged, and
// the peers then test the output clean; the source fails them.
TEST(OutputBounds, StatedUncompressedSizeBecomesTheDecodedOne) {
    if (!HaveProgram("python3") || !HaveProgram("unzip")) GTEST_SKIP() << "python3 or unzip missing";
    TempDir dir;
    // Writes the archive, then sets the first member's uncompressed size in
    // its local and central header to the stated one.
    static const char* kMake = R"(import sys, zipfile, struct
out, method, stated = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = b''.join(b'line %07d of the big member\n' % i for i in range(37450))[:1048576]
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(zipfile.ZipInfo('big.txt'), data, compress_type=method)
    z.writestr(zipfile.ZipInfo('small.txt'), b'small member\n', compress_type=zipfile.ZIP_DEFLATED)
b = bytearray(open(out, 'rb').read())
struct.pack_into('<I', b, 22, stated)
c = b.find(b'PK\x01\x02')
struct.pack_into('<I', b, c + 24, stated)
open(out, 'wb').write(b)
)";
    struct Case {
        int method;
        uint32_t stated;
    };
    for (const Case c : {Case{8, 1000}, Case{8, 2097152}, Case{0, 1000}}) {
        SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.stated));
        const std::string source = dir / "in.zip";
        const std::string output = dir / "out.zip";
        auto made =
            RunCommand({"python3", "-c", kMake, source, std::to_string(c.method), std::to_string(c.stated)}, "", 60);
        ASSERT_EQ(made.status, 0) << made.output;
        // The fault is real: 7-Zip finds fault with the source, and Python
        // with a size stated too small.
        if (HaveProgram("7zz")) {
            EXPECT_FALSE(SevenZipTestPasses(source));
        }
        if (c.stated < 1048576) {
            const auto before = PythonListing(source);
            EXPECT_TRUE(before.empty() || before[0] != "testzip None");
        }

        RecordingHost host;
        RepairOptions setting;
        ASSERT_TRUE(Repair(source, output, host, setting, true));
        EXPECT_EQ(LinesWith(host.log, "Adjust uncompressed size"),
                  std::vector<std::string>{"Adjust uncompressed size: " + std::to_string(c.stated) + " -> 1048576"});
        ASSERT_EQ(host.verdicts.size(), 2u);
        EXPECT_EQ(host.verdicts[0], Verdict::Repaired);
        EXPECT_EQ(host.verdicts[1], Verdict::Intact);
        EXPECT_EQ(host.rows[0][1], "1048576");

        std::string why;
        EXPECT_TRUE(UnzipTestPasses(output, &why)) << why;
        if (HaveProgram("7zz")) {
            EXPECT_TRUE(SevenZipTestPasses(output, &why)) << why;
        }
        const auto after = PythonListing(output);
        ASSERT_GE(after.size(), 3u);
        EXPECT_EQ(after[0], "testzip None");
        EXPECT_EQ(after[2].rfind("'big.txt' 1048576 ", 0), 0u) << after[2];
    }
}

// A source cut short during the run (by another program, here through the
// file system after some reads, in the collection pass or in the scan)
// fails the run with the sizes, and no output takes the destination's name.
TEST(OutputBounds, SourceThatShrinksFailsTheRun) {
    TempDir dir;
    std::vector<RawEntry> entries;
    for (int i = 0; i < 8; ++i) entries.emplace_back("part" + std::to_string(i) + ".bin", RandomBytes(300000, 40 + i));
    const std::vector<uint8_t> archive = BuildArchive(entries);
    const std::string source = dir / "in.zip";
    const std::string destination = dir / "out.zip";
    RepairOptions crossRef;  // the collection pass reads the whole source first
    struct Case {
        RepairOptions setting;
        uint64_t reads;
        uint64_t length;
    };
    for (const Case& c : {Case{PlainSetting(), 0, 1000}, Case{PlainSetting(), 4, 900000}, Case{crossRef, 2, 1200000},
                          Case{crossRef, 40, 2000000}, Case{PlainSetting(), 12, 0}}) {
        SCOPED_TRACE(std::to_string(c.reads) + " reads, cut to " + std::to_string(c.length));
        WriteBytes(source, archive);
        FaultyFileSystem files;
        files.ShrinkAfterReads(source, c.reads, c.length);
        RecordingHost host;
        EXPECT_FALSE(RepairOver(files, source, destination, host, c.setting));
        EXPECT_EQ(host.errors,
                  std::vector<std::string>{"The file to be repaired changed during the repair: it is now " +
                                           std::to_string(c.length) + " bytes, it was " +
                                           std::to_string(archive.size()) + " bytes."});
        EXPECT_EQ(fs::file_size(source), c.length);
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_EQ(host.progress.back(), std::make_pair(0, 0));
    }
    // The same source left whole is repaired.
    WriteBytes(source, archive);
    FaultyFileSystem files;
    RecordingHost host;
    EXPECT_TRUE(RepairOver(files, source, destination, host, PlainSetting()));
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(UnzipTestPasses(destination));
}

// A source another program rewrites in place at the same size, in the
// collection pass or in the scan, fails the run as well: what was read
// before and after the write may belong to two different archives.
TEST(OutputBounds, SourceRewrittenInPlaceFailsTheRun) {
    TempDir dir;
    std::vector<RawEntry> entries;
    for (int i = 0; i < 8; ++i) entries.emplace_back("part" + std::to_string(i) + ".bin", RandomBytes(300000, 60 + i));
    const std::vector<uint8_t> archive = BuildArchive(entries);
    const std::string source = dir / "in.zip";
    const std::string destination = dir / "out.zip";
    RepairOptions crossRef;
    struct Case {
        RepairOptions setting;
        uint64_t reads;
        uint64_t offset;
    };
    for (const Case& c : {Case{PlainSetting(), 0, 100}, Case{PlainSetting(), 6, 2000000}, Case{crossRef, 2, 500000},
                          Case{crossRef, 40, 10}}) {
        SCOPED_TRACE(std::to_string(c.reads) + " reads, rewritten at " + std::to_string(c.offset));
        WriteBytes(source, archive);
        // The archive stood before the run, as a user's file does; a write in
        // the same tick of the file system's clock would leave its time as it was.
        fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(1));
        FaultyFileSystem files;
        files.RewriteAfterReads(source, c.reads, c.offset, std::vector<uint8_t>(64, 0xA5));
        RecordingHost host;
        EXPECT_FALSE(RepairOver(files, source, destination, host, c.setting));
        EXPECT_EQ(host.errors, std::vector<std::string>{"The file to be repaired changed during the repair: it was "
                                                        "written to while it was read."});
        EXPECT_EQ(fs::file_size(source), archive.size());
        EXPECT_FALSE(fs::exists(destination));
    }
}

// Entries whose names, extra fields and comments pass what the run keeps in
// memory: the central directory written still carries each one's own
// fields (read from the source again), also for an entry rebuilt from its
// central record, as Python's zipfile reads them.
TEST(OutputBounds, LongFieldsPastTheMemoryKeptReachTheDirectory) {
    if (!HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    TempDir dir;
    // make: 100 members, each with a 65,535-byte extra field of its own and
    // a comment; member 90's local header signature is then broken.
    // check: every member of the output has its fields.
    static const char* kScript = R"(import sys, zipfile, struct
def extra(i):
    return struct.pack('<HH', 0xCAFE, 65531) + bytes((i * 7 + k) % 251 for k in range(65531))
def comment(i):
    return (b'comment of member %d ' % i) * 20
mode, path = sys.argv[1], sys.argv[2]
if mode == 'make':
    with zipfile.ZipFile(path, 'w') as z:
        for i in range(100):
            info = zipfile.ZipInfo('member%03d.txt' % i)
            info.extra = extra(i)
            info.comment = comment(i)
            z.writestr(info, b'data of member %d\n' % i)
    b = bytearray(open(path, 'rb').read())
    at = -1
    for i in range(91):
        at = b.find(b'PK\x03\x04', at + 1)
    b[at:at + 4] = b'XXXX'
    open(path, 'wb').write(b)
else:
    z = zipfile.ZipFile(path)
    assert z.testzip() is None
    names = [i.filename for i in z.infolist()]
    assert sorted(names) == ['member%03d.txt' % i for i in range(100)], names
    for info in z.infolist():
        i = int(info.filename[6:9])
        assert info.extra == extra(i), info.filename
        assert info.comment == comment(i), info.filename
        assert z.read(info) == b'data of member %d\n' % i
    print('ok')
)";
    const std::string source = dir / "in.zip";
    const std::string output = dir / "out.zip";
    auto made = RunCommand({"python3", "-c", kScript, "make", source}, "", 120);
    ASSERT_EQ(made.status, 0) << made.output;
    RepairOptions setting;
    setting.RepairGap = true;
    RecordingHost host;
    ASSERT_TRUE(Repair(source, output, host, setting));
    EXPECT_EQ(LinesWith(host.log, "Try to convert gap").size(), 1u);
    auto checked = RunCommand({"python3", "-c", kScript, "check", output}, "", 120);
    EXPECT_EQ(checked.status, 0) << checked.output;
}

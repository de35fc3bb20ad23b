// The entry scan and rebuild: real archives made by Info-ZIP zip, damaged
// the ways users meet, rebuilt and checked by unzip and 7-Zip; and the log,
// progress and failure rules on hand-made archives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "platform/os_file.h"
#include "tests/support/test_file_systems.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"
#include "tests/zipengine/zip_test_support.h"
#include "zipengine/zip_layout.h"

using namespace qm::test;
using namespace qm::zip;
namespace fs = std::filesystem;

namespace {

// A folder of mixed files zipped by Info-ZIP: deflated text, stored random
// bytes (incompressible), an empty file and a folder entry.
struct ZipFixture {
    TempDir dir;
    std::map<std::string, std::vector<uint8_t>> files;  // name in the archive -> bytes
    std::string zip;
    std::vector<uint8_t> bytes;

    explicit ZipFixture(const std::vector<std::string>& zipArgs = {}) {
        fs::create_directories(dir / "in/docs");
        auto add = [&](const std::string& name, std::vector<uint8_t> data) {
            WriteBytes(dir / ("in/" + name), data);
            files[name] = std::move(data);
        };
        for (int i = 0; i < 4; ++i) {
            std::string t = TextLines(800 + 300 * i, 10 + i);
            add("docs/text" + std::to_string(i) + ".txt", std::vector<uint8_t>(t.begin(), t.end()));
        }
        add("random1.bin", RandomBytes(30000, 21));
        add("random2.bin", RandomBytes(5000, 22));
        add("empty.dat", {});
        zip = dir / "a.zip";
        std::vector<std::string> args = zipArgs;
        args.insert(args.end(), {"-r", zip, "."});
        if (!ZipCreate(dir / "in", args)) throw std::runtime_error("zip failed");
        bytes = ReadBytes(zip);
    }
    // Offsets of the local headers, in file order.
    std::vector<size_t> LocalOffsets() const {
        std::vector<size_t> out;
        for (size_t p = Find(bytes, {0x50, 0x4B, 3, 4}); p != std::string::npos;
             p = Find(bytes, {0x50, 0x4B, 3, 4}, p + 1))
            out.push_back(p);
        return out;
    }
    size_t CentralStart() const { return Find(bytes, {0x50, 0x4B, 1, 2}); }
};

std::vector<std::string> Names(const ParsedArchive& a) {
    std::vector<std::string> out;
    for (const auto& r : a.records) out.push_back(r.name);
    return out;
}

// Extracts the rebuilt archive and compares each named file byte for byte.
void ExpectFilesIntact(const ZipFixture& fx, const std::string& rebuilt, const std::vector<std::string>& names) {
    TempDir out;
    std::vector<std::string> argv{"unzip", "-qq", "-o", rebuilt};
    argv.insert(argv.end(), names.begin(), names.end());
    argv.insert(argv.end(), {"-d", out.Path()});
    auto r = RunCommand(argv, "", 120);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto& n : names) EXPECT_EQ(ReadBytes(out / n), fx.files.at(n)) << n;
    // Both peers test the intact entries clean.
    std::vector<std::string> t{"unzip", "-tqq", rebuilt};
    t.insert(t.end(), names.begin(), names.end());
    auto u = RunCommand(t, "", 120);
    EXPECT_EQ(u.status, 0) << u.output;
}

const std::vector<std::string> kAllFiles = {"docs/text0.txt", "docs/text1.txt", "docs/text2.txt", "docs/text3.txt",
                                            "random1.bin",    "random2.bin",    "empty.dat"};

// Writes each file into folder; returns their names in the map's order.
std::vector<std::string> WriteFiles(const fs::path& folder, const std::map<std::string, std::vector<uint8_t>>& files) {
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (const auto& [n, d] : files) {
        WriteBytes(folder / n, d);
        names.push_back(n);
    }
    return names;
}

// Python's zipfile writing the files named after the method (0 stored, 8
// deflated) to its standard output: python3 -c SCRIPT METHOD FILES...
const std::string kPythonZipToStdout =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.stdout.buffer, 'w', int(sys.argv[1]))\n"
    "for n in sys.argv[2:]: z.write(n)\n"
    "z.close()\n";

}  // namespace

// Damage users meet; every entry whose bytes survived comes back intact.
TEST(RepairZip, DamagedInfoZipArchivesAreRebuilt) {
    ZipFixture fx;
    const auto offs = fx.LocalOffsets();
    const size_t cd = fx.CentralStart();
    ASSERT_EQ(offs.size(), 8u);  // 7 files and the folder
    struct Case {
        std::string label;
        std::vector<uint8_t> damaged;
        size_t expectedEntries;
        std::vector<std::string> intact;
    };
    std::vector<Case> cases;
    cases.push_back({"intact", fx.bytes, 8, kAllFiles});
    {
        auto b = fx.bytes;
        b.resize(cd);
        cases.push_back({"central directory removed", b, 8, kAllFiles});
    }
    {
        auto b = fx.bytes;
        std::fill(b.begin() + static_cast<long>(cd), b.end(), 0);
        cases.push_back({"central directory zeroed", b, 8, kAllFiles});
    }
    {
        auto junk = RandomBytes(3000, 99);
        for (auto& c : junk)
            if (c == 0x50) c = 0x51;
        auto b = fx.bytes;
        b.insert(b.begin() + static_cast<long>(offs[4]), junk.begin(), junk.begin() + 777);
        b.insert(b.begin(), junk.begin() + 1000, junk.end());
        cases.push_back({"junk before and between entries", b, 8, kAllFiles});
    }
    {
        // Cut in the middle of the last entry's data: it is lost, the rest stays.
        auto b = fx.bytes;
        b.resize(offs.back() + 200);
        auto parsed = ParseEndAndCentral(fx.bytes);
        std::string lastName = parsed.records.back().name;
        std::vector<std::string> intact;
        for (const auto& n : kAllFiles)
            if (n != lastName) intact.push_back(n);
        cases.push_back({"truncated", b, 8, intact});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        WriteBytes(work / "bad.zip", c.damaged);
        RecordingHost host;
        EXPECT_TRUE(Repair(work / "bad.zip", work / "fixed.zip", host, PlainSetting()));
        EXPECT_TRUE(host.errors.empty());
        auto parsed = ParseEndAndCentral(ReadBytes(work / "fixed.zip"));
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.records.size(), c.expectedEntries);
        ExpectFilesIntact(fx, work / "fixed.zip", c.intact);
        if (c.intact.size() == kAllFiles.size()) {
            std::string out;
            EXPECT_TRUE(UnzipTestPasses(work / "fixed.zip", &out)) << out;
            EXPECT_TRUE(SevenZipTestPasses(work / "fixed.zip", &out)) << out;
        }
    }
}

// The read buffer's size only changes how the source is read: every size,
// down to 1 byte, gives the same archive and the same log as 8 bytes.
TEST(RepairZip, BufferSizeDoesNotChangeTheOutput) {
    ZipFixture fx;
    auto junk = RandomBytes(5000, 17);
    auto bytes = fx.bytes;
    bytes.insert(bytes.begin() + static_cast<long>(fx.LocalOffsets()[3]), junk.begin(), junk.begin() + 999);
    bytes.insert(bytes.begin(), junk.begin() + 1000, junk.end());
    TempDir work;
    WriteBytes(work / "bad.zip", bytes);
    auto run = [&](int32_t bufSize, std::vector<std::string>& log) {
        RecordingHost host;
        qm::zip::RepairOptions s;
        s.BufSize = bufSize;
        s.RepairGap = true;
        const std::string out = work / ("o" + std::to_string(bufSize) + ".zip");
        EXPECT_TRUE(Repair(work / "bad.zip", out, host, s));
        log = EntryLog(host);
        return ReadBytes(out);
    };
    std::vector<std::string> log8;
    const auto out8 = run(8, log8);
    ASSERT_GT(ParseEndAndCentral(out8).records.size(), 7u);
    for (int32_t size : {1, 2, 3, 4, 7, 9, 512, 32767}) {
        SCOPED_TRACE(size);
        std::vector<std::string> log;
        EXPECT_EQ(run(size, log), out8);
        EXPECT_EQ(log, log8);
    }
}

// A host that shows no log lines gets the same archive and the same report;
// the lines the engine still sends it are lines of the full log, in order,
// and none of an entry's own lines is made for it.
TEST(RepairZip, HostThatShowsNoLinesGetsTheSameArchiveAndReport) {
    class NoLinesHost : public RecordingHost {
    public:
        bool LogLinesWanted() override { return false; }
    };
    ZipFixture fx;
    auto junk = RandomBytes(3000, 5);
    auto bytes = fx.bytes;
    bytes.insert(bytes.begin() + static_cast<long>(fx.LocalOffsets()[2]), junk.begin(), junk.begin() + 700);
    bytes.erase(bytes.begin() + static_cast<long>(fx.LocalOffsets()[4]) + 40,
                bytes.begin() + static_cast<long>(fx.LocalOffsets()[4]) + 60);
    TempDir work;
    WriteBytes(work / "bad.zip", bytes);
    qm::zip::RepairOptions s;
    s.RepairGap = true;
    RecordingHost full;
    NoLinesHost quiet;
    std::vector<std::string> fullReport, quietReport;
    // One destination for both, since the log names it.
    ASSERT_TRUE(Repair(work / "bad.zip", work / "out.zip", full, s, &fullReport));
    const auto fullBytes = ReadBytes(work / "out.zip");
    ASSERT_TRUE(Repair(work / "bad.zip", work / "out.zip", quiet, s, &quietReport));
    EXPECT_EQ(ReadBytes(work / "out.zip"), fullBytes);
    EXPECT_EQ(quietReport, fullReport);
    EXPECT_EQ(quiet.cells, full.cells);
    ASSERT_GT(full.cells.size(), 0u);
    size_t at = 0;
    for (const std::string& line : quiet.log) {
        EXPECT_EQ(line.rfind("Start processing file", 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("File Name:", 0), std::string::npos) << line;
        while (at < full.log.size() && full.log[at] != line) ++at;
        ASSERT_LT(at, full.log.size()) << "not in the full log, or out of order: " << line;
        ++at;
    }
    EXPECT_LT(quiet.log.size(), full.log.size());
}

// A stored file that holds a complete local header is not split: the
// search resumes after the entry's data.
TEST(RepairZip, SignatureInsideStoredDataIsNotAHeader) {
    RawEntry decoy{"inner.txt", std::vector<uint8_t>{'h', 'i'}};
    auto inner = LocalRecord(decoy);
    std::vector<uint8_t> payload = RandomBytes(100, 5);
    payload.insert(payload.begin() + 50, inner.begin(), inner.end());
    auto zip = BuildArchive({{"outer.bin", payload}, {"after.txt", {'o', 'k'}}});
    TempDir work;
    WriteBytes(work / "s.zip", zip);
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, PlainSetting()));
    auto parsed = ParseEndAndCentral(ReadBytes(work / "o.zip"));
    EXPECT_EQ(Names(parsed), (std::vector<std::string>{"outer.bin", "after.txt"}));
    EXPECT_TRUE(UnzipTestPasses(work / "o.zip"));
}

// A stored entry whose compressed size claims 200 more bytes than its
// uncompressed size: with AdjustSize on, the size under which the data
// matches its CRC-32 wins and every entry comes back; with it off, the size
// is kept and hides only the next header.
TEST(RepairZip, StoredSizesThatDisagreeAreSettledByTheCrc) {
    std::vector<RawEntry> entries = {{"a.bin", RandomBytes(500, 1)},
                                     {"b.bin", RandomBytes(300, 2)},
                                     {"c.bin", RandomBytes(2000, 3)},
                                     {"d.bin", RandomBytes(400, 4)}};
    entries[0].compressedSize = 500 + 200;
    auto zip = BuildArchive(entries);
    TempDir work;
    WriteBytes(work / "s.zip", zip);
    for (bool adjust : {true, false}) {
        SCOPED_TRACE(adjust);
        RecordingHost host;
        qm::zip::RepairOptions s = PlainSetting();
        s.AdjustSize = adjust;
        ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, s));
        auto parsed = ParseEndAndCentral(ReadBytes(work / "o.zip"));
        if (adjust) {
            EXPECT_EQ(Names(parsed), (std::vector<std::string>{"a.bin", "b.bin", "c.bin", "d.bin"}));
            EXPECT_EQ(parsed.records[0].compressedSize, 500u);
            EXPECT_NE(std::find(host.log.begin(), host.log.end(), "Adjust compressed size: 700 -> 500"),
                      host.log.end());
            std::string out;
            EXPECT_TRUE(UnzipTestPasses(work / "o.zip", &out)) << out;
        } else {
            EXPECT_EQ(Names(parsed), (std::vector<std::string>{"a.bin", "c.bin", "d.bin"}));
            EXPECT_EQ(parsed.records[0].compressedSize, 700u);
            auto t = RunCommand({"unzip", "-tqq", work / "o.zip", "c.bin", "d.bin"});
            EXPECT_EQ(t.status, 0) << t.output;
        }
    }
}

// Nothing to recover: the run fails and makes no file (an archive of no
// entries is no result).
TEST(RepairZip, SourceOfFewerThanFourBytesMakesNoFile) {
    TempDir work;
    WriteBytes(work / "s.zip", {0x50, 0x4B, 0x03});
    RecordingHost host;
    EXPECT_FALSE(Repair(work / "s.zip", work / "o.zip", host, PlainSetting()));
    EXPECT_FALSE(fs::exists(work / "o.zip"));
    EXPECT_EQ(EntryLog(host), (std::vector<std::string>{"Write central directory structure ..."}));
}

// The opening lines, then for a header within the last 29 bytes the
// corrupted-header lines; no entry, so the result is false.
TEST(RepairZip, SignatureTwentyBytesBeforeTheEndStopsTheScan) {
    std::vector<uint8_t> src = RandomBytes(200, 8);
    for (auto& c : src)
        if (c == 0x50) c = 0;
    src.insert(src.end(), {0x50, 0x4B, 0x03, 0x04});
    src.resize(src.size() + 16, 0);
    TempDir work;
    WriteBytes(work / "s.zip", src);
    RecordingHost host;
    EXPECT_FALSE(Repair(work / "s.zip", work / "o.zip", host, PlainSetting()));
    std::vector<std::string> expected = {
        "File to be repaired: '" + (work / "s.zip") + "'; File size = 220 bytes",
        "Output fixed file as: '" + (work / "o.zip") + "'",
        "-",
        "Start processing file (No.1) ...",
        "Collect detailed information ...",
        "Local header is corrupted, stop repairing the current file.",
        "-",
        "Write central directory structure ...",
    };
    EXPECT_EQ(host.log, expected);
}

// A name running past the end abandons that header silently; a header found
// inside its would-be name gets the next number.
// A name running past the end of the source makes the header impossible:
// it is logged and skipped, and the next entry gets the next number.
TEST(RepairZip, NamePastTheEndIsLoggedAndSkipped) {
    RawEntry good{"good.txt", {'g', 'o', 'o', 'd'}};
    auto goodRec = LocalRecord(good);
    RawEntry broken{"", std::vector<uint8_t>{}};
    auto brokenRec = LocalRecord(broken);
    PutU16(&brokenRec[26], 5000);  // name length far past the end
    std::vector<uint8_t> src = brokenRec;
    src.insert(src.end(), goodRec.begin(), goodRec.end());
    TempDir work;
    WriteBytes(work / "s.zip", src);
    RecordingHost host;
    EXPECT_TRUE(Repair(work / "s.zip", work / "o.zip", host, PlainSetting()));
    std::vector<std::string> expected = {
        "Start processing file (No.1) ...",
        "Collect detailed information ...",
        "Local header is damaged (name or extra field past the end of the file), skip it.",
        "-",
        "Start processing file (No.2) ...",
        "Collect detailed information ...",
        "File Name: good.txt",
        "Compressed Size: 4",
        "Uncompressed Size: 4",
        "Finish processing file (No.2).",
        "-",
        "Write central directory structure ...",
    };
    EXPECT_EQ(EntryLog(host), expected);
}

// Headers whose other fields cannot be true stay impossible, also when their
// extra field's blocks run past its end as well: a name holding NUL bytes,
// and an extra field declared so long that the next header starts inside
// it. Each is logged and skipped, and the entry after it comes back.
TEST(RepairZip, ImpossibleHeadersAreStillSkipped) {
    const RawEntry good{"good.txt", {'g', 'o', 'o', 'd'}};
    struct Case {
        std::string label;
        std::vector<uint8_t> broken;  // the record in front of good.txt
        std::string expectedLine;
    };
    // The extra field's blocks run past its end in both.
    RawEntry nul{std::string("bad\0name.txt", 12), {'x'}};
    nul.extra = {0x55, 0x54, 40, 0, 1};
    RawEntry longExtra{"long.txt", {'y'}};
    longExtra.extra = {0x55, 0x54, 40, 0, 1};
    std::vector<uint8_t> overNext = LocalRecord(longExtra);
    PutU16(&overNext[28], 0xFFFF);  // runs over good.txt's header, but not past the end of the file
    const std::vector<Case> cases = {
        {"name with a NUL byte", LocalRecord(nul), "Local header is damaged (name holds NUL bytes), skip it."},
        {"extra field over the next header", overNext,
         "Local header is damaged (another header starts inside it), skip it."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<uint8_t> src = k.broken;
        const std::vector<uint8_t> goodRec = LocalRecord(good);
        src.insert(src.end(), goodRec.begin(), goodRec.end());
        src.resize(src.size() + 70000, 0);
        TempDir work;
        WriteBytes(work / "s.zip", src);
        RecordingHost host;
        ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, PlainSetting()));
        const std::vector<std::string> log = EntryLog(host);
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[2], k.expectedLine);
        EXPECT_EQ(std::count(log.begin(), log.end(), "File Name: good.txt"), 1);
        EXPECT_EQ(Names(ParseEndAndCentral(ReadBytes(work / "o.zip"))), std::vector<std::string>{"good.txt"});
    }
}

// Without cross-checking, an entry with compressed size 0 is written as its
// header alone and its data is searched like any other bytes.
TEST(RepairZip, ZeroCompressedSizeWritesTheHeaderAndSearchesTheData) {
    RawEntry streamed{"streamed.txt", LocalRecord(RawEntry{"inner.txt", {'x', 'y'}})};
    streamed.compressedSize = 0;
    streamed.uncompressedSize = 0;
    TempDir work;
    WriteBytes(work / "s.zip", LocalRecord(streamed));
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, PlainSetting()));
    auto out = ReadBytes(work / "o.zip");
    auto parsed = ParseEndAndCentral(out);
    EXPECT_EQ(Names(parsed), (std::vector<std::string>{"streamed.txt", "inner.txt"}));
    EXPECT_EQ(parsed.records[1].localOffset, 30u + 12);
}

// With AdjustSize off an entry running 100 bytes past the end keeps its
// size and ends in zeros; with it on the size is cut and logged.
TEST(RepairZip, SizePastTheEndIsKeptOrAdjusted) {
    RawEntry e{"x.bin", RandomBytes(400, 3)};
    e.compressedSize = 500;
    e.uncompressedSize = 500;
    auto src = LocalRecord(e);
    for (bool adjust : {false, true}) {
        SCOPED_TRACE(adjust);
        TempDir work;
        WriteBytes(work / "s.zip", src);
        RecordingHost host;
        qm::zip::RepairOptions s = PlainSetting();
        s.AdjustSize = adjust;
        ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, s));
        auto out = ReadBytes(work / "o.zip");
        auto parsed = ParseEndAndCentral(out);
        ASSERT_EQ(parsed.records.size(), 1u);
        const size_t dataStart = 30 + 5;
        if (adjust) {
            EXPECT_EQ(parsed.records[0].compressedSize, 400u);
            EXPECT_NE(std::find(host.log.begin(), host.log.end(), "Adjust compressed size: 500 -> 400"),
                      host.log.end());
        } else {
            EXPECT_EQ(parsed.records[0].compressedSize, 500u);
            EXPECT_EQ(parsed.centralOffset, dataStart + 500);
            EXPECT_TRUE(std::equal(out.begin() + dataStart, out.begin() + dataStart + 400, e.data.begin()));
            EXPECT_TRUE(std::all_of(out.begin() + dataStart + 400, out.begin() + dataStart + 500,
                                    [](uint8_t b) { return b == 0; }));
        }
    }
}

// Flag bit 3: sizes in the local header and again in a 12-byte descriptor
// without signature right after the data.
TEST(RepairZip, DataDescriptorIsWrittenWithoutSignature) {
    RawEntry e{"d.txt", {'a', 'b', 'c'}};
    e.flags = kFlagDataDescriptor;
    TempDir work;
    WriteBytes(work / "s.zip", LocalRecord(e));
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, PlainSetting()));
    auto out = ReadBytes(work / "o.zip");
    const size_t dd = 30 + 5 + 3;
    EXPECT_EQ(GetU32(&out[dd]), Crc32Of(e.data));
    EXPECT_EQ(GetU32(&out[dd + 4]), 3u);
    EXPECT_EQ(GetU32(&out[dd + 8]), 3u);
    EXPECT_EQ(GetU32(&out[dd + 12]), kCentralHeaderSig);
    EXPECT_TRUE(UnzipTestPasses(work / "o.zip"));
}

// Streamed archives (flag bit 3) with empty members, made by bsdtar and by
// Python writing to a pipe, and the repair of each repair: the descriptor
// that follows an empty member is not taken for its data, so every member
// comes back with its bytes and unzip tests each output clean.
TEST(RepairZip, EmptyStreamedMembersStayEmptyThroughRepeatedRepairs) {
    if (!HaveProgram("bsdtar") || !HaveProgram("python3")) GTEST_SKIP() << "bsdtar or python3 missing";
    TempDir work;
    const std::map<std::string, std::vector<uint8_t>> files = {
        {"a_empty.txt", {}}, {"b.txt", {'h', 'i', '\n'}}, {"c_empty.txt", {}}, {"d.bin", RandomBytes(3000, 5)}};
    const std::vector<std::string> names = WriteFiles(work / "in", files);
    const std::string& py = kPythonZipToStdout;
    struct Maker {
        const char* label;
        std::vector<std::string> argv;
    };
    const std::vector<Maker> makers = {
        {"bsdtar stored", {"bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf"}},
        {"bsdtar deflated", {"bsdtar", "--format", "zip", "-cf"}},
        {"python stored to a pipe", {"sh", "-c", "b=$1; shift; python3 -c \"$0\" 0 \"$@\" > \"$b.zip\"", py}},
        {"python deflated to a pipe", {"sh", "-c", "b=$1; shift; python3 -c \"$0\" 8 \"$@\" > \"$b.zip\"", py}},
    };
    int k = 0;
    for (const auto& m : makers) {
        SCOPED_TRACE(m.label);
        const std::string base = work / ("m" + std::to_string(k++));
        std::vector<std::string> argv = m.argv;
        argv.push_back(argv[0] == "sh" ? base : base + ".zip");
        argv.insert(argv.end(), names.begin(), names.end());
        auto made = RunCommand(argv, work / "in", 60);
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_TRUE(UnzipTestPasses(base + ".zip"));
        std::string from = base + ".zip";
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            const std::string out = base + "_" + std::to_string(round) + ".zip";
            RecordingHost host;
            ASSERT_TRUE(Repair(from, out, host, qm::zip::RepairOptions{}));
            std::string why;
            EXPECT_TRUE(UnzipTestPasses(out, &why)) << why;
            TempDir x;
            EXPECT_TRUE(UnzipExtract(out, x.Path()));
            for (const auto& [n, d] : files) EXPECT_EQ(ReadBytes(x / n), d) << n;
            from = out;
        }
    }
}

// Streamed archives (flag bit 3, compressed size 0 in the local header)
// repaired without the cross-reference: each member's data reaches to the
// descriptor in front of the next header, so every member comes back with
// its bytes, the compressed size its writer recorded and its CRC-32
// verified, the empty one stays empty, and unzip tests the output clean.
// bsdtar always streams; Python and Info-ZIP do when they write to a pipe.
TEST(RepairZip, StreamedMembersKeepTheirDataWithoutCrossReference) {
    if (!HaveProgram("bsdtar") || !HaveProgram("python3") || !HaveProgram("zip"))
        GTEST_SKIP() << "bsdtar, python3 or zip missing";
    TempDir work;
    std::string text = TextLines(900, 7);
    const std::map<std::string, std::vector<uint8_t>> files = {{"a.txt", {text.begin(), text.end()}},
                                                               {"b_empty.txt", {}},
                                                               {"c.bin", RandomBytes(70000, 8)},
                                                               {"d.txt", {'e', 'n', 'd', '\n'}}};
    const std::vector<std::string> names = WriteFiles(work / "in", files);
    const std::string& py = kPythonZipToStdout;
    // bash -c SCRIPT $0 base files...: the script writes base.zip through cat.
    auto piped = [](const std::string& script, const std::string& zero) {
        return std::vector<std::string>{"bash", "-c", "set -o pipefail; ulimit -f 4096; b=$1; shift; " + script, zero};
    };
    struct Maker {
        const char* label;
        std::vector<std::string> argv;
        bool zeroSizes;  // every member with data has compressed size 0 locally
    };
    const std::vector<Maker> makers = {
        {"bsdtar deflated", piped("bsdtar --format zip -cf \"$b.zip\" \"$@\"", "bsdtar"), true},
        {"bsdtar stored", piped("bsdtar --format zip --options zip:compression=store -cf \"$b.zip\" \"$@\"", "bsdtar"),
         false},
        {"python deflated to a pipe", piped("python3 -c \"$0\" 8 \"$@\" | cat > \"$b.zip\"", py), true},
        {"python stored to a pipe", piped("python3 -c \"$0\" 0 \"$@\" | cat > \"$b.zip\"", py), true},
        {"Info-ZIP to a pipe", piped("zip -q - \"$@\" | cat > \"$b.zip\"", "zip"), true},
    };
    int k = 0;
    for (const auto& m : makers) {
        SCOPED_TRACE(m.label);
        const std::string base = work / ("m" + std::to_string(k++));
        std::vector<std::string> argv = m.argv;
        argv.push_back(base);
        argv.insert(argv.end(), names.begin(), names.end());
        auto made = RunCommand(argv, work / "in", 60);
        ASSERT_EQ(made.status, 0) << made.output;
        const auto source = ReadBytes(base + ".zip");
        // The fault needs its input: streamed members whose local sizes are 0.
        for (size_t p = Find(source, {0x50, 0x4B, 3, 4}); p != std::string::npos;
             p = Find(source, {0x50, 0x4B, 3, 4}, p + 1)) {
            ASSERT_TRUE(GetU16(&source[p + 4 + local::kFlags]) & kFlagDataDescriptor);
            if (m.zeroSizes) {
                ASSERT_EQ(GetU32(&source[p + 4 + local::kCompressedSize]), 0u);
            }
        }
        // The sizes its writer stored in the central directory.
        std::map<std::string, CentralRecord> writer;
        for (const auto& r : ParseEndAndCentral(source).records) writer.emplace(r.name, r);
        ASSERT_EQ(writer.size(), files.size());
        qm::zip::RepairOptions setting;
        setting.CrossRef = false;
        RecordingHost host;
        const std::string out = base + "_out.zip";
        ASSERT_TRUE(Repair(base + ".zip", out, host, setting));
        for (const auto& line : host.log) EXPECT_EQ(line.find("does not match"), std::string::npos) << line;
        std::string why;
        EXPECT_TRUE(UnzipTestPasses(out, &why)) << why;
        auto parsed = ParseEndAndCentral(ReadBytes(out));
        ASSERT_EQ(parsed.records.size(), files.size());
        for (const auto& r : parsed.records) {
            SCOPED_TRACE(r.name);
            ASSERT_EQ(files.count(r.name), 1u);
            const auto& data = files.at(r.name);
            EXPECT_EQ(r.crc, Crc32Of(data));
            EXPECT_EQ(r.uncompressedSize, data.size());
            EXPECT_EQ(r.compressedSize, writer.at(r.name).compressedSize);
        }
        TempDir x;
        EXPECT_TRUE(UnzipExtract(out, x.Path()));
        for (const auto& [n, d] : files) EXPECT_EQ(ReadBytes(x / n), d) << n;
    }
}

// Hand-made streamed entries whose descriptors carry no signature, and one
// whose descriptor disagrees with where the next header starts: without
// the cross-reference the data still ends in front of the descriptor, the
// descriptor's values fill the zero CRC-32 and size only when they agree.
TEST(RepairZip, StreamedEntriesEndAtTheDescriptorWithoutSignature) {
    auto descriptor = [](uint32_t crc, uint32_t compressed, uint32_t uncompressed) {
        std::vector<uint8_t> d(kDataDescriptorSize);
        PutU32(d.data() + descriptor::kCrc32, crc);
        PutU32(d.data() + descriptor::kCompressedSize, compressed);
        PutU32(d.data() + descriptor::kUncompressedSize, uncompressed);
        return d;
    };
    const std::string t = TextLines(300, 3);
    const std::vector<uint8_t> one(t.begin(), t.end()), two = RandomBytes(5000, 4);
    std::vector<ZipRecord> records;
    for (const auto& [name, data, deflate] :
         {std::tuple{"one.txt", one, true}, std::tuple{"empty.txt", std::vector<uint8_t>{}, false},
          std::tuple{"two.bin", two, false}}) {
        ZipRecord r = MakeZipRecord(name, data, deflate);
        r.flags = kFlagDataDescriptor;
        r.localCrc = 0;
        r.localCompressedSize = 0;
        auto dd = descriptor(r.crc, r.compressedSize, r.uncompressedSize);
        r.stored.insert(r.stored.end(), dd.begin(), dd.end());
        records.push_back(r);
    }
    // The stored entry's local header keeps its uncompressed size, its
    // descriptor lies about the compressed one: the extent still holds.
    PutU32(records[2].stored.data() + two.size() + descriptor::kCompressedSize, 17);
    TempDir work;
    WriteBytes(work / "s.zip", ZipArchive(records));
    RecordingHost host;
    qm::zip::RepairOptions setting;
    setting.CrossRef = false;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, setting));
    std::string why;
    EXPECT_TRUE(UnzipTestPasses(work / "o.zip", &why)) << why;
    auto parsed = ParseEndAndCentral(ReadBytes(work / "o.zip"));
    ASSERT_EQ(Names(parsed), (std::vector<std::string>{"one.txt", "empty.txt", "two.bin"}));
    EXPECT_EQ(parsed.records[0].compressedSize, records[0].compressedSize);
    EXPECT_EQ(parsed.records[1].compressedSize, 0u);
    EXPECT_EQ(parsed.records[2].compressedSize, two.size());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(parsed.records[i].crc, records[i].crc) << i;
    TempDir x;
    ASSERT_TRUE(UnzipExtract(work / "o.zip", x.Path()));
    EXPECT_EQ(ReadBytes(x / "one.txt"), one);
    EXPECT_EQ(ReadBytes(x / "empty.txt"), std::vector<uint8_t>{});
    EXPECT_EQ(ReadBytes(x / "two.bin"), two);
}

// Python's archive of UTF-8 names (flag bit 11), with one byte of one name
// damaged in every record of it: the output no longer claims UTF-8 for that
// name, so Python reads the whole archive, every member with its bytes and
// the intact names as they were.
TEST(RepairZip, NameThatIsNoLongerUtf8DoesNotMakeTheArchiveUnreadable) {
    if (!HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    TempDir work;
    const std::string make =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('na\\u00efve.txt', 'first ' * 300)\n"
        "    z.writestr('\\u65e5\\u672c.txt', 'second ' * 300)\n"
        "    z.writestr('plain.txt', 'third ' * 300)\n";
    auto made = RunCommand({"python3", "-c", make, work / "a.zip"}, "", 60);
    ASSERT_EQ(made.status, 0) << made.output;
    auto bytes = ReadBytes(work / "a.zip");
    const std::vector<uint8_t> name = {'n', 'a', 0xC3, 0xAF, 'v', 'e'};
    size_t damaged = 0;
    for (size_t p = Find(bytes, name); p != std::string::npos; p = Find(bytes, name, p + 1), ++damaged)
        bytes[p + 2] = 0xFF;
    ASSERT_EQ(damaged, 2u);  // local and central record
    WriteBytes(work / "bad.zip", bytes);
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "bad.zip", work / "out.zip", host, qm::zip::RepairOptions{}));
    const std::string check =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "got = {i.filename: (z.read(i), bool(i.flag_bits & 0x800)) for i in z.infolist()}\n"
        "want = {b'na\\xff\\xafve.txt'.decode('cp437'): (b'first ' * 300, False),\n"
        "        '\\u65e5\\u672c.txt': (b'second ' * 300, True), 'plain.txt': (b'third ' * 300, False)}\n"
        "print(sorted(got.items()) == sorted(want.items()) or sorted((k, v[1]) for k, v in got.items()))\n";
    auto r = RunCommand({"python3", "-c", check, work / "out.zip"}, "", 60);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "True\n");
    EXPECT_TRUE(UnzipTestPasses(work / "out.zip"));
}

TEST(RepairZip, ProgressIsPhasedAndEndsWithARestart) {
    ZipFixture fx;
    RecordingHost host;
    ASSERT_TRUE(Repair(fx.zip, fx.dir / "o.zip", host, PlainSetting()));
    ASSERT_GE(host.progress.size(), 4u);
    EXPECT_EQ(host.progress[0], std::make_pair(0, 0));
    EXPECT_EQ(host.progress[1], std::make_pair(1, 1));
    EXPECT_EQ(host.progress[host.progress.size() - 2], std::make_pair(100, 3));
    EXPECT_EQ(host.progress.back(), std::make_pair(0, 0));
    for (size_t i = 2; i + 2 < host.progress.size(); ++i) {
        EXPECT_EQ(host.progress[i].second, 2);
        EXPECT_LE(host.progress[i].first, 100);
    }
}

// A stop during the scan: the entries written so far stay, the directory
// lists every one of them, and the result is still true.
TEST(RepairZip, StoppedRunListsEveryWrittenEntry) {
    ZipFixture fx;
    struct Case {
        int stopAfterLines;
        size_t written;
    };
    // Opening lines 3, then 7 lines per entry of the plain rebuild; the stop
    // is seen before the next signature.
    for (const Case& c : {Case{3 + 7, 1}, Case{3 + 7 * 3 - 2, 3}, Case{3 + 7 * 5, 5}}) {
        SCOPED_TRACE(c.stopAfterLines);
        for (bool plain : {true, false}) {
            RecordingHost host;
            host.stopAfterLines = c.stopAfterLines;
            EXPECT_TRUE(Repair(fx.zip, fx.dir / "o.zip", host, plain ? PlainSetting() : qm::zip::RepairOptions{}));
            auto out = ReadBytes(fx.dir / "o.zip");
            auto parsed = ParseEndAndCentral(out);
            ASSERT_TRUE(parsed.ok);
            EXPECT_GE(parsed.entries, 1);
            if (plain) {
                EXPECT_EQ(parsed.entries, c.written);
            }
            // Every local header written is listed.
            size_t headers = 0;
            for (size_t p = Find(out, {0x50, 0x4B, 3, 4}); p != std::string::npos;
                 p = Find(out, {0x50, 0x4B, 3, 4}, p + 1))
                ++headers;
            EXPECT_EQ(headers, parsed.entries);
            std::string t;
            EXPECT_TRUE(UnzipTestPasses(fx.dir / "o.zip", &t)) << t;
            EXPECT_EQ(host.progress.back(), std::make_pair(0, 0));
        }
    }
}

// Any name of the source as destination fails before anything is truncated.
TEST(RepairZip, DestinationThatIsTheSourceIsRefused) {
    ZipFixture fx;
    const std::string sym = fx.dir / "sym.zip", hard = fx.dir / "hard.zip";
    ASSERT_EQ(symlink(fx.zip.c_str(), sym.c_str()), 0);
    ASSERT_EQ(link(fx.zip.c_str(), hard.c_str()), 0);
    for (const std::string& dst : {fx.zip, sym, hard}) {
        RecordingHost host;
        EXPECT_FALSE(Repair(fx.zip, dst, host, PlainSetting()));
        EXPECT_EQ(host.errors,
                  std::vector<std::string>{"Cannot create file " + dst + ": it is the file being repaired"});
        EXPECT_EQ(ReadBytes(fx.zip), fx.bytes);
        EXPECT_TRUE(host.log.empty());
        EXPECT_EQ(host.progress, (std::vector<std::pair<int, int>>{{0, 0}}));
    }
}

TEST(RepairZip, MissingSourceFailsWithTheOpenError) {
    TempDir work;
    RecordingHost host;
    EXPECT_FALSE(Repair(work / "absent.zip", work / "o.zip", host, PlainSetting()));
    EXPECT_EQ(host.errors,
              std::vector<std::string>{"Cannot open file " + (work / "absent.zip") + ": No such file or directory"});
    EXPECT_FALSE(qm::platform::FileExists(work / "o.zip"));
}

// Names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A full disk fails the run as a whole: an error box with the reason and
// result false, never a success with entries missing; the destination that
// was there stays byte for byte, and no unfinished file is left beside it.
TEST(RepairZip, ShortWriteOnTheOutputFailsTheRun) {
    ZipFixture fx;
    fs::create_directories(fx.dir / "out");
    const std::string destination = fx.dir / "out/o.zip";
    WriteText(destination, "the earlier result");
    for (int64_t budget : {int64_t(0), int64_t(10), int64_t(40000), static_cast<int64_t>(fx.bytes.size()) - 30}) {
        SCOPED_TRACE(budget);
        RecordingHost host;
        FaultyFileSystem disk;
        disk.SetWriteBudget(budget);
        bool ok = RepairOver(disk, fx.zip, destination, host, PlainSetting());
        EXPECT_FALSE(ok);
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_NE(host.errors[0].find("Cannot write to file"), std::string::npos) << host.errors[0];
        EXPECT_NE(host.errors[0].find(": No space left on device"), std::string::npos) << host.errors[0];
        EXPECT_EQ(host.progress.back(), std::make_pair(0, 0));
        const auto kept = ReadBytes(destination);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the earlier result");
        EXPECT_EQ(FolderNames(fx.dir / "out"), std::vector<std::string>{"o.zip"});
    }
}

// The core over files kept in memory writes the bytes, the log and the
// progress the path entry writes on disk, and closes both files at its end.
TEST(RepairZip, RunFromMemoryWritesWhatTheRunOnDiskWrites) {
    ZipFixture fx;
    TempDir work;
    RepairOptions checked;
    checked.RepairGap = true;
    for (const RepairOptions& setting : {PlainSetting(), checked}) {
        RecordingHost onDisk;
        ASSERT_TRUE(Repair(fx.zip, work / "o.zip", onDisk, setting));

        MemoryFileSystem memory;
        memory.AddFile(fx.zip, fx.bytes);
        const int handle = memory.Create(work / "o.zip");
        RecordingHost inMemory;
        const bool ok = RepairZipStreams(
            std::make_unique<TFileBufferedStream64>(fx.zip, setting.BufSize, kModeRead, memory),
            std::make_unique<TBufferedOutputStream64>(memory, handle, work / "o.zip"), false, setting, inMemory);
        EXPECT_TRUE(ok);
        EXPECT_EQ(memory.OpenHandles(), 0u);
        EXPECT_EQ(memory.Bytes(work / "o.zip"), ReadBytes(work / "o.zip"));
        EXPECT_EQ(inMemory.log, onDisk.log);
        EXPECT_EQ(inMemory.progress, onDisk.progress);
    }
}

// Names of the entries `unzip -t` finds bad in zip.
std::vector<std::string> EntriesFailingUnzipTest(const std::string& zip) {
    const CommandResult r = RunCommand({"unzip", "-tqq", zip}, "", 60);
    std::vector<std::string> bad;
    size_t at = 0;
    while ((at = r.output.find("bad CRC", at)) != std::string::npos) {
        const size_t line = r.output.rfind('\n', at);
        const size_t start = line == std::string::npos ? 0 : line + 1;
        bad.push_back(r.output.substr(start, r.output.find(' ', start) - start));
        at += 7;
    }
    return bad;
}

// A source whose reads fail part way (a disk that goes away, or one bad
// read). No error is shown: a failed read in the search is the end of the
// source, and a failed read of an entry's data completes it with zeros, as
// a source cut short does. When an entry was written the result is a
// well-formed archive of source entries in their order, of which at most
// the one the failure hit fails its CRC test, and with reads that fail for
// good no entry after it; otherwise there is no output at all.
TEST(RepairZip, ReadFailingAfterNCallsEndsLikeASourceCutShort) {
    TempDir work;
    std::vector<RawEntry> entries;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("part" + std::to_string(i) + ".bin");
        entries.emplace_back(names.back(), RandomBytes(90000, static_cast<uint32_t>(40 + i)));
    }
    WriteBytes(work / "s.zip", BuildArchive(entries));
    RepairOptions checked = PlainSetting();
    checked.CrossRef = true;
    checked.FixCRC = true;
    checked.ScanBackward = true;
    checked.RepairGap = true;
    struct Case {
        const char* label;
        RepairOptions setting;
        uint64_t failures;
    };
    const Case cases[] = {
        {"plain, every read after N fails", PlainSetting(), UINT64_MAX},
        {"plain, one read fails", PlainSetting(), 1},
        {"every check, every read after N fails", checked, UINT64_MAX},
        {"every check, one read fails", checked, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FaultyFileSystem counting;
        RecordingHost whole;
        ASSERT_TRUE(RepairOver(counting, work / "s.zip", work / "whole.zip", whole, c.setting));
        ASSERT_GT(counting.ReadCalls(), 8u) << "the source spans several read-ahead blocks";
        size_t written = 0;
        for (uint64_t n = 0; n <= counting.ReadCalls(); ++n) {
            SCOPED_TRACE(n);
            TempDir out;
            RecordingHost host;
            FaultyFileSystem disk;
            disk.FailReadsAfter(n, c.failures);
            const bool ok = RepairOver(disk, work / "s.zip", out / "o.zip", host, c.setting);
            EXPECT_EQ(host.errors, std::vector<std::string>{});
            EXPECT_EQ(host.progress.back(), std::make_pair(0, 0));
            if (!ok) {
                EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>{}) << "no output, no hidden file";
                continue;
            }
            ASSERT_EQ(FolderNames(out.Path()), std::vector<std::string>{"o.zip"});
            const ParsedArchive parsed = ParseEndAndCentral(ReadBytes(out / "o.zip"));
            ASSERT_TRUE(parsed.ok);
            written = parsed.records.size();
            auto next = names.begin();
            for (const CentralRecord& r : parsed.records) {
                next = std::find(next, names.end(), r.name);
                ASSERT_NE(next, names.end()) << r.name << " out of order or not in the source";
                ++next;
            }
            const std::vector<std::string> bad = EntriesFailingUnzipTest(out / "o.zip");
            ASSERT_LE(bad.size(), 1u);
            if (c.failures == UINT64_MAX) {
                EXPECT_EQ(parsed.records.back().name, names[written - 1]) << "nothing after the failure";
                if (!bad.empty()) {
                    EXPECT_EQ(bad[0], names[written - 1]);
                }
            }
            std::vector<std::string> test{"unzip", "-tqq", out / "o.zip"};
            if (!bad.empty()) test.insert(test.end(), {"-x", bad[0]});
            const CommandResult rest = RunCommand(test, "", 60);
            EXPECT_EQ(rest.status, 0) << rest.output;
        }
        EXPECT_EQ(written, names.size()) << "with every read good, every entry";
    }
}

// An archive in which no entry is found never replaces the destination.
TEST(RepairZip, RunWithoutEntriesLeavesTheDestinationAsItWas) {
    TempDir work;
    WriteBytes(work / "empty.zip", ZipEndRecord(0, 0, 0));
    WriteText(work / "p", "precious");
    RecordingHost host;
    EXPECT_FALSE(Repair(work / "empty.zip", work / "p", host, PlainSetting()));
    const auto kept = ReadBytes(work / "p");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_EQ(FolderNames(work.Path()), (std::vector<std::string>{"empty.zip", "p"}));
}

// The output is made beside the destination and renamed into place: the
// file that was there is replaced whole and keeps its permission bits; a
// link is replaced, never followed.
TEST(RepairZip, OutputReplacesTheDestinationWhole) {
    ZipFixture fx;
    const std::string kept = fx.dir / "o.zip";
    WriteText(kept, "old");
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    const std::string link = fx.dir / "link.zip";
    ASSERT_EQ(symlink("elsewhere.zip", link.c_str()), 0);
    for (const std::string& destination : {kept, link}) {
        SCOPED_TRACE(destination);
        RecordingHost host;
        ASSERT_TRUE(Repair(fx.zip, destination, host, PlainSetting())) << ::testing::PrintToString(host.errors);
        struct stat st {};
        ASSERT_EQ(lstat(destination.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        if (destination == kept) {
            EXPECT_EQ(st.st_mode & 0777, 0640u);
        }
        EXPECT_TRUE(UnzipTestPasses(destination));
    }
    EXPECT_FALSE(fs::exists(fx.dir / "elsewhere.zip"));
}

TEST(RepairZip, RealFullDeviceFailsTheRun) {
    if (!qm::platform::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ZipFixture fx;
    RecordingHost host;
    EXPECT_FALSE(Repair(fx.zip, "/dev/full", host, PlainSetting()));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find("No space left on device"), std::string::npos) << host.errors[0];
}

// More than 65535 entries: the counts no longer fit the classic end record,
// so the ZIP64 end record carries them and both peers read every entry.
TEST(RepairZip, MoreThan65535EntriesGetZip64EndRecords) {
    std::vector<RawEntry> entries;
    for (int i = 0; i < 65600; ++i) entries.push_back({"f" + std::to_string(i), {static_cast<uint8_t>(i)}});
    auto zip = BuildArchive(entries);
    TempDir work;
    WriteBytes(work / "many.zip", zip);
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "many.zip", work / "o.zip", host, PlainSetting()));
    auto out = ReadBytes(work / "o.zip");
    ASSERT_GT(out.size(), 22u + 20 + 56);
    EXPECT_EQ(GetU32(&out[out.size() - 22 - 20]), kZip64LocatorSig);
    EXPECT_EQ(GetU32(&out[out.size() - 22 - 20 - 56]), kZip64EndSig);
    EXPECT_EQ(GetU64(&out[out.size() - 22 - 20 - 56 + 32]), 65600u);
    std::string o;
    EXPECT_TRUE(UnzipTestPasses(work / "o.zip", &o)) << o;
    EXPECT_TRUE(SevenZipTestPasses(work / "o.zip", &o)) << o;
}

namespace {

// Python's zipfile writing two deflated text files to an unseekable stream
// (flag bit 3: zeros in the local headers, sizes in data descriptors), or
// to a file: python3 -c SCRIPT ARCHIVE stream|file.
const std::string kPythonTwoMembers =
    "import io, sys, zipfile\n"
    "class Pipe(io.RawIOBase):\n"
    "    def __init__(self, f): self.f = f\n"
    "    def writable(self): return True\n"
    "    def seekable(self): return False\n"
    "    def write(self, b): return self.f.write(b)\n"
    "with open(sys.argv[1], 'wb') as f:\n"
    "    out = Pipe(f) if sys.argv[2] == 'stream' else f\n"
    "    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "        z.writestr('a.txt', ''.join('line %d of a\\n' % i for i in range(300)))\n"
    "        z.writestr('b.txt', ''.join('row %d of b\\n' % i for i in range(300)))\n";

// Whether unzip tests the one entry name of zip clean.
bool UnzipTestsEntry(const std::string& zip, const std::string& name) {
    return RunCommand({"unzip", "-tqq", zip, name}, "", 60).status == 0;
}

}  // namespace

// "100.00% recoverable" and the verdicts Intact and Repaired mean that the
// Deflate stream ends inside the data, at the size and the CRC-32 written:
// the report and unzip agree on every entry, for streamed members cut
// before their descriptor and for streams whose last byte was cut or
// changed. A streamed member whose stream ends before the cut gets the
// sizes and CRC-32 of what it decodes to.
TEST(RepairZip, OnlyAWholeStreamIsFullyRecoverable) {
    if (!HaveProgram("python3") || !HaveProgram("unzip")) GTEST_SKIP() << "python3 or unzip missing";
    TempDir work;
    for (const char* form : {"stream", "file"}) {
        auto made = RunCommand({"python3", "-c", kPythonTwoMembers, work / (std::string(form) + ".zip"), form}, "", 60);
        ASSERT_EQ(made.status, 0) << made.output;
    }
    const std::vector<uint8_t> streamed = ReadBytes(work / "stream.zip");
    const std::vector<uint8_t> whole = ReadBytes(work / "file.zip");
    ASSERT_TRUE(UnzipTestPasses(work / "stream.zip"));
    ASSERT_TRUE(UnzipTestPasses(work / "file.zip"));
    const ParsedArchive original = ParseEndAndCentral(whole);
    ASSERT_TRUE(original.ok);
    ASSERT_EQ(original.records.size(), 2u);
    const uint32_t aSize = original.records[0].compressedSize;
    const size_t aData = 30 + 5;  // a.txt's header and name
    const size_t aEnd = aData + aSize;
    ASSERT_EQ(GetU32(&streamed[aEnd]), kDataDescriptorSig);
    const size_t bHeader = aEnd + 16;
    ASSERT_EQ(GetU32(&streamed[bHeader]), kLocalHeaderSig);

    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        std::string name;  // the entry the damage is in
        bool full;         // whether it is fully recoverable
    };
    std::vector<Case> cases;
    cases.push_back({"streamed, intact", streamed, "b.txt", true});
    {
        auto b = streamed;
        b.resize(bHeader + 35 + 200);
        cases.push_back({"streamed, cut in the second member's stream", b, "b.txt", false});
    }
    {
        auto b = streamed;
        b.resize(aEnd + 3);
        cases.push_back({"streamed, cut in the first member's descriptor", b, "a.txt", true});
    }
    {
        auto b = streamed;
        b.resize(aEnd);
        cases.push_back({"streamed, cut right after the first member's stream", b, "a.txt", true});
    }
    {
        auto b = whole;
        b[aEnd - 1] ^= 0xFF;
        cases.push_back({"last byte of the stream changed", b, "a.txt", false});
    }
    {
        auto b = whole;
        b.erase(b.begin() + static_cast<long>(aEnd - 1));
        cases.push_back({"last byte of the stream cut", b, "a.txt", false});
    }
    int k = 0;
    for (const auto& c : cases) {
        for (const bool crossRef : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (crossRef ? ", cross-reference" : ", no cross-reference"));
            const std::string in = work / ("in" + std::to_string(k) + ".zip");
            const std::string out = work / ("out" + std::to_string(k++) + ".zip");
            WriteBytes(in, c.bytes);
            RepairOptions setting;
            setting.CrossRef = crossRef;
            RecordingHost host;
            ASSERT_TRUE(Repair(in, out, host, setting, true));
            bool seen = false;
            for (size_t i = 0; i < host.rows.size(); ++i) {
                const std::string& name = host.rows[i][0];
                const std::string& status = host.rows[i][3];
                SCOPED_TRACE(name + ": " + status);
                const bool fullStatus = status.rfind("100.00% recoverable", 0) == 0;
                const qm::Verdict v = host.verdicts[i];
                const bool goodVerdict = v == qm::Verdict::Intact || v == qm::Verdict::Repaired;
                EXPECT_EQ(fullStatus, goodVerdict);
                EXPECT_EQ(fullStatus, UnzipTestsEntry(out, name));
                // Never 100 % or more unless whole.
                if (!fullStatus && status.find('%') != std::string::npos) {
                    EXPECT_LT(std::stod(status), 100.0);
                }
                if (name == c.name) {
                    seen = true;
                    EXPECT_EQ(fullStatus, c.full);
                }
            }
            EXPECT_TRUE(seen);
            if (c.full && c.name == "a.txt") {
                // The lost descriptor's values come from the decoding.
                const ParsedArchive p = ParseEndAndCentral(ReadBytes(out));
                ASSERT_TRUE(p.ok);
                ASSERT_FALSE(p.records.empty());
                EXPECT_EQ(p.records[0].compressedSize, aSize);
                EXPECT_EQ(p.records[0].uncompressedSize, original.records[0].uncompressedSize);
                EXPECT_EQ(p.records[0].crc, original.records[0].crc);
            }
        }
    }
}

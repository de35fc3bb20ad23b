// What the engine makes of entries whose data cannot speak for them, on
// archives made by Info-ZIP zip and Python's zipfile and damaged by patching
// their records: entries without data (folders, empty files) are checked
// and mended, an entry cut right at its data is reported lost, and file-type
// bits that the data contradicts do not turn a file into a symbolic link.
// Each outcome is held against what unzip (and 7-Zip) get from the output.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "tests/support/test_support.h"
#include "tests/zipengine/zip_test_support.h"
#include "zipengine/zip_layout.h"

using namespace qm::test;
using namespace qm::zip;
namespace fs = std::filesystem;
using qm::Verdict;

namespace {

// Where one member's records lie in an archive.
struct Member {
    size_t local = 0;      // its local header
    size_t central = 0;    // its central record
    size_t dataStart = 0;  // after the local header's name and extra field
};

// The members of an intact archive by name, found through its central
// directory.
std::map<std::string, Member> Members(const std::vector<uint8_t>& zip) {
    std::map<std::string, Member> out;
    const ParsedArchive parsed = ParseEndAndCentral(zip);
    if (!parsed.ok) throw std::runtime_error("no central directory");
    size_t p = parsed.centralOffset;
    for (const auto& r : parsed.records) {
        Member m;
        m.central = p;
        m.local = r.localOffset;
        m.dataStart = m.local + 30 + GetU16(&zip[m.local + 26]) + GetU16(&zip[m.local + 28]);
        out[r.name] = m;
        p += 46 + GetU16(&zip[p + 28]) + GetU16(&zip[p + 30]) + GetU16(&zip[p + 32]);
    }
    return out;
}

// The external attributes of the named member's central record.
uint32_t ExternalAttributes(const std::vector<uint8_t>& zip, const std::string& name) {
    return GetU32(&zip[Members(zip).at(name).central + 38]);
}

// Offsets within the records (after their signatures' start).
constexpr size_t kLocalFlags = 6, kLocalCrc = 14, kLocalCompressed = 18, kLocalUncompressed = 22;
constexpr size_t kLocalMethod = 8, kCentralMethod = 10, kLocalVersionNeeded = 4, kCentralName = 46;
constexpr size_t kCentralFlags = 8, kCentralAttributes = 38;

// A raw Deflate stream's output when it ends exactly at the stream's last
// byte after at most size bytes; empty otherwise.
std::vector<uint8_t> Inflated(std::vector<uint8_t> stream, size_t size) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    std::vector<uint8_t> out(size + 1);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? out : std::vector<uint8_t>{};
}

// The sample archives, made once per test in a folder of their own.
struct Samples {
    TempDir dir;
    std::string text;  // a.txt: lines of text
    std::vector<uint8_t> binary;
    std::vector<uint8_t> infoZip;         // zip -r -y of a folder tree with a link
    std::vector<uint8_t> python;          // zipfile, deflated, written to a file
    std::vector<uint8_t> streamed;        // zipfile to an unseekable stream
    std::vector<uint8_t> streamedStored;  // the same, every member stored
    std::vector<uint8_t> sevenZip;        // 7zz a -tzip (empty when 7zz is missing)

    Samples() {
        if (!HaveProgram("zip") || !HaveProgram("unzip") || !HaveProgram("python3")) return;
        const std::string in = dir / "in";
        fs::create_directories(in + "/dir");
        fs::create_directories(in + "/sub");
        text = TextLines(600, 7);
        binary = RandomBytes(300, 8);
        binary[10] = 0;
        WriteText(in + "/a.txt", text);
        WriteText(in + "/dir/b.txt", "hello\n");
        WriteText(in + "/empty.txt", "");
        WriteText(in + "/short", "abc");
        WriteBytes(in + "/bin", binary);
        fs::create_symlink("a.txt", in + "/link");
        if (!ZipCreate(in, {"-r", "-y", dir / "iz.zip", "dir", "empty.txt", "a.txt", "link", "bin", "short", "sub"}))
            throw std::runtime_error("zip failed");
        infoZip = ReadBytes(dir / "iz.zip");
        const std::string script =
            "import sys, zipfile\n"
            "class Pipe:\n"  // not seekable: local headers carry bit 3 and zero sizes
            "    def __init__(self, f): self.f = f\n"
            "    def write(self, b): return self.f.write(b)\n"
            "    def flush(self): self.f.flush()\n"
            "def fill(z):\n"
            "    z.writestr('e.txt', b'')\n"
            "    z.writestr('d/', b'')\n"
            "    z.writestr('f.txt', b'abc' * 100)\n"
            "    z.writestr('g.txt', b'last\\n')\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z: fill(z)\n"
            "with open(sys.argv[2], 'wb') as f:\n"
            "    with zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED) as z: fill(z)\n"
            "with open(sys.argv[3], 'wb') as f:\n"
            "    with zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_STORED) as z: fill(z)\n";
        WriteText(dir / "make.py", script);
        auto made = RunCommand({"python3", dir / "make.py", dir / "py.zip", dir / "pyu.zip", dir / "pys.zip"}, "", 60);
        if (made.status != 0) throw std::runtime_error(made.output);
        python = ReadBytes(dir / "py.zip");
        streamed = ReadBytes(dir / "pyu.zip");
        streamedStored = ReadBytes(dir / "pys.zip");
        if (HaveProgram("7zz")) {
            auto seven =
                RunCommand({"7zz", "a", "-tzip", "-bd", dir / "7z.zip", "a.txt", "bin", "short", "dir"}, in, 60);
            if (seven.status != 0) throw std::runtime_error(seven.output);
            sevenZip = ReadBytes(dir / "7z.zip");
        }
    }
    bool Ready() const { return !infoZip.empty(); }
};

// A repair with the report on, of the bytes given.
struct RepairRun {
    TempDir work;
    RecordingHost host;
    std::string out;
    bool ok = false;

    RepairRun(const std::vector<uint8_t>& source, const RepairOptions& setting = RepairOptions{},
              const std::vector<uint8_t>* original = nullptr) {
        if (original) WriteBytes(work / "orig.zip", *original);
        WriteBytes(work / "bad.zip", source);
        out = work / "o.zip";
        ok = Repair(work / "bad.zip", out, host, setting, true);
    }
    // The row of the named entry, or -1.
    int Row(const std::string& name) const {
        for (size_t i = 0; i < host.rows.size(); ++i)
            if (host.rows[i][0] == name) return static_cast<int>(i);
        return -1;
    }
    // Checks that the named entry's row has the verdict and status (unless
    // empty) and that every other row is intact; its index, or -1 (also
    // for no name: every row intact).
    int ExpectOnlyFinding(const std::string& name, const std::string& status, Verdict verdict) const {
        const int row = name.empty() ? -1 : Row(name);
        EXPECT_EQ(row < 0, name.empty()) << name << " has no row";
        for (size_t i = 0; i < host.rows.size(); ++i) {
            if (static_cast<int>(i) != row) {
                EXPECT_EQ(host.verdicts[i], Verdict::Intact) << host.rows[i][0];
                continue;
            }
            if (!status.empty()) {
                EXPECT_EQ(host.rows[i][3], status);
            }
            EXPECT_EQ(host.verdicts[i], verdict);
        }
        return row;
    }
    bool Logged(const std::string& prefix) const {
        for (const auto& l : host.log)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

}  // namespace

// One damaged value of an entry without data at a time: each is mended
// where the options allow and reported with its own row, and the output's
// verdict is the one unzip gives. Without the mends, an encryption bit on a
// folder made unzip fail every member after it while all were reported
// fully recoverable.
TEST(EntryEvidence, EntriesWithoutDataAreCheckedAndMended) {
    Samples s;
    if (!s.Ready()) GTEST_SKIP() << "zip, unzip or python3 missing";
    RepairOptions noFixCrc;
    noFixCrc.FixCRC = false;
    RepairOptions noAdjust;
    noAdjust.AdjustSize = false;
    using Patch = std::function<void(std::vector<uint8_t>&, const Member&)>;
    const Patch encrypted = [](std::vector<uint8_t>& b, const Member& m) {
        b[m.local + kLocalFlags] |= kFlagEncrypted;
        b[m.central + kCentralFlags] |= kFlagEncrypted;
    };
    const Patch deflated = [](std::vector<uint8_t>& b, const Member& m) {
        b[m.local + kLocalMethod] = kMethodDeflated;
        b[m.central + kCentralMethod] = kMethodDeflated;
    };
    const Patch localCrc = [](std::vector<uint8_t>& b, const Member& m) {
        PutU32(&b[m.local + kLocalCrc], 0x12345678);
    };
    const Patch localSize = [](std::vector<uint8_t>& b, const Member& m) {
        PutU32(&b[m.local + kLocalUncompressed], 77);
    };
    const Patch localDataSize = [](std::vector<uint8_t>& b, const Member& m) {
        PutU32(&b[m.local + kLocalCompressed], 40);
    };
    struct Case {
        std::string label;
        const std::vector<uint8_t>* source;
        std::string name;  // the entry damaged
        Patch patch;
        RepairOptions setting;
        std::string logged;  // the line that names the finding
        std::string status;  // the row's status text
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"encryption bit on an Info-ZIP folder",
         &s.infoZip,
         "dir/",
         encrypted,
         {},
         "Fix incorrect flags: 0001->0000",
         "100.00% recoverable",
         Verdict::Repaired},
        {"CRC of an Info-ZIP empty file",
         &s.infoZip,
         "empty.txt",
         localCrc,
         {},
         "Fix incorrect CRC: 12345678->00000000",
         "100.00% recoverable(Fix CRC)",
         Verdict::Repaired},
        {"CRC of an empty file, FixCRC off", &s.infoZip, "empty.txt", localCrc, noFixCrc,
         "Data does not match its CRC (12345678, data gives 00000000)", "Damaged: data does not match its CRC",
         Verdict::Damaged},
        {"size of an Info-ZIP empty file",
         &s.infoZip,
         "empty.txt",
         localSize,
         {},
         "Adjust uncompressed size: 77 -> 0",
         "100.00% recoverable",
         Verdict::Repaired},
        // The 40 bytes are the next header's: the central record of an
        // empty entry vouches for none.
        {"data size of an Info-ZIP empty file",
         &s.infoZip,
         "empty.txt",
         localDataSize,
         {},
         "Adjust compressed size: 40 -> 0",
         "100.00% recoverable",
         Verdict::Repaired},
        {"size of an empty file, AdjustSize off", &s.infoZip, "empty.txt", localSize, noAdjust, "", "Undetermined",
         Verdict::Damaged},
        {"method of an Info-ZIP empty file made Deflate",
         &s.infoZip,
         "empty.txt",
         deflated,
         {},
         "Fix incorrect compression method: 8->0",
         "100.00% recoverable",
         Verdict::Repaired},
        {"encryption bit on a Python folder",
         &s.python,
         "d/",
         encrypted,
         {},
         "Fix incorrect flags: 0001->0000",
         "100.00% recoverable",
         Verdict::Repaired},
        // Python deflates an empty file to the 2-byte stream 03 00: too
        // short for an encryption header, and verified once the bit is gone.
        {"encryption bit on a Python empty deflated file",
         &s.python,
         "e.txt",
         encrypted,
         {},
         "Fix incorrect flags: 0001->0000",
         "100.00% recoverable",
         Verdict::Repaired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bad = *c.source;
        c.patch(bad, Members(bad).at(c.name));
        {
            // The damage is real: unzip finds fault with the source.
            TempDir t;
            WriteBytes(t / "bad.zip", bad);
            EXPECT_FALSE(UnzipTestPasses(t / "bad.zip"));
        }
        RepairRun run(bad, c.setting);
        ASSERT_TRUE(run.ok);
        if (!c.logged.empty()) {
            EXPECT_TRUE(run.Logged(c.logged));
        }
        // Every other row is intact, and the output passes exactly when
        // no row marks damage.
        run.ExpectOnlyFinding(c.name, c.status, c.verdict);
        std::string said;
        EXPECT_EQ(UnzipTestPasses(run.out, &said), !qm::MarksDamage(c.verdict)) << said;
    }
}

// Intact folders and empty files get no row and keep their records: only
// entries whose data was verified, or that needed a word, are reported.
TEST(EntryEvidence, IntactEntriesWithoutDataStayAsTheyWere) {
    Samples s;
    if (!s.Ready()) GTEST_SKIP() << "zip, unzip or python3 missing";
    for (const auto* source : {&s.infoZip, &s.python, &s.streamed}) {
        RepairRun run(*source);
        ASSERT_TRUE(run.ok);
        const auto in = ParseEndAndCentral(*source), out = ParseEndAndCentral(ReadBytes(run.out));
        for (const auto& r : in.records)
            if (r.compressedSize == 0) {
                EXPECT_EQ(run.Row(r.name), -1) << r.name;
            }
        for (auto v : run.host.verdicts) EXPECT_EQ(v, Verdict::Intact);
        ASSERT_EQ(in.records.size(), out.records.size());
        for (size_t i = 0; i < in.records.size(); ++i) {
            SCOPED_TRACE(in.records[i].name);
            EXPECT_EQ(out.records[i].name, in.records[i].name);
            EXPECT_EQ(out.records[i].flags, in.records[i].flags);
            EXPECT_EQ(out.records[i].crc, in.records[i].crc);
            EXPECT_EQ(out.records[i].compressedSize, in.records[i].compressedSize);
            EXPECT_EQ(out.records[i].uncompressedSize, in.records[i].uncompressedSize);
        }
        EXPECT_TRUE(UnzipTestPasses(run.out));
    }
}

// A file that ends right after a member's local header, name and extra
// field: the member is reported lost, never written as if whole. Its header
// stays in the output with the values it states (for a streamed member the
// zeros its descriptor was to replace), with no data, so readers see the
// same loss.
TEST(EntryEvidence, EntryCutAtItsDataIsReportedLost) {
    Samples s;
    if (!s.Ready()) GTEST_SKIP() << "zip, unzip or python3 missing";
    struct Case {
        std::string label;
        const std::vector<uint8_t>* source;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"Info-ZIP deflated member", &s.infoZip, "a.txt"},
        {"Info-ZIP stored member", &s.infoZip, "dir/b.txt"},
        {"Python streamed member", &s.streamed, "f.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Member m = Members(*c.source).at(c.name);
        std::vector<uint8_t> cut(c.source->begin(), c.source->begin() + static_cast<long>(m.dataStart));
        RepairRun run(cut);
        ASSERT_TRUE(run.ok);
        EXPECT_TRUE(run.Logged("The data of the file is missing"));
        const int row = run.Row(c.name);
        ASSERT_GE(row, 0);
        ASSERT_EQ(row + 1, static_cast<int>(run.host.rows.size()));  // the last entry found
        EXPECT_EQ(run.host.rows[static_cast<size_t>(row)][2], "0");
        EXPECT_EQ(run.host.rows[static_cast<size_t>(row)][3], "Undetermined");
        EXPECT_EQ(run.host.verdicts[static_cast<size_t>(row)], Verdict::Lost);
        std::string said;
        EXPECT_FALSE(UnzipTestPasses(run.out, &said));
        EXPECT_NE(said.find(c.name), std::string::npos) << said;
        if (HaveProgram("7zz")) {
            EXPECT_FALSE(SevenZipTestPasses(run.out, &said));
            EXPECT_NE(said.find(c.name), std::string::npos) << said;
        }
        // The members before it come out whole.
        for (size_t i = 0; i + 1 < run.host.rows.size(); ++i) EXPECT_EQ(run.host.verdicts[i], Verdict::Intact);
        std::vector<std::string> before{"unzip", "-tqq", run.out, "-x", c.name};
        EXPECT_EQ(RunCommand(before, "", 60).status, 0);
    }
}

// File-type bits of a central record patched into other types: where the
// data contradicts them (a link target is short and has no NUL or newline;
// an unknown type fits no data) the entry becomes a regular file with its
// permission bits, and unzip extracts the original bytes; where nothing
// contradicts them, and for the genuine link, they stay.
TEST(EntryEvidence, FileTypeTheDataContradictsBecomesRegular) {
    Samples s;
    if (!s.Ready()) GTEST_SKIP() << "zip, unzip or python3 missing";
    constexpr uint32_t kLink = 0120000, kUnknown = 0170000, kRegular = 0100000;
    struct Case {
        std::string label;
        std::string name;
        uint32_t type;        // patched into the central record; 0: none
        bool becomesRegular;  // the output's record and unzip's file
        std::string reason;   // of the log line
    };
    const std::vector<Case> cases = {
        {"text with newlines marked as a link", "a.txt", kLink, true, "the data is no symbolic link target"},
        {"binary with a NUL marked as a link", "bin", kLink, true, "the data is no symbolic link target"},
        {"unknown type on a text", "a.txt", kUnknown, true, "no known file type"},
        {"a short line without newline marked as a link", "short", kLink, false, ""},
        {"the genuine link of zip -y", "link", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bad = s.infoZip;
        const Member m = Members(bad).at(c.name);
        const uint32_t before = GetU32(&bad[m.central + kCentralAttributes]);
        if (c.type != 0) PutU32(&bad[m.central + kCentralAttributes], (before & 0x0FFFFFFFu) | (c.type << 16));
        const uint32_t patched = GetU32(&bad[m.central + kCentralAttributes]);
        RepairRun run(bad);
        ASSERT_TRUE(run.ok);
        const int row = run.Row(c.name);
        ASSERT_GE(row, 0);
        const std::vector<uint8_t> out = ReadBytes(run.out);
        const uint32_t written = ExternalAttributes(out, c.name);
        if (c.becomesRegular) {
            EXPECT_EQ(written >> 16, kRegular | ((before >> 16) & 07777));
            EXPECT_EQ(written & 0xFFFF, before & 0xFFFF);
            EXPECT_TRUE(run.Logged("Fix incorrect file type (" + c.reason + "): "));
            EXPECT_EQ(run.host.verdicts[static_cast<size_t>(row)], Verdict::Repaired);
        } else {
            EXPECT_EQ(written, patched);
            EXPECT_FALSE(run.Logged("Fix incorrect file type"));
            EXPECT_EQ(run.host.verdicts[static_cast<size_t>(row)], Verdict::Intact);
        }
        EXPECT_EQ(run.host.rows[static_cast<size_t>(row)][3], "100.00% recoverable");
        // What unzip makes of it.
        TempDir x;
        auto r = RunCommand({"unzip", "-qq", "-o", run.out, c.name, "-d", x.Path()}, "", 60);
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path got = x / c.name;
        if (c.becomesRegular) {
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(got)));
            const std::vector<uint8_t> want =
                c.name == "bin" ? s.binary : std::vector<uint8_t>(s.text.begin(), s.text.end());
            EXPECT_EQ(ReadBytes(got), want);
        } else {
            ASSERT_TRUE(fs::is_symlink(fs::symlink_status(got)));
            EXPECT_EQ(fs::read_symlink(got), c.name == "link" ? fs::path("a.txt") : fs::path("abc"));
        }
    }
}

// One damaged field of a member's records, or one damaged byte of its data,
// at a time, on archives of Info-ZIP, Python (also streamed to a pipe) and
// 7-Zip: each is mended where the records show what it was, or reported
// for what it is, and the row's verdict is what unzip gets from the output.
// A CRC-32 the data contradicts is replaced (FixCRC) but is a repair only
// when another record holds the data's value; a stored streamed member
// whose descriptor is lost is partial; a method number no writer uses
// becomes storing where the data verifies so; a "version needed" beyond
// what the member uses is mended; a header whose name is gone takes the
// name of the central record that points at it, or is skipped. A run
// without a report still sends the rows that mark damage, and only those.
TEST(EntryEvidence, DamagedRecordsAreMendedOrReportedAsTheyAre) {
    Samples s;
    if (!s.Ready()) GTEST_SKIP() << "zip, unzip or python3 missing";
    using Patch = std::function<void(std::vector<uint8_t>&, const Member&)>;
    auto version = [](uint8_t v) -> Patch {
        return [v](std::vector<uint8_t>& b, const Member& m) { b[m.local + kLocalVersionNeeded] = v; };
    };
    const Patch unknownMethod = [](std::vector<uint8_t>& b, const Member& m) {
        PutU16(&b[m.local + kLocalMethod], 0x8000);
        PutU16(&b[m.central + kCentralMethod], 0x8000);
    };
    const Patch dataByte = [](std::vector<uint8_t>& b, const Member& m) { b[m.dataStart + 100] ^= 0x10; };
    const Patch dataByteAndCentralName = [](std::vector<uint8_t>& b, const Member& m) {
        b[m.dataStart + 100] ^= 0x10;
        b[m.central + kCentralName] ^= 0x01;  // the record no longer names the member
    };
    // The first bit of a deflated member's data whose flip still decodes
    // cleanly to the stream's exact end and size, but to other bytes: the
    // damage only the CRC-32 shows.
    const Patch sizeKeepingFlipAndCentralName = [](std::vector<uint8_t>& b, const Member& m) {
        const uint32_t packed = GetU32(&b[m.local + kLocalCompressed]);
        const uint32_t size = GetU32(&b[m.local + kLocalUncompressed]);
        const std::vector<uint8_t> original(b.begin() + static_cast<long>(m.dataStart),
                                            b.begin() + static_cast<long>(m.dataStart + packed));
        const std::vector<uint8_t> want = Inflated(original, size);
        for (size_t bit = 0; bit < size_t{packed} * 8; ++bit) {
            std::vector<uint8_t> data = original;
            data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            const std::vector<uint8_t> got = Inflated(data, size);
            if (got.size() != size || got == want) continue;
            std::copy(data.begin(), data.end(), b.begin() + static_cast<long>(m.dataStart));
            b[m.central + kCentralName] ^= 0x01;
            return;
        }
        throw std::runtime_error("no flip keeps the stream's size");
    };
    const Patch localCrc = [](std::vector<uint8_t>& b, const Member& m) { b[m.local + kLocalCrc] ^= 0xFF; };
    const Patch cutInData = [](std::vector<uint8_t>& b, const Member& m) { b.resize(m.dataStart + 150); };
    // From the modification time to the name's end, as a block of zeros.
    const Patch nameGone = [](std::vector<uint8_t>& b, const Member& m) {
        std::fill(b.begin() + static_cast<long>(m.local + 10), b.begin() + static_cast<long>(m.dataStart), 0);
    };
    RepairOptions noCrossRef;
    noCrossRef.CrossRef = false;
    struct Case {
        std::string label;
        const std::vector<uint8_t>* source;
        std::string name;  // the member damaged
        Patch patch;
        RepairOptions setting;
        std::string logged;   // the start of the line that names the finding
        std::string rowName;  // of the row that reports it; empty: none
        std::string status;
        Verdict verdict;
        bool readerAccepts;  // unzip -t of the output
    };
    const std::vector<Case> cases = {
        {"version needed 13.8 on an Info-ZIP deflated member",
         &s.infoZip,
         "a.txt",
         version(138),
         {},
         "Fix incorrect version needed to extract: 13.8->2.0",
         "a.txt",
         "100.00% recoverable",
         Verdict::Repaired,
         true},
        {"version needed 5.2 on a 7-Zip stored member",
         &s.sevenZip,
         "bin",
         version(52),
         {},
         "Fix incorrect version needed to extract: 5.2->1.0",
         "bin",
         "100.00% recoverable",
         Verdict::Repaired,
         true},
        {"version needed 5.2 on a Python deflated member",
         &s.python,
         "f.txt",
         version(52),
         {},
         "Fix incorrect version needed to extract: 5.2->2.0",
         "f.txt",
         "100.00% recoverable",
         Verdict::Repaired,
         true},
        {"method 32768 on an Info-ZIP stored member",
         &s.infoZip,
         "bin",
         unknownMethod,
         {},
         "Fix incorrect compression method: 32768->0",
         "bin",
         "100.00% recoverable",
         Verdict::Repaired,
         true},
        {"method 32768 on a 7-Zip stored member",
         &s.sevenZip,
         "bin",
         unknownMethod,
         {},
         "Fix incorrect compression method: 32768->0",
         "bin",
         "100.00% recoverable",
         Verdict::Repaired,
         true},
        {"method 32768 on an Info-ZIP deflated member",
         &s.infoZip,
         "a.txt",
         unknownMethod,
         {},
         "Unknown compression method 32768",
         "a.txt",
         "Undetermined",
         Verdict::Damaged,
         false},
        {"stored data damaged, both records hold the CRC",
         &s.infoZip,
         "bin",
         dataByte,
         {},
         "Data does not match its CRC (",
         "bin",
         "Damaged: data does not match its CRC",
         Verdict::Damaged,
         false},
        // The only record left is the local header: its CRC-32 is replaced,
        // as the option does, and the member is damaged all the same.
        {"stored data damaged, its central record unnamed",
         &s.sevenZip,
         "bin",
         dataByteAndCentralName,
         {},
         "Fix incorrect CRC: ",
         "bin",
         "99.99% recoverable(Fix CRC)",
         Verdict::Damaged,
         true},
        {"deflated data damaged to its exact end and size, its central record unnamed",
         &s.infoZip,
         "a.txt",
         sizeKeepingFlipAndCentralName,
         {},
         "Fix incorrect CRC: ",
         "a.txt",
         "99.99% recoverable(Fix CRC)",
         Verdict::Damaged,
         true},
        {"local CRC damaged, the central record holds the data's",
         &s.python,
         "f.txt",
         localCrc,
         {},
         "Fix incorrect CRC: ",
         "f.txt",
         "100.00% recoverable(Fix CRC)",
         Verdict::Repaired,
         true},
        {"local CRC damaged on a 7-Zip member, the central record holds the data's",
         &s.sevenZip,
         "a.txt",
         localCrc,
         {},
         "Fix incorrect CRC: ",
         "a.txt",
         "100.00% recoverable(Fix CRC)",
         Verdict::Repaired,
         true},
        {"streamed stored member cut before its descriptor",
         &s.streamedStored,
         "f.txt",
         cutInData,
         {},
         "Fix incorrect CRC: ",
         "f.txt",
         "150 bytes recoverable(Fix CRC)",
         Verdict::Partial,
         true},
        {"Info-ZIP header without its name",
         &s.infoZip,
         "short",
         nameGone,
         {},
         "Fix empty file name: short ",
         "short",
         "",
         Verdict::Damaged,
         false},
        {"7-Zip header without its name",
         &s.sevenZip,
         "short",
         nameGone,
         {},
         "Fix empty file name: short ",
         "short",
         "",
         Verdict::Damaged,
         false},
        // The header's zeros in front of the next one are no data: the
        // empty file comes back as it was, under its own name.
        {"Info-ZIP header of an empty file without its name",
         &s.infoZip,
         "empty.txt",
         nameGone,
         {},
         "Fix empty file name: empty.txt ",
         "empty.txt",
         "100.00% recoverable",
         Verdict::Repaired,
         true},
        {"header without its name, CrossRef off", &s.infoZip, "short", nameGone, noCrossRef,
         "Local header is damaged (the name is empty), skip it.", "", "", Verdict::Intact, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.source->empty()) continue;  // 7zz missing
        std::vector<uint8_t> bad = *c.source;
        c.patch(bad, Members(bad).at(c.name));
        RepairRun run(bad, c.setting, c.source);
        ASSERT_TRUE(run.ok);
        if (!c.logged.empty()) {
            EXPECT_TRUE(run.Logged(c.logged));
        }
        const int row = run.ExpectOnlyFinding(c.rowName, c.status, c.verdict);
        std::string said;
        EXPECT_EQ(UnzipTestPasses(run.out, &said), c.readerAccepts) << said;
        // Every member of the output has a name of its own: a nameless one
        // is shown by readers under the name before it.
        const ParsedArchive out = ParseEndAndCentral(ReadBytes(run.out));
        ASSERT_TRUE(out.ok);
        std::set<std::string> names;
        for (const auto& r : out.records) {
            EXPECT_FALSE(r.name.empty());
            EXPECT_TRUE(names.insert(r.name).second) << r.name;
        }
        // A row that calls the member whole is what unzip extracts, and a
        // partial one extracts a beginning of it.
        if (row >= 0 && c.verdict != Verdict::Damaged) {
            const auto want = RunCommand({"unzip", "-p", run.work / "orig.zip", c.rowName}, "", 60);
            const auto got = RunCommand({"unzip", "-p", run.out, c.rowName}, "", 60);
            if (c.verdict == Verdict::Partial) {
                EXPECT_EQ(want.output.rfind(got.output, 0), 0u);
                EXPECT_LT(got.output.size(), want.output.size());
            } else {
                EXPECT_EQ(got.output, want.output);
            }
        }
        // Without a report only the rows that mark damage are sent.
        TempDir quiet;
        WriteBytes(quiet / "bad.zip", bad);
        RecordingHost host;
        ASSERT_TRUE(Repair(quiet / "bad.zip", quiet / "o.zip", host, c.setting, false));
        std::vector<std::vector<std::string>> damageRows;
        for (size_t i = 0; i < run.host.rows.size(); ++i)
            if (qm::MarksDamage(run.host.verdicts[i])) damageRows.push_back(run.host.rows[i]);
        EXPECT_EQ(host.rows, damageRows);
        EXPECT_EQ(ReadBytes(quiet / "o.zip"), ReadBytes(run.out));
    }
}

// What a repair must never do to damaged archives made by Info-ZIP zip:
// pass damaged data off as intact, take one entry's bytes into another,
// write a source's bytes more than once, lose entries behind a broken
// header, drop the written entries of a stopped run, or follow a source
// that grows while it is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/test_support.h"
#include "tests/zipengine/zip_test_support.h"
#include "zipengine/zip_layout.h"

using namespace qm::test;
using namespace qm::zip;
namespace fs = std::filesystem;

namespace {

const std::vector<uint8_t> kLocalSig = {0x50, 0x4B, 3, 4};

// Files zipped by Info-ZIP in the order given, with where each entry's
// local record starts and ends in the archive.
struct InfoZip {
    TempDir dir;
    std::vector<std::string> names;
    std::map<std::string, std::vector<uint8_t>> files;
    std::string zip;
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;  // local header of each entry, in file order
    size_t centralStart = 0;

    InfoZip(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& content,
            const std::vector<std::string>& zipArgs = {}) {
        fs::create_directories(dir / "in");
        std::vector<std::string> args = zipArgs;
        args.push_back(dir / "a.zip");
        for (const auto& [name, data] : content) {
            WriteBytes(dir / ("in/" + name), data);
            files[name] = data;
            names.push_back(name);
            args.push_back(name);
        }
        zip = dir / "a.zip";
        if (!ZipCreate(dir / "in", args)) throw std::runtime_error("zip failed");
        bytes = ReadBytes(zip);
        for (size_t p = Find(bytes, kLocalSig); p != std::string::npos; p = Find(bytes, kLocalSig, p + 1))
            starts.push_back(p);
        centralStart = Find(bytes, {0x50, 0x4B, 1, 2});
    }
    size_t End(size_t i) const { return i + 1 < starts.size() ? starts[i + 1] : centralStart; }
    size_t DataStart(size_t i) const {
        return starts[i] + 30 + GetU16(&bytes[starts[i] + 26]) + GetU16(&bytes[starts[i] + 28]);
    }
};

std::vector<uint8_t> Text(size_t lines, uint32_t seed) {
    std::string t = TextLines(lines, seed);
    return {t.begin(), t.end()};
}

// Extracts the named entries of a rebuilt archive, compares them with the
// originals, and has unzip test them.
void ExpectIntact(const InfoZip& fx, const std::string& rebuilt, const std::vector<std::string>& names) {
    if (names.empty()) return;
    TempDir out;
    std::vector<std::string> argv{"unzip", "-qq", "-o", rebuilt};
    argv.insert(argv.end(), names.begin(), names.end());
    argv.insert(argv.end(), {"-d", out.Path()});
    auto r = RunCommand(argv, "", 60);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto& n : names) EXPECT_EQ(ReadBytes(out / n), fx.files.at(n)) << n;
    std::vector<std::string> t{"unzip", "-tqq", rebuilt};
    t.insert(t.end(), names.begin(), names.end());
    auto u = RunCommand(t, "", 60);
    EXPECT_EQ(u.status, 0) << u.output;
}

bool LogHas(const RecordingHost& host, const std::string& prefix) {
    for (const auto& l : host.log)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

std::vector<uint8_t> Erase(std::vector<uint8_t> b, size_t at, size_t count) {
    b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + count));
    return b;
}

// A host that counts log lines instead of keeping them: a source of
// repeated signatures logs a few lines for each.
class CountingHost : public qm::zip::RepairHost {
public:
    void AddLogLine(const std::string& text) override {
        ++lines;
        if (text.rfind("Write central", 0) == 0) sawCentral = true;
    }
    void AddSeparator() override { ++lines; }
    void ReportProgress(uint8_t, uint8_t) override {}
    void AddReportRow(std::vector<std::string>, qm::Verdict) override {}
    bool AbortRequested() override { return false; }
    void ProcessMessages() override {}
    void ShowErrorBox(const std::string& text) override { errors.push_back(text); }
    size_t lines = 0;
    bool sawCentral = false;
    std::vector<std::string> errors;
};

}  // namespace

// The CRC-32 is the only witness of damage: a decoded value replaces it
// only when another record of the entry confirms it, or when no other
// record exists and the data decodes to its full size. Only the first is a
// repair: without a record that confirms it, nothing tells a damaged CRC-32
// from damaged data, and the entry is damaged although it is written with
// the value its data gives.
TEST(RepairHarm, CrcIsReplacedOnlyWhenARecordConfirmsIt) {
    InfoZip fx({{"one.txt", Text(3000, 1)}, {"two.bin", RandomBytes(3000, 2)}, {"three.txt", Text(500, 3)}});
    ASSERT_EQ(fx.starts.size(), 3u);
    ASSERT_EQ(GetU16(&fx.bytes[fx.starts[0] + 8]), 8);  // one.txt deflated
    const size_t data = fx.DataStart(0), dataEnd = fx.End(0);
    ASSERT_GT(dataEnd - data, 4000u);
    auto zeroed = fx.bytes;
    std::fill(zeroed.begin() + static_cast<long>(data + (dataEnd - data) / 2),
              zeroed.begin() + static_cast<long>(data + (dataEnd - data) / 2 + 512), 0);
    auto badLocalCrc = fx.bytes;
    PutU32(&badLocalCrc[fx.starts[0] + 14], GetU32(&fx.bytes[fx.starts[0] + 14]) ^ 0x5A5A5A5Au);
    auto badCrcNoCentral = badLocalCrc;
    badCrcNoCentral.resize(fx.centralStart);
    struct Case {
        std::string label;
        std::vector<uint8_t> source;
        bool replaced;       // the CRC-32 is replaced and the archive tests clean
        std::string status;  // when replaced
        qm::Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"zeroed block in the data, central record agrees with the local CRC", zeroed, false, "", qm::Verdict::Damaged},
        {"local CRC damaged, central record holds the decoded CRC", badLocalCrc, true, "100.00% recoverable(Fix CRC)",
         qm::Verdict::Repaired},
        {"local CRC damaged, no other record, full size decoded", badCrcNoCentral, true, "99.99% recoverable(Fix CRC)",
         qm::Verdict::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        WriteBytes(work / "bad.zip", c.source);
        RecordingHost host;
        ASSERT_TRUE(Repair(work / "bad.zip", work / "o.zip", host, qm::zip::RepairOptions{}, true));
        ASSERT_GE(host.cells.size(), 4u);
        ASSERT_EQ(host.cells[0], "one.txt");
        EXPECT_EQ(host.verdicts[0], c.verdict);
        const std::string status = host.cells[3];
        std::string out;
        const bool clean = UnzipTestPasses(work / "o.zip", &out);
        if (c.replaced) {
            EXPECT_TRUE(LogHas(host, "Fix incorrect CRC: "));
            EXPECT_EQ(status, c.status);
            EXPECT_TRUE(clean) << out;
            ExpectIntact(fx, work / "o.zip", fx.names);
        } else {
            EXPECT_FALSE(LogHas(host, "Fix incorrect CRC: "));
            EXPECT_EQ(status.find("100.00"), std::string::npos) << status;
            EXPECT_EQ(status.find("(Fix CRC)"), std::string::npos) << status;
            EXPECT_FALSE(clean) << out;
            EXPECT_NE(out.find("one.txt"), std::string::npos) << out;
            ExpectIntact(fx, work / "o.zip", {"two.bin", "three.txt"});
        }
    }
}

// Sizes the data contradicts: the size under which the entry verifies wins,
// and data that cannot be verified does not hide the entries inside it.
TEST(RepairHarm, SizesTheDataContradictsDoNotSwallowEntries) {
    InfoZip stored({{"s1.bin", RandomBytes(4000, 11)}, {"s2.txt", Text(200, 12)}, {"s3.bin", RandomBytes(900, 13)}},
                   {"-0"});
    InfoZip deflated({{"d1.txt", Text(1500, 21)}, {"d2.txt", Text(300, 22)}, {"d3.bin", RandomBytes(700, 23)}});
    ASSERT_EQ(stored.starts.size(), 3u);
    ASSERT_EQ(deflated.starts.size(), 3u);
    auto withLocalSize = [](const InfoZip& fx, int delta) {
        auto b = fx.bytes;
        PutU32(&b[fx.starts[0] + 18], static_cast<uint32_t>(static_cast<int>(GetU32(&b[fx.starts[0] + 18])) + delta));
        return b;
    };
    struct Case {
        std::string label;
        const InfoZip& fx;
        std::vector<uint8_t> source;
        std::vector<std::string> intact;
        std::string adjusted;  // the log line expected, or ""
    };
    const std::vector<Case> cases = {
        {"stored, local compressed size 200 too large", stored, withLocalSize(stored, 200), stored.names,
         "Adjust compressed size: 4200 -> 4000"},
        {"stored, local compressed size 100 too small", stored, withLocalSize(stored, -100), stored.names,
         "Adjust compressed size: 3900 -> 4000"},
        {"deflated, local compressed size 300 too large", deflated, withLocalSize(deflated, 300), deflated.names,
         "Adjust compressed size: "},
        {"deflated, local compressed size 40 too small", deflated, withLocalSize(deflated, -40), deflated.names,
         "Adjust compressed size: "},
        {"stored, 100 bytes lost from the data",
         stored,
         Erase(stored.bytes, stored.DataStart(0) + 1000, 100),
         {"s2.txt", "s3.bin"},
         "Adjust compressed size: 4000 -> 3900"},
        {"deflated, 100 bytes lost from the data",
         deflated,
         Erase(deflated.bytes, deflated.DataStart(0) + 500, 100),
         {"d2.txt", "d3.bin"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        WriteBytes(work / "bad.zip", c.source);
        RecordingHost host;
        ASSERT_TRUE(Repair(work / "bad.zip", work / "o.zip", host, qm::zip::RepairOptions{}));
        auto parsed = ParseEndAndCentral(ReadBytes(work / "o.zip"));
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.records.size(), 3u);
        if (!c.adjusted.empty()) {
            EXPECT_TRUE(LogHas(host, c.adjusted));
        }
        ExpectIntact(c.fx, work / "o.zip", c.intact);
        // Every byte of the source reaches the output at most once as entry data.
        uint64_t data = 0;
        for (const auto& r : parsed.records) data += r.compressedSize;
        EXPECT_LE(data, c.source.size());
    }
}

// A cut inside a local header leaves fields that cannot be true (the header
// is skipped) or an extra field whose last block runs past its end (the
// header is read, but its shifted data is never stamped with a new CRC-32
// and so never taken over the next header): the archive stays readable for
// Python with every other entry intact.
TEST(RepairHarm, CutInsideAHeaderLosesOnlyThatEntry) {
    InfoZip fx({{"first.txt", Text(200, 31)}, {"second.bin", RandomBytes(1500, 32)}, {"third.txt", Text(300, 33)}});
    ASSERT_EQ(fx.starts.size(), 3u);
    TempDir work;
    fs::create_directories(work / "out");
    const size_t h = fx.starts[1];
    size_t cases = 0;
    for (size_t at = h + 4; at < fx.DataStart(1); ++at) {
        for (size_t cut : {5u, 23u}) {
            SCOPED_TRACE(std::to_string(at - h) + "+" + std::to_string(cut));
            WriteBytes(work / "bad.zip", Erase(fx.bytes, at, cut));
            RecordingHost host;
            const std::string out = work / ("out/" + std::to_string(cases++) + ".zip");
            ASSERT_TRUE(Repair(work / "bad.zip", out, host, qm::zip::RepairOptions{}));
            auto parsed = ParseEndAndCentral(ReadBytes(out));
            ASSERT_TRUE(parsed.ok);
            for (const auto& r : parsed.records) EXPECT_LT(r.name.size(), 64u) << r.name;
        }
    }
    // Python opens every output and finds first.txt and third.txt intact.
    const std::string check =
        "import sys, zipfile, glob\n"
        "exp = {n: open(sys.argv[1] + '/' + n, 'rb').read() for n in ('first.txt', 'third.txt')}\n"
        "bad = 0\n"
        "for p in sorted(glob.glob(sys.argv[2] + '/*.zip')):\n"
        "    try:\n"
        "        z = zipfile.ZipFile(p)\n"
        "        for n, d in exp.items():\n"
        "            if z.read(n) != d: raise Exception(n + ' differs')\n"
        "    except Exception as e:\n"
        "        bad += 1\n"
        "        if bad < 5: print(p, e)\n"
        "print('bad', bad)\n";
    auto r = RunCommand({"python3", "-c", check, fx.dir / "in", work / "out"}, "", 120);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("bad 0"), std::string::npos) << r.output;
}

// A few MB of repeated signatures, bare or as plausible headers of data
// that cannot be verified: the output stays within the source's size plus
// the records of what was found, and the real entries come back.
TEST(RepairHarm, RepeatedSignaturesAreNotWrittenOverAndOver) {
    InfoZip fx({{"a.txt", Text(400, 41)}, {"b.bin", RandomBytes(2000, 42)}, {"c.txt", Text(300, 43)}});
    ASSERT_EQ(fx.starts.size(), 3u);
    std::vector<uint8_t> bare;
    for (int i = 0; i < (2 << 20) / 4; ++i) bare.insert(bare.end(), kLocalSig.begin(), kLocalSig.end());
    // Headers of an undecodable method, claiming 2 GiB of data each.
    std::vector<uint8_t> plausible;
    for (int i = 0; i < 30000; ++i) {
        RawEntry e{"x", {}};
        e.method = 99;
        e.compressedSize = 0x7FFFFFFF;
        e.uncompressedSize = 1;
        auto rec = LocalRecord(e);
        rec.push_back(static_cast<uint8_t>(i));
        plausible.insert(plausible.end(), rec.begin(), rec.end());
    }
    auto insertAt = [&](size_t at, const std::vector<uint8_t>& junk) {
        auto b = fx.bytes;
        b.insert(b.begin() + static_cast<long>(at), junk.begin(), junk.end());
        return b;
    };
    struct Case {
        std::string label;
        std::vector<uint8_t> source;
    };
    const std::vector<Case> cases = {{"bare signatures before the archive", insertAt(0, bare)},
                                     {"bare signatures between two entries", insertAt(fx.starts[1], bare)},
                                     {"plausible headers between two entries", insertAt(fx.starts[1], plausible)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        WriteBytes(work / "bad.zip", c.source);
        CountingHost host;
        ASSERT_TRUE(qm::zip::RepairZipFile(work / "bad.zip", work / "o.zip", false, qm::zip::RepairOptions{}, host));
        EXPECT_TRUE(host.sawCentral);
        EXPECT_TRUE(host.errors.empty());
        auto out = ReadBytes(work / "o.zip");
        auto parsed = ParseEndAndCentral(out);
        ASSERT_TRUE(parsed.ok);
        // Each entry found costs its central record (46 + name) on top of
        // what it took from the source.
        EXPECT_LE(out.size(), c.source.size() + 64 * parsed.records.size() + 22);
        ExpectIntact(fx, work / "o.zip", fx.names);
    }
}

// A source still being written: bytes appended during the run are not
// read, so the run ends and writes nothing of them.
TEST(RepairHarm, SourceGrowingDuringTheRunIsReadAsItWas) {
    InfoZip fx({{"a.txt", Text(300, 51)}, {"b.bin", RandomBytes(1000, 52)}});
    ASSERT_EQ(fx.starts.size(), 2u);
    // Appends an entry and 256 KiB of zeros at each entry the engine starts
    // and each collection progress pump, up to 32 MiB.
    class GrowingHost : public RecordingHost {
    public:
        explicit GrowingHost(std::string path) : path_(std::move(path)) {}
        void AddLogLine(const std::string& text) override {
            RecordingHost::AddLogLine(text);
            if (text.rfind("Start processing", 0) == 0 || text.rfind("Collect central", 0) == 0) Grow();
        }
        size_t grown = 0;

    private:
        void Grow() {
            if (grown >= (32u << 20)) return;
            auto rec = LocalRecord(RawEntry{"late.txt", std::vector<uint8_t>(100, 'L')});
            rec.resize(rec.size() + (256u << 10), 0);
            FILE* f = std::fopen(path_.c_str(), "ab");
            if (!f) return;
            grown += std::fwrite(rec.data(), 1, rec.size(), f);
            std::fclose(f);
        }
        std::string path_;
    };
    for (bool crossRef : {true, false}) {
        SCOPED_TRACE(crossRef);
        TempDir work;
        WriteBytes(work / "bad.zip", fx.bytes);
        GrowingHost host(work / "bad.zip");
        qm::zip::RepairOptions s;
        s.CrossRef = crossRef;
        s.AdjustSize = false;  // a size past the end is completed with zeros, not with appended bytes
        ASSERT_TRUE(Repair(work / "bad.zip", work / "o.zip", host, s));
        EXPECT_GT(host.grown, 0u);
        auto out = ReadBytes(work / "o.zip");
        auto parsed = ParseEndAndCentral(out);
        ASSERT_TRUE(parsed.ok);
        std::vector<std::string> names;
        for (const auto& r : parsed.records) names.push_back(r.name);
        EXPECT_EQ(names, fx.names);
        EXPECT_LE(out.size(), fx.bytes.size() + 64);
        ExpectIntact(fx, work / "o.zip", fx.names);
    }
}

// An archive cut at every byte: every entry that lies wholly before the cut
// comes back intact, and unzip accepts the output. The outputs are tested
// by one unzip run per number of whole entries (unzip takes a wildcard).
TEST(RepairHarm, TruncationAtEveryByteKeepsTheEntriesBeforeIt) {
    InfoZip fx({{"a.txt", Text(12, 61)}, {"b.bin", RandomBytes(150, 62)}, {"c.txt", Text(10, 63)}});
    ASSERT_EQ(fx.starts.size(), 3u);
    TempDir work;
    for (size_t k = 0; k <= fx.starts.size(); ++k) fs::create_directories(work / ("whole" + std::to_string(k)));
    for (size_t cut = 0; cut <= fx.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        WriteBytes(work / "bad.zip", std::vector<uint8_t>(fx.bytes.begin(), fx.bytes.begin() + static_cast<long>(cut)));
        size_t whole = 0;
        while (whole < fx.starts.size() && fx.End(whole) <= cut) ++whole;
        const std::string out = work / ("whole" + std::to_string(whole) + "/" + std::to_string(cut) + ".zip");
        RecordingHost host;
        const bool repaired = Repair(work / "bad.zip", out, host, qm::zip::RepairOptions{});
        EXPECT_EQ(repaired, cut >= fx.DataStart(0));
        if (!repaired) {
            EXPECT_FALSE(fs::exists(out)) << "no entry found, no archive made";
            continue;
        }
        auto parsed = ParseEndAndCentral(ReadBytes(out));
        ASSERT_TRUE(parsed.ok);
        for (size_t i = 0; i < whole; ++i) {
            const std::string& n = fx.names[i];
            bool found = false;
            for (const auto& r : parsed.records)
                if (r.name == n && r.crc == Crc32Of(fx.files.at(n)) && r.uncompressedSize == fx.files.at(n).size())
                    found = true;
            EXPECT_TRUE(found) << n;
        }
    }
    for (size_t k = 0; k <= fx.starts.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string pattern = work / ("whole" + std::to_string(k) + "/*.zip");
        if (k == 0) {
            // Nothing whole: the directory is still read (an empty one is a warning).
            auto l = RunCommand({"unzip", "-lqq", pattern}, "", 120);
            EXPECT_LE(l.status, 1) << l.output;
            continue;
        }
        std::vector<std::string> t{"unzip", "-tqq", pattern};
        t.insert(t.end(), fx.names.begin(), fx.names.begin() + static_cast<long>(k));
        auto u = RunCommand(t, "", 120);
        EXPECT_EQ(u.status, 0) << u.output;
    }
}

// Gap recovery: an entry whose local header was destroyed is rebuilt from
// its central record and the bytes at the end of the gap, numbered after
// the entry that follows the gap and written right after it.
#include "zipengine/gap_recovery.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "tests/support/test_support.h"
#include "tests/zipengine/zip_test_support.h"
#include "zipengine/central_collect.h"
#include "zipengine/zip_layout.h"

using namespace qm::test;
using namespace qm::zip;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
void Append32(std::vector<uint8_t>& b, uint32_t v) {
    b.resize(b.size() + 4);
    PutU32(&b[b.size() - 4], v);
}
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
std::string Hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%.8X", v);
    return b;
}

// Position of the first central header of the given name, or npos.
size_t CentralRecordAt(const std::vector<uint8_t>& zip, const std::string& name) {
    for (size_t p = Find(zip, {0x50, 0x4B, 1, 2}); p != std::string::npos; p = Find(zip, {0x50, 0x4B, 1, 2}, p + 1)) {
        if (p + 46 > zip.size()) break;
        uint16_t n = GetU16(&zip[p + 4 + central::kNameLength]);
        if (n == name.size() && p + 46 + n <= zip.size() &&
            std::equal(name.begin(), name.end(), zip.begin() + static_cast<long>(p) + 46))
            return p;
    }
    return std::string::npos;
}

// Zeroes a local header with its name and extra field, as found through the
// central record of that name; returns the header's offset.
size_t ZeroLocalHeader(std::vector<uint8_t>& zip, const std::string& name) {
    size_t c = CentralRecordAt(zip, name);
    if (c == std::string::npos) throw std::runtime_error("no central record for " + name);
    size_t off = GetU32(&zip[c + 4 + central::kLocalHeaderOffset]);
    size_t len = 30 + GetU16(&zip[off + 4 + local::kNameLength]) + GetU16(&zip[off + 4 + local::kExtraLength]);
    std::fill(zip.begin() + static_cast<long>(off), zip.begin() + static_cast<long>(off + len), 0);
    return off;
}

std::vector<std::string> Names(const ParsedArchive& a) {
    std::vector<std::string> out;
    for (const auto& r : a.records) out.push_back(r.name);
    return out;
}

const CentralRecord& Record(const ParsedArchive& a, const std::string& name) {
    for (const auto& r : a.records)
        if (r.name == name) return r;
    throw std::runtime_error("no record " + name);
}

// The entry's data area in a rebuilt archive.
std::vector<uint8_t> DataOf(const std::vector<uint8_t>& zip, const CentralRecord& r) {
    size_t start = r.localOffset + 30 + GetU16(&zip[r.localOffset + 4 + local::kNameLength]) +
                   GetU16(&zip[r.localOffset + 4 + local::kExtraLength]);
    return std::vector<uint8_t>(zip.begin() + static_cast<long>(start),
                                zip.begin() + static_cast<long>(start + r.compressedSize));
}

// Offset just past an entry's local record (and its 12-byte descriptor when
// flag bit 3 is set) in a rebuilt archive.
size_t EndOfRecord(const std::vector<uint8_t>& zip, const CentralRecord& r) {
    size_t end = r.localOffset + 30 + GetU16(&zip[r.localOffset + 4 + local::kNameLength]) +
                 GetU16(&zip[r.localOffset + 4 + local::kExtraLength]) + r.compressedSize;
    return (r.flags & kFlagDataDescriptor) ? end + kDataDescriptorSize : end;
}

// The numbers of the "Start processing file" lines, in log order.
std::vector<int> StartNumbers(const RecordingHost& host) {
    std::vector<int> out;
    for (const auto& l : host.log)
        if (l.rfind("Start processing file (No.", 0) == 0) out.push_back(std::stoi(l.substr(26)));
    return out;
}

qm::zip::RepairOptions GapSetting() {
    qm::zip::RepairOptions s;
    s.RepairGap = true;
    return s;
}

// Extracts the named entries and compares them with the originals.
void ExpectExtracted(const std::string& zip, const std::map<std::string, std::vector<uint8_t>>& files,
                     const std::vector<std::string>& names) {
    TempDir x;
    std::vector<std::string> argv{"unzip", "-qq", "-o", zip};
    argv.insert(argv.end(), names.begin(), names.end());
    argv.insert(argv.end(), {"-d", x.Path()});
    auto r = RunCommand(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto& n : names) EXPECT_EQ(ReadBytes(x / n), files.at(n)) << n;
}

// Stored entries of random bytes in a hand-made archive, with the local
// header offsets.
struct HandZip {
    std::vector<RawEntry> entries;
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<uint8_t> bytes;
    std::vector<size_t> offsets;

    explicit HandZip(const std::vector<std::pair<std::string, size_t>>& layout) {
        uint32_t seed = 40;
        for (const auto& [name, size] : layout) {
            entries.push_back({name, RandomBytes(size, ++seed)});
            files[name] = entries.back().data;
        }
        bytes = BuildArchive(entries);
        size_t off = 0;
        for (const auto& e : entries) {
            offsets.push_back(off);
            off += LocalRecord(e).size();
        }
    }
};

}  // namespace

// A deflated entry's local header zeroed, and its central CRC wrong, with
// the central directory otherwise intact. With RepairGap (and CrossRef) on
// the entry is rebuilt after the entry that follows the gap, its CRC fixed
// by the verification and reported; every file extracts byte for byte. The
// rebuilt entry is reported damaged all the same: its one record's CRC-32
// disagrees with its data, and nothing tells which of the two was hit.
// With RepairGap off, or CrossRef off, it is absent; with FixCRC off it is
// rebuilt but neither verified nor reported, keeping the wrong CRC.
TEST(GapRecovery, ZeroedHeaderIsRebuiltAfterTheNextEntry) {
    TempDir dir;
    fs::create_directories(dir / "in");
    std::map<std::string, std::vector<uint8_t>> files = {{"a.txt", Bytes(TextLines(600, 1))},
                                                         {"b.txt", Bytes(TextLines(900, 2))},
                                                         {"c.bin", RandomBytes(2000, 3)},
                                                         {"d.txt", Bytes(TextLines(300, 4))}};
    for (const auto& [n, d] : files) WriteBytes(dir / ("in/" + n), d);
    ASSERT_TRUE(ZipCreate(dir / "in", {dir / "a.zip", "a.txt", "b.txt", "c.bin", "d.txt"}));
    std::vector<uint8_t> zip = ReadBytes(dir / "a.zip");
    const uint32_t goodCrc = Crc32Of(files["b.txt"]);
    const uint32_t badCrc = goodCrc ^ 0x00FF00FFu;
    ZeroLocalHeader(zip, "b.txt");
    PutU32(&zip[CentralRecordAt(zip, "b.txt") + 4 + central::kCrc32], badCrc);
    WriteBytes(dir / "s.zip", zip);

    struct Case {
        std::string label;
        bool crossRef, repairGap, fixCrc;
        bool rebuilt;
    };
    const std::vector<Case> cases = {{"RepairGap on", true, true, true, true},
                                     {"RepairGap off", true, false, true, false},
                                     {"RepairGap on, CrossRef off", false, true, true, false},
                                     {"RepairGap on, FixCRC off", true, true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qm::zip::RepairOptions s;
        s.CrossRef = c.crossRef;
        s.RepairGap = c.repairGap;
        s.FixCRC = c.fixCrc;
        RecordingHost host;
        ASSERT_TRUE(Repair(dir / "s.zip", dir / "o.zip", host, s, true));
        const std::vector<std::string>& report = host.cells;
        auto out = ReadBytes(dir / "o.zip");
        auto parsed = ParseEndAndCentral(out);
        ASSERT_TRUE(parsed.ok);
        const std::string fixLine = "Fix incorrect CRC: " + Hex8(badCrc) + "->" + Hex8(goodCrc);
        if (!c.rebuilt) {
            EXPECT_EQ(Names(parsed), (std::vector<std::string>{"a.txt", "c.bin", "d.txt"}));
            EXPECT_FALSE(Contains(host.log, "Find gap between two files, processing it ..."));
            EXPECT_EQ(StartNumbers(host), (std::vector<int>{1, 2, 3}));
            ExpectExtracted(dir / "o.zip", files, {"a.txt", "c.bin", "d.txt"});
            continue;
        }
        EXPECT_EQ(Names(parsed), (std::vector<std::string>{"a.txt", "c.bin", "b.txt", "d.txt"}));
        // Numbered after the entry that follows the gap; the scan goes on with the next number.
        EXPECT_TRUE(Contains(host.log, "Try to convert gap into a new file (No.3) ..."));
        EXPECT_EQ(StartNumbers(host), (std::vector<int>{1, 2, 4}));
        // Written right after that entry.
        EXPECT_EQ(Record(parsed, "b.txt").localOffset, EndOfRecord(out, Record(parsed, "c.bin")));
        // Report rows: a, c, then the gap entry only when it was verified, then d.
        std::vector<std::string> reportedNames;
        for (size_t i = 0; i + 3 < report.size(); i += 4) reportedNames.push_back(report[i]);
        if (c.fixCrc) {
            EXPECT_TRUE(Contains(host.log, fixLine));
            EXPECT_EQ(Record(parsed, "b.txt").crc, goodCrc);
            EXPECT_EQ(reportedNames, (std::vector<std::string>{"a.txt", "c.bin", "b.txt", "d.txt"}));
            ASSERT_EQ(report.size(), 16u);
            EXPECT_EQ(std::vector<std::string>(report.begin() + 8, report.begin() + 12),
                      (std::vector<std::string>{"b.txt", std::to_string(files["b.txt"].size()),
                                                std::to_string(Record(parsed, "b.txt").compressedSize),
                                                "99.99% recoverable(Fix CRC)"}));
            EXPECT_EQ(host.verdicts[2], qm::Verdict::Damaged);
            std::string t;
            EXPECT_TRUE(UnzipTestPasses(dir / "o.zip", &t)) << t;
            EXPECT_TRUE(SevenZipTestPasses(dir / "o.zip", &t)) << t;
            ExpectExtracted(dir / "o.zip", files, {"a.txt", "b.txt", "c.bin", "d.txt"});
        } else {
            EXPECT_FALSE(Contains(host.log, fixLine));
            EXPECT_EQ(Record(parsed, "b.txt").crc, badCrc);
            EXPECT_EQ(reportedNames, (std::vector<std::string>{"a.txt", "c.bin", "d.txt"}));
            // The bytes are right; only the CRC is the damaged one.
            const auto& b = Record(parsed, "b.txt");
            auto original = ParseEndAndCentral(ReadBytes(dir / "a.zip"));
            EXPECT_EQ(b.compressedSize, Record(original, "b.txt").compressedSize);
        }
    }
}

// A streamed entry (flag bit 3) whose local header was zeroed: its data is
// followed by its data descriptor, so it ends where the descriptor begins
// (16 bytes before the next header with the descriptor's signature, 12
// without), not at the next header. The rebuilt entry extracts byte for
// byte and both peers test the archive clean. Without any descriptor the
// data still ends at the next header.
TEST(GapRecovery, StreamedEntryEndsWhereItsDescriptorBegins) {
    struct Case {
        std::string label;
        bool infoZip;    // Info-ZIP writing to a pipe; otherwise made here
        int descriptor;  // hand-made: 16 with signature, 12 without, 0 none
        bool deflated;   // the lost entry's method (hand-made)
    };
    const std::vector<Case> cases = {{"Info-ZIP through a pipe", true, 16, true},
                                     {"descriptor with signature, stored", false, 16, false},
                                     {"descriptor with signature, deflated", false, 16, true},
                                     {"descriptor without signature, stored", false, 12, false},
                                     {"descriptor without signature, deflated", false, 12, true},
                                     {"no descriptor, stored", false, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::map<std::string, std::vector<uint8_t>> files = {{"first.txt", Bytes(TextLines(700, 5))},
                                                             {"lost.bin", RandomBytes(4000, 6)},
                                                             {"next.txt", Bytes(TextLines(200, 7))},
                                                             {"last.bin", RandomBytes(900, 8)}};
        const std::vector<std::string> order = {"first.txt", "lost.bin", "next.txt", "last.bin"};
        std::vector<uint8_t> zip;
        if (c.infoZip) {
            fs::create_directories(dir / "in");
            for (const auto& [n, d] : files) WriteBytes(dir / ("in/" + n), d);
            std::string list;
            for (const auto& n : order) list += " " + n;
            auto r = RunCommand(
                {"sh", "-c", "cd '" + (dir / "in") + "' && zip -q -" + list + " | cat > '" + (dir / "p.zip") + "'"});
            ASSERT_EQ(r.status, 0) << r.output;
            zip = ReadBytes(dir / "p.zip");
        } else {
            // Local headers with bit 3 and zeros, each data followed by its descriptor.
            std::vector<uint8_t> cen;
            uint16_t count = 0;
            for (const auto& n : order) {
                const bool deflate = n == "lost.bin" ? c.deflated : n.ends_with(".txt");
                std::vector<uint8_t> data = deflate ? DeflateRaw(files[n]) : files[n];
                RawEntry e{n, data};
                e.method = deflate ? 8 : 0;
                e.flags = kFlagDataDescriptor;
                e.crc = Crc32Of(files[n]);
                const auto sizes =
                    std::make_pair(static_cast<uint32_t>(data.size()), static_cast<uint32_t>(files[n].size()));
                RawEntry inCentral = e;
                inCentral.uncompressedSize = sizes.second;
                auto cd = BuildArchive({inCentral});  // one central record, placed below with its offset
                size_t cp = Find(cd, {0x50, 0x4B, 1, 2});
                std::vector<uint8_t> rec(cd.begin() + static_cast<long>(cp), cd.end() - 22);
                PutU32(&rec[4 + central::kLocalHeaderOffset], static_cast<uint32_t>(zip.size()));
                cen.insert(cen.end(), rec.begin(), rec.end());
                ++count;
                e.compressedSize = 0;
                e.uncompressedSize = 0;
                auto local = LocalRecord(e);
                PutU32(&local[4 + local::kCrc32], 0);
                zip.insert(zip.end(), local.begin(), local.end());
                if (c.descriptor == 16) Append32(zip, kDataDescriptorSig);
                if (c.descriptor != 0) {
                    Append32(zip, e.crc);
                    Append32(zip, sizes.first);
                    Append32(zip, sizes.second);
                }
            }
            const uint32_t cdStart = static_cast<uint32_t>(zip.size());
            zip.insert(zip.end(), cen.begin(), cen.end());
            std::vector<uint8_t> end(22, 0);
            PutU32(&end[0], kEndOfCentralSig);
            PutU16(&end[eocd::kEntriesOnDisk], count);
            PutU16(&end[eocd::kEntriesTotal], count);
            PutU32(&end[eocd::kCentralSize], static_cast<uint32_t>(cen.size()));
            PutU32(&end[eocd::kCentralOffset], cdStart);
            zip.insert(zip.end(), end.begin(), end.end());
        }
        auto original = ParseEndAndCentral(zip);
        ASSERT_TRUE(original.ok);
        ASSERT_TRUE(Record(original, "lost.bin").flags & kFlagDataDescriptor);
        // The undamaged archive tests clean (peers want the descriptors that
        // bit 3 announces), so the damage alone is what the repair meets.
        WriteBytes(dir / "orig.zip", zip);
        if (c.descriptor != 0) {
            ASSERT_TRUE(UnzipTestPasses(dir / "orig.zip"));
        }
        ZeroLocalHeader(zip, "lost.bin");
        WriteBytes(dir / "s.zip", zip);

        RecordingHost host;
        ASSERT_TRUE(Repair(dir / "s.zip", dir / "o.zip", host, GapSetting()));
        auto out = ReadBytes(dir / "o.zip");
        auto parsed = ParseEndAndCentral(out);
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(Names(parsed), (std::vector<std::string>{"first.txt", "next.txt", "lost.bin", "last.bin"}));
        const auto& lost = Record(parsed, "lost.bin");
        EXPECT_EQ(lost.compressedSize, Record(original, "lost.bin").compressedSize);
        EXPECT_EQ(lost.crc, Crc32Of(files["lost.bin"]));
        // The data was found whole: nothing to cut, no CRC to fix.
        for (const auto& l : host.log) {
            EXPECT_EQ(l.rfind("Adjust compressed size", 0), std::string::npos) << l;
            EXPECT_EQ(l.rfind("Fix incorrect CRC", 0), std::string::npos) << l;
        }
        std::string t;
        EXPECT_TRUE(UnzipTestPasses(dir / "o.zip", &t)) << t;
        EXPECT_TRUE(SevenZipTestPasses(dir / "o.zip", &t)) << t;
        ExpectExtracted(dir / "o.zip", files, order);
    }
}

// Entries at 0, 1000 and 2000, the header at 1000 destroyed: the exact log
// of the gap path, the record at 1000 rebuilt as No.3 after the entry at
// 2000. With FixCRC on it is verified and gets report cells; with it off it
// gets none (the other entries are still verified for the backward scan).
TEST(GapRecovery, LostEntryBetweenTwoFoundEntriesLogsTheGapPath) {
    HandZip hz({{"a.bin", 965}, {"b.bin", 965}, {"c.bin", 500}});
    ASSERT_EQ(hz.offsets, (std::vector<size_t>{0, 1000, 2000}));
    auto zip = hz.bytes;
    ZeroLocalHeader(zip, "b.bin");
    TempDir work;
    WriteBytes(work / "s.zip", zip);
    for (bool fixCrc : {true, false}) {
        SCOPED_TRACE(fixCrc);
        qm::zip::RepairOptions s = GapSetting();
        s.FixCRC = fixCrc;
        RecordingHost host;
        ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, s, true));
        const std::vector<std::string>& report = host.cells;
        const std::vector<std::string> expected = {
            "Start processing file (No.1) ...",
            "Collect detailed information ...",
            "File Name: a.bin",
            "Compressed Size: 965",
            "Uncompressed Size: 965",
            "Finish processing file (No.1).",
            "-",
            "Start processing file (No.2) ...",
            "Collect detailed information ...",
            "File Name: c.bin",
            "Compressed Size: 500",
            "Uncompressed Size: 500",
            "Finish processing file (No.2).",
            "-",
            "Find gap between two files, processing it ...",
            "Try to convert gap into a new file (No.3) ...",
            "Collect detailed information ...",
            "File Name: b.bin",
            "Compressed Size: 965",
            "Uncompressed Size: 965",
            "Finish processing file (No.3).",
            "-",
            "Write central directory structure ...",
        };
        EXPECT_EQ(EntryLog(host), expected);
        auto out = ReadBytes(work / "o.zip");
        auto parsed = ParseEndAndCentral(out);
        EXPECT_EQ(Names(parsed), (std::vector<std::string>{"a.bin", "c.bin", "b.bin"}));
        EXPECT_EQ(Record(parsed, "b.bin").localOffset, 1000u + 30 + 5 + 500);
        EXPECT_EQ(DataOf(out, Record(parsed, "b.bin")), hz.files["b.bin"]);
        std::vector<std::string> reportedNames;
        for (size_t i = 0; i + 3 < report.size(); i += 4) reportedNames.push_back(report[i]);
        ASSERT_EQ(report.size() % 4, 0u);
        if (fixCrc) {
            EXPECT_EQ(reportedNames, (std::vector<std::string>{"a.bin", "c.bin", "b.bin"}));
            EXPECT_EQ(std::vector<std::string>(report.begin() + 8, report.end()),
                      (std::vector<std::string>{"b.bin", "965", "965", "100.00% recoverable"}));
        } else {
            EXPECT_EQ(reportedNames, (std::vector<std::string>{"a.bin", "c.bin"}));
        }
        EXPECT_TRUE(UnzipTestPasses(work / "o.zip"));
    }
}

// Gaps that cannot be explained: the previous entry has no central record
// (also the first entry, whose previous name is empty), or no central record
// lies between the two entries. The gap is skipped with one line and the
// entry number does not move.
TEST(GapRecovery, UnexplainedGapIsSkipped) {
    struct Case {
        std::string label;
        std::vector<uint8_t> source;
        std::vector<std::string> names;  // entries the scan finds
        int gaps;                        // gap tests expected
    };
    std::vector<Case> cases;
    std::vector<uint8_t> junk(40, 0x11);
    {
        // x.bin has no central record; y.bin follows 40 bytes of junk.
        HandZip hz({{"x.bin", 100}, {"y.bin", 200}, {"z.bin", 50}});
        auto x = LocalRecord(hz.entries[0]);
        auto yz = BuildArchive({hz.entries[1], hz.entries[2]});
        std::vector<uint8_t> src = x;
        src.insert(src.end(), junk.begin(), junk.end());
        // Central offsets of y and z move by the bytes put in front.
        const uint32_t shift = static_cast<uint32_t>(src.size());
        for (const std::string n : {"y.bin", "z.bin"}) {
            size_t p = CentralRecordAt(yz, n);
            PutU32(&yz[p + 4 + central::kLocalHeaderOffset], GetU32(&yz[p + 4 + central::kLocalHeaderOffset]) + shift);
        }
        PutU32(&yz[yz.size() - 22 + eocd::kCentralOffset], GetU32(&yz[yz.size() - 22 + eocd::kCentralOffset]) + shift);
        src.insert(src.end(), yz.begin(), yz.end());
        cases.push_back({"previous entry not in the central directory", src, {"x.bin", "y.bin", "z.bin"}, 1});
    }
    {
        HandZip hz({{"x.bin", 100}, {"y.bin", 200}});
        std::vector<uint8_t> src = junk;
        src.insert(src.end(), hz.bytes.begin(), hz.bytes.end());
        cases.push_back({"first entry after junk", src, {"x.bin", "y.bin"}, 1});
    }
    {
        HandZip hz({{"x.bin", 100}, {"y.bin", 200}});
        std::vector<uint8_t> src = hz.bytes;
        src.insert(src.begin() + static_cast<long>(hz.offsets[1]), junk.begin(), junk.end());
        cases.push_back({"junk between two entries, no record between them", src, {"x.bin", "y.bin"}, 1});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        WriteBytes(work / "s.zip", c.source);
        RecordingHost host;
        ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, GapSetting()));
        EXPECT_EQ(Names(ParseEndAndCentral(ReadBytes(work / "o.zip"))), c.names);
        std::vector<int> numbers;
        for (size_t i = 1; i <= c.names.size(); ++i) numbers.push_back(static_cast<int>(i));
        EXPECT_EQ(StartNumbers(host), numbers);
        int gaps = 0;
        for (size_t i = 0; i < host.log.size(); ++i) {
            if (host.log[i] != "Find gap between two files, processing it ...") continue;
            ++gaps;
            ASSERT_LT(i + 2, host.log.size());
            EXPECT_EQ(host.log[i - 1], "-");
            EXPECT_EQ(host.log[i + 1], "Cannot determine the gap information, skip it.");
            EXPECT_EQ(host.log[i + 2], "-");
        }
        EXPECT_EQ(gaps, c.gaps);
    }
}

// Two entries lost in one gap: only the later one (the last qualifying
// central record) is rebuilt, with its data from the end of the gap.
TEST(GapRecovery, TwoLostEntriesInOneGapRebuildTheLaterOne) {
    HandZip hz({{"a.bin", 300}, {"b.bin", 400}, {"c.bin", 500}, {"d.bin", 600}});
    auto zip = hz.bytes;
    ZeroLocalHeader(zip, "b.bin");
    ZeroLocalHeader(zip, "c.bin");
    TempDir work;
    WriteBytes(work / "s.zip", zip);
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, GapSetting()));
    auto out = ReadBytes(work / "o.zip");
    auto parsed = ParseEndAndCentral(out);
    EXPECT_EQ(Names(parsed), (std::vector<std::string>{"a.bin", "d.bin", "c.bin"}));
    EXPECT_EQ(DataOf(out, Record(parsed, "c.bin")), hz.files["c.bin"]);
    EXPECT_EQ(std::count_if(host.log.begin(), host.log.end(),
                            [](const std::string& l) { return l.rfind("Try to convert gap", 0) == 0; }),
              1);
    EXPECT_TRUE(Contains(host.log, "Try to convert gap into a new file (No.3) ..."));
    EXPECT_TRUE(Contains(host.log, "File Name: c.bin"));
    EXPECT_TRUE(UnzipTestPasses(work / "o.zip"));
}

// A gap of 300 bytes and a central compressed size of 500. With AdjustSize
// off the entry keeps 500: 200 zero bytes, then the 300 bytes in front of
// the next header. With it on the size becomes 300 and all 300 bytes are
// taken, although they begin with the destroyed local header.
TEST(GapRecovery, GapSmallerThanTheCentralSize) {
    HandZip hz({{"a.bin", 200}, {"b.bin", 265}, {"c.bin", 150}});
    auto zip = hz.bytes;
    const size_t gapStart = ZeroLocalHeader(zip, "b.bin");
    ASSERT_EQ(hz.offsets[2] - gapStart, 300u);
    PutU32(&zip[CentralRecordAt(zip, "b.bin") + 4 + central::kCompressedSize], 500);
    const std::vector<uint8_t> gap(zip.begin() + static_cast<long>(gapStart),
                                   zip.begin() + static_cast<long>(hz.offsets[2]));
    TempDir work;
    WriteBytes(work / "s.zip", zip);
    for (bool adjust : {false, true}) {
        SCOPED_TRACE(adjust);
        qm::zip::RepairOptions s = GapSetting();
        s.AdjustSize = adjust;
        s.FixCRC = false;
        RecordingHost host;
        ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, s));
        auto out = ReadBytes(work / "o.zip");
        auto parsed = ParseEndAndCentral(out);
        ASSERT_EQ(Names(parsed), (std::vector<std::string>{"a.bin", "c.bin", "b.bin"}));
        const auto& b = Record(parsed, "b.bin");
        std::vector<uint8_t> expected = gap;
        if (!adjust) expected.insert(expected.begin(), 200, 0);
        EXPECT_EQ(b.compressedSize, adjust ? 300u : 500u);
        EXPECT_EQ(DataOf(out, b), expected);
        std::vector<std::string> tail = {"Try to convert gap into a new file (No.3) ...",
                                         "Collect detailed information ...", "File Name: b.bin", "Compressed Size: 500",
                                         "Uncompressed Size: 265"};
        if (adjust) tail.push_back("Adjust compressed size: 500 -> 300");
        tail.push_back("Finish processing file (No.3).");
        auto it = std::find(host.log.begin(), host.log.end(), tail.front());
        ASSERT_NE(it, host.log.end());
        EXPECT_EQ(std::vector<std::string>(it, std::min(host.log.end(), it + static_cast<long>(tail.size()))), tail);
        // The central directory comes right after the entry.
        EXPECT_EQ(parsed.centralOffset, EndOfRecord(out, b));
    }
}

// A central record whose extra field was cut off by the end of the file
// cannot be rebuilt: the gap lines up to its sizes, then nothing more; the
// entry is not written and the scan goes on.
TEST(GapRecovery, RecordWithoutItsExtraFieldIsNotRebuilt) {
    HandZip hz({{"a.bin", 300}, {"b.bin", 400}, {"c.bin", 500}});
    // Central records of a and c, then b's with a 20-byte extra field of
    // which the file keeps 5 bytes.
    auto zip = hz.bytes;
    const size_t cd = GetU32(&zip[zip.size() - 22 + eocd::kCentralOffset]);
    const size_t ra = CentralRecordAt(zip, "a.bin"), rb = CentralRecordAt(zip, "b.bin"),
                 rc = CentralRecordAt(zip, "c.bin");
    std::vector<uint8_t> src(zip.begin(), zip.begin() + static_cast<long>(cd));
    src.insert(src.end(), zip.begin() + static_cast<long>(ra), zip.begin() + static_cast<long>(rb));
    src.insert(src.end(), zip.begin() + static_cast<long>(rc), zip.end() - 22);
    std::vector<uint8_t> b(zip.begin() + static_cast<long>(rb), zip.begin() + static_cast<long>(rc));
    PutU16(&b[4 + central::kExtraLength], 20);
    b.insert(b.end(), {0x55, 0x54, 9, 0, 1});
    src.insert(src.end(), b.begin(), b.end());
    ZeroLocalHeader(src, "b.bin");
    TempDir work;
    WriteBytes(work / "s.zip", src);
    RecordingHost host;
    ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, GapSetting()));
    EXPECT_EQ(Names(ParseEndAndCentral(ReadBytes(work / "o.zip"))), (std::vector<std::string>{"a.bin", "c.bin"}));
    auto it = std::find(host.log.begin(), host.log.end(), "Find gap between two files, processing it ...");
    ASSERT_NE(it, host.log.end());
    EXPECT_EQ(std::vector<std::string>(it, host.log.end()),
              (std::vector<std::string>{"Find gap between two files, processing it ...",
                                        "Try to convert gap into a new file (No.3) ...",
                                        "Collect detailed information ...", "File Name: b.bin", "Compressed Size: 400",
                                        "Uncompressed Size: 400", "-", "Write central directory structure ..."}));
}

// The source position after a gap rebuild is where it was before: the scan
// finds the same later entries, with the same data, with RepairGap on and
// off; called directly, the recovery leaves the position untouched.
TEST(GapRecovery, SourcePositionIsRestored) {
    HandZip hz({{"a.bin", 300}, {"b.bin", 400}, {"c.bin", 10}, {"d.bin", 20}, {"e.bin", 500}});
    auto zip = hz.bytes;
    ZeroLocalHeader(zip, "b.bin");
    TempDir work;
    WriteBytes(work / "s.zip", zip);
    std::vector<std::vector<std::string>> found;
    for (bool gap : {false, true}) {
        RecordingHost host;
        qm::zip::RepairOptions s;
        s.RepairGap = gap;
        ASSERT_TRUE(Repair(work / "s.zip", work / "o.zip", host, s));
        auto out = ReadBytes(work / "o.zip");
        auto parsed = ParseEndAndCentral(out);
        std::vector<std::string> names;
        for (const auto& r : parsed.records) {
            if (r.name != "b.bin") names.push_back(r.name);
            EXPECT_EQ(DataOf(out, r), hz.files[r.name]) << r.name;
        }
        EXPECT_EQ(parsed.records.size(), gap ? 5u : 4u);
        found.push_back(names);
    }
    EXPECT_EQ(found[0], (std::vector<std::string>{"a.bin", "c.bin", "d.bin", "e.bin"}));
    EXPECT_EQ(found[1], found[0]);

    // Direct call, from two source positions, with the gap between a and c.
    TFileBufferedStream64 source(work / "s.zip", 512, kModeRead);
    TSignatureMarkList marks;
    TCentralEntryList centrals;
    RecordingHost host;
    CollectCentralHeaders(source, marks, centrals, host);
    const int64_t prevEnd = static_cast<int64_t>(hz.offsets[0] + 30 + 5 + 300);
    const std::vector<uint8_t> cur = Bytes("c.bin"), prev = Bytes("a.bin");
    for (int64_t at : {int64_t(7), static_cast<int64_t>(zip.size())}) {
        SCOPED_TRACE(at);
        SetPosition(source, at);
        TMemoryStream64 output;
        int number = 2;
        GapContext ctx{cur, prev, prevEnd, static_cast<int32_t>(prevEnd), static_cast<int64_t>(hz.offsets[2])};
        TZipScratch scratch;
        auto e = RecoverGapEntry(ctx, source, output, number, false, centrals, GapSetting(), host, scratch);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(GetPosition(source), at);
        EXPECT_EQ(number, 3);
        EXPECT_EQ(e->Name, Bytes("b.bin"));
        EXPECT_EQ(e->LocalHeaderOffset, 0u);
        std::vector<uint8_t> expected = LocalRecord(hz.entries[1]);
        EXPECT_EQ(output.Data(), expected);
    }
}

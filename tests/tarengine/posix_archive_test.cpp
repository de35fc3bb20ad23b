// POSIX archives (ustar and pax) repaired with the POSIX option: archives
// made by GNU tar, bsdtar and Python come out meaning what they meant to
// GNU tar (listing, contents and attributes after extraction); without the
// option they yield nothing and the log names the option; pax records
// steer the member that follows, and a damaged record is not trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tarengine/messages.h"
#include "tarengine/pax_records.h"
#include "tarengine/tar_header.h"
#include "tarengine/tar_layout.h"
#include "tests/tarengine/test_support.h"

namespace qm::tar::test {
namespace {

using namespace layout;

// Long names (pax path, ustar prefix), a long link target, a name outside
// ASCII, a file from before 1970, an executable and an empty folder.
constexpr const char* kTree =
    "mkdir -p src/empty src/$(printf 'p%.0s' $(seq 60))/$(printf 'q%.0s' $(seq 60)) && seq 1 400 > src/numbers.txt "
    "&& seq 1 90 > src/$(printf 'p%.0s' $(seq 60))/$(printf 'q%.0s' $(seq 60))/in_prefix.txt && "
    "seq 5 700 > src/$(printf 'L%.0s' $(seq 130)).txt && ln -s ../$(printf 't%.0s' $(seq 140)) src/link && "
    "printf 'caf\\xc3\\xa9' > src/$(printf 'caf\\xc3\\xa9').txt && printf old > src/old.txt && "
    "touch -d 1960-03-01T10:20:30Z src/old.txt && printf '#!/bin/sh\\n' > src/run.sh && chmod 755 src/run.sh && ";

struct Case {
    const char* what;
    const char* make;  // shell: makes source.tar from src/ in the work folder
};

// The ustar cases drop what only pax can hold: a long name without a
// slash to split at, a long link target, a time before 1970.
const Case kCases[] = {
    {"GNU tar posix", "tar --format=posix -cf source.tar -C src ."},
    {"GNU tar ustar", "rm src/*LLLL* src/link src/old.txt && tar --format=ustar -cf source.tar -C src ."},
    {"bsdtar pax", "bsdtar --format=pax -cf source.tar -C src ."},
    {"bsdtar ustar", "rm src/*LLLL* src/link src/old.txt && bsdtar --format=ustar -cf source.tar -C src ."},
    {"Python pax",
     "python3 -c 'import tarfile\nwith tarfile.open(\"source.tar\", \"w\", format=tarfile.PAX_FORMAT) as t: "
     "t.add(\"src\", arcname=\".\")'"},
    {"Python ustar",
     "rm src/*LLLL* src/link src/old.txt && python3 -c 'import tarfile\nwith tarfile.open(\"source.tar\", \"w\", "
     "format=tarfile.USTAR_FORMAT) as t: t.add(\"src\", arcname=\".\")'"},
};

// What `find` sees of an extracted tree: type, mode, time, size, link.
// Folders without their times: a folder that a writer lists after its
// contents keeps the time of the extraction, in the source's too.
std::string Attributes(const std::string& folder) {
    CommandResult r =
        RunCommand("cd " + Quote(folder) +
                   " && { find . -type d -printf '%p %y %m\\n'; find . ! -type d -printf '%p %y %m %T@ %s "
                   "%l\\n'; } | sort");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

// The member names of the report, in order.
std::vector<std::string> ReportedNames(const Recorder& r) {
    std::vector<std::string> names;
    const std::vector<std::string> report = r.Texts(MSG_REPORT);
    for (size_t i = 5; i < report.size(); i += 3) names.push_back(report[i]);
    return names;
}

// Python's pax archive dir/s.tar of one member m.bin holding content, with
// the pax records given as Python's dict; its bytes, or empty when it
// could not be made.
std::string PaxArchiveOf(const TempDir& dir, const std::string& content, const std::string& records) {
    WriteFileBytes(dir / "m.bin", content);
    CommandResult made = RunCommand("cd " + Quote(dir.Path()) +
                                    " && python3 -c 'import tarfile\nwith tarfile.open(\"s.tar\", \"w\", "
                                    "format=tarfile.PAX_FORMAT) as t:\n    i = t.gettarinfo(\"m.bin\"); "
                                    "i.pax_headers = " +
                                    records + "; t.addfile(i, open(\"m.bin\", \"rb\"))'");
    EXPECT_EQ(made.status, 0) << made.output;
    return made.status == 0 ? ReadFileBytes(dir / "s.tar") : std::string();
}

class PosixArchiveTest : public ::testing::TestWithParam<Case> {};

TEST_P(PosixArchiveTest, RepairKeepsWhatTarReadsOnlyWithTheOption) {
    TempDir dir;
    CommandResult made = RunCommand("cd " + Quote(dir.Path()) + " && " + kTree + GetParam().make);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string source = dir / "source.tar", dest = dir / "fixed.tar";

    CommandResult names = RunCommand("tar -tf " + Quote(source));
    ASSERT_EQ(names.status, 0) << names.output;

    // Without the option: nothing found, the log says why, and every
    // member is named as left out, by its full name.
    Recorder off;
    EXPECT_EQ(Repair(source, dest, &off), 0);
    EXPECT_EQ(off.Texts(MSG_LEFT_OUT), Lines(names.output));
    const std::vector<std::string> offLog = off.Texts(MSG_LOG);
    ASSERT_EQ(offLog.size(), 2u);
    EXPECT_NE(offLog[0].find("No GNU TAR header found, but the file holds "), std::string::npos) << offLog[0];
    EXPECT_EQ(offLog[1], "To repair them, turn on \"Also repair POSIX (ustar and pax) archives\" (mwn --posix).");

    Recorder r;
    EXPECT_EQ(Repair(source, dest, &r, RepairOptionPosix), 1);
    EXPECT_EQ(r.Count(MSG_ERROR), 0u);
    ExpectSameFullListing(source, dest);

    EXPECT_EQ(ReportedNames(r), Lines(names.output));

    const std::string original = dir / "original", repaired = dir / "repaired";
    ASSERT_EQ(ExtractArchive(source, original), 0);
    EXPECT_EQ(ExtractArchive(dest, repaired), 0);
    EXPECT_EQ(Attributes(repaired), Attributes(original));
    CommandResult diff = RunCommand("diff -r --no-dereference " + Quote(original) + " " + Quote(repaired));
    EXPECT_EQ(diff.status, 0) << diff.output;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.what; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Writers, PosixArchiveTest, ::testing::ValuesIn(kCases), CaseName);

// Record reading: what holds together is taken, the first record that
// does not ends the reading, and nothing past a record's own length is
// read as part of it.
TEST(PaxRecordsTest, TrustsOnlyRecordsThatHoldTogether) {
    struct Row {
        const char* what;
        std::string data;
        std::optional<std::string> path;
        std::optional<uint64_t> size;
    };
    const Row rows[] = {
        {"path and size", "12 path=a/b\n13 size=1234\n", "a/b", 1234},
        {"last one counts", "10 path=a\n10 path=b\n", "b", std::nullopt},
        {"length too long for the data", "99 path=a/b\n", std::nullopt, std::nullopt},
        {"length ends off the newline", "13 path=a/b\n13 size=1234\n", std::nullopt, std::nullopt},
        {"a bad record ends the reading", "10 path=a\nxx size=1\n10 size=7\n", "a", std::nullopt},
        {"size that is no number", "14 size=12a45\n", std::nullopt, std::nullopt},
        {"empty value cancels", "10 path=a\n8 path=\n", std::nullopt, std::nullopt},
        {"no equals sign", "9 path:a\n", std::nullopt, std::nullopt},
        {"zero length", "0 path=a\n", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        const PaxRecords records = ReadPaxRecords(row.data);
        EXPECT_EQ(records.path, row.path) << row.what;
        EXPECT_EQ(records.size, row.size) << row.what;
    }
    // The rewrite keeps every other byte, and the new length counts itself.
    EXPECT_EQ(WithPaxSize("10 path=a\n15 size=123456\nrest", 99), "10 path=a\n11 size=99\nrest");
    EXPECT_EQ(WithPaxSize("12 size=999\n", 1000000), "16 size=1000000\n");
    EXPECT_EQ(WithPaxSize("12 size=999\n", 100000), "15 size=100000\n");
}

// A name record that a NUL byte has spoilt is no name: it is set aside when
// read (an earlier record of the key stands) and dropped from the data
// written out, every other byte kept.
TEST(PaxRecordsTest, NameHoldingNulIsSetAsideAndDropped) {
    using namespace std::string_literals;
    struct Row {
        const char* what;
        std::string data;
        std::optional<std::string> path, linkpath, sparseName;
        bool nulName;
        std::string kept;  // the data without the spoilt records
    };
    const std::optional<std::string> none;
    const Row rows[] = {
        {"NUL at the start of path", "29 path=\0\0\0\0rest/of/name.txt\n"s, none, none, none, true, ""},
        {"NUL in the middle of path", "20 mtime=1700000000\n21 path=dir/\0\0me.txt\n13 size=1234\n"s, none, none, none,
         true, "20 mtime=1700000000\n13 size=1234\n"},
        {"NUL in linkpath", "19 linkpath=ta\0get\n12 path=a/b\n"s, "a/b", none, none, true, "12 path=a/b\n"},
        {"NUL in the sparse name", "27 GNU.sparse.name=a\0b.bin\n"s, none, none, none, true, ""},
        {"an earlier path stands", "10 path=a\n13 path=\0b/c\n"s, "a", none, none, true, "10 path=a\n"},
        {"clean records stay", "12 path=a/b\n16 linkpath=t/u\n", "a/b", "t/u", none, false,
         "12 path=a/b\n16 linkpath=t/u\n"},
        {"NUL in another key stays", "15 comment=a\0b\n"s, none, none, none, false, "15 comment=a\0b\n"s},
        {"the untrusted tail stays", "12 path=a/b\n13 path=\0b/c\nxx\0"s, "a/b", none, none, true,
         "12 path=a/b\nxx\0"s},
    };
    for (const Row& row : rows) {
        const PaxRecords records = ReadPaxRecords(row.data);
        EXPECT_EQ(records.path, row.path) << row.what;
        EXPECT_EQ(records.linkpath, row.linkpath) << row.what;
        EXPECT_EQ(records.sparseName, row.sparseName) << row.what;
        EXPECT_EQ(records.nulName, row.nulName) << row.what;
        EXPECT_EQ(WithoutNulNames(row.data), row.kept) << row.what;
    }
}

// Python's mixed test archive (ustar, GNU, pax, v7 members): with the
// option every member is listed by GNU tar as in the source and extracts
// identical to it, the v7 ones (found where a member is expected) too;
// without it only the GNU and v7 members come out.
TEST(PosixMixedArchiveTest, PythonTestArchiveKeepsEveryMember) {
    TempDir dir;
    const std::string source = qm::test::FixturesDir() + "/tar-python/testtar.tar";
    const std::string listing = kFullListing;
    CommandResult before = RunCommand(listing + Quote(source) + " 2>/dev/null");
    const std::vector<std::string> members = Lines(before.output);
    ASSERT_EQ(members.size(), 39u);

    Recorder gnuOnly, r;
    EXPECT_EQ(Repair(source, dir / "gnu.tar", &gnuOnly), 1);
    EXPECT_EQ(Repair(source, dir / "all.tar", &r, RepairOptionPosix), 1);
    EXPECT_EQ(r.Count(MSG_ERROR), 0u);
    CommandResult after = RunCommand(listing + Quote(dir / "all.tar") + " 2>/dev/null");
    const std::vector<std::string> listed = Lines(after.output);
    // The folder whose size field says 255 has no data: the output says 0.
    std::vector<std::string> expected;
    for (std::string m : members) {
        if (m.find("/dirtype-with-size/") != std::string::npos) m.replace(m.find("        255 "), 12, "          0 ");
        expected.push_back(m);
    }
    EXPECT_EQ(listed, expected);
    EXPECT_LT(ReportedNames(gnuOnly).size(), ReportedNames(r).size());
    for (const Recorder* run : {&gnuOnly, &r}) {
        const std::vector<std::string> log = run->Texts(MSG_LOG);
        EXPECT_EQ(std::count(log.begin(), log.end(), "Old-style (v7) TAR headers found: 3."), 1);
    }
    // Every header is as its writer made it, and every member whole.
    EXPECT_EQ(r.Texts(MSG_VERDICT), std::vector<std::string>(members.size(), "4"));

    const std::string original = dir / "original", repaired = dir / "repaired";
    RunCommand("mkdir -p " + Quote(original) + " && tar -xf " + Quote(source) + " -C " + Quote(original) +
               " 2>/dev/null");
    RunCommand("mkdir -p " + Quote(repaired) + " && tar -xf " + Quote(dir / "all.tar") + " -C " + Quote(repaired) +
               " 2>/dev/null");
    // diff cannot compare fifos or device nodes (it has been seen to call
    // two equal device nodes different); the listing above has checked them.
    CommandResult diff = RunCommand("diff -r --no-dereference -x fifotype -x chrtype -x blktype " + Quote(original) +
                                    " " + Quote(repaired));
    EXPECT_EQ(diff.status, 0) << diff.output;
}

// The same archive through both readers: GNU tar lists the output without
// an error, bsdtar lists it with no complaint it does not already have
// about the source (names that are not UTF-8), and both list what the run
// kept: with the option every member, without it the GNU and v7 members,
// the log then counting the POSIX headers passed over and naming the
// option, and every member passed over named as left out.
TEST(PosixMixedArchiveTest, ReadersListWhatTheRunKeptAndTheLogCountsWhatItSkipped) {
    TempDir dir;
    const std::string source = qm::test::FixturesDir() + "/tar-python/testtar.tar";
    const std::string bytes = ReadFileBytes(source);
    const std::string posixMagic("ustar\0\x30\x30", 8);
    uint32_t posixHeaders = 0;
    for (size_t at = bytes.find(posixMagic); at != std::string::npos; at = bytes.find(posixMagic, at + 1))
        ++posixHeaders;
    ASSERT_GT(posixHeaders, 0u);
    const auto bsdtarComplaints = [](const std::string& archive) {
        std::vector<std::string> lines =
            Lines(RunCommand("bsdtar -tf " + Quote(archive) + " 2>&1 >/dev/null | head -c 65536").output);
        std::sort(lines.begin(), lines.end());
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        return lines;
    };
    const std::vector<std::string> sourceComplaints = bsdtarComplaints(source);
    const std::vector<std::string> all =
        Lines(RunCommand("tar --quoting-style=literal -tf " + Quote(source) + " 2>/dev/null").output);

    struct Row {
        const char* what;
        uint32_t flags;
    };
    for (const Row& row : {Row{"with the option", RepairOptionPosix}, Row{"without it", 0}}) {
        SCOPED_TRACE(row.what);
        const std::string out = dir / (std::string(row.flags != 0 ? "all" : "gnu") + ".tar");
        Recorder r;
        ASSERT_EQ(Repair(source, out, &r, row.flags), 1);
        CommandResult gnu = RunCommand("tar --quoting-style=literal -tf " + Quote(out) + " 2>/dev/null");
        EXPECT_EQ(gnu.status, 0);
        const std::vector<std::string> listed = Lines(gnu.output);
        EXPECT_EQ(listed, ReportedNames(r));
        // bsdtar shows the names that are not UTF-8 its own way: the count.
        EXPECT_EQ(Lines(RunCommand("bsdtar -tf " + Quote(out) + " 2>/dev/null").output).size(), listed.size());
        for (const std::string& complaint : bsdtarComplaints(out))
            EXPECT_NE(std::find(sourceComplaints.begin(), sourceComplaints.end(), complaint), sourceComplaints.end())
                << complaint;

        const std::vector<std::string> log = r.Texts(MSG_LOG);
        const std::string skipped = std::to_string(posixHeaders) + " POSIX (ustar or pax) header(s) were skipped.";
        const auto at = std::find(log.begin(), log.end(), skipped);
        if (row.flags != 0) {
            EXPECT_EQ(listed, all);
            EXPECT_EQ(at, log.end());
            EXPECT_EQ(r.Count(MSG_LEFT_OUT), 0u);
        } else {
            EXPECT_LT(listed.size(), all.size());
            // What was kept and what was left out make up the source.
            std::vector<std::string> both = listed;
            for (const std::string& name : r.Texts(MSG_LEFT_OUT)) both.push_back(name);
            std::vector<std::string> sorted = all;
            std::sort(both.begin(), both.end());
            std::sort(sorted.begin(), sorted.end());
            std::vector<std::string> missing, extra;
            std::set_difference(sorted.begin(), sorted.end(), both.begin(), both.end(), std::back_inserter(missing));
            std::set_difference(both.begin(), both.end(), sorted.begin(), sorted.end(), std::back_inserter(extra));
            EXPECT_EQ(missing, std::vector<std::string>{});
            EXPECT_EQ(extra, std::vector<std::string>{});
            ASSERT_NE(at, log.end());
            ASSERT_NE(at + 1, log.end());
            EXPECT_EQ(at[1], text::kPosixOptionHint);
        }
    }
}

// A pax archive by Python cut at every block: each member that lay wholly
// before the cut is listed as in the source, GNU tar reads every result,
// and a member cut short has its pax size record (when it has one) rewritten
// to the bytes kept.
TEST(PosixArchiveSweepTest, CutAtEveryBlockKeepsTheMembersBeforeTheCut) {
    TempDir dir;
    CommandResult made = RunCommand(
        "cd " + Quote(dir.Path()) + " && mkdir src && seq 1 900 > src/$(printf 'L%.0s' $(seq 130)).txt && " +
        "seq 1 300 > src/short.txt && ln -s $(printf 't%.0s' $(seq 140)) src/link && python3 -c 'import tarfile\n"
        "with tarfile.open(\"source.tar\", \"w\", format=tarfile.PAX_FORMAT) as t:\n"
        "    for n in sorted(__import__(\"os\").listdir(\"src\")):\n"
        "        i = t.gettarinfo(\"src/\" + n, n); i.pax_headers = {\"size\": str(i.size)} if i.isfile() else {}\n"
        "        t.addfile(i, open(\"src/\" + n, \"rb\") if i.isfile() else None)'");
    ASSERT_EQ(made.status, 0) << made.output;
    ExpectCutsKeepTheMembersBefore(dir.Path(), dir / "source.tar", RepairOptionPosix);
}

// Extended headers whose records do not all hold together, or whose size
// record cannot be true: only the sound records go out (the header's size
// field and checksum made to match), or no header when none is left; the
// log says what was dropped, the member takes its header's size, and both
// readers read the output.
TEST(PosixDamageTest, UnsoundPaxRecordsAreDropped) {
    struct Row {
        const char* what;
        const char* records;  // the member's pax records, as Python's dict
        const char* from;     // a record patched in the archive made, or null
        const char* to;       // what it becomes, as long
        const char* log;      // the log's line on what was dropped
        bool headerKept;      // the extended header still goes out
    };
    const Row rows[] = {
        {"length not decimal", "{\"comment\": \"x\"}", "13 comment=x\n", "1x comment=x\n",
         "Pax records dropped: 1, the first \"comment\".", true},
        {"length past the data", "{\"comment\": \"x\"}", "13 comment=x\n", "99 comment=x\n",
         "Pax records dropped: 1, the first \"comment\".", true},
        {"no equals sign", "{\"comment\": \"x\"}", "13 comment=x\n", "13 commentxx\n",
         "Pax records dropped: 1, the first \"commentxx\".", true},
        // Its end is taken to be the next newline: the mtime record goes
        // with it, as one record.
        {"no newline at its end", "{\"comment\": \"x\"}", "13 comment=x\n", "13 comment=xx",
         "Pax extended header dropped: none of its records holds together; 1 dropped, the first \"comment\".", false},
        {"negative size", "{\"size\": \"-3000\"}", nullptr, nullptr, "Pax records dropped: 1, the first \"size\".",
         true},
        {"size not decimal", "{\"size\": \"3e3\"}", nullptr, nullptr, "Pax records dropped: 1, the first \"size\".",
         true},
        {"size above 2^62", "{\"size\": \"4611686018427387905\"}", nullptr, nullptr,
         "Pax records dropped: 1, the first \"size\".", true},
        {"size of 2^63", "{\"size\": \"9223372036854775808\"}", nullptr, nullptr,
         "Pax records dropped: 1, the first \"size\".", true},
        {"size of -5", "{\"size\": \"-5\"}", nullptr, nullptr, "Pax records dropped: 1, the first \"size\".", true},
        // The source (10240 bytes) holds 8704 behind the member's header.
        {"size beyond the source", "{\"size\": \"8705\"}", nullptr, nullptr,
         "Pax records dropped: 1, the first \"size\".", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string content = PatternBytes(3000, 9);
        std::string archive = PaxArchiveOf(dir, content, row.records);
        ASSERT_EQ(archive.size(), 10240u);
        if (row.from != nullptr) {
            const size_t record = archive.find(row.from);
            ASSERT_NE(record, std::string::npos);
            archive.replace(record, std::strlen(row.to), row.to);
        }
        WriteFileBytes(dir / "d.tar", archive);

        Recorder r;
        EXPECT_EQ(Repair(dir / "d.tar", dir / "f.tar", &r, RepairOptionPosix), 1);
        const std::vector<std::string> log = r.Texts(MSG_LOG);
        EXPECT_NE(std::find(log.begin(), log.end(), row.log), log.end());
        EXPECT_EQ(ReportedNames(r), std::vector<std::string>{"m.bin"});
        const std::vector<std::string> report = r.Texts(MSG_REPORT);
        EXPECT_EQ(report.back(), "3000");

        const std::string fixed = ReadFileBytes(dir / "f.tar");
        EXPECT_EQ(fixed.find("PaxHeader") != std::string::npos, row.headerKept);
        if (row.headerKept) {
            EXPECT_NE(fixed.find(" mtime="), std::string::npos);
            EXPECT_EQ(fixed.find(row.from != nullptr ? "comment" : " size="), std::string::npos);
        }
        for (const char* reader : {"tar -tf ", "bsdtar -tf "}) {
            CommandResult names = RunCommand(reader + Quote(dir / "f.tar") + " 2>&1");
            EXPECT_EQ(names.status, 0) << reader << names.output;
            EXPECT_EQ(Lines(names.output), std::vector<std::string>{"m.bin"}) << reader;
        }
        const std::string out = dir / "out";
        EXPECT_EQ(ExtractArchive(dir / "f.tar", out), 0);
        EXPECT_TRUE(ReadFileBytes(out + "/m.bin") == content);
    }
}

// A member cut short whose header holds only a placeholder size (0, as
// writers put there for a size only the pax record can hold): the record,
// too large for what is left, is dropped, but it still says how far the
// data went, so that the member keeps what the source holds, its header
// saying so, and is called partial.
TEST(PosixDamageTest, TooLargeSizeRecordStillCutsAPlaceholderSize) {
    TempDir dir;
    const std::string content = PatternBytes(3000, 5);
    std::string archive = PaxArchiveOf(dir, content, "{\"size\": \"3000\"}");
    ASSERT_GT(archive.size(), 1536u + 2000u);
    ASSERT_EQ(archive.compare(1024, 6, "m.bin\0", 6), 0);
    TarHeader member;
    std::memcpy(member.bytes.data(), archive.data() + 1024, kBlockSize);
    WriteOctal(member.bytes.data(), kSize, 0);
    WriteOctal(member.bytes.data(), kChecksum, member.ComputeChecksum());
    archive.replace(1024, kBlockSize, reinterpret_cast<const char*>(member.bytes.data()), kBlockSize);
    archive.resize(1536 + 2000);
    WriteFileBytes(dir / "d.tar", archive);

    Recorder r;
    EXPECT_EQ(Repair(dir / "d.tar", dir / "f.tar", &r, RepairOptionPosix), 1);
    const std::vector<std::string> log = r.Texts(MSG_LOG);
    for (const char* line : {"Pax records dropped: 1, the first \"size\".",
                             "Data cut short by the end of the file: 2000 of 3000 bytes present."})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    EXPECT_EQ(r.Texts(MSG_REPORT).back(), "2000");
    EXPECT_EQ(r.Texts(MSG_VERDICT), std::vector<std::string>{"2"});
    const std::string out = dir / "out";
    EXPECT_EQ(ExtractArchive(dir / "f.tar", out), 0);
    EXPECT_TRUE(ReadFileBytes(out + "/m.bin") == content.substr(0, 2000));
}

// A pax path record whose value damage has partly zeroed gives no name:
// the member takes its ustar header's name, and the output no longer
// carries the record, so that GNU tar lists and extracts the member under
// that name with its bytes.
TEST(PosixDamageTest, PathHoldingNulFallsBackToTheHeaderName) {
    struct Damage {
        const char* what;
        size_t at;  // where in the path value zeros begin
    };
    const std::string real = "real/" + std::string(110, 'n') + ".txt";
    for (const Damage& damage : {Damage{"at the start", 0}, Damage{"in the middle", 40}}) {
        SCOPED_TRACE(damage.what);
        TempDir dir;
        const std::string content = PatternBytes(2500, 4);
        WriteFileBytes(dir / "m.bin", content);
        CommandResult made =
            RunCommand("cd " + Quote(dir.Path()) +
                       " && python3 -c 'import tarfile\nwith tarfile.open(\"s.tar\", \"w\", format=tarfile.PAX_FORMAT) "
                       "as t:\n    i = t.gettarinfo(\"m.bin\", \"fallback/name.txt\"); i.pax_headers = {\"path\": \"" +
                       real + "\"}; t.addfile(i, open(\"m.bin\", \"rb\"))'");
        ASSERT_EQ(made.status, 0) << made.output;
        std::string archive = ReadFileBytes(dir / "s.tar");
        const size_t value = archive.find(" path=" + real + "\n");
        ASSERT_NE(value, std::string::npos);
        archive.replace(value + 6 + damage.at, 4, std::string(4, '\0'));
        WriteFileBytes(dir / "d.tar", archive);

        Recorder r;
        EXPECT_EQ(Repair(dir / "d.tar", dir / "f.tar", &r, RepairOptionPosix), 1);
        EXPECT_EQ(r.Count(MSG_ERROR), 0u);
        const std::vector<std::string> log = r.Texts(MSG_LOG);
        EXPECT_NE(std::find(log.begin(), log.end(), "File Name: fallback/name.txt"), log.end());
        EXPECT_EQ(ReportedNames(r), std::vector<std::string>{"fallback/name.txt"});

        CommandResult names = RunCommand("tar -tf " + Quote(dir / "f.tar") + " 2>&1");
        EXPECT_EQ(names.status, 0) << names.output;
        EXPECT_EQ(Lines(names.output), std::vector<std::string>{"fallback/name.txt"});
        const std::string out = dir / "out";
        EXPECT_EQ(ExtractArchive(dir / "f.tar", out), 0);
        EXPECT_EQ(ReadFileBytes(out + "/fallback/name.txt"), content);
        // The other records of the extended header are still there.
        const std::string fixed = ReadFileBytes(dir / "f.tar");
        EXPECT_NE(fixed.find(" mtime="), std::string::npos);
        EXPECT_EQ(fixed.find(" path="), std::string::npos);
    }
}

}  // namespace
}  // namespace qm::tar::test

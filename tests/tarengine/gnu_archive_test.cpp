// Healthy archives in the forms GNU tar writes and reads (gnu, oldgnu,
// old-style numeric fields, base-256 numbers, long names and link targets,
// sparse files) come out of a repair meaning what they meant: `tar -tvf`
// lists the same modes, owners, times and sizes, extraction gives the same
// files, and the report names each member by its full name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tarengine/messages.h"
#include "tarengine/tar_layout.h"
#include "tests/tarengine/test_support.h"

namespace qm::tar::test {
namespace {

using namespace layout;

// A folder "src" of the kinds of files archives hold: text, an executable,
// a file from before 1970, an empty folder.
constexpr const char* kTree =
    "mkdir -p src/sub src/empty && seq 1 400 > src/sub/numbers.txt && head -c 700 src/sub/numbers.txt > "
    "src/seven.txt && printf '#!/bin/sh\\necho hi\\n' > src/run.sh && chmod 755 src/run.sh && "
    "printf old > src/old.txt && touch -d 1960-03-01T10:20:30Z src/old.txt && chmod 600 src/sub/numbers.txt && ";

// Each header the archive holds in the old GNU magic, in archive order
// (the data of these archives holds no magic).
std::vector<size_t> HeaderOffsets(const std::string& archive) {
    std::vector<size_t> offsets;
    for (size_t at = 0; at + kBlockSize <= archive.size(); at += kBlockSize) {
        if (archive.compare(at + kMagic.offset, kMagic.width, std::string("ustar  \0", 8)) == 0) offsets.push_back(at);
    }
    return offsets;
}

void PutText(std::string& archive, size_t header, Field f, const std::string& text) {
    archive.replace(header + f.offset, f.width, text);
}

void RewriteChecksum(std::string& archive, size_t header) {
    PutText(archive, header, kChecksum, std::string(8, ' '));
    unsigned sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) sum += static_cast<uint8_t>(archive[header + i]);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06o", sum);
    PutText(archive, header, kChecksum, std::string(digits, 6) + '\0' + ' ');
}

int64_t Value(const std::string& archive, size_t header, Field f) {
    return ReadNumber(reinterpret_cast<const uint8_t*>(archive.data() + header), f).value();
}

// Numbers as old GNU tar wrote them: six digits, a blank and a NUL in the
// 8-byte fields, eleven digits and a blank in size and mtime.
void OldStyleFields(std::string& archive) {
    for (size_t header : HeaderOffsets(archive)) {
        char text[16];
        for (Field f : {kMode, kUid, kGid}) {
            std::snprintf(text, sizeof text, "%06llo ", static_cast<unsigned long long>(Value(archive, header, f)));
            PutText(archive, header, f, std::string(text, 7) + '\0');
        }
        for (Field f : {kSize, kMtime}) {
            std::snprintf(text, sizeof text, "%011llo ", static_cast<unsigned long long>(Value(archive, header, f)));
            PutText(archive, header, f, std::string(text, 12));
        }
        RewriteChecksum(archive, header);
    }
}

// Every size in the base-256 form, which GNU tar reads at any size.
void Base256Sizes(std::string& archive) {
    for (size_t header : HeaderOffsets(archive)) {
        const uint64_t size = static_cast<uint64_t>(Value(archive, header, kSize));
        std::string field(12, '\0');
        field[0] = '\x80';
        for (int i = 0; i < 8; ++i) field[static_cast<size_t>(11 - i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
        PutText(archive, header, kSize, field);
        RewriteChecksum(archive, header);
    }
}

struct Case {
    const char* what;
    const char* make;                           // shell: makes src/ and source.tar in the work folder
    std::function<void(std::string&)> rewrite;  // optional change GNU tar still reads
    const char* hugeFile = nullptr;             // compared by its size and its last bytes only
};

const Case kCases[] = {
    {"gnu, ids and times beyond the octal digits",
     "tar --format=gnu --owner=someone:3000000 --group=staff:3100000 -cf source.tar -C src .", nullptr},
    {"oldgnu", "tar --format=oldgnu -cf source.tar -C src .", nullptr},
    {"plain tar cf", "tar -cf source.tar -C src .", nullptr},
    {"old-style numeric fields", "tar --format=gnu -cf source.tar -C src .", OldStyleFields},
    {"sizes in base-256", "tar --format=gnu -cf source.tar -C src .", Base256Sizes},
    // Cut at 100 characters the name ends in "/", which would make the
    // file a folder.
    {"long name and long link target",
     "d=src/$(printf 'd%.0s' $(seq 97)) && mkdir $d && seq 1 50 > $d/$(printf 'f%.0s' $(seq 50)) && "
     "ln -s ../$(printf 't%.0s' $(seq 140)) src/link && "
     "tar --format=gnu -cf source.tar -C src .",
     nullptr},
    {"long names in oldgnu", "mkdir -p src/$(printf 'n%.0s' $(seq 120)) && tar --format=oldgnu -cf source.tar -C src .",
     nullptr},
    // Few holes fit the header's map; many need extension blocks after it.
    {"sparse files",
     "truncate -s 4M src/holes.bin && printf start | dd of=src/holes.bin conv=notrunc status=none && "
     "printf middle | dd of=src/holes.bin bs=1 seek=3000000 conv=notrunc status=none && "
     "truncate -s 2M src/many.bin && for i in $(seq 0 12); do printf chunk$i | dd of=src/many.bin bs=65536 "
     "seek=$((i * 2)) conv=notrunc status=none; done && "
     "tar --format=gnu -S -cf source.tar -C src .",
     nullptr},
    {"sparse member above 8 GiB",
     "truncate -s 9G src/huge.bin && echo end >> src/huge.bin && tar --format=gnu -S -cf source.tar -C src .", nullptr,
     "huge.bin"},
};

// What `find` sees of an extracted tree: type, mode, owner, time, size
// (blocks left out: sparse files differ there by design), link target.
std::string Attributes(const std::string& folder) {
    CommandResult r = RunCommand("cd " + Quote(folder) + " && find . -printf '%p %y %m %U %G %T@ %s %l\\n' | sort");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

class GnuArchiveTest : public ::testing::TestWithParam<Case> {};

TEST_P(GnuArchiveTest, RepairKeepsWhatGnuTarReads) {
    const Case& c = GetParam();
    TempDir dir;
    CommandResult made = RunCommand("cd " + Quote(dir.Path()) + " && " + kTree + c.make);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string source = dir / "source.tar", dest = dir / "fixed.tar";
    if (c.rewrite) {
        std::string archive = ReadFileBytes(source);
        c.rewrite(archive);
        WriteFileBytes(source, archive);
    }

    Recorder r;
    EXPECT_EQ(Repair(source, dest, &r), 1);
    EXPECT_EQ(r.Count(MSG_ERROR), 0u);

    // Listing: the same members with the same attributes.
    ExpectSameFullListing(source, dest);

    // The report names the members as `tar -tf` does, by their full names,
    // and nothing else.
    CommandResult names = RunCommand("tar -tf " + Quote(source));
    ASSERT_EQ(names.status, 0) << names.output;
    std::vector<std::string> expected, reported;
    std::istringstream lines(names.output);
    for (std::string line; std::getline(lines, line);) expected.push_back(line);
    const std::vector<std::string> report = r.Texts(MSG_REPORT);
    for (size_t i = 5; i < report.size(); i += 3) reported.push_back(report[i]);
    EXPECT_EQ(reported, expected);
    // So does the log, each name whole however long (the long-name cases
    // hold names of well over a hundred bytes).
    std::vector<std::string> logged;
    for (const std::string& line : r.Texts(MSG_LOG)) {
        EXPECT_EQ(line.find("@LongLink"), std::string::npos) << line;
        if (line.starts_with(text::kFileNamePrefix)) logged.push_back(line.substr(std::strlen(text::kFileNamePrefix)));
    }
    EXPECT_EQ(logged, expected);

    // Extraction: the same files, contents and attributes.
    const std::string original = dir / "original", repaired = dir / "repaired";
    ASSERT_EQ(ExtractArchive(source, original), 0);
    EXPECT_EQ(ExtractArchive(dest, repaired), 0);
    EXPECT_EQ(Attributes(repaired), Attributes(original));
    const std::string exclude = c.hugeFile != nullptr ? std::string("--exclude=") + c.hugeFile + " " : "";
    CommandResult diff = RunCommand("diff -r --no-dereference " + exclude + Quote(original) + " " + Quote(repaired));
    EXPECT_EQ(diff.status, 0) << diff.output;
    if (c.hugeFile != nullptr) {
        const std::string tail = "tail -c 65536 ";
        CommandResult last = RunCommand("cmp <(" + tail + Quote(original + "/" + c.hugeFile) + ") <(" + tail +
                                        Quote(repaired + "/" + c.hugeFile) + ")");
        EXPECT_EQ(last.status, 0) << last.output;
    }
}

// An archive of long names, a long link target, a sparse file and plain
// files, cut at every block: each member that lay wholly before the cut
// is listed as in the source, and GNU tar reads every result.
TEST(GnuArchiveSweepTest, CutAtEveryBlockKeepsTheMembersBeforeTheCut) {
    TempDir dir;
    CommandResult made = RunCommand(
        "cd " + Quote(dir.Path()) +
        " && mkdir src && d=src/$(printf 'd%.0s' $(seq 97)) && mkdir $d && seq 1 500 > $d/$(printf 'f%.0s' $(seq 50)) "
        "&& ln -s ../$(printf 't%.0s' $(seq 140)) src/link && truncate -s 1M src/holes.bin && printf start | dd "
        "of=src/holes.bin conv=notrunc status=none && printf middle | dd of=src/holes.bin bs=1 seek=700000 "
        "conv=notrunc status=none && seq 1 900 > src/z.txt && tar --format=gnu -S -cf source.tar -C src .");
    ASSERT_EQ(made.status, 0) << made.output;
    ExpectCutsKeepTheMembersBefore(dir.Path(), dir / "source.tar", 0);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.what; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(GnuTar, GnuArchiveTest, ::testing::ValuesIn(kCases), CaseName);

// GNU tar ignores the size field of a folder, a link or a FIFO: the next
// header follows right after. One whose field was set to 1000 bytes, to
// less than a block or to garbage comes out with the size 0 and nothing
// after its header, so that GNU tar and bsdtar list the archive as it was
// before the field was spoilt, and the file after it keeps its bytes.
TEST(GnuNoDataTypesTest, SizeFieldOfTypesWithoutDataGivesNoData) {
    const char* const fields[] = {"00000001750", "00000000377", "zz\x01garbage"};
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        TempDir dir;
        CommandResult made =
            RunCommand("cd " + Quote(dir.Path()) +
                       " && mkdir -p src/folder && seq 1 300 > src/file.txt && ln -s file.txt src/symlink && "
                       "ln src/file.txt src/hardlink && mkfifo src/fifo && seq 5 90 > src/last.txt && "
                       "tar --format=gnu -cf intact.tar -C src folder symlink hardlink fifo file.txt last.txt");
        ASSERT_EQ(made.status, 0) << made.output;
        std::string bytes = ReadFileBytes(dir / "intact.tar");
        std::string spoilt = bytes;
        const std::string value = field;
        for (size_t at = 0; at + kBlockSize <= bytes.size() && bytes[at] != 0;) {
            auto* block = reinterpret_cast<uint8_t*>(spoilt.data() + at);
            const std::optional<int64_t> size = ReadNumber(reinterpret_cast<const uint8_t*>(bytes.data() + at), kSize);
            ASSERT_TRUE(size.has_value());
            if (CarriesNoData(block[kTypeflag])) {
                std::memcpy(block + kSize.offset, value.data(), std::min(value.size(), kSize.width));
                std::memset(block + kChecksum.offset, ' ', kChecksum.width);
                uint32_t sum = 0;
                for (size_t i = 0; i < kBlockSize; ++i) sum += block[i];
                WriteOctal(block, kChecksum, sum);
            }
            at += kBlockSize + (static_cast<size_t>(*size) + kBlockSize - 1) / kBlockSize * kBlockSize;
        }
        ASSERT_NE(spoilt, bytes);
        WriteFileBytes(dir / "spoilt.tar", spoilt);

        Recorder r;
        ASSERT_EQ(Repair(dir / "spoilt.tar", dir / "fixed.tar", &r), 1);
        ExpectSameFullListing(dir / "intact.tar", dir / "fixed.tar");
        const std::string names = "bsdtar -tf ";
        CommandResult before = RunCommand(names + Quote(dir / "intact.tar"));
        CommandResult after = RunCommand(names + Quote(dir / "fixed.tar"));
        EXPECT_EQ(after.status, 0) << after.output;
        EXPECT_EQ(after.output, before.output);
        // Six members, no more: nothing after a header was taken for data.
        EXPECT_EQ(r.Count(MSG_REPORT), 4u + 6u * 3u);
        ASSERT_EQ(ExtractArchive(dir / "fixed.tar", dir / "out"), 0);
        EXPECT_EQ(ReadFileBytes(dir / "out/last.txt"), ReadFileBytes(dir / "src/last.txt"));
    }
}

// Old-style (v7) archives by GNU tar and bsdtar (of files after 1970, as
// v7 times cannot be negative) carry no magic: their
// headers are found where the headers before them say a member starts, in
// both modes. The output is the source as it stands up to its end blocks,
// both readers list it as the source, every member is called intact and
// extracts identical, and the log counts the old-style headers once.
TEST(GnuV7ArchiveTest, OldStyleHeadersAreFoundWhereMembersAreExpected) {
    struct Row {
        const char* what;
        const char* make;  // shell: makes source.tar from src/
        uint32_t flags;
    };
    const char* const gnu = "tar --format=v7 -cf source.tar -C src .";
    const char* const bsd = "bsdtar --format=v7 -cf source.tar -C src .";
    const Row rows[] = {{"GNU tar", gnu, 0}, {"GNU tar, POSIX option", gnu, RepairOptionPosix}, {"bsdtar", bsd, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        CommandResult made = RunCommand("cd " + Quote(dir.Path()) + " && " + kTree +
                                        "rm src/old.txt && ln -s seven.txt src/link && " + row.make);
        ASSERT_EQ(made.status, 0) << made.output;
        const std::string source = dir / "source.tar", dest = dir / "fixed.tar";
        CommandResult names = RunCommand("tar -tf " + Quote(source));
        ASSERT_EQ(names.status, 0) << names.output;
        const std::vector<std::string> members = Lines(names.output);

        Recorder r;
        ASSERT_EQ(Repair(source, dest, &r, row.flags), 1);
        EXPECT_EQ(r.Count(MSG_ERROR), 0u);
        const std::vector<std::string> log = r.Texts(MSG_LOG);
        const std::string found = "Old-style (v7) TAR headers found: " + std::to_string(members.size()) + ".";
        EXPECT_EQ(std::count(log.begin(), log.end(), found), 1);
        EXPECT_EQ(r.Texts(MSG_VERDICT), std::vector<std::string>(members.size(), "4"));

        const std::string original = ReadFileBytes(source), fixed = ReadFileBytes(dest);
        ASSERT_LE(fixed.size(), original.size());
        EXPECT_TRUE(fixed == original.substr(0, fixed.size()));
        EXPECT_EQ(original.find_first_not_of('\0', fixed.size() - 2 * kBlockSize), std::string::npos);

        ExpectSameFullListing(source, dest);
        CommandResult bsdBefore = RunCommand("bsdtar -tf " + Quote(source));
        CommandResult bsdAfter = RunCommand("bsdtar -tf " + Quote(dest));
        EXPECT_EQ(bsdAfter.status, 0) << bsdAfter.output;
        EXPECT_EQ(bsdAfter.output, bsdBefore.output);
        ASSERT_EQ(ExtractArchive(source, dir / "original"), 0);
        ASSERT_EQ(ExtractArchive(dest, dir / "repaired"), 0);
        CommandResult diff =
            RunCommand("diff -r --no-dereference " + Quote(dir / "original") + " " + Quote(dir / "repaired"));
        EXPECT_EQ(diff.status, 0) << diff.output;
    }
}

// A v7 archive cut at every block keeps the members before the cut.
TEST(GnuV7ArchiveTest, CutAtEveryBlockKeepsTheMembersBeforeTheCut) {
    TempDir dir;
    CommandResult made = RunCommand("cd " + Quote(dir.Path()) + " && " + kTree +
                                    "rm src/old.txt && tar --format=v7 -cf source.tar -C src .");
    ASSERT_EQ(made.status, 0) << made.output;
    ExpectCutsKeepTheMembersBefore(dir.Path(), dir / "source.tar", 0);
}

// Bytes without any header: no archive, and the log says why.
TEST(GnuNoHeaderTest, SourceWithoutAnyHeaderSaysSo) {
    TempDir dir;
    WriteFileBytes(dir / "noise.bin", PatternBytes(20000, 7));
    Recorder r;
    EXPECT_EQ(Repair(dir / "noise.bin", dir / "fixed.tar", &r), 0);
    const std::vector<std::string> log = r.Texts(MSG_LOG);
    EXPECT_NE(std::find(log.begin(), log.end(), text::kNoHeaderFound), log.end());
    EXPECT_EQ(r.Count(MSG_ERROR), 0u);
}

}  // namespace
}  // namespace qm::tar::test

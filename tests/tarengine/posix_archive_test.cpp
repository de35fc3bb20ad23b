// POSIX archives (ustar and pax) repaired with the POSIX option: archives
// made by GNU tar, bsdtar and Python come out meaning what they meant to
// GNU tar (listing, contents and attributes after extraction); without the
// option they yield nothing and the log names the option; pax records
// steer the member that follows, and a damaged record is not trusted.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "pax_records.h"
#include "tar_layout.h"
#include "test_support.h"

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

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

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

class PosixArchiveTest : public ::testing::TestWithParam<Case> {};

TEST_P(PosixArchiveTest, RepairKeepsWhatTarReadsOnlyWithTheOption) {
    TempDir dir;
    CommandResult made = RunCommand("cd " + Quote(dir.Path()) + " && " + kTree + GetParam().make);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string source = dir / "source.tar", dest = dir / "fixed.tar";

    // Without the option: nothing found, and the log says why.
    Recorder off;
    EXPECT_EQ(Repair(source, dest, &off), 0);
    const std::vector<std::string> offLog = off.Texts(MSG_LOG);
    ASSERT_EQ(offLog.size(), 2u);
    EXPECT_NE(offLog[0].find("No GNU TAR header found, but the file holds "), std::string::npos) << offLog[0];
    EXPECT_EQ(offLog[1], "To repair them, turn on \"Also repair POSIX (ustar and pax) archives\" (mwn --posix).");

    Recorder r;
    EXPECT_EQ(Repair(source, dest, &r, RepairOptionPosix), 1);
    EXPECT_EQ(r.Count(MSG_ERROR), 0u);
    const std::string listing = "tar --numeric-owner --full-time -tvf ";
    CommandResult before = RunCommand(listing + Quote(source)), after = RunCommand(listing + Quote(dest));
    ASSERT_EQ(before.status, 0) << before.output;
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(after.output, before.output);

    CommandResult names = RunCommand("tar -tf " + Quote(source));
    ASSERT_EQ(names.status, 0) << names.output;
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

}  // namespace
}  // namespace qm::tar::test

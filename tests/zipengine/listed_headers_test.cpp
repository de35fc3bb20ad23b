// Local headers that the source's intact central directory does not list:
// a stale copy of a listed file is left out, a file of its own is kept,
// each with its log line; the output lists its entries in the source
// directory's order. A directory that does not hold together decides
// nothing: every header found is kept, in the file's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/zipengine/zip_test_support.h"
#include "zipengine/messages.h"
#include "zipengine/zip_layout.h"

using namespace qm::test;
namespace fs = std::filesystem;

namespace {

// Writes an archive of the given members in order (name=content), then
// drops from its directory the members whose index is listed, so that
// their local headers stay unlisted, and lists the others in the order
// given (their indexes among those kept; empty: as written). Python's
// writer keeps the records in a list that the directory is written from.
const char* const kMaker = R"(
import sys, zipfile
def indexes(text): return [int(i) for i in text.split(',') if i]
out, dropped, order, members = sys.argv[1], indexes(sys.argv[2]), indexes(sys.argv[3]), sys.argv[4:]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for m in members:
        name, text = m.split('=', 1)
        z.writestr(name, (text + '\n') * 50)
    keep = [info for k, info in enumerate(z.filelist) if k not in dropped]
    z.filelist[:] = [keep[k] for k in order] if order else keep
)";

struct Case {
    const char* name;
    std::vector<std::string> members;
    const char* dropped;                // indexes left out of the directory
    const char* order;                  // the directory's order of the others
    size_t prefix;                      // junk bytes put in front afterwards (a stub's place)
    bool breakEnd;                      // the end record counts one record too many
    std::vector<std::string> expected;  // the output's names, in order
    size_t staleLines, unlistedLines;
    std::string aText;  // what a.txt extracts as (its first line)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"StaleCopyIsLeftOut", {"a.txt=old", "b.txt=b", "a.txt=new"}, "0", "", 0, false, {"b.txt", "a.txt"}, 1, 0, "new"},
    {"StaleCopyAfterTheListedOne",
     {"a.txt=new", "b.txt=b", "a.txt=old"},
     "2",
     "",
     0,
     false,
     {"a.txt", "b.txt"},
     1,
     0,
     "new"},
    {"StaleCopyBehindAStub",
     {"a.txt=old", "b.txt=b", "a.txt=new"},
     "0",
     "",
     100,
     false,
     {"b.txt", "a.txt"},
     1,
     0,
     "new"},
    {"StaleCopyListedFirst",
     {"a.txt=old", "b.txt=b", "a.txt=new"},
     "0",
     "1,0",
     0,
     false,
     {"a.txt", "b.txt"},
     1,
     0,
     "new"},
    {"UnlistedFileOfItsOwnIsKept",
     {"a.txt=a", "b.txt=b", "c.txt=c"},
     "2",
     "",
     0,
     false,
     {"a.txt", "b.txt", "c.txt"},
     0,
     1,
     "a"},
    {"DamagedDirectoryDecidesNothing",
     {"a.txt=old", "b.txt=b", "a.txt=new"},
     "0",
     "",
     0,
     true,
     {"a.txt", "b.txt", "a.txt"},
     0,
     0,
     "old"},
    {"WholeDirectoryListsEveryHeader", {"a.txt=a", "b.txt=b"}, "", "", 0, false, {"a.txt", "b.txt"}, 0, 0, "a"},
    // The directory's own order, not that of the headers in the file.
    {"DirectoryOrderIsKept",
     {"a.txt=a", "b.txt=b", "c.txt=c"},
     "",
     "2,0,1",
     0,
     false,
     {"c.txt", "a.txt", "b.txt"},
     0,
     0,
     "a"},
    {"DamagedDirectoryKeepsTheFileOrder",
     {"a.txt=a", "b.txt=b", "c.txt=c"},
     "",
     "2,0,1",
     0,
     true,
     {"a.txt", "b.txt", "c.txt"},
     0,
     0,
     "a"},
};

size_t Count(const std::vector<std::string>& log, const char* text) {
    return static_cast<size_t>(std::count(log.begin(), log.end(), std::string(text)));
}

class ListedHeaders : public ::testing::TestWithParam<Case> {};

TEST_P(ListedHeaders, UnlistedHeadersFollowTheWholeDirectory) {
    const Case& c = GetParam();
    if (!HaveProgram("python3") || !HaveProgram("unzip")) GTEST_SKIP() << "python3 or unzip missing";
    TempDir dir;
    std::vector<std::string> argv = {"python3", "-c", kMaker, dir / "made.zip", c.dropped, c.order};
    argv.insert(argv.end(), c.members.begin(), c.members.end());
    const auto made = RunCommand(argv, dir.Path(), 60);
    ASSERT_EQ(made.status, 0) << made.output;
    std::vector<uint8_t> zip = ReadBytes(dir / "made.zip");
    if (c.breakEnd) {
        const size_t count = zip.size() - qm::zip::eocd::kSize + qm::zip::eocd::kEntriesTotal;
        ++zip[count];
    }
    zip.insert(zip.begin(), c.prefix, 'J');
    WriteBytes(dir / "src.zip", zip);

    RecordingHost host;
    ASSERT_TRUE(Repair(dir / "src.zip", dir / "out.zip", host, qm::zip::RepairOptions{}));
    const auto out = ParseEndAndCentral(ReadBytes(dir / "out.zip"));
    ASSERT_TRUE(out.ok);
    std::vector<std::string> names;
    for (const auto& r : out.records) names.push_back(r.name);
    EXPECT_EQ(names, c.expected);
    EXPECT_EQ(Count(host.log, qm::zip::text::kStaleHeader), c.staleLines);
    EXPECT_EQ(Count(host.log, qm::zip::text::kHeaderNotListed), c.unlistedLines);
    std::string peer;
    EXPECT_TRUE(UnzipTestPasses(dir / "out.zip", &peer)) << peer;
    // What a reader extracts for a.txt (the first one, with -n).
    fs::create_directories(dir / "x");
    const auto extracted = RunCommand({"unzip", "-qq", "-n", dir / "out.zip", "a.txt", "-d", dir / "x"}, "", 60);
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    const std::vector<uint8_t> a = ReadBytes(dir / "x/a.txt");
    EXPECT_EQ(std::string(a.begin(), std::find(a.begin(), a.end(), '\n')), c.aText);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ListedHeaders, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pip wheels that this machine's Python ships hold a leftover local
// header that their directory does not list: the output lists exactly the
// wheel's own entries, in number.
TEST(ListedHeadersWheels, PipWheelsKeepTheirEntryList) {
    std::vector<std::string> wheels;
    for (const char* folder : {"/usr/share/python-wheels"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().rfind("pip-", 0) == 0) wheels.push_back(e.path().string());
    }
    if (wheels.empty() || !HaveProgram("unzip")) GTEST_SKIP() << "no pip wheel on this machine";
    for (const auto& wheel : wheels) {
        SCOPED_TRACE(wheel);
        TempDir dir;
        RecordingHost host;
        ASSERT_TRUE(Repair(wheel, dir / "out.zip", host, qm::zip::RepairOptions{}));
        const auto source = ParseEndAndCentral(ReadBytes(wheel));
        const auto out = ParseEndAndCentral(ReadBytes(dir / "out.zip"));
        ASSERT_TRUE(source.ok && out.ok);
        std::vector<std::string> a, b;
        for (const auto& r : source.records) a.push_back(r.name);
        for (const auto& r : out.records) b.push_back(r.name);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
        EXPECT_TRUE(UnzipTestPasses(dir / "out.zip"));
    }
}

}  // namespace

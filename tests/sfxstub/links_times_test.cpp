// Entries stored as symbolic links come out as links when their target
// stays inside the folder, and are refused (and listed) otherwise; the
// extended timestamp and NTFS times give the files their times in UTC;
// the end text counts files and folders apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "sfx_test_support.h"
#include "tests/support/test_support.h"

using namespace qm::sfx;
using namespace qm::sfx::test;
using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;
using qm::test::WriteText;
using R = EntryResult;

namespace {

constexpr uint32_t kLinkAttributes = 0120777u << 16;

// The time zone set for a scope, and the one before it back afterwards,
// both taken into the C library's conversions.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) : env_(std::make_unique<qm::test::ScopedEnv>("TZ", zone)) { ::tzset(); }
    ~ScopedZone() {
        env_.reset();
        ::tzset();
    }

private:
    std::unique_ptr<qm::test::ScopedEnv> env_;
};

std::string ReadLink(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string("(no link)") : std::string(buf, static_cast<size_t>(n));
}

struct LinkCase {
    const char* label;
    const char* name;
    const char* target;
    const char* refusal;  // nullptr: made as a link
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

const LinkCase kLinks[] = {
    {"SameFolder", "link", "file.txt", nullptr},
    {"UpIntoTheFolder", "sub/link", "../file.txt", nullptr},
    {"DownAndUp", "a/b/link", "../../sub/../file.txt", nullptr},
    {"Absolute", "abs", "/etc/passwd", "its target is an absolute path"},
    {"LeavesTheFolder", "up", "../outside", "its target leaves the folder"},
    {"LeavesFromBelow", "a/b/deep", "../../../outside", "its target leaves the folder"},
    {"LeavesAfterComingBack", "sub/l", "../sub/../../x", "its target leaves the folder"},
};

class SymbolicLinks : public ::testing::TestWithParam<LinkCase> {};

// Beside a regular file, one link entry: made as a link to its stored
// target, or refused with its reason in the end text and nothing of it on
// disk.
TEST_P(SymbolicLinks, LinkIsMadeOnlyWhenItsTargetStaysInside) {
    const LinkCase& c = GetParam();
    TempDir dir;
    Entry file{"file.txt", Bytes("the data\n")};
    Entry link{c.name, Bytes(c.target)};
    link.externalAttributes = kLinkAttributes;
    WriteBytes(dir / "a.zip", BuildArchive({file, link}));
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true);
    ASSERT_EQ(run.outcomes.size(), 2u);
    const std::string path = dir / ("out/" + std::string(c.name));
    if (!c.refusal) {
        EXPECT_TRUE(run.succeeded);
        EXPECT_EQ(run.outcomes[1].result, R::Extracted);
        EXPECT_EQ(ReadLink(path), c.target);
        EXPECT_EQ(ui.messages, std::vector<std::string>{"FVN Self-Extractor: 2 file(s) unzipped successfully"});
    } else {
        EXPECT_FALSE(run.succeeded);
        EXPECT_EQ(run.outcomes[1].result, R::LinkRefused);
        EXPECT_FALSE(Exists(path));
        EXPECT_EQ(ui.messages,
                  std::vector<std::string>{"FVN Self-Extractor: 1 file(s) unzipped successfully\n"
                                           "1 file(s) not unzipped:\n" +
                                           std::string(c.name) + ": symbolic link not created (" + c.refusal + ")"});
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SymbolicLinks, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.label); });

// Info-ZIP's -y stores links as links: they come out as links, and
// extracting again replaces them (overwrite without prompting).
TEST(SymbolicLinksInfoZip, StoredLinkComesOutAsALink) {
    if (!qm::test::HaveProgram("zip")) GTEST_SKIP() << "zip missing";
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "src/docs").c_str(), 0755), 0);
    WriteText(dir / "src/docs/readme.txt", "read me\n");
    ASSERT_EQ(::symlink("docs/readme.txt", (dir / "src/link").c_str()), 0);
    Zip(dir / "src", {"-r", "-y", "../a.zip", "docs", "link"});
    for (int pass = 0; pass < 2; ++pass) {
        ScriptedUi ui;
        ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true);
        EXPECT_TRUE(run.succeeded) << pass;
        EXPECT_EQ(ReadLink(dir / "out/link"), "docs/readme.txt") << pass;
        EXPECT_EQ(ReadBytes(dir / "out/link"), Bytes("read me\n")) << pass;
    }
}

// Little-endian bytes of a value.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An extended timestamp block holding a modification time (its central
// form: flags and one time).
std::vector<uint8_t> Timestamp(int64_t seconds) {
    std::vector<uint8_t> b;
    Put(b, 0x5455, 2);
    Put(b, 5, 2);
    b.push_back(0x07);  // modification, access and creation in the local form
    Put(b, static_cast<uint64_t>(seconds), 4);
    return b;
}

// An NTFS block: 4 reserved bytes, tag 1 with the three times.
std::vector<uint8_t> Ntfs(int64_t seconds, uint32_t hundredNs) {
    const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600) * 10000000 + hundredNs;
    std::vector<uint8_t> b;
    Put(b, 0x000a, 2);
    Put(b, 32, 2);
    Put(b, 0, 4);
    Put(b, 1, 2);
    Put(b, 24, 2);
    for (int i = 0; i < 3; ++i) Put(b, ticks, 8);
    return b;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TimeCase {
    const char* label;
    std::vector<uint8_t> extra;
    int64_t seconds;
    long nanoseconds;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.label; }

// 2025-01-01 12:00:00 UTC, the builder's DOS time read in UTC.
constexpr int64_t kDosTimeUtc = 1735732800;
constexpr int64_t kOther = 1600000000;  // 2020-09-13 12:26:40 UTC

const TimeCase kTimes[] = {
    {"DosTimeAlone", {}, kDosTimeUtc, 0},
    {"ExtendedTimestamp", Timestamp(kOther), kOther, 0},
    {"NtfsTimes", Ntfs(kOther, 1234567), kOther, 123456700},
    {"TimestampBeforeNtfs", Cat(Ntfs(kOther + 50, 0), Timestamp(kOther)), kOther, 0},
    {"TimestampWithoutModificationTime", Cat({0x55, 0x54, 1, 0, 0x02}, Ntfs(kOther, 10)), kOther, 1000},
};

class ExactTimes : public ::testing::TestWithParam<TimeCase> {};

// In a zone where the DOS time is not UTC: the file gets the time of its
// extra field, to the nanosecond where NTFS times give them.
TEST_P(ExactTimes, ModificationTimeComesFromTheExtraField) {
    const TimeCase& c = GetParam();
    ScopedZone utc("UTC0");
    TempDir dir;
    Entry e{"f.txt", Bytes("timed\n")};
    e.centralExtra = c.extra;
    WriteBytes(dir / "a.zip", BuildArchive({e}));
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true);
    ASSERT_TRUE(run.succeeded);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, c.seconds);
    EXPECT_EQ(st.st_mtim.tv_nsec, c.nanoseconds);
}

INSTANTIATE_TEST_SUITE_P(Fields, ExactTimes, ::testing::ValuesIn(kTimes),
                         [](const auto& info) { return std::string(info.param.label); });

// An archive made by Info-ZIP in New York and unpacked in UTC: the DOS
// time alone would be five hours off; the file keeps its source's time.
TEST(ExactTimesInfoZip, ArchiveFromAnotherZoneKeepsTheSourceTime) {
    if (!qm::test::HaveProgram("zip")) GTEST_SKIP() << "zip missing";
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    WriteText(dir / "src/f.txt", "made elsewhere\n");
    const struct timespec when[2] = {{kOther, 0}, {kOther, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src/f.txt").c_str(), when, 0), 0);
    {
        qm::test::ScopedEnv tz("TZ", "America/New_York");
        auto made = qm::test::RunCommand({"zip", "-q", "../a.zip", "f.txt"}, dir / "src", 60);
        ASSERT_EQ(made.status, 0) << made.output;
    }
    ScopedZone utc("UTC0");
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true);
    ASSERT_TRUE(run.succeeded);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, kOther);
}

// Folder entries are counted on a line of their own.
TEST(EndText, FilesAndFoldersAreCountedApart) {
    TempDir dir;
    WriteBytes(
        dir / "a.zip",
        BuildArchive(
            {{"d/", {}}, {"d/a.txt", Bytes("a")}, {"d/e/", {}}, {"d/e/b.txt", Bytes("b")}, {"c.txt", Bytes("c")}}));
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", true);
    EXPECT_TRUE(run.succeeded);
    EXPECT_EQ(ui.messages,
              std::vector<std::string>{"FVN Self-Extractor: 3 file(s) unzipped successfully\n2 folder(s) created"});
}

}  // namespace

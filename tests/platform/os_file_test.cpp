// The file layer's protection of a source held open with writers denied, and
// the write seam that stands in for a full disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_file.h"
#include "tests/support/test_support.h"

namespace pf = qm::platform;
using qm::test::TempDir;

namespace {

std::string SamePath(const TempDir&, const std::string& target) { return target; }
std::string DottedPath(const TempDir& dir, const std::string&) { return dir.Path() + "/./sub/../src.zip"; }
std::string SymLink(const TempDir& dir, const std::string& target) {
    std::string name = dir / "link.zip";
    EXPECT_EQ(symlink(target.c_str(), name.c_str()), 0);
    return name;
}
std::string HardLink(const TempDir& dir, const std::string& target) {
    std::string name = dir / "hard.zip";
    EXPECT_EQ(link(target.c_str(), name.c_str()), 0);
    return name;
}

struct AliasCase {
    const char* label;
    std::string (*alias)(const TempDir& dir, const std::string& target);
};

}  // namespace

// Any name of a file held with writers denied is refused for creation and
// for writing, and the file keeps every byte; closing releases it.
TEST(DenyWriteProtection, EveryNameOfTheSourceIsRefusedAndKeepsItsBytes) {
    const AliasCase cases[] = {
        {"same path", SamePath}, {"dotted path", DottedPath}, {"symbolic link", SymLink}, {"hard link", HardLink}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
        std::string src = dir / "src.zip";
        qm::test::WriteText(src, "precious bytes");
        int h = pf::OpenFile(src, pf::Access::Read, pf::Share::DenyWrite);
        ASSERT_NE(h, pf::kInvalidHandle);
        std::string other = c.alias(dir, src);
        EXPECT_EQ(pf::CreateFile(other), pf::kInvalidHandle);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_EQ(pf::OpenFile(other, pf::Access::Write, pf::Share::DenyNone), pf::kInvalidHandle);
        EXPECT_EQ(qm::test::ReadBytes(src).size(), 14u);
        pf::CloseFile(h);
        int w = pf::CreateFile(other);
        EXPECT_NE(w, pf::kInvalidHandle);
        pf::CloseFile(w);
        EXPECT_EQ(qm::test::ReadBytes(src).size(), 0u);
    }
}

// Readers are not affected by the protection.
TEST(DenyWriteProtection, OtherReadersMayStillOpen) {
    TempDir dir;
    std::string src = dir / "a";
    qm::test::WriteText(src, "x");
    int h = pf::OpenFile(src, pf::Access::Read, pf::Share::DenyWrite);
    int r = pf::OpenFile(src, pf::Access::Read, pf::Share::DenyWrite);
    EXPECT_NE(r, pf::kInvalidHandle);
    pf::CloseFile(r);
    pf::CloseFile(h);
}

// The write seam makes writes come short, as a full disk does.
TEST(WriteBudgetSeam, WritesComeShortOnceTheBudgetIsSpent) {
    TempDir dir;
    int h = pf::CreateFile(dir / "out");
    ASSERT_NE(h, pf::kInvalidHandle);
    pf::SetWriteBudgetForTesting(10);
    EXPECT_EQ(pf::WriteFile(h, "123456", 6), 6);
    EXPECT_EQ(pf::WriteFile(h, "123456", 6), 4);
    EXPECT_EQ(pf::WriteFile(h, "123456", 6), 0);
    pf::SetWriteBudgetForTesting(-1);
    EXPECT_EQ(pf::WriteFile(h, "123456", 6), 6);
    pf::CloseFile(h);
    EXPECT_EQ(qm::test::ReadBytes(dir / "out").size(), 16u);
}

// Reading at an offset leaves the descriptor's position alone.
TEST(ReadFileAt, DoesNotMoveThePosition) {
    TempDir dir;
    qm::test::WriteText(dir / "f", "abcdefgh");
    int h = pf::OpenFile(dir / "f", pf::Access::Read, pf::Share::DenyNone);
    char buf[4] = {};
    EXPECT_EQ(pf::ReadFileAt(h, buf, 3, 5), 3);
    EXPECT_EQ(std::string(buf, 3), "fgh");
    EXPECT_EQ(pf::SeekFile(h, 0, 1), 0);
    EXPECT_EQ(pf::ReadFileAt(h, buf, 3, -1), -1);
    pf::CloseFile(h);
}

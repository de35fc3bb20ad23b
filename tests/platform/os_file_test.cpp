// The file layer's protection of a source held open with writers denied, and
// reads at an offset.
#include "platform/os_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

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

// A file stays protected while any descriptor holds it: one of several
// holders closing (by another name, or a duplicate) does not release it.
TEST(DenyWriteProtection, LastOfSeveralHoldersEndsTheProtection) {
    TempDir dir;
    std::string src = dir / "src";
    std::string hard = dir / "hard";
    qm::test::WriteText(src, "kept");
    ASSERT_EQ(link(src.c_str(), hard.c_str()), 0);
    int first = pf::OpenFile(src, pf::Access::Read, pf::Share::DenyWrite);
    int second = pf::OpenFile(hard, pf::Access::Read, pf::Share::DenyWrite);
    ASSERT_NE(first, pf::kInvalidHandle);
    ASSERT_NE(second, pf::kInvalidHandle);
    int copy = pf::DuplicateFile(second);
    ASSERT_NE(copy, pf::kInvalidHandle);
    for (int holder : {first, second, copy}) {
        EXPECT_EQ(pf::CreateFile(src), pf::kInvalidHandle) << "before closing " << holder;
        EXPECT_EQ(errno, EBUSY);
        EXPECT_TRUE(pf::CloseFile(holder));
    }
    EXPECT_EQ(qm::test::ReadBytes(src).size(), 4u);
    int w = pf::CreateFile(src);
    EXPECT_NE(w, pf::kInvalidHandle);
    pf::CloseFile(w);
    EXPECT_EQ(qm::test::ReadBytes(src).size(), 0u);
}

// Opening with chosen rules: create and truncate as asked, an empty file is
// left as it is, and a protected file is refused before it loses a byte.
TEST(OpenFileWithOptions, CreatesAndTruncatesAsAskedAndRespectsTheProtection) {
    struct Case {
        const char* label;
        bool exists;
        bool create;
        bool truncate;
        bool valid;        // the open succeeds
        size_t sizeAfter;  // bytes the file holds after the open
    };
    const Case cases[] = {
        {"existing, truncated", true, true, true, true, 0},      {"existing, kept", true, true, false, true, 5},
        {"existing, opened", true, false, false, true, 5},       {"missing, created", false, true, true, true, 0},
        {"missing, not created", false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string path = dir / "f";
        if (c.exists) qm::test::WriteText(path, "12345");
        pf::OpenOptions options;
        options.access = pf::Access::ReadWrite;
        options.create = c.create;
        options.truncate = c.truncate;
        int h = pf::OpenFile(path, options);
        EXPECT_EQ(h != pf::kInvalidHandle, c.valid);
        if (h != pf::kInvalidHandle) {
            EXPECT_EQ(pf::FileSizeOf(h), static_cast<int64_t>(c.sizeAfter));
        }
        pf::CloseFile(h);
        if (c.valid) {
            EXPECT_EQ(qm::test::ReadBytes(path).size(), c.sizeAfter);
        }
    }

    TempDir dir;
    std::string path = dir / "held";
    qm::test::WriteText(path, "12345");
    int held = pf::OpenFile(path, pf::Access::Read, pf::Share::DenyWrite);
    pf::OpenOptions truncating;
    truncating.access = pf::Access::Write;
    truncating.create = true;
    truncating.truncate = true;
    EXPECT_EQ(pf::OpenFile(path, truncating), pf::kInvalidHandle);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(qm::test::ReadBytes(path).size(), 5u);
    pf::OpenOptions namingOnly;
    namingOnly.access = pf::Access::None;
    int named = pf::OpenFile(path, namingOnly);
    EXPECT_NE(named, pf::kInvalidHandle);
    pf::CloseFile(named);
    pf::CloseFile(held);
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

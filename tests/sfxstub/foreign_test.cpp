// Archives from other writers with members the self-extractor does not
// decode: each such member is reported with its method, nothing is left of
// it, and the members it does decode come out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sfx_test_support.h"
#include "tests/support/test_support.h"

namespace qm::sfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::RunCommand;
using qm::test::TempDir;
using R = EntryResult;

// One 7-Zip archive, each member added with its own method: BZip2,
// Deflate, Deflate64 and LZMA are extracted; PPMd is listed as not
// extracted.
TEST(ForeignArchives, SevenZipMethodsWeDecodeAndOneWeDoNot) {
    if (!qm::test::HaveProgram("7zz")) GTEST_SKIP() << "7zz is not installed (scripts/install-deps.sh)";
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    struct Member {
        const char* method;  // 7zz's name for it
        const char* file;
        R result;
        const char* reason;
    };
    // In the order 7zz keeps them: by name.
    const Member members[] = {
        {"BZip2", "bzip2.txt", R::Extracted, ""},
        {"Deflate", "deflate.txt", R::Extracted, ""},
        {"Deflate64", "deflate64.txt", R::Extracted, ""},
        {"LZMA", "lzma.txt", R::Extracted, ""},
        {"PPMd", "ppmd.txt", R::UnsupportedMethod, "unsupported compression method (PPMd, method 98)"},
    };
    std::string expected = "FVN Self-Extractor: 4 file(s) unzipped successfully\n1 file(s) not unzipped:";
    for (const Member& m : members) {
        qm::test::WriteText(dir / ("src/" + std::string(m.file)), qm::test::TextLines(500, m.file[0]));
        auto r =
            RunCommand({"7zz", "a", "-tzip", "-bso0", "-bsp0", std::string("-mm=") + m.method, dir / "7z.zip", m.file},
                       dir / "src", 60);
        ASSERT_EQ(r.status, 0) << r.output;
        if (m.result != R::Extracted) expected += "\n" + std::string(m.file) + ": " + m.reason;
    }
    ScriptedUi ui;
    ExtractRun run = Extract(ui, dir / "7z.zip", dir / "out", true);
    EXPECT_FALSE(run.succeeded);
    ASSERT_EQ(run.outcomes.size(), std::size(members));
    for (size_t i = 0; i < std::size(members); ++i) {
        EXPECT_EQ(run.outcomes[i].name, members[i].file);
        EXPECT_EQ(run.outcomes[i].result, members[i].result) << members[i].file;
        const std::string target = dir / ("out/" + std::string(members[i].file));
        if (members[i].result == R::Extracted)
            EXPECT_EQ(ReadBytes(target), ReadBytes(dir / ("src/" + std::string(members[i].file))));
        else
            EXPECT_FALSE(Exists(target)) << target;
    }
    EXPECT_EQ(ui.messages, std::vector<std::string>{expected});
}

}  // namespace
}  // namespace qm::sfx::test

// Self-extractors fvn makes from archives of the methods beyond Deflate:
// the stub extracts every entry whose method we decode, giving the tree
// 7-Zip gives from the same archive; for PPMd, which we do not decode, fvn
// warns and names the entries, and the stub lists them as not extracted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/test_support.h"
#include "tests/zipengine/method_archives.h"

namespace qm::sfx::test {
namespace {

using qm::test::MethodMaker;
using qm::test::ReadBytes;
using qm::test::RunLimited;
using qm::test::TempDir;

constexpr int kPeerSeconds = 60;

// Every file and folder under root, by relative path (folders end in "/"),
// with the files' bytes.
std::map<std::string, std::vector<uint8_t>> Tree(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        if (e.is_directory())
            tree[rel + "/"] = {};
        else
            tree[rel] = ReadBytes(e.path().string());
    }
    return tree;
}

class MethodStub : public ::testing::TestWithParam<MethodMaker> {};

TEST_P(MethodStub, ExtractsWhat7ZipExtracts) {
    if (!qm::test::MakerAvailable(GetParam()) || !qm::test::HaveProgram("7zz"))
        GTEST_SKIP() << "7zz or python3 missing";
    TempDir work;
    const qm::test::MethodArchive archive = qm::test::MakeMethodArchive(GetParam(), work);
    qm::test::WriteBytes(work / "src.zip", archive.zip);
    const auto fvn =
        RunLimited({qm::test::BinDir() + "/fvn", "-y", work / "src.zip", work / "setup.exe"}, "", kPeerSeconds);
    ASSERT_EQ(fvn.status, 0) << fvn.output;
    const auto ref = RunLimited({"7zz", "x", "-bd", "-y", "-o" + (work / "ref"), work / "src.zip"}, "", kPeerSeconds);
    ASSERT_EQ(ref.status, 0) << ref.output;
    const auto run = RunLimited({work / "setup.exe", "--console", "-d", work / "out", "-o"}, "", kPeerSeconds);

    const auto want = Tree(work / "ref");
    const auto got = Tree(work / "out");
    if (archive.decoded) {
        EXPECT_EQ(fvn.output.find("self-extractor cannot extract"), std::string::npos) << fvn.output;
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(got, want);
        return;
    }
    // The files that shrink are PPMd; 7-Zip stores the random one, and the
    // folder, which the stub extracts.
    EXPECT_NE(fvn.output.find("Warning: the self-extractor cannot extract 3 file(s) of this archive:"),
              std::string::npos)
        << fvn.output;
    for (const char* name : {"text.txt", "twice.bin", "sub/small.txt"}) {
        EXPECT_NE(fvn.output.find("  " + std::string(name) + " (PPMd, method 98)"), std::string::npos) << fvn.output;
        EXPECT_NE(run.output.find(std::string(name) + ": unsupported compression method (PPMd, method 98)"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(got.count(name), 0u) << name;
    }
    EXPECT_EQ(got.at("random.bin"), want.at("random.bin"));
    EXPECT_EQ(got.count("sub/"), 1u);
    EXPECT_EQ(run.status, 1) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Makers, MethodStub, ::testing::ValuesIn(qm::test::kAllMethodMakers),
                         [](const auto& info) { return qm::test::MakerLabel(info.param); });

}  // namespace
}  // namespace qm::sfx::test

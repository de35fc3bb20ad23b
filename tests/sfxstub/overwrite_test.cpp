// The overwrite decisions: the check box, the four answers and the close
// box, and the Yes to All / No to All flags of one extraction.
#include <gtest/gtest.h>

#include "sfx_test_support.h"
#include "tests/support/test_support.h"

namespace qm::sfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteBytes;
using A = OverwriteAnswer;
using R = EntryResult;

struct OverwriteCase {
    const char* title;
    bool checked;  // "Overwrite files without prompting"
    std::vector<A> answers;
    size_t questions;            // questions asked
    std::vector<bool> replaced;  // for old1..old3
};
std::ostream& operator<<(std::ostream& os, const OverwriteCase& c) { return os << c.title; }

class Overwrite : public ::testing::TestWithParam<OverwriteCase> {};

// Three files exist already, a fourth is new (never asked about). The old
// files are longer than the new contents, so a replaced file that kept its
// old tail would show.
TEST_P(Overwrite, DecisionsPerAnswer) {
    const auto& c = GetParam();
    TempDir dir;
    WriteBytes(dir / "a.zip",
               BuildArchive(
                   {{"sub/f1", Bytes("new1")}, {"f2", Bytes("new2")}, {"fresh", Bytes("new")}, {"f3", Bytes("new3")}}));
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "out/sub").c_str(), 0755), 0);
    const char* olds[] = {"sub/f1", "f2", "f3"};
    const std::string old = "old, and longer than what replaces it";
    for (auto* f : olds) WriteBytes(dir / ("out/" + std::string(f)), Bytes(old));
    ScriptedUi ui;
    ui.overwriteAnswers.assign(c.answers.begin(), c.answers.end());
    ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", c.checked);
    ASSERT_TRUE(run.succeeded);
    EXPECT_EQ(ui.overwriteQuestions.size(), c.questions);
    if (!ui.overwriteQuestions.empty()) {
        EXPECT_EQ(ui.overwriteQuestions[0], "File '" + dir / "out/sub/f1" + "' already exists, overwrite it?");
    }
    for (size_t i = 0; i < 3; ++i) {
        std::string expected = c.replaced[i] ? "new" + std::to_string(i + 1) : old;
        EXPECT_EQ(Text(ReadBytes(dir / ("out/" + std::string(olds[i])))), expected) << olds[i];
        R r = run.outcomes[i < 2 ? i : 3].result;
        EXPECT_EQ(r, c.replaced[i] ? R::Extracted : R::NotOverwritten) << olds[i];
    }
    EXPECT_EQ(Text(ReadBytes(dir / "out/fresh")), "new");
    // Kept files are listed, and are no failure: the user chose them.
    std::string kept;
    int keptCount = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (c.replaced[i]) continue;
        ++keptCount;
        kept += "\n" + std::string(olds[i]) + ": existing file kept";
    }
    std::string expected = "FVN Self-Extractor: " + std::to_string(4 - keptCount) + " file(s) unzipped successfully";
    if (keptCount > 0) expected += "\n" + std::to_string(keptCount) + " file(s) not unzipped:" + kept;
    EXPECT_EQ(ui.messages, std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Overwrite,
    ::testing::Values(OverwriteCase{"CheckedAsksNothing", true, {}, 0, {true, true, true}},
                      OverwriteCase{"YesNoYes", false, {A::Yes, A::No, A::Yes}, 3, {true, false, true}},
                      OverwriteCase{"YesToAllStopsAsking", false, {A::No, A::YesToAll}, 2, {false, true, true}},
                      OverwriteCase{"NoToAllStopsAsking", false, {A::NoToAll}, 1, {false, false, false}},
                      OverwriteCase{
                          "CloseBoxOverwrites", false, {A::Cancel, A::No, A::Cancel}, 3, {true, false, true}}),
    [](const auto& info) { return std::string(info.param.title); });

// Yes to All and No to All hold for one extraction only: the next Unzip
// asks again.
TEST(OverwriteFlags, NextUnzipAsksAgain) {
    TempDir dir;
    WriteBytes(dir / "a.zip", BuildArchive({{"f1", Bytes("1")}, {"f2", Bytes("2")}}));
    ScriptedUi ui;
    TSelfExtractor extractor(ui, dir / "a.zip", "");
    extractor.Start();
    ui.SetFolder(dir / "out");
    ui.SetOverwriteChecked(false);
    ASSERT_TRUE(extractor.Unzip());  // nothing exists yet: no question
    EXPECT_TRUE(ui.overwriteQuestions.empty());
    ui.overwriteAnswers = {A::NoToAll};
    ASSERT_TRUE(extractor.Unzip());
    EXPECT_EQ(ui.overwriteQuestions.size(), 1u);
    ui.overwriteAnswers = {A::YesToAll};
    ASSERT_TRUE(extractor.Unzip());
    EXPECT_EQ(ui.overwriteQuestions.size(), 2u);
}

// Without a terminal no question is asked: with the check box unchecked
// every existing file is kept and reported as not extracted (the run is
// no success); checked, existing files are replaced as without one.
TEST(OverwriteFlags, NoTerminalAsksNothing) {
    struct Case {
        bool checked;
        R result;
        std::string f1;
        bool succeeded;
        std::string text;
    } cases[] = {
        {false, R::KeptNoAnswer, "old", false,
         "1 file(s) unzipped successfully\n1 file(s) not unzipped:\n"
         "f1: existing file kept, no one to ask whether to overwrite it"},
        {true, R::Extracted, "new1", true, "2 file(s) unzipped successfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checked);
        TempDir dir;
        WriteBytes(dir / "a.zip", BuildArchive({{"f1", Bytes("new1")}, {"fresh", Bytes("new")}}));
        ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
        WriteBytes(dir / "out/f1", Bytes("old"));
        ScriptedUi ui;
        ui.canAsk = false;
        ExtractRun run = Extract(ui, dir / "a.zip", dir / "out", c.checked);
        EXPECT_TRUE(ui.overwriteQuestions.empty());
        EXPECT_EQ(run.succeeded, c.succeeded);
        EXPECT_EQ(Results(run.outcomes), (std::vector<R>{c.result, R::Extracted}));
        EXPECT_EQ(Text(ReadBytes(dir / "out/f1")), c.f1);
        EXPECT_EQ(Text(ReadBytes(dir / "out/fresh")), "new");
        EXPECT_EQ(ui.messages, std::vector<std::string>{"FVN Self-Extractor: " + c.text});
    }
}

}  // namespace
}  // namespace qm::sfx::test

// The extraction logic in this process: the overwrite answers, a stop in
// the middle, the output limit, and crafted cabinets that once made
// readers crash, hang or run away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cabsfx/cab_extractor.h"
#include "cabsfx_test_support.h"
#include "platform/os_file.h"
#include "tests/support/test_support.h"

namespace qm::cabsfx::test {
namespace {

using qm::test::ReadBytes;
using qm::test::TempDir;
using qm::test::WriteText;

class ScriptedUi : public TCabSfxUi {
public:
    bool CanAsk() override { return canAsk; }
    OverwriteAnswer AskOverwrite(const std::string& text) override {
        questions.push_back(text);
        if (answers.empty()) return OverwriteAnswer::Cancel;
        OverwriteAnswer a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    bool AbortRequested() override { return ++polls > abortAfterPolls; }

    bool canAsk = true;
    std::vector<OverwriteAnswer> answers;
    std::vector<std::string> questions;
    int polls = 0;
    int abortAfterPolls = 1 << 30;
};

TCabPlacement WholeFile(const std::string& path) { return {0, static_cast<uint64_t>(platform::FileSizeAt(path))}; }

std::vector<FileResult> Results(const std::vector<TFileOutcome>& outcomes) {
    std::vector<FileResult> r;
    for (const auto& o : outcomes) r.push_back(o.result);
    return r;
}

// Three existing files and the answers given to them: each answer's effect,
// "to All" answers holding for the rest without another question.
TEST(CabExtraction, OverwriteAnswers) {
    using A = OverwriteAnswer;
    using R = FileResult;
    struct Case {
        const char* what;
        std::vector<A> answers;
        size_t questions;
        std::vector<R> results;
    };
    const std::vector<Case> cases = {
        {"yes, no, cancel", {A::Yes, A::No, A::Cancel}, 3, {R::Extracted, R::NotOverwritten, R::NotOverwritten}},
        {"yes to all", {A::YesToAll}, 1, {R::Extracted, R::Extracted, R::Extracted}},
        {"no, then no to all", {A::No, A::NoToAll}, 2, {R::NotOverwritten, R::NotOverwritten, R::NotOverwritten}},
    };
    TempDir dir;
    MakeSourceTree(dir / "src");
    const std::vector<std::string> names = {"readme.txt", "random.bin", "docs/deep/notes.txt"};
    MakeCabinet(dir / "src", dir / "plain.cab", names, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        ASSERT_EQ(::mkdir((out / "docs").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((out / "docs/deep").c_str(), 0755), 0);
        for (const auto& n : names) WriteText(out / n, "old\n");
        ScriptedUi ui;
        ui.answers = c.answers;
        auto outcomes = ExtractCabinet(dir / "plain.cab", WholeFile(dir / "plain.cab"), {out.Path()}, ui);
        EXPECT_EQ(Results(outcomes), c.results);
        EXPECT_EQ(ui.questions.size(), c.questions);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(Tree(out.Path()).at(names[i]),
                      c.results[i] == R::Extracted ? Tree(dir / "src").at(names[i]) : "old\n");
        EXPECT_FALSE(IsFailure(outcomes[0].result));
    }
    // No one to ask: kept, and that counts as a failure.
    TempDir out;
    WriteText(out / "readme.txt", "old\n");
    ScriptedUi ui;
    ui.canAsk = false;
    auto outcomes = ExtractCabinet(dir / "plain.cab", WholeFile(dir / "plain.cab"), {out.Path()}, ui);
    EXPECT_EQ(outcomes[0].result, R::KeptNoAnswer);
    EXPECT_TRUE(IsFailure(outcomes[0].result));
    EXPECT_TRUE(ui.questions.empty());
}

// A stop while the big file is written: that file and the rest are listed
// as stopped, nothing of them is on disk, the file before stays whole.
TEST(CabExtraction, StopLeavesNoPartialFile) {
    TempDir dir;
    MakeSourceTree(dir / "src");
    MakeCabinet(dir / "src", dir / "plain.cab", {"readme.txt", "random.bin", "empty.dat"}, true);
    TempDir out;
    ScriptedUi ui;
    ui.abortAfterPolls = 8;  // readme.txt takes a few writes; random.bin needs ten
    auto outcomes = ExtractCabinet(dir / "plain.cab", WholeFile(dir / "plain.cab"), {out.Path()}, ui);
    EXPECT_EQ(Results(outcomes),
              (std::vector<FileResult>{FileResult::Extracted, FileResult::Aborted, FileResult::Aborted}));
    EXPECT_EQ(Tree(out.Path()),
              (std::map<std::string, std::string>{{"readme.txt", Tree(dir / "src").at("readme.txt")}}));
    EXPECT_NE(SummaryText(outcomes).find("\nrandom.bin: stopped by the user"), std::string::npos);
}

// The output limit ends the file that crosses it; what was written before
// it stays.
TEST(CabExtraction, OutputLimitEndsTheFileThatCrossesIt) {
    TempDir dir;
    MakeSourceTree(dir / "src");
    MakeCabinet(dir / "src", dir / "plain.cab", {"docs/deep/notes.txt", "random.bin"}, false);
    TempDir out;
    ScriptedUi ui;
    TExtractOptions options{out.Path()};
    options.outputLimit = 100000;
    auto outcomes = ExtractCabinet(dir / "plain.cab", WholeFile(dir / "plain.cab"), options, ui);
    EXPECT_EQ(Results(outcomes), (std::vector<FileResult>{FileResult::Extracted, FileResult::WriteFailed}));
    EXPECT_EQ(Tree(out.Path()).size(), 3u);  // docs/, docs/deep/, notes.txt
}

// Crafted cabinets of past reader faults and hidden or cut files: each
// ends with an error for the whole cabinet or with its files listed, in
// bounded time and without leaving partial or temporary files.
TEST(CabExtraction, CraftedCabinetsGetADefinedResult) {
    const std::vector<std::string> names = {
        "cve-2010-2800-mszip-infinite-loop.cab",
        "cve-2014-9556-qtm-infinite-loop.cab",
        "cve-2014-9732-folders-segfault.cab",
        "cve-2015-4470-mszip-over-read.cab",
        "cve-2015-4471-lzx-under-read.cab",
        "cve-2017-11423-fname-overread.cab",
        "cve-2018-18584-qtm-max-size-block.cab",
        "hidden-file-bad-folderid.cab",
        "hidden-file-beyond-eof.cab",
        "lzx-main-tree-no-lengths.cab",
        "lzx-premature-matches.cab",
        "partial_shortfile1.cab",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string path = qm::test::FixturesDir() + "/cab-libmspack/" + name;
        TempDir out;
        ScriptedUi ui;
        std::vector<TFileOutcome> outcomes;
        bool refused = false;
        try {
            outcomes = ExtractCabinet(path, WholeFile(path), {out.Path(), OverwriteMode::Always}, ui);
        } catch (const ECabSfxError& e) {
            refused = true;
            EXPECT_NE(std::string(e.what()).find("cannot be read"), std::string::npos) << e.what();
        }
        size_t extracted = 0;
        for (const auto& o : outcomes) extracted += o.result == FileResult::Extracted;
        EXPECT_TRUE(refused || !outcomes.empty());
        // Only extracted files are on disk (no temporary file left).
        size_t files = 0;
        for (const auto& [p, content] : Tree(out.Path())) {
            EXPECT_EQ(p.find(".cabsfx"), std::string::npos) << p;
            files += p.back() != '/';
        }
        EXPECT_LE(files, extracted);
    }
}

}  // namespace
}  // namespace qm::cabsfx::test

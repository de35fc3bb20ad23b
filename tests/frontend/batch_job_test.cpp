// Batch runs with a fake engine: the list and its keys, the overwrite
// question's five answers, Stop between files, the status rule, the count
// message, the reset, and the report list per program.
#include "frontend/batch_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/support/quiet_job_ui.h"
#include "tests/support/test_support.h"

using namespace qm;
using qm::test::TempDir;

namespace {

class FakeUi : public qm::test::QuietJobUi, public qm::test::QuietBatchUi {
public:
    void ClearLog() override {
        log.clear();
        ++clears;
    }
    void AppendLogLine(const std::string& line) override {
        log.push_back(line);
        logged.push_back(line);
    }
    void SetAnimation(bool on) override { animating = on; }
    void ShowMessageBox(const std::string& text, const std::string& caption) override {
        boxes.push_back(caption + ": " + text);
    }
    void SetBatchCaption(const std::string& c) override { captions.push_back(c); }
    OverwriteAnswer AskBatchOverwrite(const std::string& q) override {
        questions.push_back(q);
        OverwriteAnswer a = answers.empty() ? OverwriteAnswer::No : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return a;
    }
    void RowChanged(size_t) override { ++rowChanges; }

    std::vector<std::string> log, boxes, captions, questions;
    std::vector<std::string> logged;  // every line, clears or not
    std::vector<OverwriteAnswer> answers;
    bool animating = false;
    int clears = 0, rowChanges = 0;
};

// Three sources in a scratch folder; the fake engine writes the target and
// succeeds unless told otherwise for a source's name.
struct BatchFixture : ::testing::Test {
    void SetUp() override {
        for (const char* n : {"a.zip", "b.zip", "c.zip"}) {
            qm::test::WriteText(dir / n, n);
            list.Add(dir / n);
        }
    }
    std::string Fixed(const char* n) { return dir / (std::string(n, 1) + "_fixed.zip"); }
    BatchOutcome Run(const ProgramProfile& program = fvn::Profile()) {
        TRepairFrontEnd fe(program, ui,
                           [&](TRepairFrontEnd& f, const std::string& s, const std::string& d, const TSetting&) {
                               std::string name = s.substr(s.rfind('/') + 1);
                               engineCalls.push_back(name);
                               EXPECT_TRUE(ui.animating);
                               EXPECT_EQ(ui.captions.back(), "&Stop Repair");
                               f.AddLogLine("engine " + name);
                               f.AddReportRow({"cell " + name}, VerdictOf(name));
                               reportListSeen.push_back(f.KeepsReport());
                               if (stopDuring == name) f.RequestStop();
                               qm::test::WriteText(d, "fixed");
                               auto it = results.find(name);
                               return it == results.end() ? true : it->second;
                           });
        BatchJob job(fe, ui, ui);
        BatchOutcome o = job.StartButtonClick(list, TSetting{});
        EXPECT_FALSE(fe.Repairing());
        reportRowsAfter.clear();
        for (const ReportRow& row : fe.Report().rows)
            reportRowsAfter.insert(reportRowsAfter.end(), row.cells.begin(), row.cells.end());
        return o;
    }
    Verdict VerdictOf(const std::string& name) const {
        auto it = verdicts.find(name);
        return it == verdicts.end() ? Verdict::Intact : it->second;
    }
    std::vector<std::string> Statuses() const {
        std::vector<std::string> s;
        for (const auto& r : list.Rows()) s.push_back(r.status);
        return s;
    }

    TempDir dir;
    BatchList list;
    FakeUi ui;
    std::map<std::string, bool> results;
    std::map<std::string, Verdict> verdicts;  // of the one row a source's run reports
    std::string stopDuring;
    std::vector<std::string> engineCalls;
    std::vector<bool> reportListSeen;
    std::vector<std::string> reportRowsAfter;  // the cells of the rows kept, one after the other
};

}  // namespace

TEST(BatchList, KeysAreCaseSensitivePathsWithoutDuplicates) {
    BatchList l;
    EXPECT_TRUE(l.Add("/d/a.zip"));
    EXPECT_FALSE(l.Add("/d/a.zip"));
    EXPECT_TRUE(l.Add("/d/A.ZIP")) << "another spelling is another file here";
    EXPECT_TRUE(l.AddFound("/d/sub", "x.zip"));
    // The trailing slash must not produce a second key: both spellings join to /d/sub/x.zip, so
    // this counts as a duplicate.
    EXPECT_FALSE(l.AddFound("/d/sub/", "x.zip"));
    ASSERT_EQ(l.Size(), 3u);
    EXPECT_EQ(l.Row(2).source, "/d/sub/x.zip");
    EXPECT_EQ(l.Row(0).status, "Not Repaired");
    EXPECT_EQ(l.Row(0).target, "");
}

TEST(BatchList, RemovingSelectedRowsAndTheDeleteKey) {
    BatchList l;
    for (const char* p : {"/0", "/1", "/2", "/3", "/4"}) l.Add(p);
    // Positions refer to the list as it was before the call. Taken one after another, 3, 1 and 1
    // again would also remove "/2", which had moved up to position 1; instead "/0", "/2" and "/4"
    // stay and 9 is ignored.
    l.Remove({3, 1, 9, 1});  // any order, duplicates and stale positions
    ASSERT_EQ(l.Size(), 3u);
    EXPECT_EQ(l.Row(0).source, "/0");
    EXPECT_EQ(l.Row(1).source, "/2");
    EXPECT_EQ(l.Row(2).source, "/4");
    l.DeleteKey(false, {0});
    EXPECT_EQ(l.Size(), 2u);
    // With true as first argument the whole list goes, although no position is given.
    l.DeleteKey(true, {});
    EXPECT_TRUE(l.Empty());
}

TEST_F(BatchFixture, EmptyListOnlyShowsTheHint) {
    // SetUp has already added three rows. With none left, the click must return before it touches
    // the log or the caption.
    list.Clear();
    BatchOutcome o = Run();
    EXPECT_EQ(o.kind, BatchOutcome::Kind::EmptyList);
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"Information: Please add files to the list first"});
    EXPECT_TRUE(ui.captions.empty());
    EXPECT_EQ(ui.clears, 0);
    EXPECT_TRUE(engineCalls.empty());
}

// A file whose output has damage: its engine lines are followed by the
// damage line, as a single run's result text would be; its row still reads
// "Successful", and the outcome counts it. A failed file's rows count for
// nothing, and the ZIP program, which keeps no report in a batch, still
// counts them.
TEST_F(BatchFixture, FilesWithDamageAreNamedAndCounted) {
    verdicts["a.zip"] = Verdict::NotVerified;
    verdicts["b.zip"] = Verdict::Partial;
    verdicts["c.zip"] = Verdict::Lost;
    results["c.zip"] = false;
    BatchOutcome o = Run();
    EXPECT_EQ(o.successes, 2);
    EXPECT_EQ(o.damaged, 1);
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Successful", "Successful", "Failed"}));
    EXPECT_EQ(ui.logged, (std::vector<std::string>{"engine a.zip", "engine b.zip",
                                                   "1 entry of the fixed file is damaged or incomplete: cell b.zip.",
                                                   "engine c.zip"}));
    EXPECT_EQ(
        ui.boxes.back(),
        "Information: 2 file(s) repaired successfully\n1 of them with damaged or missing entries\n1 file(s) failed");
    // The failed row says why, as the single-file job would; the others say nothing.
    EXPECT_EQ(list.Row(2).reason, "No ZIP entry could be recovered from the file.");
    EXPECT_EQ(list.Row(0).reason, "");
    EXPECT_EQ(list.Row(1).reason, "");
}

TEST_F(BatchFixture, RunMarksEveryRowAndResets) {
    results["b.zip"] = false;
    ui.log.push_back("old line");
    BatchOutcome o = Run();
    EXPECT_EQ(o.successes, 2);
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Successful", "Failed", "Successful"}));
    EXPECT_EQ(list.Row(1).target, Fixed("b"));
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"Information: 2 file(s) repaired successfully\n1 file(s) failed"});
    EXPECT_EQ(o.failed, 1);
    EXPECT_EQ(o.skipped, 0);
    // Settled before the end box, and again as the run is reset.
    EXPECT_EQ(ui.captions, (std::vector<std::string>{"&Stop Repair", "&Start Repair", "&Start Repair"}));
    EXPECT_TRUE(ui.log.empty()) << "the log pane is cleared before and after";
    EXPECT_EQ(ui.clears, 2);
    EXPECT_FALSE(ui.animating);
    EXPECT_TRUE(ui.questions.empty());
    // The ZIP program's batch keeps no report list.
    EXPECT_EQ(reportListSeen, (std::vector<bool>{false, false, false}));
}

TEST_F(BatchFixture, LibraryProgramsCollectReportCellsThatAreNeverShown) {
    // Changes "zip" to "tar" in the rows directly, without going through Add. No .tar file exists
    // on disk, which is fine because the fake engine never opens its source.
    for (auto* r : {&list.Row(0), &list.Row(1), &list.Row(2)}) r->source.replace(r->source.size() - 3, 3, "tar");
    BatchOutcome o = Run(mwn::Profile());
    EXPECT_EQ(o.successes, 3);
    EXPECT_EQ(list.Row(0).target, dir / "a_fixed.tar");
    // Cells from all three files pile up in one list, so it is not emptied between the files of a
    // run.
    EXPECT_EQ(reportRowsAfter, (std::vector<std::string>{"cell a.tar", "cell b.tar", "cell c.tar"}));
}

// Each answer to the question for the second row (whose target exists),
// with the third row's target existing too.
TEST_F(BatchFixture, OverwriteAnswers) {
    struct Case {
        const char* name;
        std::vector<OverwriteAnswer> answers;
        std::vector<std::string> engineCalls;
        std::vector<std::string> statuses;
        size_t questions;
        int skipped;
    };
    const std::string S = "Successful", N = "Not Repaired";
    const Case cases[] = {
        {"Yes", {OverwriteAnswer::Yes, OverwriteAnswer::Yes}, {"a.zip", "b.zip", "c.zip"}, {S, S, S}, 2, 0},
        {"No", {OverwriteAnswer::No, OverwriteAnswer::Yes}, {"a.zip", "c.zip"}, {S, N, S}, 2, 1},
        {"Yes to All", {OverwriteAnswer::YesToAll}, {"a.zip", "b.zip", "c.zip"}, {S, S, S}, 1, 0},
        {"No to All", {OverwriteAnswer::NoToAll}, {"a.zip"}, {S, N, N}, 1, 2},
        {"Cancel", {OverwriteAnswer::Cancel}, {"a.zip"}, {S, N, N}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        list.Clear();
        for (const char* n : {"a.zip", "b.zip", "c.zip"}) {
            qm::test::WriteText(fresh / n, n);
            list.Add(fresh / n);
        }
        qm::test::WriteText(fresh / "b_fixed.zip", "keep");
        qm::test::WriteText(fresh / "c_fixed.zip", "keep");
        ui = FakeUi();
        ui.answers = c.answers;
        engineCalls.clear();
        BatchOutcome o = Run();
        EXPECT_EQ(engineCalls, c.engineCalls);
        EXPECT_EQ(Statuses(), c.statuses);
        ASSERT_EQ(ui.questions.size(), c.questions);
        EXPECT_EQ(ui.questions[0], "A file named 'b_fixed.zip' already exists. Overwrite it?");
        EXPECT_EQ(o.cancelled, std::string(c.name) == "Cancel");
        // The count message comes also after Cancel.
        std::string counts = std::to_string(c.engineCalls.size()) + " file(s) repaired successfully";
        if (c.skipped != 0) counts += "\n" + std::to_string(c.skipped) + " file(s) skipped";
        EXPECT_EQ(ui.boxes.back(), "Information: " + counts);
        EXPECT_EQ(o.skipped, c.skipped);
        // A skipped row says so; a row the run did not reach, nothing.
        for (size_t r = 1; r < 3; ++r) {
            const bool asked = r - 1 < c.answers.size() || std::string(c.name) == "No to All";
            const bool skipped = c.statuses[r] == N && asked && std::string(c.name) != "Cancel";
            EXPECT_EQ(list.Row(r).reason, skipped ? qm::kReasonSkipped : "") << r;
        }
        bool bKept = std::find(c.engineCalls.begin(), c.engineCalls.end(), "b.zip") == c.engineCalls.end();
        EXPECT_EQ(qm::test::ReadBytes(fresh / "b_fixed.zip").size(), bKept ? 4u : 5u);
    }
}

// A skipped row keeps what an earlier run gave it.
TEST_F(BatchFixture, SkippedRowKeepsItsEarlierStatus) {
    Run();
    // Would turn the row to "Failed" if the engine ran for it again, so an unchanged "Successful"
    // proves the skip.
    results["b.zip"] = false;
    ui.answers = {OverwriteAnswer::NoToAll};
    Run();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Successful", "Successful", "Successful"}));
    // The first run left all three targets behind, so the question comes at a.zip and its No to
    // All covers the other two rows.
    EXPECT_EQ(ui.questions.size(), 1u);
}

// Stop during the second file: a failing engine makes it "Aborted", a
// succeeding one (entries already written) "Successful"; the third row is
// not reached.
TEST_F(BatchFixture, StopEndsTheRunAfterTheCurrentFile) {
    const std::pair<bool, const char*> cases[] = {{false, "Aborted"}, {true, "Successful"}};
    for (const auto& [engineOk, status] : cases) {
        SCOPED_TRACE(status);
        list.Clear();
        for (const char* n : {"a.zip", "b.zip", "c.zip"}) list.Add(dir / n);
        // Removes the targets left by the previous pass. Otherwise each row would raise a
        // question, the fake would answer No, and the engine would never run. On the first pass
        // there is nothing to delete and the failed unlink does not matter.
        for (const char* n : {"a", "b", "c"}) unlink(Fixed(n).c_str());
        ui = FakeUi();
        engineCalls.clear();
        results = {{"b.zip", engineOk}};
        stopDuring = "b.zip";
        BatchOutcome o = Run();
        EXPECT_TRUE(o.stopped);
        EXPECT_EQ(engineCalls, (std::vector<std::string>{"a.zip", "b.zip"}));
        EXPECT_EQ(Statuses(), (std::vector<std::string>{"Successful", status, "Not Repaired"}));
        EXPECT_EQ(list.Row(2).target, "") << "the third row is never reached";
        // a.zip succeeds in both passes, so the count is 1 when b.zip is aborted and 2 when it
        // succeeds.
        EXPECT_EQ(ui.boxes.back(),
                  "Information: " + std::to_string(engineOk ? 2 : 1) + " file(s) repaired successfully");
    }
}

// A second click on the start button while a run is active only stops it;
// a click while a single-file run is active stops that run.
TEST_F(BatchFixture, StartButtonDuringARunStopsIt) {
    bool nestedOutcomeStopped = false;
    // The engine lambda needs the front end and the job before either exists, so it captures these
    // pointers by reference; they are filled in before the first click.
    TRepairFrontEnd* fePtr = nullptr;
    BatchJob* jobPtr = nullptr;
    TRepairFrontEnd fe(fvn::Profile(), ui,
                       [&](TRepairFrontEnd&, const std::string& s, const std::string&, const TSetting&) {
                           if (s == list.Row(0).source) {
                               // The second click comes from within the engine call, while the
                               // outer StartButtonClick is still on the stack. It has to return at
                               // once with Stopped rather than walk the list again.
                               BatchOutcome nested = jobPtr->StartButtonClick(list, TSetting{});
                               nestedOutcomeStopped = nested.kind == BatchOutcome::Kind::Stopped;
                               EXPECT_FALSE(fePtr->Repairing());
                           }
                           // Failing after a stop is what gives the first row "Aborted" instead of
                           // "Failed".
                           return false;
                       });
    fePtr = &fe;
    BatchJob job(fe, ui, ui);
    jobPtr = &job;
    job.StartButtonClick(list, TSetting{});
    EXPECT_TRUE(nestedOutcomeStopped);
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Aborted", "Not Repaired", "Not Repaired"}));
}

// Rows removed while the engine runs: the walk ends at the shorter list and
// the status lands on the row of the file that ran.
TEST_F(BatchFixture, RowsRemovedDuringTheRunAreNotReadPastTheEnd) {
    TRepairFrontEnd fe(fvn::Profile(), ui,
                       [&](TRepairFrontEnd&, const std::string& s, const std::string&, const TSetting&) {
                           engineCalls.push_back(s);
                           // While b.zip runs at position 1, the rows on both sides of it go, and
                           // it moves to position 0. Storing the status by the old position would
                           // reach past the end of a one-row list.
                           if (s == dir / "b.zip") list.Remove({0, 2});
                           return true;
                       });
    BatchJob job(fe, ui, ui);
    BatchOutcome o = job.StartButtonClick(list, TSetting{});
    // The success of a.zip still counts although its row is gone; c.zip was removed before its
    // turn, so the engine ran twice.
    EXPECT_EQ(o.successes, 2);
    EXPECT_EQ(engineCalls.size(), 2u);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.Row(0).source, dir / "b.zip");
    EXPECT_EQ(list.Row(0).status, "Successful");
}

// An error escaping the engine still resets the page.
TEST_F(BatchFixture, ErrorRunsTheReset) {
    TRepairFrontEnd fe(fvn::Profile(), ui,
                       [&](TRepairFrontEnd&, const std::string&, const std::string&, const TSetting&) -> bool {
                           throw std::runtime_error("boom");
                       });
    BatchJob job(fe, ui, ui);
    EXPECT_THROW(job.StartButtonClick(list, TSetting{}), std::runtime_error);
    EXPECT_FALSE(fe.Repairing());
    EXPECT_EQ(ui.captions.back(), "&Start Repair");
    EXPECT_FALSE(ui.animating);
    ASSERT_TRUE(fe.KeepsReport()) << "the report is kept again for the next single-file run";
}

// Which batches may start: none whose fixed file is a source of the same
// batch, by name, symbolic or hard link, or a path not yet there; none
// whose two sources share a fixed file. Each refusal names both files.
TEST(BatchClash, FixedFileThatIsASourceOrSharedIsRefused) {
    TempDir dir;
    for (const char* n : {"a.zip", "b.zip", "a_fixed.zip"}) qm::test::WriteText(dir / n, n);
    ASSERT_EQ(symlink("a_fixed.zip", (dir / "link.zip").c_str()), 0);
    ASSERT_EQ(link((dir / "a_fixed.zip").c_str(), (dir / "hard.zip").c_str()), 0);
    ASSERT_EQ(symlink(".", (dir / "d").c_str()), 0);
    const std::string a = dir / "a.zip", b = dir / "b.zip";
    auto isSource = [&](const std::string& target, const std::string& of, const std::string& source) {
        return "The batch was not started: the fixed file '" + target + "' of '" + of + "' is the source '" + source +
               "' of the same batch.";
    };
    auto shared = [](const std::string& first, const std::string& second, const std::string& target) {
        return "The batch was not started: '" + first + "' and '" + second + "' have the same fixed file '" + target +
               "'.";
    };
    const struct {
        std::vector<std::string> sources;
        std::string reason;
    } cases[] = {
        {{}, ""},
        {{a, b}, ""},
        {{a, dir / "a_fixed.zip"}, isSource(dir / "a_fixed.zip", a, dir / "a_fixed.zip")},
        {{dir / "link.zip", b, a}, isSource(dir / "a_fixed.zip", a, dir / "link.zip")},
        {{a, dir / "hard.zip"}, isSource(dir / "a_fixed.zip", a, dir / "hard.zip")},
        // Neither file exists yet: the resolved paths decide.
        {{b, dir / "d/b_fixed.zip"}, isSource(dir / "b_fixed.zip", b, dir / "d/b_fixed.zip")},
        {{b, dir / "d/b.zip"}, shared(b, dir / "d/b.zip", dir / "d/b_fixed.zip")},
        {{b, b}, shared(b, b, dir / "b_fixed.zip")},
        // The ZIP program's rule gives x.dat and x.bin one fixed file.
        {{dir / "x.dat", dir / "x.bin"}, shared(dir / "x.dat", dir / "x.bin", dir / "x_fixed.ZIP")},
    };
    for (const auto& c : cases) EXPECT_EQ(BatchClash(c.sources, fvn::Profile()), c.reason);
    // Another program's rule keeps the extension: no clash.
    EXPECT_EQ(BatchClash({dir / "x.dat", dir / "x.bin"}, mwn::Profile()), "");
}

// The page's run refuses such a list with the reason in an error box and
// starts nothing: no engine, no caption change, statuses as they were.
TEST_F(BatchFixture, ClashingListIsRefusedBeforeAnyRun) {
    list.Add(Fixed("c"));
    BatchOutcome o = Run();
    EXPECT_EQ(o.kind, BatchOutcome::Kind::Refused);
    EXPECT_TRUE(engineCalls.empty());
    EXPECT_TRUE(ui.captions.empty());
    EXPECT_EQ(ui.clears, 0);
    EXPECT_EQ(ui.boxes,
              std::vector<std::string>{"Error: The batch was not started: the fixed file '" + Fixed("c") + "' of '" +
                                       (dir / "c.zip") + "' is the source '" + Fixed("c") + "' of the same batch."});
    EXPECT_EQ(Statuses(), std::vector<std::string>(4, kStatusNotRepaired));
    EXPECT_FALSE(std::filesystem::exists(Fixed("a")));
}

// A row reads "Waiting" until a run reaches it; what a run gave it stays.
TEST(BatchRow, ShownStatusWaitsUntilARunReachesTheRow) {
    struct Case {
        std::string target, status, shown;
    };
    const Case cases[] = {
        {"", qm::kStatusNotRepaired, "Waiting"},
        {"/a_fixed.zip", qm::kStatusNotRepaired, "Not Repaired"},  // reached, and skipped
        {"/a_fixed.zip", qm::kStatusFailed, "Failed"},
        {"/a_fixed.zip", qm::kStatusSuccessful, "Successful"},
    };
    for (const Case& c : cases) {
        qm::BatchRow row;
        row.source = "/a.zip";
        row.target = c.target;
        row.status = c.status;
        EXPECT_EQ(qm::ShownStatus(row), c.shown) << c.target << " " << c.status;
    }
}

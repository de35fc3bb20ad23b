// The single-file job: its frame of log lines, the overwrite question, the
// result paths (success, failure, stop), the reset and phased progress.
#include "frontend/repair_job.h"

#include <gtest/gtest.h>

#include "platform/locale_numbers.h"
#include "programs/DMW/dmw_profile.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/support/quiet_job_ui.h"
#include "tests/support/test_support.h"

using namespace qm;
using qm::test::TempDir;

namespace {

// Stands in for the window: it records what the job tells it and answers questions from preset
// fields, so a test can read the order and the content of the calls afterwards.
class FakeUi : public qm::test::QuietJobUi {
public:
    void SetRepairCaption(const std::string& c) override { captions.push_back(c); }
    // The job's own clearing empties the record too, so after several runs the log holds just the
    // lines since the last clearing.
    void ClearLog() override { log.clear(); }
    // A line equal to kSeparatorLine is stored as a single dash, which keeps the expected lists
    // short. A separator of another spelling would be stored as it is and fail the comparison.
    void AppendLogLine(const std::string& line) override { log.push_back(line == kSeparatorLine ? "-" : line); }
    void SetGauge(int p) override { gauge = p; }
    void SetAnimation(bool on) override { animating = on; }
    // The question is kept even when the answer is no, so a test can check its wording in both
    // cases.
    bool AskOverwrite(const std::string& q) override {
        questions.push_back(q);
        return answerYes;
    }
    // Caption and text are joined into one string, for example "Information: Fail to repair file
    // ...". The state of the controls is noted at the same moment, because it must already be
    // final when a box opens.
    void ShowMessageBox(const std::string& text, const std::string& caption) override {
        boxes.push_back(caption + ": " + text);
        NoteSettled();
    }
    void SetProgressText(const std::string& text) override { progressLines.push_back(text); }
    // The caption and the gauge as a box or the result window finds them.
    void NoteSettled() { settled.push_back((captions.empty() ? "" : captions.back()) + " " + std::to_string(gauge)); }
    // The text, the source, then the report's headings and rows (or "none").
    void ShowResultWindow(const std::string& text, const std::string& src, const ReportTable* report) override {
        // Noted before anything else, as the user would see the controls behind the result window.
        NoteSettled();
        // The sizes of the report are taken during the call, not the pointer: the ZIP program
        // empties its report at the reset, so a later look would find nothing.
        results.push_back(text + " | " + src + " | " +
                          (report == nullptr ? std::string("none")
                                             : std::to_string(report->headings.size()) + " headings, " +
                                                   std::to_string(report->rows.size()) + " rows"));
    }
    void OpenWithDefaultAction(const std::string& path) override { opened.push_back(path); }
    void ShowFailureReason(const std::string& reason) override { reasons.push_back(reason); }
    // An empty text means that no reason is offered for a refused overwrite.
    std::string OverwriteRefusalReason() const override { return refusal; }

    std::vector<std::string> captions, log, questions, boxes, results, opened, reasons, progressLines, settled;
    std::string refusal;
    // Starts at -1, a value the gauge does not take, so a gauge nobody set can be told from one at
    // 0.
    int gauge = -1;
    bool animating = false;
    // Agrees to overwriting unless a test says otherwise.
    bool answerYes = true;
};

// Gives each test its own folder, a source that exists and a destination that does not, so the
// overwrite question arises just where a test creates the destination.
struct JobFixture : ::testing::Test {
    void SetUp() override {
        platform::SetNumberSeparatorsForTesting({",", "."});
        src = dir / "in.zip";
        dst = dir / "out.zip";
        // One million bytes make the size line read "1,000,000 bytes". The content does not
        // matter, since the engines here are lambdas that do not read it.
        qm::test::WriteBytes(src, std::vector<uint8_t>(1000000, 1));
    }
    void TearDown() override { platform::ClearNumberSeparatorsForTesting(); }

    TempDir dir;
    std::string src, dst;
    FakeUi ui;
};

}  // namespace

TEST_F(JobFixture, RefusedOverwriteLeavesThreeLinesAndNoEngineCall) {
    // The existing destination is what brings up the question; its seven bytes are counted again
    // at the end.
    qm::test::WriteText(dst, "keep me");
    ui.answerYes = false;
    bool called = false;
    // The lambda sets the flag and returns true, so an engine call made by mistake would also turn
    // the outcome into a success.
    TRepairFrontEnd fe(
        fvn::Profile(), ui,
        [&](TRepairFrontEnd&, const std::string&, const std::string&, const TSetting&) { return called = true; });
    EXPECT_EQ(fe.RunSingleFileJob(src, dst, TSetting{}), TRepairFrontEnd::Outcome::Declined);
    EXPECT_FALSE(called);
    // The refusal comes before the file names are logged, so the frame holds just its opening and
    // the abort line.
    EXPECT_EQ(ui.log, (std::vector<std::string>{"Start repair process ...", "-", "Repair process is aborted."}));
    EXPECT_EQ(ui.questions, std::vector<std::string>{"A file named '" + dst + "' already exists. Overwrite it?"});
    // The button has to return to its starting caption on this early way out as well.
    EXPECT_EQ(ui.captions.back(), "&Start Repair");
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(fe.Repairing());
    // "keep me" is seven bytes: the refused file was neither emptied nor replaced.
    EXPECT_EQ(qm::test::ReadBytes(dst).size(), 7u);
}

TEST_F(JobFixture, SuccessWritesTheFrameShowsTheResultAndOpensTheFile) {
    // The checks inside the lambda run while the job is in progress. They prove that the paths
    // arrive unchanged and that caption and animation are switched before the engine starts.
    TRepairFrontEnd fe(fvn::Profile(), ui,
                       [&](TRepairFrontEnd& f, const std::string& s, const std::string& d, const TSetting&) {
                           EXPECT_EQ(s, src);
                           EXPECT_EQ(d, dst);
                           EXPECT_EQ(ui.captions.back(), "&Stop Repair");
                           EXPECT_TRUE(ui.animating);
                           f.AddLogLine("engine line");
                           f.AddReportRow({"a.txt", "3", "2", "100.00% recoverable"}, Verdict::Intact);
                           return true;
                       });
    TSetting s;
    // Set explicitly, since the check on the opened file below depends on it.
    s.OpenFixed = true;
    EXPECT_EQ(fe.RunSingleFileJob(src, dst, s), TRepairFrontEnd::Outcome::Succeeded);
    // Five frame lines, one from the engine and six closing lines. An ASSERT, because the fixed
    // positions below would otherwise read past the end.
    ASSERT_EQ(ui.log.size(), 12u);
    std::vector<std::string> head(ui.log.begin(), ui.log.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"Start repair process ...", "-",
                                              "File to be repaired: '" + src + "'; File size = 1,000,000 bytes",
                                              "Output fixed file as: '" + dst + "'", "-", "engine line"}));
    EXPECT_EQ(ui.log[6], "-");  // the ZIP program's separator before the time
    // Finding the prefix at position 0 is a test for "starts with". Seconds and milliseconds vary
    // from run to run and are left out.
    EXPECT_EQ(ui.log[7].rfind("Consumed time: 0 hour(s) 0 minute(s) ", 0), 0u) << ui.log[7];
    EXPECT_EQ(std::vector<std::string>(ui.log.begin() + 8, ui.log.begin() + 11),
              (std::vector<std::string>{"-", "Repair process completes.", "-"}));
    EXPECT_EQ(ui.log[11], "File '" + src + "' has been repaired.");
    ASSERT_EQ(ui.results.size(), 1u);
    // The engine set no headings, so the four come from the job itself; the one row is the
    // engine's.
    EXPECT_EQ(ui.results[0], "File '" + src + "' has been repaired. | " + src + " | 4 headings, 1 rows");
    // The fixed file is opened, not the source, and exactly once.
    EXPECT_EQ(ui.opened, std::vector<std::string>{dst});
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(fe.Report().headings.empty() && fe.Report().rows.empty())
        << "the ZIP program empties the report at the reset";
    EXPECT_FALSE(ui.animating);
}

// A host that shows no report keeps none: the engine is told so, its rows
// and the job's headings are dropped, and the result window gets no
// report; the next run of a host that wants it keeps them again.
TEST_F(JobFixture, ReportNotWantedKeepsNoRows) {
    // Collects what the engine was told in each run, compared as a whole after the loop.
    std::vector<bool> listGiven;
    TRepairFrontEnd fe(fvn::Profile(), ui,
                       [&](TRepairFrontEnd& f, const std::string&, const std::string&, const TSetting&) {
                           listGiven.push_back(f.KeepsReport());
                           // Replaces the headings supplied by the job, which is why the kept
                           // report counts one heading here and not the ZIP program's four.
                           f.SetReportHeadings({"x"});
                           f.AddReportRow({"a.txt", "3", "2", "100.00% recoverable"}, Verdict::Intact);
                           return true;
                       });
    // First without a report, then with one, on the same front end: the earlier refusal must not
    // stick.
    for (bool wanted : {false, true}) {
        SCOPED_TRACE(wanted);
        fe.SetReportWanted(wanted);
        EXPECT_EQ(fe.RunSingleFileJob(src, dst, TSetting{}), TRepairFrontEnd::Outcome::Succeeded);
        ASSERT_FALSE(ui.results.empty());
        EXPECT_EQ(ui.results.back(),
                  "File '" + src + "' has been repaired. | " + src + " | " + (wanted ? "1 headings, 1 rows" : "none"));
    }
    // The engine could see the choice while it ran, early enough to spare itself the work of a
    // list.
    EXPECT_EQ(listGiven, (std::vector<bool>{false, true}));
}

// What the output lacks, after the result text of a successful run: rows
// whose verdict marks damage (partial, damaged, lost) and entries the
// engine says it left out, named by the profile's name column, ten names
// at most; nothing for rows nobody could check, and nothing after a
// failure or a stop. The tally is the same whether or not the report is
// kept, and starts afresh with every run.
TEST_F(JobFixture, DamagedAndLeftOutEntriesAreNamedAfterTheResultText) {
    struct Row {
        std::vector<std::string> cells;
        Verdict verdict;
    };
    std::vector<Row> twelve;
    // Two more than the ten names that are spelled out, so the line has to end in "and 2 more".
    for (int i = 1; i <= 12; ++i) twelve.push_back({{"f" + std::to_string(i)}, Verdict::Damaged});
    struct Case {
        const char* what;
        const ProgramProfile& program;
        std::vector<Row> rows;
        std::vector<std::string> leftOut;
        bool engineSucceeds;
        bool stop;
        std::vector<std::string> lines;  // after the result text
        size_t damaged, left;
    };
    // The name is the first cell for the ZIP program and the second in the TAR layout, where the
    // first cell is a number. The failed and the stopped run still count their damage; they just
    // add no line about it. Singular and plural wording are both covered.
    const Case cases[] = {
        {"checked or uncheckable rows",
         fvn::Profile(),
         {{{"a"}, Verdict::Intact}, {{"b"}, Verdict::Repaired}, {{"c"}, Verdict::NotVerified}},
         {},
         true,
         false,
         {},
         0,
         0},
        {"one partial row",
         fvn::Profile(),
         {{{"a"}, Verdict::Intact}, {{"b.txt", "9", "4", "10.00% recoverable"}, Verdict::Partial}},
         {},
         true,
         false,
         {"1 entry of the fixed file is damaged or incomplete: b.txt."},
         1,
         0},
        {"partial, damaged and lost",
         fvn::Profile(),
         {{{"p"}, Verdict::Partial}, {{"ok"}, Verdict::Intact}, {{"d"}, Verdict::Damaged}, {{"l"}, Verdict::Lost}},
         {},
         true,
         false,
         {"3 entries of the fixed file are damaged or incomplete: p, d, l."},
         3,
         0},
        {"twelve damaged rows",
         fvn::Profile(),
         twelve,
         {},
         true,
         false,
         {"12 entries of the fixed file are damaged or incomplete: f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, and 2 "
          "more."},
         12,
         0},
        {"the TAR layout names by its second cell",
         mwn::Profile(),
         {{{"1", "x/y.bin", "512"}, Verdict::Partial}},
         {"old.txt"},
         true,
         false,
         {"1 entry of the fixed file is damaged or incomplete: x/y.bin.",
          "1 entry of the source is not in the fixed file: old.txt."},
         1,
         1},
        {"left out only",
         dmw::Profile(),
         {{{"1", "a.cab.txt", "5", "Recoverable"}, Verdict::Intact}},
         {"u", "v"},
         true,
         false,
         {"2 entries of the source are not in the fixed file: u, v."},
         0,
         2},
        {"a failed run", fvn::Profile(), {{{"p"}, Verdict::Partial}}, {"q"}, false, false, {}, 1, 1},
        {"a stopped run",
         fvn::Profile(),
         {{{"p"}, Verdict::Partial}},
         {},
         true,
         true,
         {"The fixed file '" + dir / "new.out" + "' is incomplete. Entries repaired before the stop: 1."},
         1,
         0},
    };
    for (const Case& c : cases) {
        // Both ways must give the same lines and counts, which shows that the tally does not draw
        // on the stored rows.
        for (bool wanted : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (wanted ? ", report kept" : ", no report"));
            FakeUi caseUi;
            TRepairFrontEnd fe(c.program, caseUi,
                               [&](TRepairFrontEnd& f, const std::string&, const std::string&, const TSetting&) {
                                   // Rows are handed over even when no report is wanted, as the
                                   // tally is taken from these calls.
                                   for (const Row& r : c.rows) f.AddReportRow(r.cells, r.verdict);
                                   for (const auto& name : c.leftOut) f.NoteLeftOut(name);
                                   // The stop comes after the rows, so they count as repaired
                                   // before the stop.
                                   if (c.stop) f.RequestStop();
                                   return c.engineSucceeds;
                               });
            fe.SetReportWanted(wanted);
            fe.RunSingleFileJob(src, dir / "new.out", TSetting{});
            EXPECT_EQ(fe.Tally().damagedCount, c.damaged);
            EXPECT_EQ(fe.Tally().leftOutCount, c.left);
            // The count goes on after the names are full: twelve damaged rows give a count of 12
            // but no more than kNamesKept names.
            EXPECT_LE(fe.Tally().damagedNames.size(), DamageTally::kNamesKept);
            // A stop is looked at first, because the stopped case has an engine that reports
            // success.
            const std::string result = c.stop             ? "User aborts the repair process"
                                       : c.engineSucceeds ? "File '" + src + "' has been repaired."
                                                          : "Fail to repair file '" + src + "'!";
            // Guards the step back from the end of the log in the next statement.
            ASSERT_GE(caseUi.log.size(), c.lines.size() + 1);
            // The last lines of the log: the result and the lines expected after it. With two
            // extra lines, these are the last three. The cast keeps the iterator arithmetic
            // signed.
            const auto tail =
                std::vector<std::string>(caseUi.log.end() - static_cast<long>(c.lines.size()) - 1, caseUi.log.end());
            std::vector<std::string> expected{result};
            expected.insert(expected.end(), c.lines.begin(), c.lines.end());
            EXPECT_EQ(tail, expected);
            // The result text for the user is the same lines joined by line feeds, without one at
            // the end.
            std::string text = result;
            for (const auto& line : c.lines) text += "\n" + line;
            EXPECT_EQ(fe.LastResultText(), text);
            // Just a finished success opens the result window; failures and stops go to a message
            // box.
            if (c.engineSucceeds && !c.stop) {
                ASSERT_EQ(caseUi.results.size(), 1u);
                // The fake puts " | " after the text. Comparing those three characters as well
                // proves that the text ends there and carries no further line.
                EXPECT_EQ(caseUi.results[0].substr(0, text.size() + 3), text + " | ");
            }
        }
    }
}

TEST_F(JobFixture, EachRunStartsWithAnEmptyTally) {
    bool damage = true;
    // The lambda reads the damage flag by reference, so one front end can have a damaged run
    // followed by an intact one.
    TRepairFrontEnd fe(fvn::Profile(), ui,
                       [&](TRepairFrontEnd& f, const std::string&, const std::string&, const TSetting&) {
                           f.AddReportRow({"a"}, damage ? Verdict::Partial : Verdict::Intact);
                           if (damage) f.NoteLeftOut("b");
                           return true;
                       });
    fe.RunSingleFileJob(src, dir / "1.zip", TSetting{});
    EXPECT_FALSE(fe.Tally().Empty());
    damage = false;
    fe.RunSingleFileJob(src, dir / "2.zip", TSetting{});
    // Neither the partial row nor the left-out name of the first run may survive into the second.
    EXPECT_TRUE(fe.Tally().Empty());
    EXPECT_EQ(ui.log.back(), "File '" + src + "' has been repaired.");
    // A run that ends before the engine leaves no tally of an earlier one.
    damage = true;
    fe.RunSingleFileJob(src, dir / "3.zip", TSetting{});
    // The folder "none" does not exist, so the job ends without calling the engine. The tally
    // filled by the run just before must be cleared even so.
    fe.RunSingleFileJob(src, dir / "none/4.zip", TSetting{});
    EXPECT_TRUE(fe.Tally().Empty());
}

TEST_F(JobFixture, FailureShowsTheFailTextInAMessageBox) {
    TRepairFrontEnd fe(mwn::Profile(), ui,
                       [](TRepairFrontEnd&, const std::string&, const std::string&, const TSetting&) { return false; });
    // A missing source does not end the job early: the engine is still called, and its false
    // becomes the outcome.
    EXPECT_EQ(fe.RunSingleFileJob(dir / "missing.tar", dst, TSetting{}), TRepairFrontEnd::Outcome::Failed);
    // A file that cannot be found is logged with size 0 and not as an error.
    EXPECT_EQ(ui.log[2], "File to be repaired: '" + (dir / "missing.tar") + "'; File size = 0 bytes");
    // The engine logged nothing, so the time line directly follows the frame's separator at
    // position 4. In the ZIP program another separator would stand there.
    EXPECT_EQ(ui.log[5].rfind("Consumed time:", 0), 0u) << "no extra separator outside the ZIP program";
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"Information: Fail to repair file '" + (dir / "missing.tar") + "'!"});
    EXPECT_TRUE(ui.results.empty());
    EXPECT_TRUE(ui.opened.empty());
}

// Why a run failed or was declined: the line just before the result text
// (the last line), shown to the host too, and the engine called only where
// it can do anything.
TEST_F(JobFixture, FailureReasonStandsJustBeforeTheResult) {
    // A source of no bytes is a failure the job explains itself, whichever of the two programs
    // below runs.
    qm::test::WriteText(dir / "empty.bin", "");
    // Gives the last row of the table an existing destination, the one case in which a question is
    // asked.
    qm::test::WriteText(dst, "old");
    const std::string failBig = "Fail to repair file '" + src + "'!";
    const std::string noFolder = "The destination folder '" + (dir / "none") + "' does not exist.";
    // The refusal text is what the host offers as its reason; the flag tells whether the engine is
    // to be reached. A missing destination folder is found before the engine is called, an empty
    // source is not.
    struct Case {
        const ProgramProfile& program;
        std::string source, destination, refusal;
        bool engineCalled;
        std::string reason, last;
    } cases[] = {
        {fvn::Profile(), dir / "empty.bin", dir / "new.zip", "", true, "The file is empty.",
         "Fail to repair file '" + (dir / "empty.bin") + "'!"},
        {dmw::Profile(), dir / "empty.bin", dir / "new.cab", "", true, "The file is empty.",
         "Fail to repair file '" + (dir / "empty.bin") + "'!"},
        {fvn::Profile(), src, dir / "new.zip", "", true, "No ZIP entry could be recovered from the file.", failBig},
        {fvn::Profile(), src, dir / "none/new.zip", "", false, noFolder, failBig},
        {mwn::Profile(), src, dir / "none/new.tar", "", false, noFolder, failBig},
        {dmw::Profile(), src, dir / "none/new.cab", "", false, noFolder, failBig},
        {mwn::Profile(), src, dst, "kept (-n)", false, "kept (-n)", "Repair process is aborted."},
    };
    for (const Case& c : cases) {
        FakeUi caseUi;
        // Matters just for the row whose destination exists; elsewhere no question comes up.
        caseUi.answerYes = false;
        caseUi.refusal = c.refusal;
        bool called = false;
        TRepairFrontEnd fe(c.program, caseUi,
                           [&](TRepairFrontEnd&, const std::string&, const std::string&, const TSetting&) {
                               called = true;
                               return false;
                           });
        fe.RunSingleFileJob(c.source, c.destination, TSetting{});
        // Needed before the second line from the end is read.
        ASSERT_GE(caseUi.log.size(), 2u) << c.reason;
        EXPECT_EQ(caseUi.log.back(), c.last);
        EXPECT_EQ(caseUi.log[caseUi.log.size() - 2], c.reason);
        // Exactly one reason reaches the host, with the same text as in the log.
        EXPECT_EQ(caseUi.reasons, std::vector<std::string>{c.reason});
        EXPECT_EQ(called, c.engineCalled) << c.reason;
    }
    // A person's own No needs no reason; a failure the engine explains
    // (here MWN's) gets none from the job.
    FakeUi asked;
    asked.answerYes = false;
    // The engine is left empty: the run ends at the refused question, before an engine would be
    // called.
    TRepairFrontEnd declined(mwn::Profile(), asked, {});
    declined.RunSingleFileJob(src, dst, TSetting{});
    // With no refusal reason offered by the host, the job invents none.
    EXPECT_TRUE(asked.reasons.empty());
    FakeUi explained;
    TRepairFrontEnd failed(mwn::Profile(), explained,
                           [](TRepairFrontEnd& host, const std::string&, const std::string&, const TSetting&) {
                               // The engine's own line takes the place of a reason, so the job
                               // adds nothing and hands nothing to the host.
                               host.AddLogLine("engine says why");
                               return false;
                           });
    failed.RunSingleFileJob(src, dir / "new.tar", TSetting{});
    EXPECT_TRUE(explained.reasons.empty());
    EXPECT_EQ(explained.log.back(), failBig);
}

// Stop pressed while the engine ran: still a stop, and the result says what
// the stopped engine left at the destination.
TEST_F(JobFixture, StopDuringARunEndsWithTheAbortText) {
    struct Case {
        bool engineSucceeds;
        int rows;
        std::string left;
    };
    // What was left is judged by the engine's return value: true means an incomplete file at the
    // destination, false means none. The third case has three rows and still reports no file, so
    // rows alone prove nothing.
    const Case cases[] = {
        {true, 2, "The fixed file '" + dst + "' is incomplete. Entries repaired before the stop: 2."},
        {true, 0, "The fixed file '" + dst + "' is incomplete. Entries repaired before the stop: 0."},
        {false, 3, "No fixed file was written."},
    };
    for (const Case& c : cases) {
        FakeUi caseUi;
        TRepairFrontEnd fe(fvn::Profile(), caseUi,
                           [&](TRepairFrontEnd& f, const std::string& s, const std::string& d, const TSetting& st) {
                               for (int i = 0; i < c.rows; ++i)
                                   f.AddReportRow({"e" + std::to_string(i)}, Verdict::Intact);
                               // The button has two meanings. During a run the click must set the
                               // stop request and return; starting a job here would nest one run
                               // inside another.
                               f.RepairButtonClick(s, d, st);  // a click on the button while running only stops
                               EXPECT_TRUE(f.AbortRequested());
                               return c.engineSucceeds;
                           });
        // The outcome is Stopped whether the engine returned true or false.
        EXPECT_EQ(fe.RunSingleFileJob(src, dst, TSetting{}), TRepairFrontEnd::Outcome::Stopped);
        // Box and log carry the same two sentences, joined by a line feed in the box and on
        // separate lines in the log.
        EXPECT_EQ(caseUi.boxes, std::vector<std::string>{"Information: User aborts the repair process\n" + c.left});
        ASSERT_GE(caseUi.log.size(), 2u);
        EXPECT_EQ(caseUi.log[caseUi.log.size() - 2], "User aborts the repair process");
        EXPECT_EQ(caseUi.log.back(), c.left);
        EXPECT_TRUE(caseUi.results.empty());
    }
}

TEST_F(JobFixture, AnEscapingErrorStillResets) {
    TRepairFrontEnd fe(fvn::Profile(), ui,
                       [](TRepairFrontEnd&, const std::string&, const std::string&, const TSetting&) -> bool {
                           throw std::runtime_error("boom");
                       });
    // The error is passed on to the caller and not turned into a failed outcome, yet the checks
    // below require the controls to be reset on the way out.
    EXPECT_THROW(fe.RunSingleFileJob(src, dst, TSetting{}), std::runtime_error);
    EXPECT_FALSE(fe.Repairing());
    EXPECT_EQ(ui.captions.back(), "&Start Repair");
    EXPECT_FALSE(ui.animating);
}

// Behind the result window or box the run is over: the button says Start,
// the gauge stands at its end (a stopped run's as far as it got),
// and the progress line, shown while the engine ran, is gone. None of it
// is a log line.
TEST_F(JobFixture, ControlsAreSettledBeforeTheResultAndTheProgressLineStaysOutOfTheLog) {
    // The settled column is the caption and the gauge as the fake notes them when the box or
    // window opens. A failure ends at 100 like a success; a stop stays at the 50 it had reached.
    const struct {
        bool succeed;
        bool stop;
        const char* settled;
        size_t results, boxes;
    } cases[] = {
        {true, false, "&Start Repair 100", 1, 0},
        {false, false, "&Start Repair 100", 0, 1},
        {true, true, "&Start Repair 50", 0, 1},
    };
    for (const auto& c : cases) {
        FakeUi u;
        TRepairFrontEnd fe(fvn::Profile(), u,
                           [&](TRepairFrontEnd& f, const std::string&, const std::string&, const TSetting&) {
                               // A restart, then one announced phase, so that 50 within the phase
                               // is also 50 on the gauge.
                               f.ReportProgress(0, 0);
                               f.ReportProgress(1, 1);
                               // Half the source and one entry, the numbers behind "1 entry, 500.0
                               // KB of 1.0 MB" below.
                               f.ReportPosition({RunPhase::Scanning, 500000, 1000000, 1});
                               f.ReportProgress(50, 2);
                               EXPECT_EQ(u.gauge, 50);
                               if (c.stop) f.RequestStop();
                               // Taken literally, this would put the gauge back to 0. The settled
                               // value must not follow it, least of all after a stop, where the
                               // furthest point is what the user should see.
                               f.ReportProgress(0, 0);  // the engine's closing restart
                               return c.succeed;
                           });
        fe.RunSingleFileJob(src, dst, TSetting{});
        // A single element also proves that the box and the result window do not both appear.
        EXPECT_EQ(u.settled, std::vector<std::string>{c.settled}) << c.succeed << c.stop;
        EXPECT_EQ(u.results.size(), c.results);
        EXPECT_EQ(u.boxes.size(), c.boxes);
        // Guards the access to the last line but one.
        ASSERT_GE(u.progressLines.size(), 2u);
        EXPECT_EQ(u.progressLines[u.progressLines.size() - 2], "Scanning: 1 entry, 500.0 KB of 1.0 MB");
        EXPECT_EQ(u.progressLines.back(), "") << "the line is cleared when the engine is done";
        for (const auto& line : u.log) EXPECT_EQ(line.find("Scanning"), std::string::npos) << line;
    }
}

TEST(ConsumedTime, PrintsHoursMinutesSecondsAndMillisecondsDroppingDays) {
    // The argument is 3,723,004 milliseconds, put together from 1 hour, 2 minutes, 3 seconds and 4
    // milliseconds.
    EXPECT_EQ(ConsumedTimeLine(((1 * 60 + 2) * 60 + 3) * 1000 + 4),
              "Consumed time: 1 hour(s) 2 minute(s) 3 second(s) 4 millisecond(s).");
    // 25 hours are a day and an hour; the day is dropped and "1 hour(s)" remains.
    EXPECT_EQ(ConsumedTimeLine(25LL * 3600 * 1000),
              "Consumed time: 1 hour(s) 0 minute(s) 0 second(s) 0 millisecond(s).");
    EXPECT_EQ(ConsumedTimeLine(0), "Consumed time: 0 hour(s) 0 minute(s) 0 second(s) 0 millisecond(s).");
}

// The second argument tells what the first means: 0 restarts, 1 announces the number of phases, 2
// gives a percentage within the phase and 3 ends the phase. The result is the gauge position, or
// -1 when the gauge is to be left alone.
TEST(PhasedProgress, TwoPhasesShareTheGauge) {
    PhasedProgress p;
    EXPECT_EQ(p.Report(0, 0), 0);
    EXPECT_EQ(p.Report(2, 1), -1);
    // With two phases a phase fills half the gauge: 40 / 2 = 20.
    EXPECT_EQ(p.Report(40, 2), 20);
    EXPECT_EQ(p.Report(100, 3), 50);
    // The second phase starts from 50, so 40 within it gives 50 + 20 = 70.
    EXPECT_EQ(p.Report(40, 2), 70);
    // Computed plainly this would be 50 + 15 = 65, below the 70 already shown.
    EXPECT_EQ(p.Report(30, 2), 70) << "a step back within a phase leaves the gauge";
    EXPECT_EQ(p.Report(60, 2), 80);
    EXPECT_EQ(p.Report(100, 3), 100);
    // A kind it does not know changes nothing and yields -1.
    EXPECT_EQ(p.Report(7, 9), -1);
    EXPECT_EQ(p.Report(0, 0), 0);
    // 10 / 2 = 5: the restart goes back to the first phase but keeps the announced number of two.
    EXPECT_EQ(p.Report(10, 2), 5) << "a restart forgets the furthest step";
}

TEST(PhasedProgress, NoPhasesAnnouncedDoesNotDivideByZero) {
    PhasedProgress p;
    // Without an announcement the whole gauge belongs to a single phase, so 30 stays 30 and the
    // phase's end gives 100.
    EXPECT_EQ(p.Report(30, 2), 30);
    EXPECT_EQ(p.Report(100, 3), 100);
}

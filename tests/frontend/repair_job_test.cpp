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

class FakeUi : public qm::test::QuietJobUi {
public:
    void SetRepairCaption(const std::string& c) override { captions.push_back(c); }
    void ClearLog() override { log.clear(); }
    void AppendLogLine(const std::string& line) override { log.push_back(line == kSeparatorLine ? "-" : line); }
    void SetGauge(int p) override { gauge = p; }
    void SetAnimation(bool on) override { animating = on; }
    bool AskOverwrite(const std::string& q) override {
        questions.push_back(q);
        return answerYes;
    }
    void ShowMessageBox(const std::string& text, const std::string& caption) override {
        boxes.push_back(caption + ": " + text);
    }
    // The text, the source, then the report's headings and rows (or "none").
    void ShowResultWindow(const std::string& text, const std::string& src, const ReportTable* report) override {
        results.push_back(text + " | " + src + " | " +
                          (report == nullptr ? std::string("none")
                                             : std::to_string(report->headings.size()) + " headings, " +
                                                   std::to_string(report->rows.size()) + " rows"));
    }
    void OpenWithDefaultAction(const std::string& path) override { opened.push_back(path); }
    void ShowFailureReason(const std::string& reason) override { reasons.push_back(reason); }
    std::string OverwriteRefusalReason() const override { return refusal; }

    std::vector<std::string> captions, log, questions, boxes, results, opened, reasons;
    std::string refusal;
    int gauge = -1;
    bool animating = false;
    bool answerYes = true;
};

struct JobFixture : ::testing::Test {
    void SetUp() override {
        platform::SetNumberSeparatorsForTesting({",", "."});
        src = dir / "in.zip";
        dst = dir / "out.zip";
        qm::test::WriteBytes(src, std::vector<uint8_t>(1000000, 1));
    }
    void TearDown() override { platform::ClearNumberSeparatorsForTesting(); }

    TempDir dir;
    std::string src, dst;
    FakeUi ui;
};

}  // namespace

TEST_F(JobFixture, RefusedOverwriteLeavesThreeLinesAndNoEngineCall) {
    qm::test::WriteText(dst, "keep me");
    ui.answerYes = false;
    bool called = false;
    TRepairFrontEnd fe(
        fvn::Profile(), ui,
        [&](TRepairFrontEnd&, const std::string&, const std::string&, const TSetting&) { return called = true; });
    EXPECT_EQ(fe.RunSingleFileJob(src, dst, TSetting{}), TRepairFrontEnd::Outcome::Declined);
    EXPECT_FALSE(called);
    EXPECT_EQ(ui.log, (std::vector<std::string>{"Start repair process ...", "-", "Repair process is aborted."}));
    EXPECT_EQ(ui.questions, std::vector<std::string>{"A file named '" + dst + "' already exists. Overwrite it?"});
    EXPECT_EQ(ui.captions.back(), "&Start Repair");
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(fe.Repairing());
    EXPECT_EQ(qm::test::ReadBytes(dst).size(), 7u);
}

TEST_F(JobFixture, SuccessWritesTheFrameShowsTheResultAndOpensTheFile) {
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
    s.OpenFixed = true;
    EXPECT_EQ(fe.RunSingleFileJob(src, dst, s), TRepairFrontEnd::Outcome::Succeeded);
    ASSERT_EQ(ui.log.size(), 12u);
    std::vector<std::string> head(ui.log.begin(), ui.log.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"Start repair process ...", "-",
                                              "File to be repaired: '" + src + "'; File size = 1,000,000 bytes",
                                              "Output fixed file as: '" + dst + "'", "-", "engine line"}));
    EXPECT_EQ(ui.log[6], "-");  // the ZIP program's separator before the time
    EXPECT_EQ(ui.log[7].rfind("Consumed time: 0 hour(s) 0 minute(s) ", 0), 0u) << ui.log[7];
    EXPECT_EQ(std::vector<std::string>(ui.log.begin() + 8, ui.log.begin() + 11),
              (std::vector<std::string>{"-", "Repair process completes.", "-"}));
    EXPECT_EQ(ui.log[11], "File '" + src + "' has been repaired.");
    ASSERT_EQ(ui.results.size(), 1u);
    EXPECT_EQ(ui.results[0], "File '" + src + "' has been repaired. | " + src + " | 4 headings, 1 rows");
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
    std::vector<bool> listGiven;
    TRepairFrontEnd fe(fvn::Profile(), ui,
                       [&](TRepairFrontEnd& f, const std::string&, const std::string&, const TSetting&) {
                           listGiven.push_back(f.KeepsReport());
                           f.SetReportHeadings({"x"});
                           f.AddReportRow({"a.txt", "3", "2", "100.00% recoverable"}, Verdict::Intact);
                           return true;
                       });
    for (bool wanted : {false, true}) {
        SCOPED_TRACE(wanted);
        fe.SetReportWanted(wanted);
        EXPECT_EQ(fe.RunSingleFileJob(src, dst, TSetting{}), TRepairFrontEnd::Outcome::Succeeded);
        ASSERT_FALSE(ui.results.empty());
        EXPECT_EQ(ui.results.back(),
                  "File '" + src + "' has been repaired. | " + src + " | " + (wanted ? "1 headings, 1 rows" : "none"));
    }
    EXPECT_EQ(listGiven, (std::vector<bool>{false, true}));
}

TEST_F(JobFixture, FailureShowsTheFailTextInAMessageBox) {
    TRepairFrontEnd fe(mwn::Profile(), ui,
                       [](TRepairFrontEnd&, const std::string&, const std::string&, const TSetting&) { return false; });
    EXPECT_EQ(fe.RunSingleFileJob(dir / "missing.tar", dst, TSetting{}), TRepairFrontEnd::Outcome::Failed);
    EXPECT_EQ(ui.log[2], "File to be repaired: '" + (dir / "missing.tar") + "'; File size = 0 bytes");
    EXPECT_EQ(ui.log[5].rfind("Consumed time:", 0), 0u) << "no extra separator outside the ZIP program";
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"Information: Fail to repair file '" + (dir / "missing.tar") + "'!"});
    EXPECT_TRUE(ui.results.empty());
    EXPECT_TRUE(ui.opened.empty());
}

// Why a run failed or was declined: the line just before the result text
// (the last line), shown to the host too, and the engine called only where
// it can do anything.
TEST_F(JobFixture, FailureReasonStandsJustBeforeTheResult) {
    qm::test::WriteText(dir / "empty.bin", "");
    qm::test::WriteText(dst, "old");
    const std::string failBig = "Fail to repair file '" + src + "'!";
    const std::string noFolder = "The destination folder '" + (dir / "none") + "' does not exist.";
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
        caseUi.answerYes = false;
        caseUi.refusal = c.refusal;
        bool called = false;
        TRepairFrontEnd fe(c.program, caseUi,
                           [&](TRepairFrontEnd&, const std::string&, const std::string&, const TSetting&) {
                               called = true;
                               return false;
                           });
        fe.RunSingleFileJob(c.source, c.destination, TSetting{});
        ASSERT_GE(caseUi.log.size(), 2u) << c.reason;
        EXPECT_EQ(caseUi.log.back(), c.last);
        EXPECT_EQ(caseUi.log[caseUi.log.size() - 2], c.reason);
        EXPECT_EQ(caseUi.reasons, std::vector<std::string>{c.reason});
        EXPECT_EQ(called, c.engineCalled) << c.reason;
    }
    // A person's own No needs no reason; a failure the engine explains
    // (here MWN's) gets none from the job.
    FakeUi asked;
    asked.answerYes = false;
    TRepairFrontEnd declined(mwn::Profile(), asked, {});
    declined.RunSingleFileJob(src, dst, TSetting{});
    EXPECT_TRUE(asked.reasons.empty());
    FakeUi explained;
    TRepairFrontEnd failed(mwn::Profile(), explained,
                           [](TRepairFrontEnd& host, const std::string&, const std::string&, const TSetting&) {
                               host.AddLogLine("engine says why");
                               return false;
                           });
    failed.RunSingleFileJob(src, dir / "new.tar", TSetting{});
    EXPECT_TRUE(explained.reasons.empty());
    EXPECT_EQ(explained.log.back(), failBig);
}

// Stop pressed while the engine had already written entries: still a stop.
TEST_F(JobFixture, StopDuringARunEndsWithTheAbortText) {
    TRepairFrontEnd fe(fvn::Profile(), ui,
                       [&](TRepairFrontEnd& f, const std::string& s, const std::string& d, const TSetting& st) {
                           f.RepairButtonClick(s, d, st);  // a click on the button while running only stops
                           EXPECT_TRUE(f.AbortRequested());
                           return true;
                       });
    EXPECT_EQ(fe.RunSingleFileJob(src, dst, TSetting{}), TRepairFrontEnd::Outcome::Stopped);
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"Information: User aborts the repair process"});
    EXPECT_EQ(ui.log.back(), "User aborts the repair process");
    EXPECT_TRUE(ui.results.empty());
}

TEST_F(JobFixture, AnEscapingErrorStillResets) {
    TRepairFrontEnd fe(fvn::Profile(), ui,
                       [](TRepairFrontEnd&, const std::string&, const std::string&, const TSetting&) -> bool {
                           throw std::runtime_error("boom");
                       });
    EXPECT_THROW(fe.RunSingleFileJob(src, dst, TSetting{}), std::runtime_error);
    EXPECT_FALSE(fe.Repairing());
    EXPECT_EQ(ui.captions.back(), "&Start Repair");
    EXPECT_FALSE(ui.animating);
}

TEST(ConsumedTime, PrintsHoursMinutesSecondsAndMillisecondsDroppingDays) {
    EXPECT_EQ(ConsumedTimeLine(((1 * 60 + 2) * 60 + 3) * 1000 + 4),
              "Consumed time: 1 hour(s) 2 minute(s) 3 second(s) 4 millisecond(s).");
    EXPECT_EQ(ConsumedTimeLine(25LL * 3600 * 1000),
              "Consumed time: 1 hour(s) 0 minute(s) 0 second(s) 0 millisecond(s).");
    EXPECT_EQ(ConsumedTimeLine(0), "Consumed time: 0 hour(s) 0 minute(s) 0 second(s) 0 millisecond(s).");
}

TEST(PhasedProgress, TwoPhasesShareTheGauge) {
    PhasedProgress p;
    EXPECT_EQ(p.Report(0, 0), 0);
    EXPECT_EQ(p.Report(2, 1), -1);
    EXPECT_EQ(p.Report(40, 2), 20);
    EXPECT_EQ(p.Report(100, 3), 50);
    EXPECT_EQ(p.Report(40, 2), 70);
    EXPECT_EQ(p.Report(100, 3), 100);
    EXPECT_EQ(p.Report(7, 9), -1);
}

TEST(PhasedProgress, NoPhasesAnnouncedDoesNotDivideByZero) {
    PhasedProgress p;
    EXPECT_EQ(p.Report(30, 2), 30);
    EXPECT_EQ(p.Report(100, 3), 100);
}

// The TAR program's callback and the shared delivery behind it: the stop
// query's answer, the gauge, and how often pending input is handled, both
// when the engine sends two messages for every byte it examines and when
// the program's own runs have it send them once per block.
#include "programs/MWN/mwn_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "frontend/repair_job.h"
#include "mwn/repair_archive.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/support/quiet_job_ui.h"
#include "tests/support/test_support.h"

using namespace qm;
using namespace qm::test;

namespace {

// A window that only counts: its gauge, its log, and every time it is
// asked to handle pending input (onPump may act as the user would).
class CountingUi : public QuietJobUi {
public:
    void ClearLog() override { log.clear(); }
    void AppendLogLine(const std::string& line) override { log.push_back(line); }
    void SetGauge(int percent) override { gauges.push_back(percent); }
    bool AskOverwrite(const std::string&) override { return true; }
    void ProcessMessages() override {
        ++pumps;
        if (onPump) onPump();
    }

    std::vector<std::string> log;
    std::vector<int> gauges;
    size_t pumps = 0;
    std::function<void()> onPump;
};

TRepairFrontEnd MakeFrontEnd(CountingUi& ui) { return TRepairFrontEnd(mwn::Profile(), ui, &mwn::RunTarEngine); }

// Every message the engine sends, mapped onto the host: a percentage over
// 100 shows as 100, "-" asks for a separator, an error text stands between
// two separators, report cells become headings and rows, codes the front
// end does not know are ignored, and an idle front end answers the stop
// query with all bits set.
TEST(MwnEngineCallback, EngineMessagesMapOntoTheHost) {
    CountingUi ui;
    TRepairFrontEnd frontEnd = MakeFrontEnd(ui);
    mwn::TarEngineRun run(frontEnd);
    uint8_t percent = 150;
    EXPECT_EQ(mwn::EngineCallback(MSG_PROGRESS, &percent, &run), 0);
    EXPECT_EQ(ui.gauges, std::vector<int>{100});
    EXPECT_EQ(mwn::EngineCallback(MSG_LOG, "-", &run), 0);
    EXPECT_EQ(mwn::EngineCallback(MSG_LOG, "a line", &run), 0);
    for (const char* cell : {"No.", "\r\n", "1"}) EXPECT_EQ(mwn::EngineCallback(MSG_REPORT, cell, &run), 0);
    EXPECT_EQ(mwn::EngineCallback(MSG_ERROR, "Error 3: x", &run), 0);
    EXPECT_EQ(mwn::EngineCallback(MSG_SOURCE, "/x/a.tar", &run), 0);
    EXPECT_EQ(mwn::EngineCallback(77, "ignored", &run), 0);
    EXPECT_EQ(ui.log,
              (std::vector<std::string>{kSeparatorLine, "a line", kSeparatorLine, "Error 3: x", kSeparatorLine}));
    EXPECT_EQ(frontEnd.Report().headings, std::vector<std::string>{"No."});
    ASSERT_EQ(frontEnd.Report().rows.size(), 1u);
    EXPECT_EQ(frontEnd.Report().rows[0].cells, std::vector<std::string>{"1"});
    EXPECT_EQ(mwn::EngineCallback(MSG_QUERY_ABORT, nullptr, &run), -1) << "idle: the running flag is clear";
}

// The per-byte pair as the engine sends it: the query answers 0 while the
// job runs and all bits set once it is stopped; a repeated percentage
// neither moves the gauge nor handles input at every message, yet input is
// handled during a long run of them, so a stop can still arrive; a changed
// one moves the gauge at once.
TEST(MwnEngineCallback, PerByteMessagesAnswerCheaplyAndStillHandleInput) {
    CountingUi ui;
    TRepairFrontEnd frontEnd = MakeFrontEnd(ui);
    ASSERT_TRUE(frontEnd.BeginRun());
    mwn::TarEngineRun run(frontEnd);
    uint8_t percent = 7;
    EXPECT_EQ(mwn::EngineCallback(MSG_PROGRESS, &percent, &run), 0);
    EXPECT_EQ(ui.gauges, std::vector<int>{7});
    const size_t pumpsAfterChange = ui.pumps;
    EXPECT_GE(pumpsAfterChange, 1u) << "a new percentage is shown at once";

    const size_t positions = 50000;
    size_t stoppedAt = 0;
    ui.onPump = [&] { frontEnd.RequestStop(); };
    for (size_t i = 0; i < positions && stoppedAt == 0; ++i) {
        if (mwn::EngineCallback(MSG_QUERY_ABORT, nullptr, &run) != 0) {
            EXPECT_EQ(mwn::EngineCallback(MSG_QUERY_ABORT, nullptr, &run), -1);
            stoppedAt = i;
            break;
        }
        EXPECT_EQ(mwn::EngineCallback(MSG_PROGRESS, &percent, &run), 0);
    }
    EXPECT_EQ(ui.gauges, std::vector<int>{7}) << "repeats leave the gauge alone";
    ASSERT_NE(stoppedAt, 0u) << "input was never handled during " << positions << " repeated messages";
    EXPECT_GE(stoppedAt, 100u) << "input handled nearly at every byte";

    percent = 8;
    EXPECT_EQ(mwn::EngineCallback(MSG_PROGRESS, &percent, &run), 0);
    EXPECT_EQ(ui.gauges, (std::vector<int>{7, 8}));
}

// A stop requested while input is handled half way through a real scan
// ends the run at the next query: the entries found before it are kept in
// a complete archive, the later ones are not.
TEST(MwnEngineCallback, StopDuringTheScanEndsTheRunAtTheNextQuery) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        names.push_back("f" + std::to_string(i) + ".bin");
        WriteBytes(dir / ("in/" + names.back()), std::vector<uint8_t>(20000, static_cast<uint8_t>('a' + i)));
    }
    std::vector<std::string> command = {"tar", "--format=gnu", "-cf", dir / "ok.tar"};
    command.insert(command.end(), names.begin(), names.end());
    ASSERT_EQ(RunCommand(command, dir / "in").status, 0);

    CountingUi ui;
    TRepairFrontEnd frontEnd = MakeFrontEnd(ui);
    ui.onPump = [&] {
        if (!ui.gauges.empty() && ui.gauges.back() >= 50) frontEnd.RequestStop();
    };
    ASSERT_TRUE(frontEnd.BeginRun());
    EXPECT_TRUE(mwn::RunTarEngine(frontEnd, dir / "ok.tar", dir / "out.tar", TSetting{}));
    const size_t entries = frontEnd.Report().rows.size();
    EXPECT_GE(entries, 4u);
    EXPECT_LT(entries, names.size());
    EXPECT_EQ(ui.gauges.back(), 100);
    auto list = RunCommand({"tar", "-tf", dir / "out.tar"});
    EXPECT_EQ(list.status, 0) << list.output;
}

// The program's own runs ask the engine to report once per block of the
// source: over a member of 1 MiB the window handles input about once per
// 64 KiB (at every progress message, not every few thousand), and a stop
// asked for while it does ends the scan before the member that follows.
TEST(MwnEngineCallback, ProgramRunsAreReportedPerBlockAndStopWithinOne) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
    const size_t size = 1 << 20, block = 64 * 1024;
    WriteBytes(dir / "in/big.bin", std::vector<uint8_t>(size, 'b'));
    WriteBytes(dir / "in/after.bin", std::vector<uint8_t>(100, 'a'));
    ASSERT_EQ(RunCommand({"tar", "--format=gnu", "-cf", dir / "two.tar", "big.bin", "after.bin"}, dir / "in").status,
              0);

    struct Row {
        size_t stopAtPump;  // 0: never
        size_t entries;
    };
    for (const Row row : {Row{0, 2}, Row{5, 1}}) {
        SCOPED_TRACE(row.stopAtPump);
        CountingUi ui;
        TRepairFrontEnd frontEnd = MakeFrontEnd(ui);
        ui.onPump = [&] {
            if (ui.pumps == row.stopAtPump) frontEnd.RequestStop();
        };
        ASSERT_TRUE(frontEnd.BeginRun());
        EXPECT_TRUE(mwn::RunTarEngine(frontEnd, dir / "two.tar", dir / "out.tar", TSetting{}));
        EXPECT_EQ(frontEnd.Report().rows.size(), row.entries);
        EXPECT_EQ(ui.gauges.back(), 100);
        if (row.stopAtPump == 0) {
            // One pump per block searched, and one for each fixed progress
            // message (the start, each member, the end).
            EXPECT_GE(ui.pumps, size / block - 1);
            EXPECT_LE(ui.pumps, size / block + 3 + 2 * row.entries);
        } else {
            EXPECT_LE(ui.pumps, row.stopAtPump + 2) << "the run went on after the stop";
        }
    }
}

}  // namespace

// The progress line beside the gauge: its amounts, its pacing, and the rate
// and time left measured on a scripted clock.
#include "frontend/progress_state.h"

#include <gtest/gtest.h>

#include "platform/locale_numbers.h"

using namespace qm;

namespace {

constexpr int64_t kMB = 1000 * 1000;

struct ProgressFixture : ::testing::Test {
    void SetUp() override { platform::SetNumberSeparatorsForTesting({",", "."}); }
    void TearDown() override { platform::ClearNumberSeparatorsForTesting(); }

    uint64_t now = 10000;  // the scripted clock, far from zero
    ProgressState state{[this] { return now; }};
};

}  // namespace

TEST_F(ProgressFixture, AmountsAndDurationsReadAsAUserSaysThem) {
    const struct {
        int64_t bytes;
        const char* text;
    } amounts[] = {
        {0, "0 bytes"},         {1, "1 byte"},
        {999, "999 bytes"},     {1000, "1.0 KB"},
        {1560, "1.6 KB"},       {999949, "999.9 KB"},
        {999950, "1.0 MB"},     {200 * kMB, "200.0 MB"},
        {2100 * kMB, "2.1 GB"}, {1234567 * kMB * 1000, "1,234.6 TB"},
    };
    for (const auto& a : amounts) EXPECT_EQ(ByteAmountText(a.bytes), a.text) << a.bytes;
    const struct {
        int64_t seconds;
        const char* text;
    } durations[] = {
        {0, "0 s"}, {59, "59 s"}, {60, "1 min 0 s"}, {185, "3 min 5 s"}, {3599, "59 min 59 s"}, {8040, "2 h 14 min"},
    };
    for (const auto& d : durations) EXPECT_EQ(DurationText(d.seconds), d.text) << d.seconds;
}

// A two-phase run as the ZIP engine reports it: the line is due at once
// when the phase changes and otherwise at most every refresh interval; rate
// and time left appear only once the phase has run long enough to tell.
TEST_F(ProgressFixture, ScriptedRunShowsPhaseBytesRateAndTimeLeft) {
    state.Start(200 * kMB);
    EXPECT_EQ(state.TakeDue(), "Scanning: 0 bytes of 200.0 MB");
    state.Report({RunPhase::ReadingDirectory, 0, 200 * kMB, -1});
    EXPECT_EQ(state.TakeDue(), "Reading the central directory: 0 bytes of 200.0 MB") << "a new phase shows at once";

    const struct {
        uint64_t at;      // ms since the phase began
        int64_t done;     // bytes of the source
        int64_t entries;  // -1: as before
        const char* due;  // the line then due, or nullptr
    } steps[] = {
        {100, 5 * kMB, -1, nullptr},  // within the refresh interval
        {300, 10 * kMB, -1, "Reading the central directory: 10.0 MB of 200.0 MB"},
        {1700, 40 * kMB, -1, "Reading the central directory: 40.0 MB of 200.0 MB"},  // not settled yet
        {2000, 40 * kMB, -1, "Reading the central directory: 40.0 MB of 200.0 MB, 20.0 MB/s, 8 s left"},
        {2100, 41 * kMB, -1, nullptr},
        {4000, 120 * kMB, -1, "Reading the central directory: 120.0 MB of 200.0 MB, 30.0 MB/s, 3 s left"},
    };
    const uint64_t phaseStart = now;
    for (const auto& s : steps) {
        now = phaseStart + s.at;
        state.Report({RunPhase::ReadingDirectory, s.done, 200 * kMB, s.entries});
        const auto due = state.TakeDue();
        if (s.due == nullptr)
            EXPECT_FALSE(due.has_value()) << s.at << ": " << *due;
        else
            EXPECT_EQ(due, s.due) << s.at;
    }
    EXPECT_EQ(state.Rate(), 30 * kMB);
    EXPECT_EQ(state.SecondsLeft(), 3) << "80 MB at 30 MB/s: a part of a second counts whole";

    // The scan starts over from the source's start: its rate is its own.
    now += 10;
    state.Report({RunPhase::Scanning, 0, 200 * kMB, 0});
    EXPECT_EQ(state.TakeDue(), "Scanning: 0 entries, 0 bytes of 200.0 MB");
    EXPECT_FALSE(state.Rate().has_value());
    now += 2500;
    state.Report({RunPhase::Scanning, 50 * kMB, 200 * kMB, 3});
    EXPECT_EQ(state.TakeDue(), "Scanning: 3 entries, 50.0 MB of 200.0 MB, 20.0 MB/s, 8 s left");
    // A look back at bytes already passed keeps the bytes done; a report
    // without a count keeps the entries.
    now += 500;
    state.Report({RunPhase::Scanning, 30 * kMB, 200 * kMB, -1});
    EXPECT_EQ(state.TakeDue(), "Scanning: 3 entries, 50.0 MB of 200.0 MB, 16.7 MB/s, 9 s left");
    now += 300;
    state.Report({RunPhase::WritingDirectory, 200 * kMB, 200 * kMB, 1});
    EXPECT_EQ(state.TakeDue(), "Writing the central directory: 1 entry, 200.0 MB of 200.0 MB");

    state.Finish();
    EXPECT_EQ(state.Text(), "");
    now += 1000;
    EXPECT_FALSE(state.TakeDue().has_value());
}

// The library engines give a percentage alone: the bytes are that share of
// the source, and an engine that reports positions is not overruled by it.
TEST_F(ProgressFixture, PercentagesGiveBytesOfTheSourceUntilPositionsCome) {
    state.Start(3 * kMB);
    state.TakeDue();
    now += 3000;
    state.ReportPercent(40);
    EXPECT_EQ(state.TakeDue(), "Scanning: 1.2 MB of 3.0 MB, 400.0 KB/s, 5 s left");
    now += 300;
    state.ReportPercent(140);
    EXPECT_EQ(state.TakeDue(), "Scanning: 3.0 MB of 3.0 MB, 909.1 KB/s, 0 s left") << "a percentage past 100 is 100";

    state.Start(3 * kMB);
    now += 10;
    state.Report({RunPhase::Scanning, kMB, 3 * kMB, 2});
    state.ReportPercent(90);
    EXPECT_EQ(state.Text(), "Scanning: 2 entries, 1.0 MB of 3.0 MB");
}

// Nothing is due before a run starts, nor twice the same line.
TEST_F(ProgressFixture, NoLineOutsideARunNorTheSameLineTwice) {
    state.Report({RunPhase::Scanning, 5, 10, 1});
    EXPECT_FALSE(state.TakeDue().has_value());
    EXPECT_EQ(state.Text(), "");
    state.Start(10);
    EXPECT_TRUE(state.TakeDue().has_value());
    now += 1000;
    EXPECT_FALSE(state.TakeDue().has_value());
}

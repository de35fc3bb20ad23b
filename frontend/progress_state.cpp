/*
 * Turns an engine's reports into the progress line and decides when it is shown again. After
 * Start, each Report or ReportPercent moves done_ and stamps now_; Rate and SecondsLeft compare
 * these with the values EnterPhase kept at the phase's start. TakeDue hands out the composed line
 * when it is due, and Finish ends the run.
 */
#include "frontend/progress_state.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "frontend/strings.h"
#include "platform/clock.h"
#include "platform/text_format.h"

namespace qm {

ProgressState::ProgressState() : ProgressState(platform::TickCountMs) {}

ProgressState::ProgressState(Clock clock) : clock_(std::move(clock)) {}

void ProgressState::Start(int64_t sourceSize) {
    running_ = true;
    positioned_ = false;
    size_ = std::max<int64_t>(sourceSize, 0);
    done_ = 0;
    entries_ = -1;
    now_ = clock_();
    // Comes after done_ is reset, since EnterPhase takes done_ as the phase's starting point.
    EnterPhase(RunPhase::Scanning, now_);
    lastShown_.reset();
    shown_.clear();
}

void ProgressState::EnterPhase(RunPhase phase, uint64_t now) {
    phase_ = phase;
    phaseStart_ = now;
    phaseStartDone_ = done_;
    phaseChanged_ = true;
}

void ProgressState::Report(const RunPosition& position) {
    if (!running_) return;
    now_ = clock_();
    size_ = std::max<int64_t>(position.sourceSize, 0);
    const int64_t done = std::clamp<int64_t>(position.sourceDone, 0, size_);
    // The first position starts a phase even if it is also Scanning, so the bytes estimated from
    // percentages are replaced and the rate is measured afresh.
    if (!positioned_ || position.phase != phase_) {
        done_ = done;
        EnterPhase(position.phase, now_);
    } else {
        // A look back into bytes already passed (a gap's entry, the data
        // of an entry that ended early) does not undo the bytes done.
        done_ = std::max(done_, done);
    }
    positioned_ = true;
    // A negative count leaves the last known one standing.
    if (position.entriesDone >= 0) entries_ = position.entriesDone;
}

void ProgressState::ReportPercent(int percent) {
    if (!running_ || positioned_) return;
    now_ = clock_();
    // Multiplied before dividing to keep the share exact: 37 percent of 1050 bytes gives 388. A
    // lower percentage later does not move the line back.
    done_ = std::max(done_, size_ * std::clamp(percent, 0, 100) / 100);
}

void ProgressState::Finish() {
    running_ = false;
    shown_.clear();
}

std::optional<std::string> ProgressState::TakeDue() {
    if (!running_) return std::nullopt;
    const uint64_t now = clock_();
    if (!phaseChanged_ && lastShown_ && now - *lastShown_ < kRefreshMs) return std::nullopt;
    std::string text = Text();
    // Returns before the refresh time is stamped, so an unchanged line does not delay the next
    // real change.
    if (text == shown_) return std::nullopt;
    phaseChanged_ = false;
    lastShown_ = now;
    shown_ = text;
    return text;
}

std::optional<int64_t> ProgressState::Rate() const {
    // Measured to the last report, not to the present moment, so the rate does not sink while no
    // report comes.
    const uint64_t elapsed = now_ - phaseStart_;
    const int64_t moved = done_ - phaseStartDone_;
    // Requiring bytes moved also keeps the divisor in SecondsLeft above zero.
    if (!running_ || elapsed < kSettleMs || moved <= 0) return std::nullopt;
    return static_cast<int64_t>(static_cast<double>(moved) * 1000.0 / static_cast<double>(elapsed));
}

std::optional<int64_t> ProgressState::SecondsLeft() const {
    if (!Rate()) return std::nullopt;
    // Uses the raw counts, since Rate can truncate to 0. With 6,000,000 bytes done in 3000 ms and
    // 10,000,000 to go, this gives 5000 ms.
    const double ms = static_cast<double>(size_ - done_) * static_cast<double>(now_ - phaseStart_) /
                      static_cast<double>(done_ - phaseStartDone_);
    return static_cast<int64_t>(std::ceil(ms / 1000.0));  // a part of a second still to go counts as one
}

std::string ProgressState::Text() const {
    if (!running_) return {};
    std::vector<std::string> parts;
    if (entries_ >= 0)
        parts.push_back(entries_ == 1 ? std::string(text::kProgressOneEntry)
                                      : Format(text::kProgressEntries, {static_cast<double>(entries_)}));
    parts.push_back(Format(text::kProgressDoneOfTotal, {ByteAmountText(done_), ByteAmountText(size_)}));
    // Writing the directory reads no more of the source: a rate of the
    // source would say nothing.
    if (phase_ != RunPhase::WritingDirectory) {
        if (const auto rate = Rate()) parts.push_back(Format(text::kProgressRate, {ByteAmountText(*rate)}));
        if (const auto left = SecondsLeft()) parts.push_back(Format(text::kProgressTimeLeft, {DurationText(*left)}));
    }
    std::string line = std::string(PhaseText(phase_)) + ": ";
    for (size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
    return line;
}

std::string ByteAmountText(int64_t bytes) {
    if (bytes == 1) return text::kOneByte;
    if (bytes < 1000) return Format(text::kBytes, {static_cast<double>(bytes)});
    // Each unit up to where one decimal would round up to 1000 of it.
    const char* units[] = {text::kKilobytes, text::kMegabytes, text::kGigabytes, text::kTerabytes};
    double value = static_cast<double>(bytes) / 1000.0;
    size_t unit = 0;
    // 999,949 bytes stay in the first unit, while 999,950 move on and show as 1.0 of the next. The
    // last unit has no upper limit.
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    return Format(units[unit], {value});
}

std::string DurationText(int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    if (seconds < 60) return Format(text::kSeconds, {static_cast<int>(seconds)});
    if (seconds < 3600)
        return Format(text::kMinutesSeconds, {static_cast<int>(seconds / 60), static_cast<int>(seconds % 60)});
    // From an hour on the seconds are dropped: 8040 gives 2 hours and 14 minutes, and so does
    // 8099.
    return Format(text::kHoursMinutes, {static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60)});
}

const char* PhaseText(RunPhase phase) {
    switch (phase) {
        case RunPhase::ReadingDirectory: return text::kPhaseReadingDirectory;
        case RunPhase::Scanning: return text::kPhaseScanning;
        case RunPhase::WritingDirectory: return text::kPhaseWritingDirectory;
    }
    return text::kPhaseScanning;
}

}  // namespace qm

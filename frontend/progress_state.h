// What the line beside the gauge says during a run: the phase, the entries
// done, the bytes of the source done of its size, the rate and the time
// left. Engines only say where they are; the rate and the time are measured
// here, on the host's clock, so that the window and the console say the
// same. The line is no log line: nothing of it reaches a saved log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "zipengine/repair_host.h"

namespace qm {

using zip::RunPhase;
using zip::RunPosition;

class ProgressState {
public:
    // Milliseconds from a fixed point, never going backwards.
    using Clock = std::function<uint64_t()>;

    // The line changes at most this often, but at once when the phase does.
    static constexpr uint64_t kRefreshMs = 250;
    // Time in a phase before its rate and time left are told: a guess from
    // the first moments of a phase is mostly the cache's speed.
    static constexpr uint64_t kSettleMs = 2000;

    ProgressState();  // on the platform's tick
    explicit ProgressState(Clock clock);

    // A new run over a source of sourceSize bytes (as far as the host
    // knows; an engine that reports positions gives its own).
    void Start(int64_t sourceSize);
    // A position from an engine that reports them.
    void Report(const RunPosition& position);
    // A bare percentage from an engine that reports nothing else: the bytes
    // are that share of the source. Ignored once the run reported a position.
    void ReportPercent(int percent);
    // The run is over: the line is empty until the next Start.
    void Finish();

    // The line when it is due to be shown again (changed, and a refresh
    // interval passed or the phase changed); nothing otherwise.
    std::optional<std::string> TakeDue();
    // The line as it stands; empty outside a run.
    std::string Text() const;

    // Bytes of the source per second in the current phase, once known.
    std::optional<int64_t> Rate() const;
    // Seconds left in the current phase, once known.
    std::optional<int64_t> SecondsLeft() const;

private:
    void EnterPhase(RunPhase phase, uint64_t now);

    Clock clock_;
    bool running_ = false;
    bool positioned_ = false;  // the engine reports positions itself
    RunPhase phase_ = RunPhase::Scanning;
    int64_t size_ = 0;
    int64_t done_ = 0;
    int64_t entries_ = -1;  // -1: the engine counts none
    uint64_t now_ = 0;      // the clock at the last report
    uint64_t phaseStart_ = 0;
    int64_t phaseStartDone_ = 0;
    bool phaseChanged_ = false;  // since the line was last taken
    std::optional<uint64_t> lastShown_;
    std::string shown_;  // the line last taken
};

// "512 bytes", "1.5 KB", "120.4 MB", "2.1 GB" (powers of 1000, the user's
// separators).
std::string ByteAmountText(int64_t bytes);
// "45 s", "3 min 5 s", "2 h 14 min".
std::string DurationText(int64_t seconds);
// The short word for a phase, as the line begins.
const char* PhaseText(RunPhase phase);

}  // namespace qm

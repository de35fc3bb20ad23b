// Pacing of a run over the source: both scans of a run (the
// cross-reference pass and the entry scan) search in chunks, and a long
// entry is decoded and copied in blocks; between them the user interface
// handles pending input and hears how far the run is, at most once per
// pump interval so that the work itself stays cheap.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"
#include "zipengine/repair_host.h"

namespace qm::zip {

// Positions searched between two looks at the stop flag and the clock.
inline constexpr int64_t kScanChunk = 64 * 1024;

class TScanPacer {
public:
    // Milliseconds that must have passed (strictly more) between two pumps.
    static constexpr uint64_t kPumpIntervalMs = 200;

    // Outside a run's clock the first interval starts now.
    TScanPacer(RepairHost& host, int64_t sourceSize)
        : host_(host), sourceSize_(sourceSize), ownTick_(platform::CoarseTickCountMs()) {}

    // While one lives, every pacer on its thread keeps to this one clock
    // (both scans, a long entry's decoding and its copy), so that pumps
    // keep their interval whichever loop makes them and the first look
    // inside a long entry pumps once the run's interval is up. The run's
    // first look pumps at once: the window shows the run from its start.
    class RunClock {
    public:
        RunClock() : previous_(Current()) { Current() = &lastTick_; }
        ~RunClock() { Current() = previous_; }
        RunClock(const RunClock&) = delete;
        RunClock& operator=(const RunClock&) = delete;

    private:
        uint64_t lastTick_ = platform::CoarseTickCountMs() - kPumpIntervalMs - 1;
        uint64_t* previous_;
    };

    // True once a pump interval has passed since the last pump; the host
    // has then handled its pending messages and the caller reports
    // progress.
    bool Pump() {
        const uint64_t now = platform::CoarseTickCountMs();
        uint64_t& last = Current() != nullptr ? *Current() : ownTick_;
        if (now - last <= kPumpIntervalMs) return false;
        last = now;
        host_.ProcessMessages();
        return true;
    }

    // At most once per pump interval: the host handles its pending
    // messages and hears how far the run is, as a step of the gauge's
    // current phase and as a position. True when it pumped.
    bool PumpAndReport(int64_t position, RunPhase phase, int64_t entriesDone = -1) {
        if (!Pump()) return false;
        Report(position, phase, entriesDone);
        return true;
    }
    // The same report, now.
    void Report(int64_t position, RunPhase phase, int64_t entriesDone = -1) {
        SendProgress(host_, Percent(position), ProgressCode::Step);
        host_.ReportPosition({phase, position, sourceSize_, entriesDone});
    }

    // position as a percent of the source size, rounded to the nearest
    // integer and kept within 0..100; 0 for an empty source.
    uint8_t Percent(int64_t position) const {
        if (sourceSize_ <= 0) return 0;
        const int64_t p = (position * 200 / sourceSize_ + 1) / 2;
        return static_cast<uint8_t>(std::clamp<int64_t>(p, 0, 100));
    }

private:
    // The last pump of the run on this thread, while a run's clock lives.
    static uint64_t*& Current() {
        thread_local uint64_t* tick = nullptr;
        return tick;
    }

    RepairHost& host_;
    int64_t sourceSize_;
    uint64_t ownTick_;  // the last pump, outside a run's clock
};

}  // namespace qm::zip

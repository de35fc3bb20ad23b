// Pacing of a forward signature scan over the source: both scans of a run
// (the cross-reference pass and the entry scan) search in chunks, and
// between chunks let the user interface handle pending input and report
// how far they are, at most once per pump interval so that the scan itself
// stays cheap.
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

    // The first interval starts now.
    TScanPacer(RepairHost& host, int64_t sourceSize)
        : host_(host), sourceSize_(sourceSize), lastTick_(platform::CoarseTickCountMs()) {}

    // True once a pump interval has passed since the last pump (or since
    // construction); the host has then handled its pending messages and
    // the caller reports progress.
    bool Pump() {
        const uint64_t now = platform::CoarseTickCountMs();
        if (now - lastTick_ <= kPumpIntervalMs) return false;
        lastTick_ = now;
        host_.ProcessMessages();
        return true;
    }

    // position as a percent of the source size, rounded to the nearest
    // integer and kept within 0..100; 0 for an empty source.
    uint8_t Percent(int64_t position) const {
        if (sourceSize_ <= 0) return 0;
        const int64_t p = (position * 200 / sourceSize_ + 1) / 2;
        return static_cast<uint8_t>(std::clamp<int64_t>(p, 0, 100));
    }

private:
    RepairHost& host_;
    int64_t sourceSize_;
    uint64_t lastTick_;
};

}  // namespace qm::zip

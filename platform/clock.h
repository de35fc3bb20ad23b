// Clocks: a monotonic millisecond tick for pacing, and the wall clock with
// milliseconds for the consumed-time line.
#pragma once

#include <cstdint>

namespace qm::platform {

// Milliseconds from an arbitrary fixed point, never going backwards.
uint64_t TickCountMs();

// Milliseconds since the Unix epoch, from the real-time clock.
int64_t WallClockMs();

}  // namespace qm::platform

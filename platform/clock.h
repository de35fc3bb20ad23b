// Clocks: a monotonic millisecond tick for pacing, and the wall clock with
// milliseconds for the consumed-time line.
#pragma once

#include <cstdint>

namespace qm::platform {

// Milliseconds from an arbitrary fixed point, never going backwards.
uint64_t TickCountMs();

// The same tick read from the coarse clock the system keeps in memory: a
// few milliseconds' resolution, but cheap enough to be read for every small
// step of a scan, where the precise clock can cost more than the step on a
// virtual machine.
uint64_t CoarseTickCountMs();

// Milliseconds since the Unix epoch, from the real-time clock.
int64_t WallClockMs();

}  // namespace qm::platform

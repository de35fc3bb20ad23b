/*
 * Each function reads a system clock and cuts the result down to whole milliseconds.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>

namespace qm::platform {

uint64_t TickCountMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t CoarseTickCountMs() {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec ts{};
    // A reading of 2 s and 5,999,999 ns gives 2005, the part millisecond being dropped; a failed
    // read falls through to the precise clock.
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0)
        return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
#endif
    return TickCountMs();
}

int64_t WallClockMs() {
    using namespace std::chrono;
    return static_cast<int64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace qm::platform

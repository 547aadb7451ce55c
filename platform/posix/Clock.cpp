/*
 * Monotonic milliseconds and wall-clock Unix seconds, both read with clock_gettime.
 */
#include "platform/Clock.h"

#include <time.h>

namespace kova::platform {

uint32_t TickCountMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Only the low 32 bits are kept, so the count wraps after about 49.7 days.
    return static_cast<uint32_t>(ms);
}

int64_t UnixTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

}  // namespace kova::platform

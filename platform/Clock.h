// Monotonic and calendar clocks.
#pragma once

#include <cstdint>

namespace kova::platform {

// Milliseconds of a monotonic clock, truncated to 32 bits like a tick count.
uint32_t TickCountMs();
// Seconds since 1970-01-01 UTC.
int64_t UnixTimeNow();

}  // namespace kova::platform

/*
 * Gives a millisecond tick count and the current Unix time in seconds from Windows clocks.
 */
#include "platform/Clock.h"
#include "platform/win32/WindowsApi.h"

namespace kova::platform {

// Truncated to 32 bits, the count wraps every 2^32 ms, about 49.7 days.
uint32_t TickCountMs() { return static_cast<uint32_t>(::GetTickCount64()); }

int64_t UnixTimeNow() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;  // 100 ns since 1601
    // Whole seconds, less the seconds between the FILETIME epoch and the Unix epoch.
    return static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
}

}  // namespace kova::platform

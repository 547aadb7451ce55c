/*
 * Counts mutations in process-wide atomics and can end the process with _exit at a chosen one.
 * Tick bumps the count and exits with the stored status once a nonzero threshold is reached; the
 * arming calls reset the count, set that threshold and raise g_armed, and Disarm undoes both.
 */
#include "platform/FaultInjection.h"

#include <unistd.h>

namespace kova::platform::fault {

namespace detail {
std::atomic<bool> g_armed{false};
}  // namespace detail

namespace {
std::atomic<uint64_t> g_counted{0};
std::atomic<uint64_t> g_crashAt{0};  // 0: count only
std::atomic<int> g_status{kCrashExitStatus};
}  // namespace

void detail::Tick() {
    const uint64_t n = g_counted.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t at = g_crashAt.load(std::memory_order_relaxed);
    if (at != 0 && n >= at) ::_exit(g_status.load(std::memory_order_relaxed));
}

void ArmCrashAt(uint64_t n, int exitStatus) {
    g_status.store(exitStatus, std::memory_order_relaxed);
    g_counted.store(0, std::memory_order_relaxed);
    // Zero would mean count only, so n == 0 arms at 1 and the first Tick exits.
    g_crashAt.store(n == 0 ? 1 : n, std::memory_order_relaxed);
    detail::g_armed.store(true, std::memory_order_seq_cst);
}

void StartCounting() {
    g_counted.store(0, std::memory_order_relaxed);
    g_crashAt.store(0, std::memory_order_relaxed);
    detail::g_armed.store(true, std::memory_order_seq_cst);
}

void Disarm() {
    detail::g_armed.store(false, std::memory_order_seq_cst);
    g_crashAt.store(0, std::memory_order_relaxed);
}

uint64_t MutationsCounted() { return g_counted.load(std::memory_order_relaxed); }

}  // namespace kova::platform::fault

/*
 * Holds the countdown's state in process-wide atomics. CountMutation calls Tick only while g_armed
 * is set, and Tick counts the operation, then either exits at the crash mark or runs the armed
 * hook once. ArmCrashAt, ArmHookAt and StartCounting reset the count and set their marks before
 * they set g_armed; Disarm clears g_armed first and leaves the count as it is. The hook is kept
 * under a mutex and taken out before it runs, and a thread-local flag keeps the hook's own
 * operations out of the count.
 */
#include "platform/FaultInjection.h"

#include <cstdlib>  // std::_Exit: ends at once, no handler, no flush

#include <mutex>
#include <utility>

namespace kova::platform::fault {

namespace detail {
std::atomic<bool> g_armed{false};
}  // namespace detail

namespace {
std::atomic<uint64_t> g_counted{0};
std::atomic<uint64_t> g_crashAt{0};  // 0: count only
std::atomic<int> g_status{kCrashExitStatus};
std::atomic<uint64_t> g_hookAt{0};  // 0: no hook
std::atomic<bool> g_hookFired{false};
std::mutex g_hookMutex;
std::function<void()> g_hook;  // guarded by g_hookMutex
// This flag is per thread, so only the hook's own thread skips counting; other threads' operations
// during the hook are still counted.
thread_local bool t_inHook = false;
}  // namespace

void detail::Tick() {
    if (t_inHook) return;  // the hook's own operations
    const uint64_t n = g_counted.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t at = g_crashAt.load(std::memory_order_relaxed);
    // For example, ArmCrashAt(3) lets two operations through and exits in the third, before it
    // touches the disk.
    if (at != 0 && n >= at) std::_Exit(g_status.load(std::memory_order_relaxed));
    if (n == g_hookAt.load(std::memory_order_relaxed)) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(g_hookMutex);
            // The hook is taken out and the mark is cleared under the lock, so it runs at most
            // once even if another thread reaches the same count.
            hook = std::exchange(g_hook, nullptr);
            g_hookAt.store(0, std::memory_order_relaxed);
        }
        // An empty hook runs nothing and leaves HookFired false.
        if (hook) {
            t_inHook = true;
            hook();
            t_inHook = false;
            // This is set only after the hook returns, so a test that sees HookFired true knows
            // the hook's changes are done.
            g_hookFired.store(true, std::memory_order_seq_cst);
        }
    }
}

void ArmCrashAt(uint64_t n, int exitStatus) {
    g_status.store(exitStatus, std::memory_order_relaxed);
    g_counted.store(0, std::memory_order_relaxed);
    // An n of 0 is taken as 1, so the very next operation stops.
    g_crashAt.store(n == 0 ? 1 : n, std::memory_order_relaxed);
    detail::g_armed.store(true, std::memory_order_seq_cst);
}

void ArmHookAt(uint64_t n, std::function<void()> hook) {
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        g_hook = std::move(hook);
        // Arming a hook also clears any crash mark, so a crash armed earlier no longer fires.
        g_hookFired.store(false, std::memory_order_relaxed);
        g_counted.store(0, std::memory_order_relaxed);
        g_crashAt.store(0, std::memory_order_relaxed);
        g_hookAt.store(n == 0 ? 1 : n, std::memory_order_relaxed);
    }
    detail::g_armed.store(true, std::memory_order_seq_cst);
}

bool HookFired() { return g_hookFired.load(std::memory_order_seq_cst); }

void StartCounting() {
    g_counted.store(0, std::memory_order_relaxed);
    g_crashAt.store(0, std::memory_order_relaxed);
    detail::g_armed.store(true, std::memory_order_seq_cst);
}

void Disarm() {
    // The count is left alone, so MutationsCounted still reports the total after disarming.
    detail::g_armed.store(false, std::memory_order_seq_cst);
    g_crashAt.store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hookAt.store(0, std::memory_order_relaxed);
    g_hook = nullptr;
}

uint64_t MutationsCounted() { return g_counted.load(std::memory_order_relaxed); }

}  // namespace kova::platform::fault

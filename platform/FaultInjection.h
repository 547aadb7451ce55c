// A process-wide countdown over the file-system operations that change
// something on disk, for tests that stop a process dead in the middle of a
// workflow. Every mutating function of platform/FileSystem.h calls
// CountMutation() first (opening for writing or creating, writing, setting
// a length, preallocating, syncing, renaming, removing, making folders,
// links and pipes, setting times, modes, owners and DOS attributes).
//
// Unarmed, CountMutation costs one relaxed atomic load. Armed with
// ArmCrashAt(n), the n-th mutating operation from then on ends the process
// with _exit(status) before it touches the disk: no destructors, no
// rollback, no buffered output flushed. A test forks, arms in the child, runs
// the work, and sees from the exit status whether the stop was reached.
//
// Armed with ArmHookAt(n, hook), the n-th mutating operation from then on
// first runs `hook` (once, in the thread that reached it) and then proceeds:
// a test can change the tree at exactly that point, e.g. swap a folder for a
// symbolic link. The hook's own file-system calls are not counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace kova::platform::fault {

// The exit status of a process stopped by the countdown.
inline constexpr int kCrashExitStatus = 86;

namespace detail {
extern std::atomic<bool> g_armed;
void Tick();
}  // namespace detail

// Stops the process at the n-th mutating operation from now (n >= 1).
void ArmCrashAt(uint64_t n, int exitStatus = kCrashExitStatus);
// Runs `hook` at the n-th mutating operation from now (n >= 1), once; the
// operation then goes on. Counting continues afterwards (MutationsCounted).
void ArmHookAt(uint64_t n, std::function<void()> hook);
// Whether the hook armed last has run.
bool HookFired();
// Counts mutating operations without stopping (see MutationsCounted).
void StartCounting();
// Back to the inert state (a hook not yet run is dropped); the count is kept.
void Disarm();
// Mutating operations seen since the last ArmCrashAt or StartCounting.
uint64_t MutationsCounted();

inline void CountMutation() {
    if (detail::g_armed.load(std::memory_order_relaxed)) detail::Tick();
}

}  // namespace kova::platform::fault

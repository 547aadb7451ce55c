// Work on many items spread over worker threads, while the calling thread
// reports the items strictly in order.
//
// Workers claim work slots in ascending order. The caller walks the slots in
// the same order with WaitFor, which returns once that slot is finished and
// passes on its failure, so progress events keep the order of the items
// whatever the timing of the workers. The destructor stops the workers and
// joins them; a slot already claimed is finished or abandoned by its work
// function when it sees the stop flag.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace TOLMLibV2 {

class COrderedWorkers {
public:
    // `worker` numbers the calling thread (0 .. threads - 1), for state kept
    // per worker; `progress` receives the bytes done of the slot as the work
    // goes on; the work should return early when `stop` is set.
    using Work = std::function<void(unsigned worker, size_t slot, std::atomic<uint64_t>& progress,
                                    const std::atomic<bool>& stop)>;

    COrderedWorkers(size_t slots, unsigned threads, Work work);
    ~COrderedWorkers();
    COrderedWorkers(const COrderedWorkers&) = delete;
    COrderedWorkers& operator=(const COrderedWorkers&) = delete;

    // Blocks until `slot` is finished. While waiting, `onProgress` is called
    // with the slot's bytes done at least every `pollMs` milliseconds (and
    // once more at the end), so the caller can report progress and act on a
    // cancel in the middle of a large slot; whatever it throws ends the wait
    // and is passed on. Rethrows the failure of the slot, or the first
    // failure of any slot when this one was never run.
    void WaitFor(size_t slot, const std::function<void(uint64_t)>& onProgress, unsigned pollMs = 100);
    // The bytes done of `slot` so far.
    uint64_t Progress(size_t slot) const { return m_progress[slot].load(std::memory_order_relaxed); }
    // True once `slot` finished without failure.
    bool IsDone(size_t slot) const { return m_state[slot].load(std::memory_order_acquire) == done; }
    // Before waiting for a small slot, the caller may first wait for a later
    // one, so that it sleeps once per batch of small slots rather than once
    // per slot. `isSmall` tells which slots are small; returns the slot to
    // wait for first (`slot` itself when it is not small).
    size_t BatchEnd(size_t slot, const std::function<bool(size_t)>& isSmall, size_t maxBatch = 256) const;
    // Asks the workers to stop and waits for them.
    void StopAndJoin();

    // A sensible number of worker threads for this machine.
    static unsigned DefaultThreads();

private:
    enum State : uint8_t { pending = 0, done = 1, failed = 2 };
    void Run(unsigned worker);
    void Finish(size_t slot, uint8_t outcome);

    size_t m_slots;
    Work m_work;
    std::unique_ptr<std::atomic<uint64_t>[]> m_progress;
    std::unique_ptr<std::atomic<uint8_t>[]> m_state;
    std::vector<std::exception_ptr> m_errors;
    std::exception_ptr m_firstError;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_running = 0;                      // workers still in Run, guarded by m_mutex
    std::atomic<size_t> m_waitingFor{SIZE_MAX};  // the slot the caller sleeps on
    std::vector<std::thread> m_threads;
};

}  // namespace TOLMLibV2

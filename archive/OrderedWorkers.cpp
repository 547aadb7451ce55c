/*
 * Workers take slot numbers from a shared atomic counter, run the work function and record each
 * slot's outcome in a per-slot state array. An exception is kept per slot, and the first one stops
 * all workers. The caller walks the slots with WaitFor, which returns at once for a done slot.
 * Otherwise it sleeps on the condition variable with a poll timeout and reports the slot's
 * progress counter between waits. m_running, guarded by the mutex, tells WaitFor when no worker is
 * left to finish a pending slot.
 */
#include "archive/OrderedWorkers.h"

#include <algorithm>
#include <chrono>

namespace TOLMLibV2 {

COrderedWorkers::COrderedWorkers(size_t slots, unsigned threads, Work work)
    : m_slots(slots),
      m_work(std::move(work)),
      m_progress(std::make_unique<std::atomic<uint64_t>[]>(slots)),
      m_state(std::make_unique<std::atomic<uint8_t>[]>(slots)),
      m_errors(slots) {
    for (size_t i = 0; i < slots; ++i) {
        m_progress[i].store(0, std::memory_order_relaxed);
        m_state[i].store(pending, std::memory_order_relaxed);
    }
    // With 3 slots, asking for 8 threads gives 3 and asking for 0 gives 1; with zero slots no
    // thread starts.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<size_t>(slots, 1))));
    if (slots == 0) return;
    m_running = threads;
    m_threads.reserve(threads);
    try {
        for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this, i] { Run(i); });
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            // Threads that were never created never decrement m_running: with 4 wanted and 2 made
            // it drops to 2, so it can still reach zero.
            m_running -= threads - static_cast<unsigned>(m_threads.size());
        }
        StopAndJoin();
        throw;
    }
}

COrderedWorkers::~COrderedWorkers() { StopAndJoin(); }

unsigned COrderedWorkers::DefaultThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    // An unknown count (0) is taken as 2, and the result is kept within 1..8.
    return std::clamp(n == 0 ? 2u : n, 1u, 8u);
}

void COrderedWorkers::Finish(size_t slot, uint8_t outcome) {
    // The state is stored before m_waitingFor is read, and WaitFor stores m_waitingFor before
    // reading the state, both seq_cst. So either WaitFor sees the new state, or this call sees the
    // wait and notifies under the mutex.
    m_state[slot].store(outcome, std::memory_order_seq_cst);
    // Wake the caller only when it sleeps on this slot: most slots finish
    // before it asks for them.
    if (m_waitingFor.load(std::memory_order_seq_cst) == slot || outcome == failed) {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }
}

void COrderedWorkers::Run(unsigned worker) {
    for (;;) {
        if (m_stop.load(std::memory_order_acquire)) break;
        // Each slot number is handed out once, in ascending order; a number past the end stops the
        // worker.
        const size_t slot = m_next.fetch_add(1, std::memory_order_acq_rel);
        if (slot >= m_slots) break;
        try {
            m_work(worker, slot, m_progress[slot], m_stop);
            Finish(slot, done);
        } catch (...) {
            {
                std::lock_guard lock(m_mutex);
                // This is done under the mutex because WaitFor reads m_errors and m_firstError
                // while holding it.
                m_errors[slot] = std::current_exception();
                if (!m_firstError) m_firstError = m_errors[slot];
                m_stop.store(true, std::memory_order_release);
            }
            Finish(slot, failed);
        }
    }
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    m_changed.notify_all();
}

void COrderedWorkers::WaitFor(size_t slot, const std::function<void(uint64_t)>& onProgress, unsigned pollMs) {
    if (m_state[slot].load(std::memory_order_seq_cst) == done) {
        if (onProgress) onProgress(m_progress[slot].load(std::memory_order_relaxed));
        return;
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_waitingFor.store(slot, std::memory_order_seq_cst);
        const uint8_t state = m_state[slot].load(std::memory_order_seq_cst);
        if (state == done) break;
        if (state == failed) {
            m_waitingFor.store(SIZE_MAX);
            std::rethrow_exception(m_errors[slot]);
        }
        // The slot is still pending with no worker left, so it was never claimed after the stop.
        if (m_running == 0) {
            m_waitingFor.store(SIZE_MAX);
            // Nobody will run this slot any more: the workers stopped on a failure.
            if (m_firstError) std::rethrow_exception(m_firstError);
            throw std::runtime_error("work slot abandoned");
        }
        m_changed.wait_for(lock, std::chrono::milliseconds(pollMs));
        // The callback runs only for a pending slot and without the mutex, so workers can record
        // failures meanwhile.
        if (onProgress && m_state[slot].load(std::memory_order_acquire) == pending) {
            const uint64_t bytes = m_progress[slot].load(std::memory_order_relaxed);
            lock.unlock();
            try {
                onProgress(bytes);
            } catch (...) {
                m_waitingFor.store(SIZE_MAX, std::memory_order_seq_cst);
                throw;
            }
            lock.lock();
        }
    }
    m_waitingFor.store(SIZE_MAX, std::memory_order_seq_cst);
    lock.unlock();
    if (onProgress) onProgress(m_progress[slot].load(std::memory_order_relaxed));
}

size_t COrderedWorkers::BatchEnd(size_t slot, const std::function<bool(size_t)>& isSmall, size_t maxBatch) const {
    // With isSmall true for slots 10..14, slot 10 gives 14; with maxBatch 3 it gives 12, a batch
    // of three slots.
    if (!isSmall(slot)) return slot;
    size_t end = slot;
    while (end + 1 < m_slots && end + 1 - slot < maxBatch && isSmall(end + 1)) ++end;
    return end;
}

void COrderedWorkers::StopAndJoin() {
    m_stop.store(true, std::memory_order_release);
    for (auto& t : m_threads) {
        if (t.joinable()) t.join();
    }
    // The thread list is cleared, so a later call, such as the destructor's, has nothing left to
    // join.
    m_threads.clear();
}

}  // namespace TOLMLibV2

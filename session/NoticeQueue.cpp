/*
 * Carries notices from the posting threads to the user-interface thread: Post queues under the
 * lock, wakes a waiting Take and then calls the waker. Close refuses later posts and drops those
 * still queued.
 */
#include "session/NoticeQueue.h"

namespace KOVA {

bool CNoticeQueue::PostNotice(uint32_t message, intptr_t first, intptr_t second) {
    return Post(static_cast<SessionNotice>(message), first, second);
}

bool CNoticeQueue::Post(SessionNotice kind, intptr_t first, intptr_t second) {
    std::function<void()> waker;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closed) return false;
        m_notices.push_back({kind, first, second});
        // Copied under the lock and called after its release, so a waker that posts again or calls
        // SetWaker does not deadlock on the queue.
        waker = m_waker;
    }
    m_posted.notify_one();
    if (waker) waker();
    return true;
}

void CNoticeQueue::SetWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_waker = std::move(waker);
}

std::optional<Notice> CNoticeQueue::Take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_posted.wait_for(guard, timeout, [this] { return !m_notices.empty(); })) return std::nullopt;
    Notice notice = m_notices.front();
    m_notices.pop_front();
    return notice;
}

void CNoticeQueue::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_notices.clear();
}

}  // namespace KOVA

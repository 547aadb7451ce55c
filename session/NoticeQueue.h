// The session's queue of posted notices: the device monitor, the folder
// watch and the instance channel post into it from their threads; the
// edition's user-interface thread takes the notices out and hands them to
// the session. An edition with an event loop of its own sets a waker that
// schedules the taking on that loop; a plain loop waits on the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/NoticeTarget.h"

namespace KOVA {

// What the session is told, whoever tells it: the commands of the tray menu
// (each edition maps its own menu to them), a later start of the program,
// and the background watchers. The numbers mean nothing outside this queue.
enum class SessionNotice : uint32_t {
    Open = 1,        // the Open command: the main window opens or comes forward
    HideAndExit,     // the hide-and-exit command
    DeviceState,     // from the device monitor after each scan
    OpenMainWindow,  // first: the opening reason (1: the drive was removed)
    FolderWatch,     // from the folder watch after a change
};

struct Notice {
    SessionNotice kind = SessionNotice::Open;
    intptr_t first = 0;
    intptr_t second = 0;
};

class CNoticeQueue : public kova::platform::INoticeTarget {
public:
    bool Post(SessionNotice kind, intptr_t first = 0, intptr_t second = 0);
    // The senders below the session (the device monitor, the folder watch,
    // the instance channel) post the number of the SessionNotice they were
    // given.
    bool PostNotice(uint32_t message, intptr_t first, intptr_t second) override;

    // Called (on the posting thread, without the queue's lock) after every
    // post; it must only schedule work on the user-interface thread.
    void SetWaker(std::function<void()> waker);
    // The next notice, waiting at most `timeout`.
    std::optional<Notice> Take(std::chrono::milliseconds timeout);
    // No further notices are taken: posts answer false from now on.
    void Close();

private:
    std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<Notice> m_notices;
    std::function<void()> m_waker;
    bool m_closed = false;
};

}  // namespace KOVA

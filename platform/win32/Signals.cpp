// Interrupt requests on Windows: the console's control events (Ctrl-C,
// Ctrl-Break, the console window closed, log-off, shut-down) and a request
// event of the process's own, which another program of ours sets to
// interrupt it when it shares no console with it (see InterruptProcess).
#include "platform/Signals.h"

#include "platform/win32/WindowsApi.h"

#include <atomic>
#include <memory>
#include <thread>

#include "platform/win32/InterruptEvent.h"

namespace kova::platform {

namespace {

std::atomic<unsigned> g_count{0};
// Set while a watch lives; the handler of an ending console waits for it
// to go, so that the job can roll back before the process is ended.
std::atomic<HANDLE> g_watchEnded{nullptr};

// How long the handler of an ending console holds the process for the job's
// rollback (the system ends it after about 5 s for a closed console window).
constexpr DWORD kEndingGrace = 4500;

BOOL WINAPI CountCtrlEvent(DWORD event) {
    g_count.fetch_add(1, std::memory_order_relaxed);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        if (const HANDLE ended = g_watchEnded.load(); ended != nullptr) ::WaitForSingleObject(ended, kEndingGrace);
    }
    return TRUE;
}

// The thread that counts the process's request event.
class RequestListener {
public:
    RequestListener() {
        m_request = win32::CreateInterruptEvent(::GetCurrentProcessId());
        m_stop.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!m_request.Valid() || !m_stop.Valid()) return;
        m_thread = std::thread([this] {
            const HANDLE handles[2] = {m_stop.Get(), m_request.Get()};
            for (;;) {
                const DWORD rc = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
                if (rc != WAIT_OBJECT_0 + 1) return;
                g_count.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    ~RequestListener() {
        if (m_thread.joinable()) {
            ::SetEvent(m_stop.Get());
            m_thread.join();
        }
    }
    RequestListener(const RequestListener&) = delete;
    RequestListener& operator=(const RequestListener&) = delete;

private:
    win32::UniqueHandle m_request;
    win32::UniqueHandle m_stop;
    std::thread m_thread;
};

// Watches may be nested (a command's watch around a progress view's): the
// first one makes the listener and the event, the last one ends them. They
// live on the program's main thread.
unsigned g_depth = 0;
std::unique_ptr<RequestListener> g_listener;

}  // namespace

InterruptWatch::InterruptWatch() {
    // The outermost watch starts the count; inner ones count with it.
    if (g_depth == 0) g_count.store(0);
    m_installed = ::SetConsoleCtrlHandler(CountCtrlEvent, TRUE) != FALSE;
    if (g_depth++ == 0) {
        g_watchEnded.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        g_listener = std::make_unique<RequestListener>();
    }
}

InterruptWatch::~InterruptWatch() {
    if (m_installed) ::SetConsoleCtrlHandler(CountCtrlEvent, FALSE);
    if (--g_depth != 0) return;
    g_listener.reset();
    if (const HANDLE ended = g_watchEnded.exchange(nullptr); ended != nullptr) {
        ::SetEvent(ended);
        ::CloseHandle(ended);
    }
}

unsigned InterruptWatch::Count() { return g_count.load(std::memory_order_relaxed); }

void InterruptWatch::Request() { g_count.fetch_add(1, std::memory_order_relaxed); }

}  // namespace kova::platform

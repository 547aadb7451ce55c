/*
 * Keeps the program's icon in the notification area. Add fills one NOTIFYICONDATAW with the
 * window, callback message, tip and small icon, and TryAdd hands it to the shell. When the shell
 * times out, a windowless timer fires each second; OnRetryTimer finds the owning object in a
 * static map by timer id and retries until the add succeeds or fails some other way. Delete stops
 * any retry, clears a balloon, removes the icon and frees the loaded icon.
 */
#include "apps/kova-win/TaskTray.h"

#include <map>

#include "apps/kova-win/Resource.h"
#include "platform/win32/WindowsApi.h"

namespace kova::win {

namespace {

// The tray icon of each running retry timer (thread timers carry no data);
// touched only on the user-interface thread.
std::map<UINT_PTR, CTaskTray*>& RetryTimers() {
    static std::map<UINT_PTR, CTaskTray*> timers;
    return timers;
}

}  // namespace

CTaskTray::~CTaskTray() { Delete(); }

bool CTaskTray::Add(HWND window, UINT callbackMessage, const std::string& tip) {
    m_Data = {};
    m_Data.cbSize = sizeof(m_Data);
    m_Data.hWnd = window;
    // Later modify and delete calls find the icon by this id together with the window.
    m_Data.uID = 1;
    m_Data.uCallbackMessage = callbackMessage;
    m_Data.uFlags = NIF_MESSAGE | NIF_TIP;
    const std::wstring wide = kova::platform::win32::Widen(tip);
    // A tip longer than the field is cut short instead of failing.
    wcsncpy_s(m_Data.szTip, wide.c_str(), _TRUNCATE);
    if (m_hIcon != nullptr) ::DestroyIcon(m_hIcon);
    m_hIcon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_KOVA), IMAGE_ICON,
                                              ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    if (m_hIcon != nullptr) {
        m_Data.hIcon = m_hIcon;
        m_Data.uFlags |= NIF_ICON;
    }
    if (TryAdd()) return true;
    // Only a timeout is retried; any other refusal returns false with no timer.
    if (::GetLastError() != ERROR_TIMEOUT) return false;
    StopRetry();
    // Stopping first means a repeated Add leaves at most one timer running.
    m_nRetryTimer = ::SetTimer(nullptr, 0, 1000, &CTaskTray::OnRetryTimer);
    if (m_nRetryTimer != 0) RetryTimers()[m_nRetryTimer] = this;
    return false;
}

bool CTaskTray::TryAdd() {
    ::SetLastError(0);
    if (!::Shell_NotifyIconW(NIM_ADD, &m_Data)) return false;
    m_bShown = true;
    NOTIFYICONDATAW version = m_Data;
    // Version 0 keeps the callback form in which lParam is the mouse message itself, which the
    // window's WM_TASKTRAY_NOTIFY handling compares against button-up messages.
    version.uVersion = 0;
    ::Shell_NotifyIconW(NIM_SETVERSION, &version);
    return true;
}

void CALLBACK CTaskTray::OnRetryTimer(HWND, UINT, UINT_PTR timer, DWORD) {
    const auto found = RetryTimers().find(timer);
    if (found == RetryTimers().end()) {
        ::KillTimer(nullptr, timer);
        return;
    }
    CTaskTray* tray = found->second;
    // Still too slow: the timer stays. Done or refused for another reason: it ends.
    if (!tray->TryAdd() && ::GetLastError() == ERROR_TIMEOUT) return;
    tray->StopRetry();
}

void CTaskTray::StopRetry() {
    if (m_nRetryTimer == 0) return;
    ::KillTimer(nullptr, m_nRetryTimer);
    RetryTimers().erase(m_nRetryTimer);
    m_nRetryTimer = 0;
}

void CTaskTray::Delete() {
    StopRetry();
    if (m_bShown) {
        // A balloon the shell still shows goes with the icon.
        NOTIFYICONDATAW clear = m_Data;
        clear.uFlags = NIF_INFO;
        clear.szInfo[0] = clear.szInfoTitle[0] = L'\0';
        clear.uTimeout = 0;
        ::Shell_NotifyIconW(NIM_MODIFY, &clear);
        ::Shell_NotifyIconW(NIM_DELETE, &m_Data);
        m_bShown = false;
    }
    if (m_hIcon != nullptr) ::DestroyIcon(m_hIcon);
    m_hIcon = nullptr;
}

}  // namespace kova::win

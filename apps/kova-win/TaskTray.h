// The icon in the task tray: added with the program's icon and tip, its
// mouse messages sent to one window; when the shell does not answer in time
// the add is tried again once a second until it does.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace kova::win {

class CTaskTray {
public:
    CTaskTray() = default;
    ~CTaskTray();
    CTaskTray(const CTaskTray&) = delete;
    CTaskTray& operator=(const CTaskTray&) = delete;

    // Adds the icon (again, after the task bar was made anew). False when the
    // shell refused it; a shell that timed out is asked again by a timer.
    bool Add(HWND window, UINT callbackMessage, const std::string& tip);
    // Removes the icon and stops any retry.
    void Delete();
    bool Shown() const { return m_bShown; }
    bool Retrying() const { return m_nRetryTimer != 0; }

private:
    static void CALLBACK OnRetryTimer(HWND window, UINT message, UINT_PTR timer, DWORD time);
    void StopRetry();
    bool TryAdd();

    NOTIFYICONDATAW m_Data{};
    HICON m_hIcon = nullptr;
    UINT_PTR m_nRetryTimer = 0;
    bool m_bShown = false;
};

}  // namespace kova::win

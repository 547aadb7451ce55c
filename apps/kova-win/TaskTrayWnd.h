// The invisible main window of kova-win and the session's view: it owns the
// tray icon, takes the session's notices (device, folder watch, later
// starts) on the user-interface thread, answers the end of the Windows
// session, and opens the dialogs the session asks for: the password
// dialogs, message boxes, the workflows' window, the main dialog, the
// version box and the settings sheet. Every decision stays in the session.
#pragma once

#include <memory>

#include "apps/kova-win/MainDialog.h"
#include "apps/kova-win/WinProgressDialog.h"
#include "apps/kova-win/TaskTray.h"
#include "session/SessionView.h"

namespace KOVA {
class CAppSession;
}

namespace kova::win {

// The window's private messages beside the tray icon's callback.
inline constexpr UINT WM_TASKTRAY_NOTIFY = 0x8001;
inline constexpr UINT WM_NOTICES_WAITING = WM_APP + 32;  // the session's queue has notices
inline constexpr UINT WM_MAIN_DIALOG_CLOSED = WM_APP + 33;

class CTaskTrayWnd : public KOVA::ISessionView {
public:
    CTaskTrayWnd();
    ~CTaskTrayWnd() override;
    CTaskTrayWnd(const CTaskTrayWnd&) = delete;
    CTaskTrayWnd& operator=(const CTaskTrayWnd&) = delete;

    // The session the windows show (set once it exists; null detaches).
    void Attach(KOVA::CAppSession* session);
    // Makes the invisible window (no title), before the log-in: the
    // session's notices reach the log-in's questions too. False when the
    // window could not be made.
    bool Create();
    // The tray icon, once the folder is open; false when the shell refused
    // it (a shell that is only slow is asked again and counts as done).
    bool ShowTrayIcon();
    HWND Handle() const { return m_hWnd; }
    // Takes the session's notices on this thread from now on.
    void ConnectQueue();
    // For the message loop: keys of the modeless main dialog.
    bool PreTranslate(MSG& message);

    bool AskPassword(const KOVA::PasswordQuestion& question, const KOVA::PasswordCheck& check) override;
    bool AskFirstRun(const KOVA::FirstRunCheck& check, KOVA::FirstRunAnswers& answers) override;
    int ChooseDrive(const std::vector<std::string>& drives) override;
    bool AskPasswordLessEntry(int32_t captionId, KOVA::CKOVASettingPasswordLessData& entry) override;
    KOVA::MessageAnswer ShowMessage(const KOVA::MessageRequest& request) override;
    KOVA::MessageAnswer ShowText(const std::string& text, KOVA::MessageIcon icon, bool yesNo) override;
    void ShowMainWindow() override;
    bool MainWindowOpen() const override;
    void BringForward() override;
    void Refresh() override;
    void Quit() override;
    KOVA::IProgressHost& ProgressHost() override { return m_Host; }
    void RunWorkflow(KOVA::WorkflowRunner& workflow) override;

    bool QuitRequested() const { return m_bQuit; }
    CKOVADlg* MainDialog() const { return m_pMainDialog.get(); }
    const CTaskTray& Tray() const { return m_Tray; }

    // The main dialog's buttons.
    void OpenVersion();
    void OpenSettings();

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void TakeNotices();
    void RegisterSessionNotices();
    void UnregisterSessionNotices();
    // The window a box or a dialog belongs to.
    HWND Owner() const;

    KOVA::CAppSession* m_session = nullptr;
    HWND m_hWnd = nullptr;
    UINT m_nTaskbarCreated = 0;
    CTaskTray m_Tray;
    CWinProgressHost m_Host;
    std::unique_ptr<CKOVADlg> m_pMainDialog;
    CDialog* m_pQuestion = nullptr;  // the open log-in question, brought forward by another start
    CDialog* m_pVersion = nullptr;
    HWND m_hSettings = nullptr;
    HMODULE m_hWtsApi = nullptr;
    bool m_bSessionNotices = false;
    bool m_bQuit = false;
    bool m_bEndLoopOnDestroy = true;  // closed by the program (not by this object's end)
};

}  // namespace kova::win

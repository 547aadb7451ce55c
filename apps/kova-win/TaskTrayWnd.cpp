/*
 * A hidden top-level window that serves as the session's view on Windows. It owns the tray icon,
 * the main dialog and the modal questions, and turns window messages into session calls. Notices
 * posted to the session's queue wake the window with WM_NOTICES_WAITING, and TakeNotices then
 * drains the queue on this thread, dispatching each notice. Owner() picks the topmost of the
 * progress dialog, the settings sheet and the main dialog, so every question, box and workflow
 * appears above what the user sees. Attach must hand over the session before Create and
 * ConnectQueue, and Attach(nullptr) removes the waker before the session goes away.
 */
#include "apps/kova-win/TaskTrayWnd.h"

#include <windows.h>
#include <commctrl.h>
#include <wtsapi32.h>

#include <optional>

#include "apps/kova-win/WinMessageBoxes.h"
#include "apps/kova-win/PasswordDialogs.h"
#include "apps/kova-win/Resource.h"
#include "apps/kova-win/SettingsPropertySheet.h"
#include "core/Messages.h"
#include "core/MultiCharCode.h"
#include "session/Session.h"

namespace kova::win {

namespace w32 = kova::platform::win32;

namespace {

constexpr wchar_t kClassName[] = L"KOVA TaskTray";

// Runs `dialog` modally, known as `slot` while it is open.
INT_PTR RunRecorded(CDialog& dialog, CDialog*& slot) {
    // While the dialog runs, the slot lets BringForward, OpenSettings and OpenVersion forward it
    // instead of opening a second one.
    slot = &dialog;
    const INT_PTR result = dialog.RunModal();
    slot = nullptr;
    return result;
}

// The tray menu's commands as the session's notices; nullopt for any other
// command. WM_COMMAND carries a menu command's id in the low word of its
// first parameter, so the ids must fit in one.
static_assert(IDM_TASKTRAY_OPEN <= 0xFFFF && IDM_TASKTRAY_HIDEEXIT <= 0xFFFF);
std::optional<KOVA::SessionNotice> MenuNotice(WORD id) {
    switch (id) {
    case IDM_TASKTRAY_OPEN:
        return KOVA::SessionNotice::Open;
    case IDM_TASKTRAY_HIDEEXIT:
        return KOVA::SessionNotice::HideAndExit;
    default:
        return std::nullopt;
    }
}

// Null or destroyed windows are ignored. Otherwise the window is shown, forced to the foreground,
// then activated.
void Forward(HWND window) {
    if (window == nullptr || !::IsWindow(window)) return;
    ::ShowWindow(window, SW_SHOW);
    ForceForeground(window);
    ::SetActiveWindow(window);
}

}  // namespace

CTaskTrayWnd::CTaskTrayWnd() = default;

CTaskTrayWnd::~CTaskTrayWnd() {
    // Detaching first removes the queue's waker, so no thread posts to a window being destroyed;
    // the main dialog goes before its owner window.
    Attach(nullptr);
    m_pMainDialog.reset();
    // Gone with its owner: no loop is to end for it.
    m_bEndLoopOnDestroy = false;
    if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
}

void CTaskTrayWnd::Attach(KOVA::CAppSession* session) {
    if (m_session != nullptr && session == nullptr) m_session->Queue()->SetWaker({});
    m_session = session;
}

bool CTaskTrayWnd::Create() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The id is registered by name and shared system-wide. It is 0 on failure, which OnMessage
    // checks before comparing.
    m_nTaskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &CTaskTrayWnd::Procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_KOVA));
    windowClass.lpszClassName = kClassName;
    // A class already registered counts as success, so creating the window again still works.
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    // The 2×2 window with no style is never shown; `this` travels as the create parameter so
    // Procedure can bind it.
    m_hWnd = ::CreateWindowExW(0, kClassName, L"", 0, -1, -1, 2, 2, nullptr, nullptr, instance, this);
    if (m_hWnd == nullptr) return false;
    RegisterSessionNotices();
    return true;
}

void CTaskTrayWnd::ConnectQueue() {
    if (m_session == nullptr || m_hWnd == nullptr) return;
    const HWND window = m_hWnd;
    // Called on the posting thread: it only wakes this window.
    m_session->Queue()->SetWaker([window] { ::PostMessageW(window, WM_NOTICES_WAITING, 0, 0); });
    ::PostMessageW(window, WM_NOTICES_WAITING, 0, 0);
}

void CTaskTrayWnd::TakeNotices() {
    if (m_session == nullptr) return;
    // A zero wait takes only what is already queued, so the loop ends once the queue is empty.
    while (auto notice = m_session->Queue()->Take(std::chrono::milliseconds(0))) {
        if (notice->kind == KOVA::SessionNotice::Open) ForceForeground(m_hWnd);
        m_session->Dispatch(*notice);
        // Checked again after each Dispatch; if the session was detached meanwhile, the remaining
        // notices are left untaken.
        if (m_session == nullptr) return;
    }
}

bool CTaskTrayWnd::PreTranslate(MSG& message) {
    if (m_pMainDialog == nullptr || m_pMainDialog->Handle() == nullptr) return false;
    // Gives the modeless main dialog its keyboard navigation; true means the loop skips
    // translation and dispatch.
    return ::IsDialogMessageW(m_pMainDialog->Handle(), &message) != FALSE;
}

bool CTaskTrayWnd::ShowTrayIcon() {
    if (m_hWnd == nullptr || m_session == nullptr || !m_session->Unlocked() || m_bQuit) return false;
    // Only for an unlocked session that is not quitting. True while a retry runs too, so
    // RunProgram does not open the main dialog in place of the icon.
    return m_Tray.Add(m_hWnd, WM_TASKTRAY_NOTIFY, KOVA::MessageText(KOVA::IDS_CAPTION)) || m_Tray.Retrying();
}

// The session notices change nothing; the registration tells the system
// that the window follows its session. Loaded by name: a system without the
// terminal services has no such library.
void CTaskTrayWnd::RegisterSessionNotices() {
    // Loaded once, and only from the system directory.
    if (m_hWtsApi == nullptr) m_hWtsApi = ::LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m_hWtsApi == nullptr) return;
    using Register = BOOL(WINAPI*)(HWND, DWORD);
    const auto reg = reinterpret_cast<Register>(
        reinterpret_cast<void*>(::GetProcAddress(m_hWtsApi, "WTSRegisterSessionNotification")));
    // Remembers success, so unregistering is attempted only after a registration that worked.
    if (reg != nullptr) m_bSessionNotices = reg(m_hWnd, NOTIFY_FOR_THIS_SESSION) != FALSE;
}

void CTaskTrayWnd::UnregisterSessionNotices() {
    if (m_hWtsApi == nullptr) return;
    using Unregister = BOOL(WINAPI*)(HWND);
    const auto unreg = reinterpret_cast<Unregister>(
        reinterpret_cast<void*>(::GetProcAddress(m_hWtsApi, "WTSUnRegisterSessionNotification")));
    if (m_bSessionNotices && unreg != nullptr) unreg(m_hWnd);
    m_bSessionNotices = false;
    ::FreeLibrary(m_hWtsApi);
    m_hWtsApi = nullptr;
}

LRESULT CALLBACK CTaskTrayWnd::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE carries `this`. Earlier messages find no pointer and go to DefWindowProc.
    // Setting m_hWnd here gives OnMessage a handle before CreateWindowExW returns.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CTaskTrayWnd*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCCREATE) self->m_hWnd = window;
    return self->OnMessage(message, wParam, lParam);
}

LRESULT CTaskTrayWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The non-zero check keeps a failed registration from matching message 0.
    if (message == m_nTaskbarCreated && m_nTaskbarCreated != 0) {
        // The shell started again: the icon is gone with the old task bar.
        ShowTrayIcon();
        return 0;
    }
    switch (message) {
    case WM_TASKTRAY_NOTIFY:
        // Only button-up clicks open the main dialog, and only while the session is unlocked or
        // hiding.
        if (m_session != nullptr && (m_session->Unlocked() || m_session->Hiding()) &&
            (lParam == WM_LBUTTONUP || lParam == WM_RBUTTONUP)) {
            ForceForeground(m_hWnd);
            m_session->OpenCommand();
        }
        return 0;
    case WM_COMMAND:
        // A high word of 0 marks a menu command, as opposed to an accelerator or a control's
        // notification.
        if (m_session != nullptr && HIWORD(wParam) == 0) {
            // Menu commands, and the open request a later start posts.
            if (const auto notice = MenuNotice(LOWORD(wParam))) {
                if (*notice == KOVA::SessionNotice::Open) ForceForeground(m_hWnd);
                m_session->Queue()->Post(*notice);
            }
        }
        return 0;
    case WM_NOTICES_WAITING:
        TakeNotices();
        return 0;
    case WM_MAIN_DIALOG_CLOSED:
        // The dialog is freed only if it is still hidden; if it was shown again before this
        // message arrived, it stays.
        if (m_pMainDialog != nullptr && !::IsWindowVisible(m_pMainDialog->Handle())) m_pMainDialog.reset();
        return 0;
    case WM_QUERYENDSESSION:
        // With no session or a locked one, shutdown is allowed; otherwise the session's
        // EndOfSession decides.
        if (m_session == nullptr || !m_session->Unlocked()) return TRUE;
        return m_session->EndOfSession() ? TRUE : FALSE;
    case WM_DEVICECHANGE:
        // A device change asks the core to scan while the message still gets default handling.
        if (m_session != nullptr && m_session->Unlocked()) m_session->Core().RequestDeviceScan();
        return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
    case WM_POWERBROADCAST:
        return TRUE;
    case WM_WTSSESSION_CHANGE:
        return 0;
    case WM_DESTROY:
        m_Tray.Delete();
        UnregisterSessionNotices();
        // Ends RunMessageLoop with status 0 when this is the program's own shutdown.
        if (m_bEndLoopOnDestroy) ::PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY: {
        // Default handling runs first; clearing the user data afterwards sends any later message
        // to DefWindowProc.
        const LRESULT result = ::DefWindowProcW(m_hWnd, message, wParam, lParam);
        ::SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        m_hWnd = nullptr;
        return result;
    }
    default:
        return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
    }
}

HWND CTaskTrayWnd::Owner() const {
    // The progress dialog wins, then the settings sheet's last popup, then a visible main
    // dialog's; otherwise boxes have no owner.
    if (HWND progress = m_Host.Dialog()) return progress;
    if (m_hSettings != nullptr && ::IsWindow(m_hSettings)) return ::GetLastActivePopup(m_hSettings);
    if (m_pMainDialog != nullptr && ::IsWindowVisible(m_pMainDialog->Handle())) {
        return ::GetLastActivePopup(m_pMainDialog->Handle());
    }
    return nullptr;
}

bool CTaskTrayWnd::AskPassword(const KOVA::PasswordQuestion& question, const KOVA::PasswordCheck& check) {
    // A question without a message id uses the log-in dialog 144; any other uses 130.
    CInputPasswordDlg dialog(question.messageId == 0 ? IDD_INPUT_PASSWORD2 : IDD_INPUT_PASSWORD, question, check,
                             Owner());
    return RunRecorded(dialog, m_pQuestion) == IDOK;
}

bool CTaskTrayWnd::AskFirstRun(const KOVA::FirstRunCheck& check, KOVA::FirstRunAnswers& answers) {
    CInitPasswordDlg dialog(check, Owner());
    if (RunRecorded(dialog, m_pQuestion) != IDOK) return false;
    answers = dialog.Answers();
    return true;
}

int CTaskTrayWnd::ChooseDrive(const std::vector<std::string>& drives) {
    // One question a drive, in order; the first yes is the choice.
    for (size_t i = 0; i < drives.size(); ++i) {
        const std::string text = KOVA::FormatMessageText(KOVA::IDS_CHOOSE_DRIVE,
                                                         {KOVA::MessageArg(MultiCharCode::EscapeControls(drives[i]))});
        if (ShowBox(Owner(), text, KOVA::MessageIcon::Question, true) == KOVA::MessageAnswer::Yes) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CTaskTrayWnd::AskPasswordLessEntry(int32_t captionId, KOVA::CKOVASettingPasswordLessData& entry) {
    CRegPasswordLessDlg dialog(captionId, entry, Owner());
    // On OK only the computer name is taken from the dialog.
    if (dialog.RunModal() != IDOK) return false;
    entry.m_strComputerName = dialog.Name();
    return true;
}

KOVA::MessageAnswer CTaskTrayWnd::ShowMessage(const KOVA::MessageRequest& request) {
    return ShowRequest(Owner(), request);
}

KOVA::MessageAnswer CTaskTrayWnd::ShowText(const std::string& text, KOVA::MessageIcon icon, bool yesNo) {
    return ShowBox(Owner(), text, icon, yesNo);
}

void CTaskTrayWnd::ShowMainWindow() {
    if (m_session == nullptr || m_bQuit) return;
    if (m_pMainDialog == nullptr) {
        // The callbacks capture this window; the dialog is kept in m_pMainDialog, which the
        // destructor frees before the window goes.
        auto dialog = std::make_unique<CKOVADlg>(*m_session);
        dialog->m_onVersion = [this] { OpenVersion(); };
        dialog->m_onSettings = [this] { OpenSettings(); };
        dialog->m_onHideAndExit = [this] {
            if (m_session) m_session->HideAndExitCommand();
        };
        // Let go once the dialog's own message has returned.
        dialog->m_onClose = [this] { ::PostMessageW(m_hWnd, WM_MAIN_DIALOG_CLOSED, 0, 0); };
        // If creation fails, nothing is kept or shown.
        if (dialog->Create() == nullptr) return;
        m_pMainDialog = std::move(dialog);
    }
    Forward(m_pMainDialog->Handle());
    Refresh();
}

bool CTaskTrayWnd::MainWindowOpen() const {
    return m_pMainDialog != nullptr && ::IsWindowVisible(m_pMainDialog->Handle());
}

void CTaskTrayWnd::BringForward() {
    // An open question comes first, since anything under it cannot take input.
    if (m_pQuestion != nullptr) {
        Forward(m_pQuestion->Handle());
    } else if (HWND owner = Owner()) {
        Forward(owner);
    }
}

void CTaskTrayWnd::Refresh() {
    if (m_pMainDialog != nullptr) m_pMainDialog->Refresh();
}

void CTaskTrayWnd::Quit() {
    // Once set, ShowTrayIcon and ShowMainWindow do nothing.
    m_bQuit = true;
    m_Tray.Delete();
    if (m_pMainDialog != nullptr) ::ShowWindow(m_pMainDialog->Handle(), SW_HIDE);
    // Its destruction ends the message loop.
    if (m_hWnd != nullptr) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

// While the workflow runs, its progress dialog in m_Host becomes the first choice of Owner.
void CTaskTrayWnd::RunWorkflow(KOVA::WorkflowRunner& workflow) { RunWorkflowModal(workflow, m_Host, Owner()); }

void CTaskTrayWnd::OpenVersion() {
    // Only one version dialog at a time; a second request forwards the open one.
    if (m_pVersion != nullptr) {
        Forward(m_pVersion->Handle());
        return;
    }
    CVersionDlg dialog(Owner());
    RunRecorded(dialog, m_pVersion);
}

void CTaskTrayWnd::OpenSettings() {
    if (m_session == nullptr) return;
    // Settings wait while a question is open, and an open sheet is only brought forward.
    if (m_pQuestion != nullptr) {
        Forward(m_pQuestion->Handle());
        return;
    }
    if (m_hSettings != nullptr) {
        Forward(m_hSettings);
        return;
    }
    const bool typed = m_session->Authenticate(KOVA::IDS_SETTINGS_PASSWORD_PROMPT);
    // The session is checked again after the password question, which runs its own dialog.
    if (!typed || m_session == nullptr) return;
    // RunSettingSheet fills m_hSettings while the sheet is open, so a second request forwards it
    // instead of opening another.
    RunSettingSheet(*m_session, *this, Owner(), m_hSettings);
    Refresh();
}

}  // namespace kova::win

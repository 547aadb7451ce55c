// The windows as the session's view: the password and first-run dialogs,
// message boxes, the main window, the settings sheet, the progress dialog of
// the workflows and the tray icon with its menu. Every decision stays in the
// session; this class only asks and shows, on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "apps/kova/QtProgressDialog.h"
#include "session/SessionView.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace KOVA {
class CAppSession;
}

namespace kova::desktop {

class CMainWindow;

// Which tray menu items are enabled: Open while the folder is open (or a
// hide is running, to bring its window forward), Hide and exit only while
// the folder is open and no hide runs.
struct TrayMenuState {
    bool open = false;
    bool hideExit = false;
    friend bool operator==(const TrayMenuState&, const TrayMenuState&) = default;
};
TrayMenuState TrayMenuStateOf(bool unlocked, bool hiding, bool ended);

class CQtSessionView : public QObject, public KOVA::ISessionView {
    Q_OBJECT
public:
    CQtSessionView();
    ~CQtSessionView() override;

    // The session the windows show (set once it exists).
    void Attach(KOVA::CAppSession* session);
    // Takes the session's notices on the GUI thread from now on.
    void ConnectQueue();
    // The tray icon with its menu; false when the desktop has no tray (the
    // main window then stays open as an ordinary window).
    bool CreateTray();
    bool HasTray() const { return m_tray != nullptr; }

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
    KOVA::IProgressHost& ProgressHost() override { return m_host; }
    void RunWorkflow(KOVA::WorkflowRunner& workflow) override;

    bool QuitRequested() const { return m_bQuit; }
    // Whether Quit leaves the application's event loop (set by the program
    // around QApplication::exec; once left, a Qt thread runs no loop again).
    void SetQuitsEventLoop(bool quits) { m_bQuitsLoop = quits; }
    CMainWindow* MainWindow() const;
    QMenu* TrayMenu() const { return m_menu.get(); }
    QAction* OpenAction() const { return m_open; }
    QAction* HideExitAction() const { return m_hideExit; }

    // The main window's buttons.
    void OpenSettings();
    void OpenVersion();

public slots:
    // Takes every notice waiting in the session's queue.
    void TakeNotices();

private:
    // The window a box or a dialog belongs to.
    QWidget* Owner() const;
    bool CloseMainWindow();

    KOVA::CAppSession* m_session = nullptr;
    CQtProgressHost m_host;
    QPointer<CMainWindow> m_main;
    QPointer<QWidget> m_question;  // the open log-in question, brought forward by another start
    QPointer<QWidget> m_settings;
    QPointer<QWidget> m_version;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr;
    QAction* m_open = nullptr;
    QAction* m_hideExit = nullptr;
    bool m_bQuit = false;
    bool m_bQuitsLoop = false;
};

}  // namespace kova::desktop

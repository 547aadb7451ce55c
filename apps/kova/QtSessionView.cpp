/*
 * Implements the session's view with Qt widgets. The session calls the ask and show methods, which
 * run modal dialogs parented to Owner(). The tray menu, tray clicks and main-window buttons call
 * back into the session's commands. Notices posted on other threads reach the GUI thread through a
 * waker that queues TakeNotices, which drains the queue and dispatches each notice. QPointers to
 * the open windows let a second request bring the existing window forward instead of opening
 * another. Attach must come before ConnectQueue, CreateTray and ShowMainWindow, which do nothing
 * without a session.
 */
#include "apps/kova/QtSessionView.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QMenu>
#include <QSystemTrayIcon>

#include "apps/kova/Dialogs.h"
#include "apps/kova/GuiTexts.h"
#include "apps/kova/MainWindow.h"
#include "apps/kova/QtMessageBoxes.h"
#include "apps/kova/SettingsDialog.h"
#include "core/MultiCharCode.h"
#include "session/Session.h"

namespace kova::desktop {

// Worked cases: ended gives {false, false}; unlocked and not hiding gives {true, true}; hiding,
// whether unlocked or not, gives {true, false}; neither unlocked nor hiding gives {false, false}.
TrayMenuState TrayMenuStateOf(bool unlocked, bool hiding, bool ended) {
    if (ended) return {};
    return {unlocked || hiding, unlocked && !hiding};
}

namespace {

// Calls show, then raise, then activate, so a hidden widget becomes visible, on top and focused.
// Null is ignored, so callers may pass the data() of an emptied QPointer.
void Forward(QWidget* widget) {
    if (widget == nullptr) return;
    widget->show();
    widget->raise();
    widget->activateWindow();
}

}  // namespace

CQtSessionView::CQtSessionView() = default;

// Clearing the waker first stops the posting thread from queuing calls into this object while it
// is destroyed. data() is null if the window already deleted itself on close. The menu, held by
// unique_ptr, is freed after the tray, because members are destroyed after this body.
CQtSessionView::~CQtSessionView() {
    if (m_session != nullptr) m_session->Queue()->SetWaker({});
    delete m_main.data();
    if (m_tray != nullptr) m_tray->hide();
    delete m_tray;
}

void CQtSessionView::Attach(KOVA::CAppSession* session) {
    // Only a detach clears the waker; attaching a second session leaves the first one's waker set.
    if (m_session != nullptr && session == nullptr) m_session->Queue()->SetWaker({});
    m_session = session;
}

void CQtSessionView::ConnectQueue() {
    if (m_session == nullptr) return;
    // Called on the posting thread: it only schedules the taking here.
    m_session->Queue()->SetWaker([this] { QMetaObject::invokeMethod(this, "TakeNotices", Qt::QueuedConnection); });
    // This first queued call drains notices that were posted before the waker existed.
    QMetaObject::invokeMethod(this, "TakeNotices", Qt::QueuedConnection);
}

void CQtSessionView::TakeNotices() {
    if (m_session == nullptr) return;
    // A zero timeout makes Take return at once, so one call handles every pending notice and stops
    // at the first empty result without blocking the GUI thread.
    while (auto notice = m_session->Queue()->Take(std::chrono::milliseconds(0))) {
        m_session->Dispatch(*notice);
    }
}

bool CQtSessionView::CreateTray() {
    if (m_session == nullptr || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
    m_menu = std::make_unique<QMenu>();
    m_open = m_menu->addAction(Gui(G_TRAY_OPEN));
    m_open->setObjectName(QStringLiteral("trayOpen"));
    m_hideExit = m_menu->addAction(Gui(G_TRAY_HIDE_EXIT));
    m_hideExit->setObjectName(QStringLiteral("trayHideExit"));
    connect(m_open, &QAction::triggered, this, [this] {
        if (m_session) m_session->OpenCommand();
    });
    connect(m_hideExit, &QAction::triggered, this, [this] {
        if (m_session) m_session->HideAndExitCommand();
    });
    // The enabled state of the items is recomputed from the session just before the menu opens.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &CQtSessionView::Refresh);
    // The tray has no Qt parent; the destructor hides and deletes it.
    m_tray = new QSystemTrayIcon(ProgramIcon());
    m_tray->setToolTip(Msg(KOVA::IDS_CAPTION));
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (m_session == nullptr) return;
        // Only a click or double click opens the window, under the same condition as the menu's
        // Open item.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            if (m_session->Unlocked() || m_session->Hiding()) m_session->OpenCommand();
        }
    });
    Refresh();
    m_tray->show();
    return true;
}

QWidget* CQtSessionView::Owner() const {
    // Looks for an active modal widget first, then the visible main window; otherwise returns
    // null, so the box opens as a top-level window.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (m_main && m_main->isVisible()) return m_main.data();
    return nullptr;
}

bool CQtSessionView::AskPassword(const KOVA::PasswordQuestion& question, const KOVA::PasswordCheck& check) {
    CPasswordDialog dialog(question, check, Owner());
    // m_question points at the stack dialog only while exec runs, so BringForward and OpenSettings
    // can raise it; the QPointer also nulls itself when the dialog is destroyed.
    m_question = &dialog;
    const bool accepted = dialog.exec() == QDialog::Accepted;
    m_question = nullptr;
    return accepted;
}

bool CQtSessionView::AskFirstRun(const KOVA::FirstRunCheck& check, KOVA::FirstRunAnswers& answers) {
    CFirstRunDialog dialog(check, Owner());
    m_question = &dialog;
    const bool accepted = dialog.exec() == QDialog::Accepted;
    m_question = nullptr;
    if (accepted) answers = dialog.Answers();
    // The answers are copied out only on accept, but the typed fields are cleared either way.
    dialog.ClearFields();
    return accepted;
}

int CQtSessionView::ChooseDrive(const std::vector<std::string>& drives) {
    QStringList items;
    // Control characters are escaped before display.
    for (const std::string& drive : drives) items << QString::fromStdString(MultiCharCode::EscapeControls(drive));
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(Owner(), Msg(KOVA::IDS_CAPTION), Gui(G_CHOOSE_DRIVE), items, 0, false, &ok);
    if (!ok) return -1;
    // indexOf maps the chosen text back to its position. Two drives with the same escaped text map
    // to the first of them; a cancel returns -1.
    return static_cast<int>(items.indexOf(chosen));
}

bool CQtSessionView::AskPasswordLessEntry(int32_t captionId, KOVA::CKOVASettingPasswordLessData& entry) {
    CPasswordLessDialog dialog(captionId, entry, Owner());
    if (dialog.exec() != QDialog::Accepted) return false;
    // Only the computer name is written back to entry, and only on accept.
    entry.m_strComputerName = dialog.Name();
    return true;
}

KOVA::MessageAnswer CQtSessionView::ShowMessage(const KOVA::MessageRequest& request) {
    return ShowRequest(Owner(), request);
}

KOVA::MessageAnswer CQtSessionView::ShowText(const std::string& text, KOVA::MessageIcon icon, bool yesNo) {
    return ShowBox(Owner(), QString::fromStdString(text), icon, yesNo);
}

void CQtSessionView::ShowMainWindow() {
    if (m_session == nullptr) return;
    if (!m_main) {
        auto* window = new CMainWindow(*m_session);
        // WA_DeleteOnClose makes Qt delete the window when it closes; m_main then becomes null,
        // and the next call builds a fresh window.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->m_onVersion = [this] { OpenVersion(); };
        window->m_onSettings = [this] { OpenSettings(); };
        window->m_onHideAndExit = [this] {
            if (m_session) m_session->HideAndExitCommand();
        };
        window->m_onClose = [this] { return CloseMainWindow(); };
        m_main = window;
    }
    Forward(m_main.data());
    Refresh();
}

bool CQtSessionView::CloseMainWindow() {
    // With a tray the window can be reopened, so closing is always allowed, as it is while
    // quitting or without a session.
    if (m_bQuit || m_tray != nullptr || m_session == nullptr) return true;
    // Without a tray the window is the only way to lock the folder: closing
    // it hides and exits, or the window stays.
    if (ShowBox(m_main.data(), Gui(G_CLOSE_WITHOUT_TRAY), KOVA::MessageIcon::Question, true) ==
        KOVA::MessageAnswer::Yes) {
        m_session->HideAndExitCommand();
    }
    // Returns true only if Quit ran inside HideAndExitCommand; otherwise the close is refused and
    // the window stays.
    return m_bQuit;
}

CMainWindow* CQtSessionView::MainWindow() const { return m_main.data(); }

bool CQtSessionView::MainWindowOpen() const { return m_main && m_main->isVisible(); }

void CQtSessionView::BringForward() {
    // Raises the open log-in question first, then any modal widget, then the main window.
    if (m_question) {
        Forward(m_question.data());
    } else if (QWidget* modal = QApplication::activeModalWidget()) {
        Forward(modal);
    } else if (m_main) {
        Forward(m_main.data());
    }
}

void CQtSessionView::Refresh() {
    if (m_session == nullptr) return;
    if (m_main) m_main->Refresh();
    if (m_open != nullptr) {
        const TrayMenuState state = TrayMenuStateOf(m_session->Unlocked(), m_session->Hiding(), m_session->Ended());
        m_open->setEnabled(state.open);
        m_hideExit->setEnabled(state.hideExit);
    }
    if (m_tray != nullptr) {
        m_tray->setToolTip(Msg(KOVA::IDS_CAPTION) + QStringLiteral("\n") + Msg(m_session->StatusTextId()));
    }
}

void CQtSessionView::Quit() {
    // The flag is set first, so the close() below makes CloseMainWindow return true without
    // asking.
    m_bQuit = true;
    if (m_tray != nullptr) m_tray->hide();
    if (m_main) m_main->close();
    if (m_bQuitsLoop) QCoreApplication::exit(0);
}

void CQtSessionView::RunWorkflow(KOVA::WorkflowRunner& workflow) { RunWorkflowModal(workflow, m_host, Owner()); }

void CQtSessionView::OpenVersion() {
    // Only one version dialog is allowed; m_version nulls itself when the stack dialog is
    // destroyed.
    if (m_version) {
        Forward(m_version.data());
        return;
    }
    CVersionDialog dialog(Owner());
    m_version = &dialog;
    dialog.exec();
}

void CQtSessionView::OpenSettings() {
    if (m_session == nullptr) return;
    // An open log-in question blocks settings and is raised instead.
    if (m_question) {
        Forward(m_question.data());
        return;
    }
    if (m_settings) {
        Forward(m_settings.data());
        return;
    }
    const bool typed = m_session->Authenticate(KOVA::IDS_SETTINGS_PASSWORD_PROMPT);
    // m_session is checked again after Authenticate returns, and the dialog opens only if it is
    // still set.
    if (!typed || m_session == nullptr) return;
    CSettingsDialog dialog(*m_session, *this, Owner());
    m_settings = &dialog;
    dialog.exec();
    // Updates the main window and tray after the dialog closes, so they show any changes that were
    // applied.
    Refresh();
}

}  // namespace kova::desktop

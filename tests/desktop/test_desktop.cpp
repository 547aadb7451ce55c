// The desktop edition's windows under the offscreen platform: the session's
// log-in and lock driven through the real dialogs, the password dialogs'
// hint button, the settings sheet's modified marks and apply, the progress
// dialog over a small real workflow (steps, marks, cancel enabled and
// disabled, a cancel that ends the workflow), a drive pulled while the main
// window is open, and the tray menu's rules.
//
// Modal windows are answered by a driver that looks at the active modal
// window on each turn of the event loop; nothing waits on a clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "apps/kova/Dialogs.h"
#include "apps/kova/GuiTexts.h"
#include "apps/kova/MainWindow.h"
#include "apps/kova/QtProgressDialog.h"
#include "apps/kova/QtSessionView.h"
#include "apps/kova/SettingsDialog.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "platform/NoticeTarget.h"
#include "session/LockedArchives.h"
#include "session/Session.h"
#include "support/ScratchDir.h"
#include "support/SmallWorkflow.h"

namespace {

namespace fsys = std::filesystem;
using kova::desktop::Msg;

constexpr char kPassword[] = "secret-1";

// Answers modal windows in order: each step names the window (its object
// name) and what to do with it. Boxes' texts are recorded.
class ModalDriver {
public:
    using Action = std::function<void(QWidget*)>;
    struct Step {
        QString window;
        Action act;
    };

    ModalDriver() {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Turn(); });
        m_timer.start();
    }
    void Expect(const QString& window, Action act) { m_steps.push_back({window, std::move(act)}); }
    // A message box answered with `button`.
    void Box(QMessageBox::StandardButton button = QMessageBox::Ok) {
        Expect(QStringLiteral("kovaMessageBox"), [this, button](QWidget* widget) {
            auto* box = static_cast<QMessageBox*>(widget);
            boxes.push_back(box->text());
            defaultButtons.push_back(box->defaultButton() != nullptr ? box->standardButton(box->defaultButton())
                                                                     : QMessageBox::NoButton);
            box->button(button)->click();
        });
    }
    bool Done() const { return m_steps.empty(); }

    std::vector<QString> boxes;
    std::vector<QMessageBox::StandardButton> defaultButtons;  // of each box, in order
    // Windows that came up without a step for them (their names).
    std::vector<QString> unexpected;

private:
    void Turn() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || m_busy.contains(modal)) return;
        if (m_steps.empty() || modal->objectName() != m_steps.front().window) {
            // Progress dialogs close themselves; anything else is a fault.
            if (modal->objectName() != QStringLiteral("progressDialog")) {
                unexpected.push_back(modal->objectName());
                m_busy.append(modal);
                if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            }
            return;
        }
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        m_busy.append(modal);
        // Acted on from the queue: a timer's slot is not entered again while it
        // runs, and the action may open boxes that need the next turns.
        QMetaObject::invokeMethod(
            &m_timer,
            [this, act = std::move(step.act), target = QPointer<QWidget>(modal)] {
                if (target) act(target.data());
                m_busy.removeAll(target);
            },
            Qt::QueuedConnection);
    }

    QTimer m_timer;
    std::deque<Step> m_steps;
    // The windows being acted on (their own boxes come on top of them).
    QList<QPointer<QWidget>> m_busy;
};

template <class T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Types the first-run answers and presses OK.
ModalDriver::Action FirstRun(std::string password, std::string confirmation, std::string hint = "",
                             bool desktop = false) {
    return [=](QWidget* dialog) {
        Child<QLineEdit>(dialog, "password")->setText(QString::fromStdString(password));
        Child<QLineEdit>(dialog, "confirmation")->setText(QString::fromStdString(confirmation));
        Child<QLineEdit>(dialog, "hint")->setText(QString::fromStdString(hint));
        Child<QRadioButton>(dialog, desktop ? "desktop" : "usbMemory")->setChecked(true);
        Child<QPushButton>(dialog, "ok")->click();
    };
}

ModalDriver::Action TypePassword(std::string password) {
    return [=](QWidget* dialog) {
        Child<QLineEdit>(dialog, "password")->setText(QString::fromStdString(password));
        Child<QPushButton>(dialog, "ok")->click();
    };
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& folder : {drive_, desktop_, runtime_}) fsys::create_directories(folder);
    }

    KOVA::SessionOptions Options() {
        KOVA::SessionOptions options;
        options.drive = drive_;
        options.desktop = desktop_;
        options.runtimeDir = runtime_;
        options.removableMounts = [] { return std::vector<std::string>{}; };
        return options;
    }

    // A first run through the windows; the unlock's completion box is answered.
    void OpenByFirstRun(ModalDriver& driver, KOVA::CAppSession& session) {
        driver.Expect(QStringLiteral("firstRunDialog"), FirstRun(kPassword, kPassword, "the usual"));
        driver.Box();
        ASSERT_EQ(session.Start(false), KOVA::StartResult::Running);
        ASSERT_TRUE(fsys::is_directory(session.FolderPath()));
    }

    kova::test::ScratchDir scratch_;
    std::string drive_ = scratch_ / "usb";
    std::string desktop_ = scratch_ / "desktop";
    std::string runtime_ = scratch_ / "run";
};

// ---- the session through the windows -----------------------------------------------------

TEST_F(DesktopTest, FirstRunRefusesEmptyAndMismatchedPasswordsInTheDialogThenLocksAgain) {
    kova::desktop::CQtSessionView view;
    KOVA::CAppSession session(view, Options());
    view.Attach(&session);
    ModalDriver driver;
    // The refusals keep the same dialog open: the second answer is typed into it.
    driver.Expect(QStringLiteral("firstRunDialog"), [&driver](QWidget* dialog) {
        struct Try {
            const char* password;
            const char* confirmation;
        };
        for (const Try& attempt : {Try{"", ""}, Try{kPassword, ""}, Try{kPassword, "typo"}}) {
            driver.Box();
            FirstRun(attempt.password, attempt.confirmation)(dialog);
        }
        FirstRun(kPassword, kPassword, "the usual")(dialog);
    });
    driver.Box();  // the unlock's completion box
    ASSERT_EQ(session.Start(false), KOVA::StartResult::Running);
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(driver.unexpected.empty()) << driver.unexpected.front().toStdString();
    ASSERT_EQ(driver.boxes.size(), 4u);
    EXPECT_EQ(driver.boxes[0], Msg(KOVA::IDS_PASSWORD_REQUIRED));
    EXPECT_EQ(driver.boxes[1], Msg(KOVA::IDS_PASSWORD_MISMATCH));
    EXPECT_EQ(driver.boxes[2], Msg(KOVA::IDS_PASSWORD_MISMATCH));
    EXPECT_TRUE(driver.boxes[3].contains(QStringLiteral("KOVA")));
    EXPECT_TRUE(session.Unlocked());
    EXPECT_TRUE(KOVA::CheckPassword(session.Core().GetSettingData(), kPassword));
    std::ofstream(session.FolderPath() + "/note.txt") << "private";

    driver.Box();  // the lock's completion box
    EXPECT_EQ(session.HideAndExitCommand(), KOVA::LockResult::Locked);
    EXPECT_TRUE(driver.Done());
    EXPECT_FALSE(fsys::exists(drive_ + "/KOVAフォルダ"));
    EXPECT_EQ(KOVA::FindLockedArchives(drive_).size(), 1u);
    view.Attach(nullptr);
}

// A short password is asked about with yes and no; a no keeps the set-up
// open with no further box, a yes sets it.
TEST_F(DesktopTest, FirstRunAsksAboutAShortPasswordAndANoKeepsTheDialogOpen) {
    kova::desktop::CQtSessionView view;
    KOVA::CAppSession session(view, Options());
    view.Attach(&session);
    ModalDriver driver;
    bool stillOpen = false;
    driver.Expect(QStringLiteral("firstRunDialog"), [&](QWidget* dialog) {
        driver.Box(QMessageBox::No);
        FirstRun("short", "short")(dialog);
        stillOpen = dialog->isVisible();
        driver.Box(QMessageBox::Yes);
        driver.Box();  // the unlock's completion box, once the dialog has closed
        FirstRun("shorter", "shorter", "the usual")(dialog);
    });
    ASSERT_EQ(session.Start(false), KOVA::StartResult::Running);
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(driver.unexpected.empty()) << driver.unexpected.front().toStdString();
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(driver.boxes.size(), 3u);
    const std::string question = KOVA::FormatMessageText(KOVA::IDS_PASSWORD_SHORT, kova::desktop::GuiLanguage(), {8LL});
    EXPECT_EQ(driver.boxes[0].toStdString(), question);
    EXPECT_EQ(driver.boxes[1], driver.boxes[0]);
    EXPECT_TRUE(KOVA::CheckPassword(session.Core().GetSettingData(), "shorter"));
    driver.Box();
    EXPECT_EQ(session.HideAndExitCommand(), KOVA::LockResult::Locked);
    view.Attach(nullptr);
}

TEST_F(DesktopTest, LogInDialogHasTheHintButtonOnlyWithAHintAndAsksUntilThePasswordIsRight) {
    struct Case {
        const char* hint;
        bool enabled;
    };
    for (const Case& c : {Case{"", false}, Case{"the usual", true}}) {
        SCOPED_TRACE(c.hint);
        fsys::remove_all(drive_);
        fsys::create_directories(drive_);
        {
            kova::desktop::CQtSessionView view;
            KOVA::CAppSession session(view, Options());
            view.Attach(&session);
            ModalDriver driver;
            driver.Expect(QStringLiteral("firstRunDialog"), FirstRun(kPassword, kPassword, c.hint));
            driver.Box();
            ASSERT_EQ(session.Start(false), KOVA::StartResult::Running);
            driver.Box();
            ASSERT_EQ(session.HideAndExitCommand(), KOVA::LockResult::Locked);
            view.Attach(nullptr);
        }
        kova::desktop::CQtSessionView view;
        KOVA::CAppSession session(view, Options());
        view.Attach(&session);
        ModalDriver driver;
        bool hintEnabled = !c.enabled;
        QString location;
        driver.Expect(QStringLiteral("passwordDialog"), [&](QWidget* dialog) {
            hintEnabled = Child<QPushButton>(dialog, "hintButton")->isEnabled();
            location = Child<QLabel>(dialog, "location")->text();
            driver.Box();
            TypePassword("wrong")(dialog);
            TypePassword(kPassword)(dialog);
        });
        driver.Box();
        ASSERT_EQ(session.Start(false), KOVA::StartResult::Running)
            << (driver.unexpected.empty() ? std::string() : driver.unexpected.front().toStdString())
            << (driver.boxes.empty() ? std::string() : driver.boxes.front().toStdString());
        EXPECT_EQ(hintEnabled, c.enabled);
        EXPECT_TRUE(location.contains(Msg(KOVA::IDS_PLACE_USBMEMORY)));
        ASSERT_GE(driver.boxes.size(), 1u);
        EXPECT_EQ(driver.boxes[0], Msg(KOVA::IDS_PASSWORD_WRONG));
        EXPECT_TRUE(driver.unexpected.empty()) << driver.unexpected.front().toStdString();
        driver.Box();
        EXPECT_EQ(session.HideAndExitCommand(), KOVA::LockResult::Locked);
        view.Attach(nullptr);
    }
}

// Texts from the drive never turn into HTML: a hint that begins with a tag
// is shown as typed, with no live link, in the hint box and in the dialog's
// labels.
TEST(PlainText, AHintThatLooksLikeHtmlIsShownAsItIs) {
    const QString hint = QStringLiteral("<a href=\"x\">click</a>");
    KOVA::PasswordQuestion question;
    question.hint = hint.toStdString();
    question.location = "<b>" + hint.toStdString() + "</b>";
    kova::desktop::CPasswordDialog dialog(question, [](const std::string&) { return 0; });
    EXPECT_EQ(dialog.m_pLocation->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.m_pLocation->text(), QStringLiteral("<b>") + hint + QStringLiteral("</b>"));
    EXPECT_EQ(dialog.m_pMessage->textFormat(), Qt::PlainText);

    ModalDriver driver;
    Qt::TextFormat boxFormat = Qt::AutoText;
    Qt::TextFormat labelFormat = Qt::AutoText;
    QString shown;
    driver.Expect(QStringLiteral("kovaMessageBox"), [&](QWidget* widget) {
        auto* box = static_cast<QMessageBox*>(widget);
        boxFormat = box->textFormat();
        // The label that draws the text: literal, so it holds no link to click.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            labelFormat = label->textFormat();
            shown = label->text();
        }
        box->button(QMessageBox::Ok)->click();
    });
    dialog.m_pHintButton->click();
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(boxFormat, Qt::PlainText);
    EXPECT_EQ(labelFormat, Qt::PlainText);
    EXPECT_EQ(shown, hint);
}

// The progress window's path (a name from the drive) in its label and its
// tool tip: the tool tip is escaped HTML of the literal text.
TEST(PlainText, APathThatLooksLikeHtmlStaysLiteralInTheProgressWindow) {
    kova::desktop::CProgressDialog dialog;
    KOVA::ProgressView view;
    view.detailText = "/media/usb/<a href=\"x\">click</a>";
    dialog.ShowView(view);
    EXPECT_EQ(dialog.m_pDetailText->textFormat(), Qt::PlainText);
    const QString tip = dialog.m_pDetailText->toolTip();
    EXPECT_FALSE(tip.contains(QStringLiteral("<a href"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;a href=")) && tip.contains(QStringLiteral("&gt;click&lt;/a&gt;")))
        << tip.toStdString();
    EXPECT_EQ(dialog.m_pStepText->textFormat(), Qt::PlainText);
}

// ---- the settings sheet ---------------------------------------------------------------------

TEST_F(DesktopTest, SettingsSheetMarksEditsAsModifiedAndAppliesThemThroughTheSession) {
    kova::desktop::CQtSessionView view;
    KOVA::CAppSession session(view, Options());
    view.Attach(&session);
    ModalDriver driver;
    OpenByFirstRun(driver, session);
    const std::string hash = session.Core().GetSettingData().m_strPasswordHash;

    kova::desktop::CSettingsDialog dialog(session, view);
    EXPECT_FALSE(dialog.m_pApply->isEnabled());
    // Each edit marks the sheet modified; putting it back removes the mark.
    struct Edit {
        const char* name;
        std::function<void(bool)> set;  // true: changed, false: back as it was
    };
    const Edit edits[] = {
        {"hide at start", [&](bool on) { dialog.m_pHideAtStart->setChecked(on); }},
        {"place", [&](bool on) { (on ? dialog.m_pDesktop : dialog.m_pUsbMemory)->setChecked(true); }},
        {"password", [&](bool on) { dialog.m_pPassword->setText(on ? "x" : ""); }},
        {"confirmation", [&](bool on) { dialog.m_pConfirmation->setText(on ? "x" : ""); }},
        {"hint", [&](bool on) { dialog.m_pHint->setText(on ? "another" : "the usual"); }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        edit.set(true);
        EXPECT_TRUE(dialog.m_pApply->isEnabled());
        edit.set(false);
        EXPECT_FALSE(dialog.m_pApply->isEnabled());
    }

    // A mismatched confirmation is refused with box 105 and nothing is saved.
    dialog.m_pPassword->setText("new one");
    dialog.m_pConfirmation->setText("other");
    driver.Box();
    EXPECT_FALSE(dialog.Apply());
    ASSERT_FALSE(driver.boxes.empty());
    EXPECT_EQ(driver.boxes.back(), Msg(KOVA::IDS_PASSWORD_MISMATCH));
    EXPECT_EQ(session.Core().GetSettingData().m_strPasswordHash, hash);
    EXPECT_TRUE(dialog.m_pApply->isEnabled());

    // The hint alone: saved, the password kept, the page unmarked.
    dialog.m_pPassword->clear();
    dialog.m_pConfirmation->clear();
    dialog.m_pHint->setText("a new hint");
    EXPECT_TRUE(dialog.Apply());
    EXPECT_EQ(session.Core().GetSettingData().m_strPasswordComment, "a new hint");
    EXPECT_EQ(session.Core().GetSettingData().m_strPasswordHash, hash);
    EXPECT_FALSE(dialog.m_pApply->isEnabled());

    // Change and Delete follow the selection of the password-less list.
    EXPECT_FALSE(dialog.m_pChange->isEnabled());
    driver.Expect(QStringLiteral("passwordLessDialog"), [](QWidget* entry) {
        Child<QLineEdit>(entry, "name")->setText("desk");
        static_cast<QDialog*>(entry)->accept();
    });
    dialog.m_pRegister->click();
    ASSERT_EQ(dialog.m_pList->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.m_pList->topLevelItem(0)->text(1), QStringLiteral("desk"));
    EXPECT_TRUE(dialog.m_pApply->isEnabled());
    dialog.m_pList->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(dialog.m_pChange->isEnabled());
    EXPECT_TRUE(dialog.m_pDelete->isEnabled());
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(driver.unexpected.empty()) << driver.unexpected.front().toStdString();

    driver.Box();
    EXPECT_EQ(session.HideAndExitCommand(), KOVA::LockResult::Locked);
    view.Attach(nullptr);
}

// ---- the progress dialog over a workflow ---------------------------------------------------

// What the dialog showed at one point of the workflow, read on the GUI thread.
struct Seen {
    QString stepText;
    bool cancelEnabled = false;
    bool marquee = false;
    int value = 0;
    int listed = 0;
    bool lastMarked = false;
};

// What the window shows after each step of the small workflow, read through
// the GUI thread's queue (behind everything the host posted before).
void Look(std::vector<Seen>& seen, bool thenCancel) {
    QMetaObject::invokeMethod(
        qApp,
        [&seen, thenCancel] {
            auto* dialog = qobject_cast<kova::desktop::CProgressDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            Seen s;
            s.stepText = dialog->m_pStepText->text();
            s.cancelEnabled = dialog->m_pCancel->isEnabled();
            s.marquee = dialog->m_pProgress->maximum() == 0;
            s.value = dialog->m_pProgress->value();
            s.listed = dialog->m_pSteps->count();
            s.lastMarked = s.listed > 0 && dialog->m_pSteps->item(s.listed - 1)->data(Qt::UserRole).toBool() &&
                           dialog->m_pSteps->item(s.listed - 1)->font().bold();
            seen.push_back(s);
            if (thenCancel) dialog->m_pCancel->click();
        },
        Qt::BlockingQueuedConnection);
}

TEST(ProgressDialog, ShowsTheStepsMarksTheCurrentOneAndEnablesCancelWhereTheStepAllows) {
    KOVA::CKOVASettingDataV2 settings;
    kova::desktop::CQtProgressHost host;
    std::vector<Seen> seen;
    kova::test::SmallWorkflow workflow(settings, host, false, [&seen](bool cancel) { Look(seen, cancel); });
    kova::desktop::RunWorkflowModal(workflow.Runner(), host, nullptr);
    EXPECT_TRUE(workflow.Runner().Succeeded());
    const auto& expected = kova::test::kSmallWorkflowViews;
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Seen& s = seen[i];
        EXPECT_EQ(s.stepText, Msg(expected[i].text));
        EXPECT_EQ(s.cancelEnabled, expected[i].cancel);
        EXPECT_EQ(s.marquee, expected[i].marquee);
        if (!expected[i].marquee) {
            EXPECT_EQ(s.value, expected[i].value);
        }
        EXPECT_EQ(s.listed, static_cast<int>(i) + 2);  // "preparing" listed first
        EXPECT_TRUE(s.lastMarked);
    }
}

TEST(ProgressDialog, CancelEndsTheWorkflowAtItsNextCheckWithoutABox) {
    KOVA::CKOVASettingDataV2 settings;
    kova::desktop::CQtProgressHost host;
    std::vector<Seen> seen;
    kova::test::SmallWorkflow workflow(settings, host, true, [&seen](bool cancel) { Look(seen, cancel); });
    ModalDriver driver;  // fails on any box
    kova::desktop::RunWorkflowModal(workflow.Runner(), host, nullptr);
    EXPECT_FALSE(workflow.Runner().Succeeded());
    EXPECT_TRUE(workflow.Runner().Cancelled());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].cancelEnabled);
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_TRUE(driver.unexpected.empty()) << driver.unexpected.front().toStdString();
}

// ---- the drive pulled while the folder is open ----------------------------------------------

// A folder watch that finds the folder once and then reports it unchanged.
class StillWatch : public KOVA::IFolderWatch {
public:
    void Start(const std::string& root, std::weak_ptr<kova::platform::INoticeTarget>, KOVA::SessionNotice) override {
        if (m_folder.empty()) Path::FindKovaFolder(root, false, m_folder);
    }
    std::string CurrentFolder() override { return m_folder; }
    void Stop() override {}

private:
    std::string m_folder;
};

TEST_F(DesktopTest, APulledDriveTurnsTheStatusRedShowsBox116OnceAndHideAndExitAsks117) {
    KOVA::SessionOptions options = Options();
    options.makeFolderWatch = [] { return std::make_unique<StillWatch>(); };
    kova::desktop::CQtSessionView view;
    KOVA::CAppSession session(view, std::move(options));
    view.Attach(&session);
    ModalDriver driver;
    driver.Expect(QStringLiteral("firstRunDialog"), FirstRun(kPassword, kPassword, "the usual"));
    driver.Box();
    ASSERT_EQ(session.Start(true), KOVA::StartResult::Running);
    std::ofstream(session.FolderPath() + "/note.txt") << "private";
    session.OpenCommand();
    view.TakeNotices();
    kova::desktop::CMainWindow* window = view.MainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->m_pStatus->text(), Msg(KOVA::IDS_STATE_VISIBLE));

    const std::string pulled = scratch_ / "pulled";
    fsys::rename(drive_, pulled);
    driver.Box();  // 116, once
    for (int scan = 0; scan < 2; ++scan) {
        session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
        view.TakeNotices();
    }
    EXPECT_EQ(window->m_pStatus->text(), Msg(KOVA::IDS_STATE_REMOVED_UNHIDDEN));
    EXPECT_EQ(window->m_pStatus->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    ASSERT_EQ(driver.boxes.size(), 2u);  // the unlock's completion box, then 116
    EXPECT_EQ(driver.boxes[1], Msg(KOVA::IDS_DEVICE_REMOVED));

    // Hide and exit without the drive asks 117; "no" keeps the folder open.
    driver.Box(QMessageBox::No);
    window->m_pHideExit->click();
    ASSERT_EQ(driver.boxes.size(), 3u);
    // It names the folder that stays plain, and no is its default.
    EXPECT_EQ(driver.boxes[2], QString::fromStdString(session.FolderPath()) + "\n" + Msg(KOVA::IDS_DEVICE_ABSENT_QUIT));
    EXPECT_EQ(driver.defaultButtons[2], QMessageBox::No);
    EXPECT_FALSE(session.Ended());

    fsys::rename(pulled, drive_);
    session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
    view.TakeNotices();
    EXPECT_EQ(window->m_pStatus->text(), Msg(KOVA::IDS_STATE_VISIBLE));
    EXPECT_NE(window->m_pStatus->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    driver.Box();  // the lock's completion box
    window->m_pHideExit->click();
    EXPECT_TRUE(session.Ended());
    EXPECT_EQ(session.LastLock(), KOVA::LockResult::Locked);
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(driver.unexpected.empty());
    view.Attach(nullptr);
}

// ---- the tray menu -------------------------------------------------------------------------

TEST(TrayMenu, OpenAndHideAndExitFollowTheSessionState) {
    struct Case {
        bool unlocked, hiding, ended;
        kova::desktop::TrayMenuState state;
    };
    const Case cases[] = {
        {false, false, false, {false, false}},  // still logging in
        {true, false, false, {true, true}},     // running
        {true, true, false, {true, false}},     // a hide runs: its window can be brought forward
        {true, false, true, {false, false}},    // ended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unlocked << c.hiding << c.ended);
        EXPECT_EQ(kova::desktop::TrayMenuStateOf(c.unlocked, c.hiding, c.ended), c.state);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No display is needed: the windows draw into memory.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    kova::desktop::SetGuiLanguage(KOVA::Language::Japanese);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

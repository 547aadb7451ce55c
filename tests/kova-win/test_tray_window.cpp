// kova-win's windows over a real session on a drive folder: the first run in
// dialog 129, the tray window taking the session's notices, the tray icon's
// click and a later start opening the main dialog (tree and status line),
// close keeping the program, hide and exit locking and ending the message
// loop; the end of the Windows session locking silently (refused with 117
// answered "no" while the drive is away); a pulled drive turning the status red with box 116 once and hide and
// exit asking 117; the settings sheet after dialog 130, with a hint changed
// alone and this PC registered in dialog 134.
//
// Modal windows are answered by a driver on a thread timer, which every
// modal loop of the thread dispatches; nothing waits on a clock.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "apps/kova-win/Resource.h"
#include "apps/kova-win/TaskTrayWnd.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "platform/PathText.h"
#include "session/Session.h"
#include "support/ScratchDir.h"

namespace {

namespace fsys = std::filesystem;
namespace w32 = kova::platform::win32;
using kova::platform::FsPath;
using kova::platform::ShownPath;

constexpr char kPassword[] = "secret-1";

std::string Text(int id) { return KOVA::MessageText(id); }
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string WindowText(HWND window) {
    wchar_t text[1024] = {};
    ::GetWindowTextW(window, text, 1024);
    return w32::Narrow(text);
}

void Type(HWND dialog, int id, const std::string& utf8) { ::SetDlgItemTextW(dialog, id, w32::Widen(utf8).c_str()); }

// Clicks a button from the dialog's own loop, after the driver's turn.
void Click(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

bool IsMessageBox(HWND window) { return ::GetDlgItem(window, 0xFFFF) != nullptr; }

// Answers the thread's modal windows in order: each step names the window by
// its caption. Boxes' texts are recorded; the main dialog and the workflows'
// windows are left alone.
class ModalDriver {
public:
    using Action = std::function<void(HWND)>;

    ModalDriver() {
        s_pDriver = this;
        m_nTimer = ::SetTimer(nullptr, 0, 10, &ModalDriver::OnTimer);
    }
    ~ModalDriver() {
        ::KillTimer(nullptr, m_nTimer);
        s_pDriver = nullptr;
    }

    void Expect(const std::string& caption, Action act) { m_steps.push_back({caption, std::move(act)}); }
    // A message box answered with `button` (IDOK, IDYES, IDNO).
    void Box(int button = IDOK) {
        Expect(Text(KOVA::IDS_CAPTION), [this, button](HWND box) {
            boxes.push_back(WindowText(::GetDlgItem(box, 0xFFFF)));
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        });
    }
    bool Done() const { return m_steps.empty(); }

    std::vector<std::string> boxes;
    std::vector<std::string> unexpected;  // captions of windows no step was for

private:
    struct Step {
        std::string caption;
        Action act;
    };

    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
        if (s_pDriver != nullptr) s_pDriver->Turn();
    }

    // The enabled dialog windows of this thread: the one on top of the
    // modal stack, or the modeless main dialog.
    static BOOL CALLBACK Collect(HWND window, LPARAM list) {
        wchar_t name[32] = {};
        ::GetClassNameW(window, name, 32);
        if (std::wstring(name) == L"#32770" && ::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        }
        return TRUE;
    }

    void Turn() {
        // A window that got a modal one over it, or went away, may be acted on again.
        for (auto it = m_busy.begin(); it != m_busy.end();) {
            it = ::IsWindow(*it) && ::IsWindowEnabled(*it) ? std::next(it) : m_busy.erase(it);
        }
        std::vector<HWND> windows;
        ::EnumThreadWindows(::GetCurrentThreadId(), &ModalDriver::Collect, reinterpret_cast<LPARAM>(&windows));
        for (HWND window : windows) {
            if (m_busy.count(window) != 0) continue;
            const bool mainDialog = ::GetDlgItem(window, IDC_TREE) != nullptr;
            const bool progress = ::GetDlgItem(window, IDC_PROGRESS_BAR) != nullptr;
            if (progress) continue;
            const std::string caption = WindowText(window);
            if (m_steps.empty() || caption != m_steps.front().caption || (mainDialog && !IsMessageBox(window))) {
                if (!mainDialog) {
                    unexpected.push_back(caption);
                    m_busy.insert(window);
                    ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
                }
                continue;
            }
            Step step = std::move(m_steps.front());
            m_steps.pop_front();
            m_busy.insert(window);
            step.act(window);
            return;
        }
    }

    static inline ModalDriver* s_pDriver = nullptr;
    UINT_PTR m_nTimer = 0;
    std::deque<Step> m_steps;
    std::set<HWND> m_busy;
};

ModalDriver::Action FirstRun(const std::string& password, const std::string& hint) {
    return [=](HWND dialog) {
        Type(dialog, IDC_PASSWORD_FIRST, password);
        Type(dialog, IDC_CONFIRMATION, password);
        Type(dialog, IDC_HINT_TEXT, hint);
        Click(dialog, IDOK);
    };
}

ModalDriver::Action TypePassword(const std::string& password) {
    return [=](HWND dialog) {
        Type(dialog, IDC_PASSWORD, password);
        Click(dialog, IDOK);
    };
}

// Runs the thread's messages, with the modeless main dialog's keys, until
// `done` holds or the message loop was told to end (`quit`); false after 60 s.
bool PumpUntil(kova::win::CTaskTrayWnd& view, const std::function<bool()>& done, bool* quit = nullptr) {
    const ULONGLONG end = ::GetTickCount64() + 60000;
    while (!done()) {
        if (::GetTickCount64() > end) return false;
        MSG message;
        if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            continue;
        }
        if (message.message == WM_QUIT) {
            if (quit != nullptr) *quit = true;
            return done();
        }
        if (view.PreTranslate(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return true;
}

// Runs what the thread has to do now (and what that posts).
void PumpWaiting(kova::win::CTaskTrayWnd& view) {
    for (int idle = 0; idle < 3;) {
        MSG message;
        if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            ++idle;
            continue;
        }
        // The driver's ticks come for ever; they are no work of the program.
        if (message.message != WM_TIMER) idle = 0;
        if (view.PreTranslate(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// The folder watch of a test that moves the drive away: the folder as first found.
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

class TrayWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& folder : {drive_, desktop_, runtime_}) fsys::create_directories(FsPath(folder));
    }

    // `still`: the folder watch keeps the folder as first found (for tests
    // that move the drive away and back).
    KOVA::SessionOptions Options(bool still = false) {
        KOVA::SessionOptions options;
        if (still) options.makeFolderWatch = [] { return std::make_unique<StillWatch>(); };
        options.drive = drive_;
        options.desktop = desktop_;
        options.runtimeDir = runtime_;
        options.removableMounts = [] { return std::vector<std::string>{}; };
        return options;
    }

    // As the program starts: the tray window taking the session's notices,
    // the first run through dialog 129 (its completion box answered).
    void StartByFirstRun(ModalDriver& driver, KOVA::CAppSession& session, kova::win::CTaskTrayWnd& view) {
        ASSERT_TRUE(view.Create());
        view.ConnectQueue();
        driver.Expect("KOVA×AES - 初期設定", FirstRun(kPassword, "the usual"));
        driver.Box();
        ASSERT_EQ(session.Start(true), KOVA::StartResult::Running);
        ASSERT_TRUE(fsys::is_directory(FsPath(session.FolderPath())));
        view.ShowTrayIcon();
    }

    // The drive folder moved away (the stick pulled) and back.
    void Pull() { fsys::rename(FsPath(drive_), FsPath(pulled_)); }
    void PutBack() { fsys::rename(FsPath(pulled_), FsPath(drive_)); }

    kova::test::ScratchDir scratch_;
    std::string drive_ = scratch_ / "usb";
    std::string pulled_ = scratch_ / "pulled";
    std::string desktop_ = scratch_ / "desktop";
    std::string runtime_ = scratch_ / "run";
};

TEST_F(TrayWindowTest, TrayClickAndALaterStartOpenTheMainDialogCloseKeepsTheProgramHideAndExitEndsIt) {
    kova::win::CTaskTrayWnd view;
    KOVA::CAppSession session(view, Options());
    view.Attach(&session);
    ModalDriver driver;
    StartByFirstRun(driver, session, view);
    const std::string folder = session.FolderPath();
    std::ofstream(FsPath(folder + "/note.txt")) << "private";

    // The tray icon's left click opens the main dialog.
    ::SendMessageW(view.Handle(), kova::win::WM_TASKTRAY_NOTIFY, 1, WM_LBUTTONUP);
    ASSERT_TRUE(PumpUntil(view, [&] { return view.MainWindowOpen(); }));
    kova::win::CKOVADlg* main = view.MainDialog();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->TreeText(), ShownPath(session.Drive()) + "\n  " + ShownPath(folder) + "\n");
    EXPECT_EQ(WindowText(::GetDlgItem(main->Handle(), IDC_STATUS)), Text(KOVA::IDS_STATE_VISIBLE));
    EXPECT_FALSE(main->StatusIsRed());

    // Close hides it; the program stays. A later start's open command brings it back.
    Click(main->Handle(), IDCANCEL);
    ASSERT_TRUE(PumpUntil(view, [&] { return !view.MainWindowOpen(); }));
    EXPECT_FALSE(session.Ended());
    ::PostMessageW(view.Handle(), WM_COMMAND, IDM_TASKTRAY_OPEN, 0);
    ASSERT_TRUE(PumpUntil(view, [&] { return view.MainWindowOpen(); }));

    // Hide and exit: the lock's completion box, then the loop ends.
    driver.Box();
    Click(view.MainDialog()->Handle(), IDOK);
    bool quit = false;
    ASSERT_TRUE(PumpUntil(
        view, [&] { return quit; }, &quit));
    EXPECT_TRUE(session.Ended());
    EXPECT_EQ(session.LastLock(), KOVA::LockResult::Locked);
    EXPECT_FALSE(fsys::exists(FsPath(folder)));
    EXPECT_FALSE(view.MainWindowOpen());
    ASSERT_EQ(driver.boxes.size(), 2u);
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(driver.unexpected.empty());
    view.Attach(nullptr);
}

TEST_F(TrayWindowTest, TheMenusHideAndExitLocksAndACommandOfNoMenuItemChangesNothing) {
    kova::win::CTaskTrayWnd view;
    KOVA::CAppSession session(view, Options());
    view.Attach(&session);
    ModalDriver driver;
    StartByFirstRun(driver, session, view);
    const std::string folder = session.FolderPath();

    // Between the two menu items' numbers: no command of the session (no
    // box, no lock).
    ::PostMessageW(view.Handle(), WM_COMMAND, IDM_TASKTRAY_OPEN + 1, 0);
    PumpWaiting(view);
    EXPECT_FALSE(session.Ended());
    EXPECT_EQ(driver.boxes.size(), 1u);  // the unlock's completion box
    EXPECT_TRUE(fsys::is_directory(FsPath(folder)));

    // The menu's hide and exit: the lock's completion box, then the loop ends.
    driver.Box();
    ::PostMessageW(view.Handle(), WM_COMMAND, IDM_TASKTRAY_HIDEEXIT, 0);
    bool quit = false;
    ASSERT_TRUE(PumpUntil(
        view, [&] { return quit; }, &quit));
    EXPECT_TRUE(session.Ended());
    EXPECT_EQ(session.LastLock(), KOVA::LockResult::Locked);
    EXPECT_FALSE(fsys::exists(FsPath(folder)));
    EXPECT_EQ(driver.boxes.size(), 2u);
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(driver.unexpected.empty());
    view.Attach(nullptr);
}

TEST_F(TrayWindowTest, APulledDriveTurnsTheStatusRedShowsBox116OnceAndHideAndExitAsks117) {
    kova::win::CTaskTrayWnd view;
    KOVA::CAppSession session(view, Options(true));
    view.Attach(&session);
    ModalDriver driver;
    StartByFirstRun(driver, session, view);

    Pull();
    // Two scans: the main dialog opens with reason 1 and shows 116; the
    // second finds nothing new and shows nothing.
    driver.Box();
    ::PostMessageW(view.Handle(), WM_DEVICECHANGE, 0, 0);
    session.Queue()->Post(KOVA::SessionNotice::DeviceState);
    ASSERT_TRUE(PumpUntil(view, [&] { return driver.Done() && view.MainWindowOpen(); }));
    session.Queue()->Post(KOVA::SessionNotice::DeviceState);
    PumpWaiting(view);
    kova::win::CKOVADlg* main = view.MainDialog();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(WindowText(::GetDlgItem(main->Handle(), IDC_STATUS)), Text(KOVA::IDS_STATE_REMOVED_UNHIDDEN));
    EXPECT_TRUE(main->StatusIsRed());
    ASSERT_EQ(driver.boxes.size(), 2u);  // the unlock's completion box, then 116
    EXPECT_EQ(driver.boxes[1], Text(KOVA::IDS_DEVICE_REMOVED));

    // Hide and exit without the drive asks 117; "no" keeps the folder open.
    driver.Box(IDNO);
    Click(main->Handle(), IDOK);
    ASSERT_TRUE(PumpUntil(view, [&] { return driver.Done(); }));
    ASSERT_EQ(driver.boxes.size(), 3u);
    EXPECT_TRUE(EndsWith(driver.boxes[2], Text(KOVA::IDS_DEVICE_ABSENT_QUIT))) << driver.boxes[2];
    EXPECT_FALSE(session.Ended());

    // Back: the status is black again without a box; hide and exit locks.
    PutBack();
    session.Queue()->Post(KOVA::SessionNotice::DeviceState);
    ASSERT_TRUE(PumpUntil(view, [&] { return !main->StatusIsRed(); }));
    EXPECT_EQ(WindowText(::GetDlgItem(main->Handle(), IDC_STATUS)), Text(KOVA::IDS_STATE_VISIBLE));
    driver.Box();
    Click(main->Handle(), IDOK);
    bool quit = false;
    ASSERT_TRUE(PumpUntil(
        view, [&] { return quit; }, &quit));
    EXPECT_EQ(session.LastLock(), KOVA::LockResult::Locked);
    EXPECT_EQ(driver.boxes.size(), 4u);
    EXPECT_TRUE(driver.unexpected.empty());
    view.Attach(nullptr);
}

TEST_F(TrayWindowTest, TheEndOfTheWindowsSessionLocksWithoutBoxesOrIsRefusedWhileTheDriveIsAway) {
    kova::win::CTaskTrayWnd view;
    KOVA::CAppSession session(view, Options(true));
    view.Attach(&session);
    ModalDriver driver;
    StartByFirstRun(driver, session, view);
    const std::string folder = session.FolderPath();

    // The drive away: box 117 without owner; "no" refuses the end of the session.
    Pull();
    session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
    driver.Box();  // 116, from the main dialog the removal opened
    PumpWaiting(view);
    driver.Box(IDNO);
    EXPECT_EQ(::SendMessageW(view.Handle(), WM_QUERYENDSESSION, 0, 0), FALSE);
    EXPECT_FALSE(session.Ended());

    // Back: the end of the session locks silently and closes the window.
    PutBack();
    session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
    EXPECT_EQ(::SendMessageW(view.Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_EQ(session.LastLock(), KOVA::LockResult::Locked);
    EXPECT_FALSE(fsys::exists(FsPath(folder)));
    bool quit = false;
    ASSERT_TRUE(PumpUntil(
        view, [&] { return quit; }, &quit));
    ASSERT_EQ(driver.boxes.size(), 3u);  // the unlock's completion, 116 and 117: none from the lock
    EXPECT_TRUE(EndsWith(driver.boxes[2], Text(KOVA::IDS_DEVICE_ABSENT_QUIT))) << driver.boxes[2];
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(driver.unexpected.empty());
    view.Attach(nullptr);
}

TEST_F(TrayWindowTest, SettingsSheetAfterThePasswordChangesTheHintAloneAndRegistersThisPC) {
    kova::win::CTaskTrayWnd view;
    KOVA::CAppSession session(view, Options());
    view.Attach(&session);
    ModalDriver driver;
    StartByFirstRun(driver, session, view);
    const std::string hash = session.Core().GetSettingData().m_strPasswordHash;
    ASSERT_TRUE(session.Core().GetSettingData().m_PasswordLess.empty());

    const std::string sheetCaption = Text(KOVA::IDS_SETTINGS_CAPTION);
    driver.Expect("KOVA×AES - 認証", TypePassword(kPassword));
    // The password page: only the hint; then the password-less page's register.
    driver.Expect(sheetCaption, [](HWND sheet) {
        PropSheet_SetCurSel(sheet, nullptr, 1);
        Type(PropSheet_GetCurrentPageHwnd(sheet), IDC_HINT_TEXT, "a new hint");
        PropSheet_SetCurSel(sheet, nullptr, 2);
        Click(PropSheet_GetCurrentPageHwnd(sheet), IDC_PASSWORDLESS_REGISTER);
    });
    driver.Expect(Text(KOVA::IDS_PASSWORDLESS_ADD_CAPTION), [](HWND dialog) {
        Type(dialog, IDC_PC_NAME, "office");
        Click(dialog, IDOK);
    });
    driver.Expect(sheetCaption, [](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_OK); });
    view.OpenSettings();

    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(driver.unexpected.empty());
    const KOVA::CKOVASettingDataV2& saved = session.Core().GetSettingData();
    EXPECT_EQ(saved.m_strPasswordComment, "a new hint");
    EXPECT_EQ(saved.m_strPasswordHash, hash);
    ASSERT_EQ(saved.m_PasswordLess.size(), 1u);
    EXPECT_EQ(saved.m_PasswordLess[0].m_strComputerName, "office");
    EXPECT_FALSE(saved.m_PasswordLess[0].m_strKovaID.empty());

    // The settings file says the same on a fresh read.
    auto core = KOVA::CreateCore(session.Drive());
    ASSERT_TRUE(core->LoadSettings());
    EXPECT_EQ(core->GetSettingData().m_strPasswordComment, "a new hint");
    EXPECT_EQ(core->GetSettingData().m_PasswordLess.size(), 1u);

    driver.Box();
    EXPECT_EQ(session.HideAndExitCommand(), KOVA::LockResult::Locked);
    view.Attach(nullptr);
}

}  // namespace

// The password dialogs driven through their window procedures: what reaches
// the session's check, the boxes shown, what stays typed, the enabling of
// the hint button and the texts from the drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/kova-win/PasswordDialogs.h"
#include "apps/kova-win/Resource.h"
#include "core/Messages.h"
#include "core/SettingData.h"
#include "session/NewPassword.h"

namespace {

using kova::win::CInitPasswordDlg;
using kova::win::CInputPasswordDlg;
namespace w32 = kova::platform::win32;

// One information box as the dialog handed it to Inform: the text and the caption, kept apart so
// tests can check each.
struct Box {
    std::string text;
    std::string caption;
};

// A dialog whose information boxes are recorded instead of shown.
template <class Dialog>
class Recorded : public Dialog {
public:
    using Dialog::Dialog;
    // Holds every Inform call in order. A repeated text is appended again, so the tests' counts
    // and indexes also tell how many times a box came.
    std::vector<Box> boxes;

protected:
    // Records instead of showing a modal box, so pressing a button never blocks the test on a
    // window nobody answers.
    void Inform(const std::string& text, const std::string& caption) override { boxes.push_back({text, caption}); }
};

// Goes through UTF-8 to wide text so Japanese input reaches the edit intact. A missing control id
// fails the test, but the ASSERT only leaves this helper and the caller goes on.
void Type(HWND dialog, int id, const std::string& utf8) {
    ASSERT_TRUE(::SetDlgItemTextW(dialog, id, w32::Widen(utf8).c_str()));
}

// GetDlgItemTextW copies at most 511 characters plus the terminator into this buffer, so longer
// text would come back cut.
std::string Shown(HWND dialog, int id) {
    wchar_t text[512] = {};
    ::GetDlgItemTextW(dialog, id, text, 512);
    // Narrowed back to UTF-8 so results compare directly with the std::string literals the tests
    // typed.
    return w32::Narrow(text);
}

// SendMessageW is synchronous: the dialog procedure has handled the click, and run the session's
// check, before Press returns. That is why tests look at `seen` and Result right after.
void Press(HWND dialog, int id) {
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// ES_PASSWORD on the edit means typed characters are shown masked. The hint box is expected
// without it.
bool Masked(HWND dialog, int id) { return (::GetWindowLongW(::GetDlgItem(dialog, id), GWL_STYLE) & ES_PASSWORD) != 0; }

// Expectations use the same message table the dialogs use, so a changed text changes both sides.
std::string Text(int id) { return KOVA::MessageText(id); }

// The check's return value alone decides. A nonzero message id refuses and is shown in a box; 0
// accepts and ends the dialog with IDOK.
TEST(InitPasswordDialog, TheCheckDecidesAndARefusalKeepsTheDialogOpenWithWhatWasTyped) {
    std::vector<KOVA::FirstRunAnswers> seen;
    // The check returns whatever this holds when it is called, so changing it between presses
    // turns a refusal into an acceptance.
    int32_t refusal = KOVA::IDS_PASSWORD_MISMATCH;
    Recorded<CInitPasswordDlg> dialog([&](const KOVA::FirstRunAnswers& answers) {
        seen.push_back(answers);
        return refusal;
    });
    const HWND window = dialog.Create();
    ASSERT_NE(window, nullptr) << dialog.LastError();
    // Nothing was clicked yet, so the USB memory radio button is the dialog's own default place.
    EXPECT_EQ(::IsDlgButtonChecked(window, IDC_PLACE_USBMEMORY), BST_CHECKED);
    EXPECT_EQ(::IsDlgButtonChecked(window, IDC_PLACE_DESKTOP), BST_UNCHECKED);
    EXPECT_TRUE(Masked(window, IDC_PASSWORD_FIRST));
    EXPECT_TRUE(Masked(window, IDC_CONFIRMATION));
    EXPECT_FALSE(Masked(window, IDC_HINT_TEXT));

    Type(window, IDC_PASSWORD_FIRST, "パスワード1");
    Type(window, IDC_CONFIRMATION, "typo");
    Type(window, IDC_HINT_TEXT, "いつもの");
    Press(window, IDOK);
    // Exactly one check per press of OK.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].password, "パスワード1");
    EXPECT_EQ(seen[0].confirmation, "typo");
    EXPECT_EQ(seen[0].hint, "いつもの");
    // The place comes from the default radio button, as none was changed.
    EXPECT_EQ(seen[0].place, KOVA::PFL_USBMEMORY);
    ASSERT_EQ(dialog.boxes.size(), 1u);
    EXPECT_EQ(dialog.boxes[0].text, Text(KOVA::IDS_PASSWORD_MISMATCH));
    EXPECT_EQ(dialog.boxes[0].caption, Text(KOVA::IDS_CAPTION));
    // Result stays 0 while the dialog is open; a refusal does not end it.
    EXPECT_EQ(dialog.Result(), 0) << "still open";
    // The refused entry is left as typed for correcting, not cleared.
    EXPECT_EQ(Shown(window, IDC_CONFIRMATION), "typo");

    // Accepted, with the desktop chosen.
    refusal = 0;
    ::CheckRadioButton(window, IDC_PLACE_USBMEMORY, IDC_PLACE_DESKTOP, IDC_PLACE_DESKTOP);
    Type(window, IDC_CONFIRMATION, "パスワード1");
    Press(window, IDOK);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(dialog.Result(), IDOK);
    // Still one box: an accepted answer shows none of its own.
    EXPECT_EQ(dialog.boxes.size(), 1u);
    EXPECT_EQ(dialog.Answers().password, "パスワード1");
    // The radio button changed with CheckRadioButton before the press is what reaches the answers.
    EXPECT_EQ(dialog.Answers().place, KOVA::PFL_DESKTOP);
}

// The check asked a question of its own (a short password) and the answer
// was no: no further box, the password selected for typing another.
TEST(InitPasswordDialog, AQuestionAnsweredNoKeepsTheDialogOpenWithoutABox) {
    int checks = 0;
    Recorded<CInitPasswordDlg> dialog(
        [&](const KOVA::FirstRunAnswers&) { return ++checks == 1 ? KOVA::kRefusedByAnswer : 0; });
    const HWND window = dialog.Create();
    ASSERT_NE(window, nullptr) << dialog.LastError();
    Type(window, IDC_PASSWORD_FIRST, "short");
    Type(window, IDC_CONFIRMATION, "short");
    Press(window, IDOK);
    EXPECT_EQ(dialog.Result(), 0) << "still open";
    EXPECT_TRUE(dialog.boxes.empty());
    // Start values unlike the expected 0 and 5, so the test only passes if EM_GETSEL wrote both.
    DWORD from = 1;
    DWORD to = 0;
    ::SendMessageW(::GetDlgItem(window, IDC_PASSWORD_FIRST), EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                   reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 0u);
    // 5 is the length of "short" in UTF-16 units, the unit EM_GETSEL counts in.
    EXPECT_EQ(to, 5u);
    // The second press reaches the check again (checks becomes 2), which now accepts.
    Press(window, IDOK);
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(dialog.Result(), IDOK);
}

TEST(InitPasswordDialog, CancelEndsWithoutAnyCheck) {
    int checks = 0;
    Recorded<CInitPasswordDlg> dialog([&](const KOVA::FirstRunAnswers&) {
        ++checks;
        return 0;
    });
    const HWND window = dialog.Create();
    ASSERT_NE(window, nullptr) << dialog.LastError();
    Type(window, IDC_PASSWORD_FIRST, "secret");
    Press(window, IDCANCEL);
    EXPECT_EQ(dialog.Result(), IDCANCEL);
    // Cancel never calls the check, even with a password typed.
    EXPECT_EQ(checks, 0);
}

TEST(LogInDialog, AWrongPasswordIsToldSelectedAndAskedAgainUntilItIsRight) {
    std::vector<std::string> tried;
    KOVA::PasswordQuestion question;
    question.location = KOVA::FormatMessageText(KOVA::IDS_UNPACK_PLACE, {Text(KOVA::IDS_PLACE_DESKTOP)});
    question.hint = "the usual";
    // Template IDD_INPUT_PASSWORD2 shows the location and a hint button. The check accepts only
    // "right" and refuses everything else with IDS_PASSWORD_WRONG.
    Recorded<CInputPasswordDlg> dialog(IDD_INPUT_PASSWORD2, question, [&](const std::string& password) {
        tried.push_back(password);
        return password == "right" ? 0 : KOVA::IDS_PASSWORD_WRONG;
    });
    const HWND window = dialog.Create();
    ASSERT_NE(window, nullptr) << dialog.LastError();
    EXPECT_EQ(Shown(window, IDC_UNPACK_PLACE), question.location);
    EXPECT_TRUE(Masked(window, IDC_PASSWORD));
    // Enabled because question.hint is not empty; the next test shows it disabled without one.
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(window, IDC_HINT_BUTTON)));

    // The empty password also goes to the check: the dialog does not refuse it on its own, as
    // `tried` shows at the end.
    for (const std::string typed : {"", "wrong"}) {
        SCOPED_TRACE(typed);
        Type(window, IDC_PASSWORD, typed);
        Press(window, IDOK);
        EXPECT_EQ(dialog.Result(), 0);
        ASSERT_FALSE(dialog.boxes.empty());
        EXPECT_EQ(dialog.boxes.back().text, Text(KOVA::IDS_PASSWORD_WRONG));
        // The whole typed text is selected for typing over.
        DWORD from = 1;
        DWORD to = 0;
        ::SendMessageW(::GetDlgItem(window, IDC_PASSWORD), EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                       reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(from, 0u);
        // The selection ends at the widened length: 0 for "" and 5 for "wrong".
        EXPECT_EQ(to, w32::Widen(typed).size());
    }
    Press(window, IDC_HINT_BUTTON);
    // Three boxes: the two refusals, then the hint.
    ASSERT_EQ(dialog.boxes.size(), 3u);
    EXPECT_EQ(dialog.boxes[2].text, "the usual");
    EXPECT_EQ(dialog.boxes[2].caption, Text(KOVA::IDS_HINT));

    Type(window, IDC_PASSWORD, "right");
    Press(window, IDOK);
    EXPECT_EQ(dialog.Result(), IDOK);
    EXPECT_EQ(dialog.Password(), "right");
    // Every try reached the check, in order, including the empty one.
    EXPECT_EQ(tried, (std::vector<std::string>{"", "wrong", "right"}));
}

TEST(LogInDialog, WithoutAHintTheButtonIsDisabledAndDriveTextsAreShownEscaped) {
    KOVA::PasswordQuestion question;
    // The location carries an ESC control character, as text read from a drive might.
    question.location = "place\x1b[2Jend";
    Recorded<CInputPasswordDlg> dialog(IDD_INPUT_PASSWORD2, question, [](const std::string&) { return 0; });
    const HWND window = dialog.Create();
    ASSERT_NE(window, nullptr) << dialog.LastError();
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(window, IDC_HINT_BUTTON)));
    // The ESC character does not appear in the shown text, yet the text after it does, so the rest
    // of the location is not cut at it.
    EXPECT_EQ(Shown(window, IDC_UNPACK_PLACE).find('\x1b'), std::string::npos);
    EXPECT_NE(Shown(window, IDC_UNPACK_PLACE).find("end"), std::string::npos);
}

// Template IDD_INPUT_PASSWORD shows the message named by question.messageId in IDC_MESSAGE.
TEST(SettingsPasswordDialog, ShowsTheCallersMessage) {
    KOVA::PasswordQuestion question;
    question.messageId = KOVA::IDS_SETTINGS_PASSWORD_PROMPT;
    Recorded<CInputPasswordDlg> dialog(IDD_INPUT_PASSWORD, question, [](const std::string&) { return 0; });
    const HWND window = dialog.Create();
    ASSERT_NE(window, nullptr) << dialog.LastError();
    EXPECT_EQ(Shown(window, IDC_MESSAGE), Text(KOVA::IDS_SETTINGS_PASSWORD_PROMPT));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(window, IDC_HINT_BUTTON)));
}

}  // namespace

namespace {

// Not a test: the three dialogs shown side by side for a few seconds, for
// a screenshot of a real display (--gtest_also_run_disabled_tests).
TEST(ChildMode, DISABLED_ShowDialogs) {
    Recorded<CInitPasswordDlg> first([](const KOVA::FirstRunAnswers&) { return 0; });
    KOVA::PasswordQuestion logIn;
    logIn.location = KOVA::FormatMessageText(KOVA::IDS_UNPACK_PLACE, {Text(KOVA::IDS_PLACE_USBMEMORY)});
    logIn.hint = "hint";
    Recorded<CInputPasswordDlg> second(IDD_INPUT_PASSWORD2, logIn, [](const std::string&) { return 0; });
    KOVA::PasswordQuestion settings;
    settings.messageId = KOVA::IDS_SETTINGS_PASSWORD_PROMPT;
    Recorded<CInputPasswordDlg> third(IDD_INPUT_PASSWORD, settings, [](const std::string&) { return 0; });
    int x = 10;
    for (kova::win::CDialog* dialog : std::initializer_list<kova::win::CDialog*>{&first, &second, &third}) {
        const HWND window = dialog->Create();
        ASSERT_NE(window, nullptr);
        RECT box{};
        ::GetWindowRect(window, &box);
        ::SetWindowPos(window, nullptr, x, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ::ShowWindow(window, SW_SHOW);
        // Each dialog is moved right by the width of the one before plus a 10-pixel gap. The size
        // is unchanged (SWP_NOSIZE).
        x += box.right - box.left + 10;
    }
    Type(first.Handle(), IDC_PASSWORD_FIRST, "secret");
    Type(first.Handle(), IDC_HINT_TEXT, "いつもの");
    // The dialogs stay up for 8000 ms while this thread pumps their messages so they paint and
    // respond. The 20 ms sleep keeps the loop from spinning.
    const DWORD end = ::GetTickCount() + 8000;
    MSG message;
    while (::GetTickCount() < end) {
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(20);
    }
}

}  // namespace

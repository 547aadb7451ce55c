/*
 * Implements the first-run password dialog and the password input dialog. Each reads its fields
 * into members when OK is pressed and hands them to the check function given at construction. It
 * ends with IDOK only when the check returns 0; a non-zero result is a message number, shown in an
 * information box while the dialog stays open. The destructors overwrite the passwords the dialogs
 * kept.
 */
#include "apps/kova-win/PasswordDialogs.h"

#include <utility>

#include "apps/kova-win/Resource.h"
#include "core/Messages.h"
#include "core/MultiCharCode.h"
#include "session/NewPassword.h"
#include "platform/Secret.h"

namespace kova::win {

namespace {

std::string Text(int32_t id) { return KOVA::MessageText(id); }

}  // namespace

CInitPasswordDlg::CInitPasswordDlg(KOVA::FirstRunCheck check, HWND owner)
    : CDialog(IDD_INIT_PASSWORD, owner), m_Check(std::move(check)) {}

CInitPasswordDlg::~CInitPasswordDlg() {
    kova::platform::ClearSecret(m_Answers.password);
    kova::platform::ClearSecret(m_Answers.confirmation);
}

bool CInitPasswordDlg::OnInitDialog() {
    ::CheckRadioButton(Handle(), IDC_PLACE_USBMEMORY, IDC_PLACE_DESKTOP, IDC_PLACE_USBMEMORY);
    return true;
}

void CInitPasswordDlg::OnOK() {
    ReadSecret(IDC_PASSWORD_FIRST, m_Answers.password);
    ReadSecret(IDC_CONFIRMATION, m_Answers.confirmation);
    m_Answers.hint = ItemText(IDC_HINT_TEXT);
    m_Answers.place = IsChecked(IDC_PLACE_DESKTOP) ? KOVA::PFL_DESKTOP : KOVA::PFL_USBMEMORY;
    // Without a check function, every answer is accepted.
    const int32_t refusal = m_Check ? m_Check(m_Answers) : 0;
    if (refusal != 0) {
        if (refusal == KOVA::kRefusedByAnswer) {
            // A short password the user did not want: another one is typed.
            SelectAllAndFocus(IDC_PASSWORD_FIRST);
            return;
        }
        Inform(Text(refusal), Text(KOVA::IDS_CAPTION));
        return;
    }
    End(IDOK);
}

CInputPasswordDlg::CInputPasswordDlg(int resourceId, KOVA::PasswordQuestion question, KOVA::PasswordCheck check,
                                     HWND owner)
    : CDialog(resourceId, owner), m_Question(std::move(question)), m_Check(std::move(check)) {}

CInputPasswordDlg::~CInputPasswordDlg() { kova::platform::ClearSecret(m_strPassword); }

bool CInputPasswordDlg::OnInitDialog() {
    // The item checks let this class serve dialog resources that lack the message or the place
    // control.
    if (Item(IDC_MESSAGE) != nullptr && m_Question.messageId != 0) SetItemText(IDC_MESSAGE, Text(m_Question.messageId));
    // The place and the hint come from the drive: shown with control
    // characters escaped.
    if (Item(IDC_UNPACK_PLACE) != nullptr) {
        SetItemText(IDC_UNPACK_PLACE, MultiCharCode::EscapeControls(m_Question.location));
    }
    EnableItem(IDC_HINT_BUTTON, !m_Question.hint.empty());
    return true;
}

void CInputPasswordDlg::OnOK() {
    ReadSecret(IDC_PASSWORD, m_strPassword);
    const int32_t refusal = m_Check ? m_Check(m_strPassword) : 0;
    if (refusal != 0) {
        // A refused password is overwritten at once, not kept until the destructor.
        kova::platform::ClearSecret(m_strPassword);
        Inform(Text(refusal), Text(KOVA::IDS_CAPTION));
        SelectAllAndFocus(IDC_PASSWORD);
        return;
    }
    End(IDOK);
}

bool CInputPasswordDlg::OnCommand(int id, int code) {
    if (id != IDC_HINT_BUTTON || code != BN_CLICKED) return false;
    Inform(MultiCharCode::EscapeControls(m_Question.hint), Text(KOVA::IDS_HINT));
    return true;
}

}  // namespace kova::win

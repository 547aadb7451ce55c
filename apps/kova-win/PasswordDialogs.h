// The password dialogs: the first-run set-up (129), the password asked
// again before the settings change (130) and the log-in (144). They check
// nothing themselves: the session's check says whether the answers stand,
// or which information box to show before asking again (the dialog stays
// open with what was typed).
#pragma once

#include <string>

#include "apps/kova-win/Dialog.h"
#include "session/SessionView.h"

namespace kova::win {

class CInitPasswordDlg : public CDialog {
public:
    explicit CInitPasswordDlg(KOVA::FirstRunCheck check, HWND owner = nullptr);
    ~CInitPasswordDlg() override;

    // The answers of a dialog that ended with OK.
    const KOVA::FirstRunAnswers& Answers() const { return m_Answers; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    KOVA::FirstRunCheck m_Check;
    KOVA::FirstRunAnswers m_Answers;
};

// Dialog 130 (the question's message above the field) or 144 (the log-in
// text and the unpack place below the field).
class CInputPasswordDlg : public CDialog {
public:
    CInputPasswordDlg(int resourceId, KOVA::PasswordQuestion question, KOVA::PasswordCheck check, HWND owner = nullptr);
    ~CInputPasswordDlg() override;

    const std::string& Password() const { return m_strPassword; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id, int code) override;

private:
    KOVA::PasswordQuestion m_Question;
    KOVA::PasswordCheck m_Check;
    std::string m_strPassword;
};

}  // namespace kova::win

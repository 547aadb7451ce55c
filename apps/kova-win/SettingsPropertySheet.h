// The settings sheet (109) with its pages general (135), password (107) and
// password-less (133), and the password-less entry dialog (134). The pages'
// rules and the commit are the session's sheet; these windows bind its
// fields to their controls, mark the pages modified, and call ApplyAll on OK
// and Apply.
#pragma once

#include <string>

#include "apps/kova-win/Dialog.h"
#include "core/SettingData.h"

namespace KOVA {
class CAppSession;
class ISessionView;
}  // namespace KOVA

namespace kova::win {

class CRegPasswordLessDlg : public CDialog {
public:
    // `captionId` 124 (register) or 125 (change).
    CRegPasswordLessDlg(int32_t captionId, const KOVA::CKOVASettingPasswordLessData& entry, HWND owner = nullptr);

    const std::string& Name() const { return m_strName; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    int32_t m_nCaptionId;
    KOVA::CKOVASettingPasswordLessData m_Entry;
    std::string m_strName;
};

// Runs the sheet modally over the session's settings; `sheetWindow` holds the
// sheet's window while it is open (null again afterwards). True when it
// ended with OK.
bool RunSettingSheet(KOVA::CAppSession& session, KOVA::ISessionView& view, HWND owner, HWND& sheetWindow);

}  // namespace kova::win

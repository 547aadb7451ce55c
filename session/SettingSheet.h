// The settings sheet without its widgets: a working copy of the settings,
// the three pages (general, password, password-less) with their modified
// checks and apply rules, and ApplyAll, which commits through the session
// (saved as they are, or by the relocation workflow when the place changed).
// A view binds its controls to the pages' fields and calls the operations
// on its buttons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SettingData.h"
#include "session/NewPassword.h"

namespace KOVA {

class CAppSession;
class ISessionView;

// General: "do not show the window at start-up" and the place of the folder.
class CSettingWholePage {
public:
    void Init(const CKOVASettingDataV2& data);
    bool IsModified(const CKOVASettingDataV2& data) const;
    // Writes the fields into `data` when modified; true when it did.
    bool Apply(CKOVASettingDataV2& data) const;

    int32_t m_bHideAtStart = 0;
    int32_t m_bFillDelete = 0;     // no control shows it; kept as it was
    int32_t m_nLocationIndex = 0;  // 0 USB memory, 1 desktop
};

// Password and hint.
class CSettingPasswordPage {
public:
    void Init(const CKOVASettingDataV2& data);
    ~CSettingPasswordPage();
    bool IsModified(const CKOVASettingDataV2& data) const;
    // A new password was typed (both fields empty keep the password).
    bool PasswordTyped() const { return !m_strPassword.empty() || !m_strConfirmation.empty(); }
    // Writes a new hash (when a password was typed) and the hint into `data`
    // when modified; true when it did.
    bool Apply(CKOVASettingDataV2& data) const;

    std::string m_strPassword;
    std::string m_strConfirmation;
    std::string m_strHint;
};

// The PCs that start without a password.
class CSettingPasswordLessPage {
public:
    void Init(const CKOVASettingDataV2& data);
    bool IsModified(const CKOVASettingDataV2& data) const;
    bool Apply(CKOVASettingDataV2& data) const;

    // Register `pc`: 122 when its KOVA ID is listed already, 121 when
    // kMaxPasswordLess are listed, else asks the view for the name (the ID
    // and OS stay as given); true when added.
    bool Register(ISessionView& view, const CKOVASettingPasswordLessData& pc);
    // Register this PC (ThisPCEntry).
    bool RegisterThisPC(ISessionView& view);
    // Change: the name of the entry at `index`; true when changed.
    bool Change(ISessionView& view, size_t index);
    // Delete: asks once (123) for all `selected` indices; true when deleted.
    bool Delete(ISessionView& view, std::vector<size_t> selected);

    std::vector<CKOVASettingPasswordLessData> m_Items;
};

class CSettingSheet {
public:
    // Takes a copy of the session's settings.
    CSettingSheet(CAppSession& session, ISessionView& view);

    // OK and Apply: a new password is checked as every new password is
    // (CNewPasswordCheck: a refusal or a no to a short one applies nothing,
    // the sheet stays), then the pages apply into the working copy; when any
    // page applied since the sheet opened, the copy is committed. On a
    // refusal or a failed commit the copy is put back; false (shown).
    bool ApplyAll();

    const CKOVASettingDataV2& Working() const { return m_Working; }
    bool Changed() const { return m_bChanged; }

    CSettingWholePage m_Whole;
    CSettingPasswordPage m_Password;
    CSettingPasswordLessPage m_PasswordLess;

private:
    CAppSession& m_session;
    ISessionView& m_view;
    CNewPasswordCheck m_NewPassword;
    CKOVASettingDataV2 m_Working;
    bool m_bChanged = false;
};

}  // namespace KOVA

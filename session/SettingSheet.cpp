/*
 * Holds the settings sheet's logic without widgets. Each page copies its fields from a settings
 * record in Init, compares them with a record in IsModified, and writes into a record in Apply
 * only when IsModified says so. CSettingSheet keeps a working copy of the core's settings.
 * ApplyAll first checks a typed password, then lets every page apply into a fresh copy, and passes
 * that copy with the core's current settings to CAppSession::CommitSettings. Only a successful
 * commit replaces the working copy and empties the password fields.
 */
#include "session/SettingSheet.h"

#include <algorithm>

#include "core/Messages.h"
#include "platform/Terminal.h"
#include "session/Session.h"
#include "session/SessionView.h"
#include "session/ThisPC.h"

namespace KOVA {

namespace {

// Sends a string-number box with no arguments; the answer matters only for yes/no boxes.
MessageAnswer Box(ISessionView& view, int32_t id, MessageIcon icon, bool yesNo = false) {
    MessageRequest request;
    request.stringId = id;
    request.icon = icon;
    request.yesNo = yesNo;
    return view.ShowMessage(request);
}

// Compares password-less entries by KOVA ID, OS name and computer name only.
bool SameEntry(const CKOVASettingPasswordLessData& a, const CKOVASettingPasswordLessData& b) {
    return a.m_strKovaID == b.m_strKovaID && a.m_strOsName == b.m_strOsName &&
           a.m_strComputerName == b.m_strComputerName;
}

}  // namespace

// ---- general ------------------------------------------------------------------------

void CSettingWholePage::Init(const CKOVASettingDataV2& data) {
    // The page holds the inverse of the stored flag: m_bStartupOpenWindow 0 gives m_bHideAtStart
    // 1. Every place other than PFL_DESKTOP shows as index 0.
    m_bHideAtStart = data.m_bStartupOpenWindow == 0 ? 1 : 0;
    m_bFillDelete = data.m_bUseFillDelete;
    m_nLocationIndex = data.m_pfl == PFL_DESKTOP ? 1 : 0;
}

bool CSettingWholePage::IsModified(const CKOVASettingDataV2& data) const {
    // Because Init maps every non-desktop place to index 0, a stored place that is neither
    // PFL_DESKTOP nor PFL_USBMEMORY reads as modified here.
    const int32_t place = m_nLocationIndex == 1 ? PFL_DESKTOP : PFL_USBMEMORY;
    return (m_bHideAtStart == 1) != (data.m_bStartupOpenWindow == 0) || m_bFillDelete != data.m_bUseFillDelete ||
           place != data.m_pfl;
}

bool CSettingWholePage::Apply(CKOVASettingDataV2& data) const {
    if (!IsModified(data)) return false;
    data.m_bStartupOpenWindow = m_bHideAtStart == 0 ? 1 : 0;
    data.m_bUseFillDelete = m_bFillDelete;
    data.m_pfl = m_nLocationIndex == 1 ? PFL_DESKTOP : PFL_USBMEMORY;
    return true;
}

// ---- password ------------------------------------------------------------------------

void CSettingPasswordPage::Init(const CKOVASettingDataV2& data) {
    m_strHint = data.m_strPasswordComment;
    // Typed fields are wiped with ClearSecret rather than just assigned, so a reopened or
    // re-initialised page starts empty.
    kova::platform::ClearSecret(m_strPassword);
    kova::platform::ClearSecret(m_strConfirmation);
}

CSettingPasswordPage::~CSettingPasswordPage() {
    kova::platform::ClearSecret(m_strPassword);
    kova::platform::ClearSecret(m_strConfirmation);
}

bool CSettingPasswordPage::IsModified(const CKOVASettingDataV2& data) const {
    // Any text in either field counts as a change, even the current password, since no hash is
    // compared here.
    return !m_strPassword.empty() || !m_strConfirmation.empty() || m_strHint != data.m_strPasswordComment;
}

bool CSettingPasswordPage::Apply(CKOVASettingDataV2& data) const {
    if (!IsModified(data)) return false;
    // Both fields empty keep the password: the hint can be changed alone.
    if (PasswordTyped()) {
        // Password and confirmation are not compared here; ApplyAll runs CNewPasswordCheck on the
        // pair before any page applies.
        data.m_strPasswordHash = MakeStoredPasswordHash(m_strPassword);
    }
    data.m_strPasswordComment = m_strHint;
    return true;
}

// ---- password-less ----------------------------------------------------------------------

void CSettingPasswordLessPage::Init(const CKOVASettingDataV2& data) { m_Items = data.m_PasswordLess; }

bool CSettingPasswordLessPage::IsModified(const CKOVASettingDataV2& data) const {
    // Each item must match a distinct, not yet used stored entry, so a new order alone is no
    // change but duplicates must match in number. Example: items [A, A] against stored [A, B]: the
    // second A finds only the used A, so this returns true.
    if (m_Items.size() != data.m_PasswordLess.size()) return true;
    std::vector<bool> used(data.m_PasswordLess.size(), false);
    for (const auto& item : m_Items) {
        bool matched = false;
        for (size_t i = 0; i < data.m_PasswordLess.size() && !matched; ++i) {
            if (!used[i] && SameEntry(item, data.m_PasswordLess[i])) used[i] = matched = true;
        }
        if (!matched) return true;
    }
    return false;
}

bool CSettingPasswordLessPage::Apply(CKOVASettingDataV2& data) const {
    if (!IsModified(data)) return false;
    data.m_PasswordLess = m_Items;
    return true;
}

bool CSettingPasswordLessPage::Register(ISessionView& view, const CKOVASettingPasswordLessData& pc) {
    // A duplicate KOVA ID or a full list is refused with a box before the view is asked for
    // anything.
    if (const int refusal = PasswordLessRefusal(m_Items, pc.m_strKovaID); refusal != 0) {
        Box(view, refusal, MessageIcon::Information);
        return false;
    }
    CKOVASettingPasswordLessData entry = pc;
    if (!view.AskPasswordLessEntry(IDS_PASSWORDLESS_ADD_CAPTION, entry)) return false;
    // Only the name is the user's to choose.
    m_Items.emplace_back(pc.m_strKovaID, pc.m_strOsName, entry.m_strComputerName);
    return true;
}

bool CSettingPasswordLessPage::RegisterThisPC(ISessionView& view) { return Register(view, ThisPCEntry()); }

bool CSettingPasswordLessPage::Change(ISessionView& view, size_t index) {
    if (index >= m_Items.size()) return false;
    CKOVASettingPasswordLessData entry = m_Items[index];
    if (!view.AskPasswordLessEntry(IDS_PASSWORDLESS_CHANGE_CAPTION, entry)) return false;
    m_Items[index].m_strComputerName = entry.m_strComputerName;
    return true;
}

bool CSettingPasswordLessPage::Delete(ISessionView& view, std::vector<size_t> selected) {
    // Normalises the selection. Example: [3, 1, 3, 9] with four items becomes [1, 3].
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    std::erase_if(selected, [&](size_t index) { return index >= m_Items.size(); });
    if (selected.empty()) return false;
    if (Box(view, IDS_PASSWORDLESS_REMOVE, MessageIcon::Question, true) != MessageAnswer::Yes) return false;
    // Erases from the highest index down, so each erase leaves the indices still to erase in
    // place.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        m_Items.erase(m_Items.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    return true;
}

// ---- the sheet ----------------------------------------------------------------------------

CSettingSheet::CSettingSheet(CAppSession& session, ISessionView& view)
    : m_session(session), m_view(view), m_NewPassword(view), m_Working(session.Core().GetSettingData()) {
    m_Whole.Init(m_Working);
    m_Password.Init(m_Working);
    m_PasswordLess.Init(m_Working);
}

bool CSettingSheet::ApplyAll() {
    const CKOVASettingDataV2 before = m_Working;
    if (m_Password.PasswordTyped()) {
        // kRefusedByAnswer means the user already answered no to the short-password question, so
        // no box follows.
        const int32_t refusal = m_NewPassword.Check(m_Password.m_strPassword, m_Password.m_strConfirmation);
        // A no to the short password's question has said all there is to say.
        if (refusal != 0 && refusal != kRefusedByAnswer) Box(m_view, refusal, MessageIcon::Information);
        // Returns before any page applies; the page fields keep what was typed, so the user can
        // correct it and apply again.
        if (refusal != 0) return false;
    }
    CKOVASettingDataV2 next = m_Working;
    bool applied = m_Whole.Apply(next);
    applied = m_Password.Apply(next) || applied;
    applied = m_PasswordLess.Apply(next) || applied;
    // m_bChanged stays set for the sheet's life, so every later ApplyAll commits again even when
    // no page changed.
    if (applied) m_bChanged = true;
    if (!m_bChanged) return true;
    // The core's settings before this apply: the relocation moves from their place.
    const CKOVASettingDataV2 live = m_session.Core().GetSettingData();
    if (!m_session.CommitSettings(next, live)) {
        m_Working = before;
        return false;
    }
    m_Working = next;
    // The typed password is spent; the fields start empty again.
    m_Password.Init(m_Working);
    return true;
}

}  // namespace KOVA

// Before the system headers: their version macros share its names.
#include "apps/kova-win/SettingsPropertySheet.h"

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <algorithm>
#include <array>
#include <vector>

#include "apps/kova-win/Resource.h"
#include "core/Messages.h"
#include "core/MultiCharCode.h"
#include "platform/Terminal.h"
#include "session/SettingSheet.h"

namespace kova::win {

namespace w32 = kova::platform::win32;

// ---- password-less entry ------------------------------------------------------------------

CRegPasswordLessDlg::CRegPasswordLessDlg(int32_t captionId, const KOVA::CKOVASettingPasswordLessData& entry, HWND owner)
    : CDialog(IDD_REG_PASSWORDLESS, owner), m_nCaptionId(captionId), m_Entry(entry) {}

// The caption is taken from the message table by the id the caller passed. The kova id and OS name
// are shown with control characters escaped. The computer name goes in unchanged because it is the
// one field the user edits, and its text is selected so typing replaces it whole.
bool CRegPasswordLessDlg::OnInitDialog() {
    ::SetWindowTextW(Handle(), w32::Widen(KOVA::MessageText(m_nCaptionId)).c_str());
    SetItemText(IDC_KOVA_ID, MultiCharCode::EscapeControls(m_Entry.m_strKovaID));
    SetItemText(IDC_OS_NAME, MultiCharCode::EscapeControls(m_Entry.m_strOsName));
    SetItemText(IDC_PC_NAME, m_Entry.m_strComputerName);
    SelectAllAndFocus(IDC_PC_NAME);
    return false;
}

// Only the edited name is kept, and Cancel leaves it empty. The caller copies it into the entry's
// computer name, and the entry's other fields stay as they were passed in.
void CRegPasswordLessDlg::OnOK() {
    m_strName = ItemText(IDC_PC_NAME);
    End(IDOK);
}

// ---- the sheet ----------------------------------------------------------------------------

namespace {

// Posted to a page once the sheet's apply messages of one press went out.
constexpr UINT WM_APPLY_ROUND_END = WM_APP + 40;

// The order indexes m_hPages, the modified array and the dialogs array in RunSettingSheet alike;
// kPages is the page count, 3.
enum PageIndex { kWhole, kPassword, kPasswordLess, kPages };

// The Win32 side of one open sheet. All three pages share this instance through their PageBinding,
// and it holds the session's sheet with its fields plus the handle of each page that was opened.
class CWinSettingSheet {
public:
    CWinSettingSheet(KOVA::CAppSession& session, KOVA::ISessionView& view) : m_view(view), m_Sheet(session, view) {}
    // Before the sheet's fields are destroyed, the typed password and confirmation are passed to
    // ClearSecret.
    ~CWinSettingSheet() {
        kova::platform::ClearSecret(m_Sheet.m_Password.m_strPassword);
        kova::platform::ClearSecret(m_Sheet.m_Password.m_strConfirmation);
    }

    static INT_PTR CALLBACK PageProcedure(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

    // Taken from the parent of the first page that initialises. UpdateMarks does nothing while it
    // is still null.
    HWND m_hSheet = nullptr;

private:
    INT_PTR OnPageMessage(int index, HWND page, UINT message, WPARAM wParam, LPARAM lParam);
    void ShowPage(int index);
    void FillList();
    void TakeControls();
    void UpdateMarks();
    std::vector<size_t> SelectedItems() const;
    bool ApplyOnce(HWND page);
    void Register();
    void Change();
    void Delete();

    KOVA::ISessionView& m_view;
    KOVA::CSettingSheet m_Sheet;
    std::array<HWND, kPages> m_hPages{};
    // True while ShowPage writes the controls. The EN_CHANGE and BN_CLICKED those writes raise
    // then leave the sheet's fields alone, instead of reading half-filled controls back into them.
    bool m_bShowing = false;
    // True from the first PSN_APPLY of one press until that page receives WM_APPLY_ROUND_END;
    // m_bRoundResult holds the answer the other pages repeat.
    bool m_bApplyRound = false;
    bool m_bRoundResult = false;
};

// The lParam of each page points at one of these. They live in RunSettingSheet's array for as long
// as the modal sheet runs.
struct PageBinding {
    CWinSettingSheet* sheet;
    int index;
};

// The buffer gets one extra character for the terminator and is then cut to the count actually
// copied; for example, "abc" gives length 3, a buffer of 4, and then size 3. The wide copy is
// zeroed after narrowing because it may hold a password.
std::string TextOf(HWND page, int id) {
    const HWND control = ::GetDlgItem(page, id);
    const int length = ::GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(control, text.data(), length + 1)));
    std::string out = w32::Narrow(text);
    ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    return out;
}

void SetText(HWND page, int id, const std::string& utf8) { ::SetDlgItemTextW(page, id, w32::Widen(utf8).c_str()); }

// WM_INITDIALOG's lParam is the PROPSHEETPAGEW, and its own lParam is the binding, which is stored
// in DWLP_USER. Messages that arrive before WM_INITDIALOG find no binding and get FALSE, which
// means default handling.
INT_PTR CALLBACK CWinSettingSheet::PageProcedure(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        ::SetWindowLongPtrW(page, DWLP_USER, static_cast<LONG_PTR>(sheetPage->lParam));
    }
    auto* binding = reinterpret_cast<PageBinding*>(::GetWindowLongPtrW(page, DWLP_USER));
    if (binding == nullptr) return FALSE;
    return binding->sheet->OnPageMessage(binding->index, page, message, wParam, lParam);
}

INT_PTR CWinSettingSheet::OnPageMessage(int index, HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // The first page to initialise also fixes the sheet window for all pages.
        m_hPages[static_cast<size_t>(index)] = page;
        if (m_hSheet == nullptr) m_hSheet = ::GetParent(page);
        // Only the password-less page has the list. Both columns start 150 wide, then the second
        // is stretched to fill the header.
        if (index == kPasswordLess) {
            const HWND list = ::GetDlgItem(page, IDC_PASSWORDLESS_LIST);
            ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
            std::wstring os = w32::Widen(KOVA::MessageText(KOVA::IDS_COLUMN_OS));
            std::wstring name = w32::Widen(KOVA::MessageText(KOVA::IDS_COLUMN_PC_NAME));
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            column.fmt = LVCFMT_LEFT;
            column.cx = 150;
            column.pszText = os.data();
            ListView_InsertColumn(list, 0, &column);
            column.pszText = name.data();
            ListView_InsertColumn(list, 1, &column);
            ListView_SetColumnWidth(list, 1, LVSCW_AUTOSIZE_USEHEADER);
        }
        // A page is filled from the sheet's fields as soon as it exists. Pages never opened have
        // no handle, so ShowPage and TakeControls skip them.
        ShowPage(index);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        // The button actions run before UpdateMarks, so the modified marks and the Change and
        // Delete buttons reflect their result. Any click or edit change also rereads the controls.
        if (code == BN_CLICKED && id == IDC_PASSWORDLESS_REGISTER) Register();
        if (code == BN_CLICKED && id == IDC_PASSWORDLESS_CHANGE) Change();
        if (code == BN_CLICKED && id == IDC_PASSWORDLESS_DELETE) Delete();
        if (code == BN_CLICKED || code == EN_CHANGE) UpdateMarks();
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->code == LVN_ITEMCHANGED) {
            UpdateMarks();
            return TRUE;
        }
        // The answer goes back through DWLP_MSGRESULT. PSNRET_INVALID_NOCHANGEPAGE keeps the sheet
        // open on this page when ApplyAll fails.
        if (header->code == PSN_APPLY) {
            const bool applied = ApplyOnce(page);
            ::SetWindowLongPtrW(page, DWLP_MSGRESULT, applied ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE);
            return TRUE;
        }
        return FALSE;
    }
    // This message is posted during the first apply of a press, so it is handled only after the
    // sheet has sent PSN_APPLY to the remaining pages; the next press then starts a new round.
    case WM_APPLY_ROUND_END:
        m_bApplyRound = false;
        return TRUE;
    case WM_DESTROY:
        // With the handle cleared, later refreshes and reads skip the destroyed page.
        m_hPages[static_cast<size_t>(index)] = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

// The page's controls from the sheet's fields.
void CWinSettingSheet::ShowPage(int index) {
    const HWND page = m_hPages[static_cast<size_t>(index)];
    if (page == nullptr) return;
    m_bShowing = true;
    // Location index 1 selects the desktop; any other value shows USB memory.
    if (index == kWhole) {
        ::CheckDlgButton(page, IDC_HIDE_AT_START, m_Sheet.m_Whole.m_bHideAtStart ? BST_CHECKED : BST_UNCHECKED);
        ::CheckRadioButton(page, IDC_PLACE_USBMEMORY, IDC_PLACE_DESKTOP,
                           m_Sheet.m_Whole.m_nLocationIndex == 1 ? IDC_PLACE_DESKTOP : IDC_PLACE_USBMEMORY);
    } else if (index == kPassword) {
        // The fields are refilled from the sheet, so once a successful apply has cleared the
        // password they show empty.
        SetText(page, IDC_PASSWORD_FIRST, m_Sheet.m_Password.m_strPassword);
        SetText(page, IDC_CONFIRMATION, m_Sheet.m_Password.m_strConfirmation);
        SetText(page, IDC_HINT_TEXT, m_Sheet.m_Password.m_strHint);
    } else {
        FillList();
    }
    m_bShowing = false;
    // Runs after m_bShowing is reset, so the freshly written controls are read back once and the
    // marks match them.
    UpdateMarks();
}

// The list is rebuilt from scratch, so row i is always m_Items[i]; Change and Delete pass row
// indices that rely on this.
void CWinSettingSheet::FillList() {
    const HWND page = m_hPages[kPasswordLess];
    if (page == nullptr) return;
    const HWND list = ::GetDlgItem(page, IDC_PASSWORDLESS_LIST);
    ListView_DeleteAllItems(list);
    int row = 0;
    for (const KOVA::CKOVASettingPasswordLessData& entry : m_Sheet.m_PasswordLess.m_Items) {
        std::wstring os = w32::Widen(MultiCharCode::EscapeControls(entry.m_strOsName));
        std::wstring name = w32::Widen(MultiCharCode::EscapeControls(entry.m_strComputerName));
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = os.data();
        ListView_InsertItem(list, &item);
        ListView_SetItemText(list, row, 1, name.data());
        ++row;
    }
}

// Reads only from pages that were opened. The check box becomes 1 or 0, and the desktop radio
// gives location 1, otherwise 0. The old password strings are cleared before they are replaced.
void CWinSettingSheet::TakeControls() {
    if (const HWND page = m_hPages[kWhole]) {
        m_Sheet.m_Whole.m_bHideAtStart = ::IsDlgButtonChecked(page, IDC_HIDE_AT_START) == BST_CHECKED ? 1 : 0;
        m_Sheet.m_Whole.m_nLocationIndex = ::IsDlgButtonChecked(page, IDC_PLACE_DESKTOP) == BST_CHECKED ? 1 : 0;
    }
    if (const HWND page = m_hPages[kPassword]) {
        kova::platform::ClearSecret(m_Sheet.m_Password.m_strPassword);
        kova::platform::ClearSecret(m_Sheet.m_Password.m_strConfirmation);
        m_Sheet.m_Password.m_strPassword = TextOf(page, IDC_PASSWORD_FIRST);
        m_Sheet.m_Password.m_strConfirmation = TextOf(page, IDC_CONFIRMATION);
        m_Sheet.m_Password.m_strHint = TextOf(page, IDC_HINT_TEXT);
    }
}

// Row indices come in ascending order, starting the search after -1 and stopping when no further
// selected row is found.
std::vector<size_t> CWinSettingSheet::SelectedItems() const {
    std::vector<size_t> selected;
    const HWND page = m_hPages[kPasswordLess];
    if (page == nullptr) return selected;
    const HWND list = ::GetDlgItem(page, IDC_PASSWORDLESS_LIST);
    for (int i = ListView_GetNextItem(list, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(list, i, LVNI_SELECTED)) {
        selected.push_back(static_cast<size_t>(i));
    }
    return selected;
}

// The pages' modified marks (which enable Apply) and the list's buttons.
void CWinSettingSheet::UpdateMarks() {
    // Skipped while ShowPage writes the controls and before the sheet window is known.
    if (m_bShowing || m_hSheet == nullptr) return;
    TakeControls();
    // Each page's fields are compared with the working settings; a modified page gets
    // PropSheet_Changed, which enables Apply, and an unmodified one is unmarked.
    const KOVA::CKOVASettingDataV2& working = m_Sheet.Working();
    const bool modified[kPages] = {m_Sheet.m_Whole.IsModified(working), m_Sheet.m_Password.IsModified(working),
                                   m_Sheet.m_PasswordLess.IsModified(working)};
    for (int i = 0; i < kPages; ++i) {
        const HWND page = m_hPages[static_cast<size_t>(i)];
        if (page == nullptr) continue;
        if (modified[i]) {
            PropSheet_Changed(m_hSheet, page);
        } else {
            PropSheet_UnChanged(m_hSheet, page);
        }
    }
    // Change and Delete need at least one selected row.
    if (const HWND page = m_hPages[kPasswordLess]) {
        const bool selected = !SelectedItems().empty();
        ::EnableWindow(::GetDlgItem(page, IDC_PASSWORDLESS_CHANGE), selected);
        ::EnableWindow(::GetDlgItem(page, IDC_PASSWORDLESS_DELETE), selected);
    }
}

// The sheet asks each open page to apply; the session's ApplyAll runs once
// a press, on the first page asked, and the others give its answer.
bool CWinSettingSheet::ApplyOnce(HWND page) {
    // For example, pressing OK with all three pages open sends PSN_APPLY to each page. The first
    // runs ApplyAll, and the next two return the stored result without committing again.
    if (m_bApplyRound) return m_bRoundResult;
    m_bApplyRound = true;
    ::PostMessageW(page, WM_APPLY_ROUND_END, 0, 0);
    TakeControls();
    m_bRoundResult = m_Sheet.ApplyAll();
    if (m_bRoundResult) {
        // The typed password went into the hash: the fields start empty again.
        kova::platform::ClearSecret(m_Sheet.m_Password.m_strPassword);
        kova::platform::ClearSecret(m_Sheet.m_Password.m_strConfirmation);
    }
    // Every open page is redrawn from the sheet whether or not the apply succeeded.
    for (int i = 0; i < kPages; ++i) ShowPage(i);
    return m_bRoundResult;
}

void CWinSettingSheet::Register() {
    // The list is rebuilt only when the session's sheet reports a change; the marks are refreshed
    // either way.
    if (m_Sheet.m_PasswordLess.RegisterThisPC(m_view)) FillList();
    UpdateMarks();
}

void CWinSettingSheet::Change() {
    const std::vector<size_t> selected = SelectedItems();
    if (selected.empty()) return;
    // Only the first selected row is edited.
    if (m_Sheet.m_PasswordLess.Change(m_view, selected.front())) FillList();
    UpdateMarks();
}

void CWinSettingSheet::Delete() {
    const std::vector<size_t> selected = SelectedItems();
    // All selected rows go to Delete together.
    if (!selected.empty() && m_Sheet.m_PasswordLess.Delete(m_view, selected)) FillList();
    UpdateMarks();
}

// Where the open sheet's window is told (one sheet at a time, on the
// user-interface thread).
HWND* g_pSheetWindow = nullptr;

// PSCB_INITIALIZED comes once the sheet window exists, before its modal loop runs, so the caller's
// handle is set while the sheet is open.
int CALLBACK OnSheetCreated(HWND window, UINT message, LPARAM) {
    if (message == PSCB_INITIALIZED && g_pSheetWindow != nullptr) *g_pSheetWindow = window;
    return 0;
}

}  // namespace

// The bindings, pages and caption live on this stack frame, which outlasts the sheet because
// PropertySheetW does not return until it closes.
bool RunSettingSheet(KOVA::CAppSession& session, KOVA::ISessionView& view, HWND owner, HWND& sheetWindow) {
    CWinSettingSheet sheet(session, view);
    const std::array<int, kPages> dialogs = {IDD_SETTING_WHOLE, IDD_SETTING_PASSWORD, IDD_SETTING_PASSWORDLESS};
    std::array<PageBinding, kPages> bindings{};
    std::array<PROPSHEETPAGEW, kPages> pages{};
    for (int i = 0; i < kPages; ++i) {
        bindings[static_cast<size_t>(i)] = {&sheet, i};
        PROPSHEETPAGEW& page = pages[static_cast<size_t>(i)];
        page.dwSize = sizeof(page);
        page.hInstance = ::GetModuleHandleW(nullptr);
        page.pszTemplate = MAKEINTRESOURCEW(dialogs[static_cast<size_t>(i)]);
        page.pfnDlgProc = &CWinSettingSheet::PageProcedure;
        page.lParam = reinterpret_cast<LPARAM>(&bindings[static_cast<size_t>(i)]);
    }
    const std::wstring caption = w32::Widen(KOVA::MessageText(KOVA::IDS_SETTINGS_CAPTION));
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOCONTEXTHELP | PSH_USEICONID | PSH_USECALLBACK;
    header.hwndParent = owner;
    header.hInstance = ::GetModuleHandleW(nullptr);
    header.pszIcon = MAKEINTRESOURCEW(IDI_KOVA);
    header.pszCaption = caption.c_str();
    header.nPages = kPages;
    header.ppsp = pages.data();
    // The sheet's window is known from its creation on (a later start brings it forward).
    g_pSheetWindow = &sheetWindow;
    header.pfnCallback = &OnSheetCreated;
    // A modal sheet returns a positive value only when it closed with changes saved, 0 when none
    // were saved, and -1 on error; only the first gives true.
    const INT_PTR result = ::PropertySheetW(&header);
    // Cleared at once, so callers that forward or own windows through it never use the destroyed
    // sheet.
    sheetWindow = nullptr;
    g_pSheetWindow = nullptr;
    return result > 0;
}

}  // namespace kova::win

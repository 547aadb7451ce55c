/*
 * Implements the dialog base: one static window procedure serves every dialog. It finds the
 * CDialog object through the pointer passed as the creation parameter, which WM_INITDIALOG stores
 * in the window's DWLP_USER slot. RunModal and Create differ in m_bModal, which End and the
 * destructor read: a modal dialog ends with EndDialog, while a modeless one is only hidden and is
 * destroyed with the object. The item helpers convert between UTF-8 strings and the wide text of
 * controls.
 */
#include "apps/kova-win/Dialog.h"

#include <vector>

namespace kova::win {

namespace w32 = kova::platform::win32;

CDialog::CDialog(int resourceId, HWND owner) : m_nResource(resourceId), m_hOwner(owner) {}

CDialog::~CDialog() {
    // A modal dialog's window is gone once RunModal returns, and it resets m_hWnd, so only a
    // modeless window is destroyed here.
    if (m_hWnd != nullptr && !m_bModal) ::DestroyWindow(m_hWnd);
}

INT_PTR CDialog::RunModal() {
    m_bModal = true;
    m_nResult = 0;
    const INT_PTR result = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_nResource), m_hOwner,
                                             &CDialog::Procedure, reinterpret_cast<LPARAM>(this));
    // DialogBoxParamW returns -1 when the dialog could not be made; the error is taken at once,
    // before another call can change it.
    if (result == -1) m_nError = w32::LastError();
    m_hWnd = nullptr;
    return result;
}

HWND CDialog::Create() {
    m_bModal = false;
    m_nResult = 0;
    const HWND window = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_nResource), m_hOwner,
                                             &CDialog::Procedure, reinterpret_cast<LPARAM>(this));
    if (window == nullptr) m_nError = w32::LastError();
    return window;
}

void CDialog::End(int result) {
    m_nResult = result;
    if (m_bModal) {
        ::EndDialog(m_hWnd, result);
    } else {
        ::ShowWindow(m_hWnd, SW_HIDE);
    }
}

std::string CDialog::ItemText(int id) const {
    const int length = ::GetWindowTextLengthW(Item(id));
    // One extra character for the terminator that GetWindowTextW writes; the string is then cut to
    // the count it reports, which can be shorter.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(Item(id), text.data(), length + 1)));
    return w32::Narrow(text);
}

void CDialog::SetItemText(int id, const std::string& utf8) { ::SetWindowTextW(Item(id), w32::Widen(utf8).c_str()); }

void CDialog::ReadSecret(int id, std::string& out) const {
    kova::platform::ClearSecret(out);
    const int length = ::GetWindowTextLengthW(Item(id));
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(Item(id), text.data(), length + 1)));
    // Converted in place of a copy that would stay behind.
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    // The first call, without a buffer, only gave the byte count; the wide text excludes its
    // terminator, so none is counted.
    out.resize(static_cast<size_t>(bytes));
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                              nullptr);
    }
    // The wide buffer is overwritten before it is freed.
    kova::platform::ClearSecret(text);
}

void CDialog::EnableItem(int id, bool enabled) { ::EnableWindow(Item(id), enabled ? TRUE : FALSE); }

bool CDialog::IsChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

void CDialog::SelectAllAndFocus(int id) {
    ::SendMessageW(Item(id), EM_SETSEL, 0, -1);
    ::SendMessageW(Item(id), EM_SCROLLCARET, 0, 0);
    ::SetFocus(Item(id));
}

void CDialog::Inform(const std::string& text, const std::string& caption) {
    ::MessageBoxW(m_hWnd, w32::Widen(text).c_str(), w32::Widen(caption).c_str(), MB_OK | MB_ICONINFORMATION);
}

INT_PTR CALLBACK CDialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        // m_hWnd is set before OnInitDialog, so the item helpers already work inside it.
        dialog->m_hWnd = window;
        return dialog->OnInitDialog() ? TRUE : FALSE;
    }
    auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no stored pointer and get the default
    // handling.
    if (dialog == nullptr) return FALSE;
    if (message == WM_COMMAND) {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        // OK counts only as a button click, whereas IDCANCEL is taken with any notification code.
        if (id == IDOK && code == BN_CLICKED) {
            dialog->OnOK();
            return TRUE;
        }
        if (id == IDCANCEL) {
            dialog->OnCancel();
            return TRUE;
        }
        return dialog->OnCommand(id, code) ? TRUE : FALSE;
    }
    if (message == WM_CTLCOLORSTATIC) {
        // A dialog procedure answers this one with the brush itself.
        if (HBRUSH brush = dialog->OnStaticColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam))) {
            return reinterpret_cast<INT_PTR>(brush);
        }
        return FALSE;
    }
    return dialog->OnMessage(message, wParam, lParam) ? TRUE : FALSE;
}

}  // namespace kova::win

// The dialog base of kova-win: a dialog of the resource script whose window
// procedure forwards to virtual handlers. RunModal shows it modally;
// Create makes it modeless, which is how the tests drive a dialog through
// its window procedure.
#pragma once

#include <string>

#include "platform/Secret.h"
#include "platform/win32/WindowsApi.h"

namespace kova::win {

class CDialog {
public:
    explicit CDialog(int resourceId, HWND owner = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog until it ends; IDOK or IDCANCEL (-1 when it could not
    // be made, with the system error in LastError()).
    INT_PTR RunModal();
    // Makes the dialog without a loop of its own; null when it could not be made.
    HWND Create();

    HWND Handle() const { return m_hWnd; }
    // How the dialog ended: IDOK, IDCANCEL, or 0 while it is open.
    int Result() const { return m_nResult; }
    int LastError() const { return m_nError; }

protected:
    // WM_INITDIALOG; true gives the focus to the first control.
    virtual bool OnInitDialog() { return true; }
    // WM_COMMAND of a control; true when handled. OK and cancel come to OnOK
    // and OnCancel.
    virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
    virtual void OnOK() { End(IDOK); }
    virtual void OnCancel() { End(IDCANCEL); }
    // Any other message; true when handled.
    virtual bool OnMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return false; }
    // WM_CTLCOLORSTATIC: the brush of a static control after setting its
    // colours on `dc`, or null for the dialog's default.
    virtual HBRUSH OnStaticColour(HDC /*dc*/, HWND /*control*/) { return nullptr; }

    void End(int result);
    bool Modal() const { return m_bModal; }

    HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
    std::string ItemText(int id) const;
    void SetItemText(int id, const std::string& utf8);
    // The text of a password field; the copies on the way are overwritten.
    void ReadSecret(int id, std::string& out) const;
    void EnableItem(int id, bool enabled);
    bool IsChecked(int id) const;
    // Selects the whole text of an edit, shows the caret and gives it the focus.
    void SelectAllAndFocus(int id);

    // An information box owned by the dialog, which stays open after it.
    virtual void Inform(const std::string& text, const std::string& caption);

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    int m_nResource;
    HWND m_hOwner;
    HWND m_hWnd = nullptr;
    bool m_bModal = false;
    int m_nResult = 0;
    int m_nError = 0;
};

}  // namespace kova::win

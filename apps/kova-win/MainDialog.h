// The main dialog (132): the USB memory and the KOVA folder as a tree, the
// status line (red while the USB memory is away), and the buttons for the
// version box, the settings, hide and exit, and close. It is modeless: the
// program's message loop gives it its keys, and closing it only hides it
// (the program stays in the tray). The session decides what the buttons do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "apps/kova-win/Dialog.h"
#include "session/MainTree.h"

namespace kova::win {

class CKOVADlg : public CDialog {
public:
    explicit CKOVADlg(KOVA::CAppSession& session, HWND owner = nullptr);

    std::function<void()> m_onVersion;
    std::function<void()> m_onSettings;
    std::function<void()> m_onHideAndExit;
    std::function<void()> m_onClose;

    // The status line and the folder item from the session's state; the
    // whole tree again when the place of the folder changed.
    void Refresh();
    void FillTree();

    // What the tree shows, item by item in order, each line indented by two
    // spaces a level (for tests and the end-to-end run's log).
    std::string TreeText() const;
    bool StatusIsRed() const { return m_bRed; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int id, int code) override;
    HBRUSH OnStaticColour(HDC dc, HWND control) override;

private:
    HTREEITEM Insert(HTREEITEM parent, const std::string& text, int image);
    void PlaceFolderItem();

    KOVA::CAppSession& m_session;
    KOVA::CMainTreeLayout m_TreeLayout;
    std::vector<HTREEITEM> m_RowItems;  // one for each row of the layout
    HTREEITEM m_hFolderItem = nullptr;
    int m_nDriveImage = 0;
    int m_nFolderImage = 0;
    int m_nDesktopImage = 0;
    bool m_bRed = false;
};

// The version box (100): the product, its version, the makers.
class CVersionDlg : public CDialog {
public:
    explicit CVersionDlg(HWND owner = nullptr);

protected:
    bool OnInitDialog() override;
};

// Brings `window` to the foreground even when another program has it, by
// joining its input to the foreground window's for the switch.
void ForceForeground(HWND window);

}  // namespace kova::win

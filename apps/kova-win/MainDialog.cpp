/*
 * Implements the main dialog and the version box. The tree control mirrors the rows of a
 * CMainTreeLayout built from the session. FillTree rebuilds every row under parents tracked by
 * depth, and PlaceFolderItem then adds the folder item under the row the layout names. Refresh
 * reads the session's status, sets the red flag that OnStaticColour applies to the status control,
 * and asks the layout what changed so it can rebuild the tree or move only the folder item. The
 * buttons call the std::function members the owner sets; a member left empty does nothing.
 */
#include "apps/kova-win/MainDialog.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "apps/kova-win/Resource.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "platform/PathText.h"
#include "session/MainTree.h"
#include "session/Session.h"

namespace kova::win {

namespace w32 = kova::platform::win32;

namespace {

// The system's small-icon list, shared with every program (never destroyed
// here), and the index of the icon the shell shows for `path`.
HIMAGELIST SystemIcons(const std::string& path, int& index) {
    // The shell takes the path as users write it, without the long-path prefix.
    const std::wstring native = w32::Widen(kova::platform::ShownPath(path));
    SHFILEINFOW info{};
    index = 0;
    const auto list = reinterpret_cast<HIMAGELIST>(
        ::SHGetFileInfoW(native.c_str(), 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    // On failure the index stays 0 and null is returned, so the caller sets no image list.
    if (list != nullptr) index = info.iIcon;
    return list;
}

std::string WindowsFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    // A zero result or one that does not fit the buffer falls back to C:/Windows; the folder is
    // used only for its icon.
    return length > 0 && length < MAX_PATH ? w32::PortablePath(buffer) : std::string("C:/Windows");
}

void SetIcons(HWND window) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The same icon resource is loaded at the system's big and small icon sizes.
    const auto big = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_KOVA), IMAGE_ICON,
                                                     ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
    const auto small =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_KOVA), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    // Shared resources of the module: the system frees them with it.
    if (big != nullptr) ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (small != nullptr) ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

}  // namespace

void ForceForeground(HWND window) {
    if (window == nullptr || !::IsWindow(window)) return;
    const DWORD foreground = ::GetWindowThreadProcessId(::GetForegroundWindow(), nullptr);
    const DWORD own = ::GetCurrentThreadId();
    // Input is joined only when another thread owns the foreground; attached records whether it
    // must be detached afterwards.
    const bool attached = foreground != 0 && foreground != own && ::AttachThreadInput(own, foreground, TRUE);
    // The foreground lock timeout is saved, set to zero around SetForegroundWindow, and then put
    // back.
    DWORD timeout = 0;
    ::SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    ::SetForegroundWindow(window);
    ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(timeout)),
                            0);
    if (attached) ::AttachThreadInput(own, foreground, FALSE);
}

// ---- main dialog ------------------------------------------------------------------------

CKOVADlg::CKOVADlg(KOVA::CAppSession& session, HWND owner)
    : CDialog(IDD_KOVA, owner), m_session(session), m_TreeLayout(session, KOVA::GetMessageLanguage()) {}

bool CKOVADlg::OnInitDialog() {
    SetIcons(Handle());
    // Only the list from the first call is given to the tree; the other two calls just fetch
    // indices from the same shared system list.
    HIMAGELIST icons = SystemIcons(Path::DriveRoot(m_session.Drive()), m_nDriveImage);
    SystemIcons(WindowsFolder(), m_nFolderImage);
    SystemIcons(Path::DesktopPath(), m_nDesktopImage);
    if (icons != nullptr) TreeView_SetImageList(Item(IDC_TREE), icons, TVSIL_NORMAL);
    FillTree();
    Refresh();
    ::SetFocus(Item(IDOK));
    // False because the focus was set by hand to the OK button; true would let the dialog move it
    // to the first control.
    return false;
}

HTREEITEM CKOVADlg::Insert(HTREEITEM parent, const std::string& text, int image) {
    std::wstring wide = w32::Widen(text);
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent == nullptr ? TVI_ROOT : parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = wide.data();
    insert.item.iImage = insert.item.iSelectedImage = image;
    return TreeView_InsertItem(Item(IDC_TREE), &insert);
}

void CKOVADlg::FillTree() {
    const HWND tree = Item(IDC_TREE);
    TreeView_DeleteAllItems(tree);
    m_RowItems.clear();
    m_hFolderItem = nullptr;
    std::vector<HTREEITEM> parents;
    for (const KOVA::MainTreeRow& row : m_TreeLayout.Rows()) {
        // parents holds the item of each level above the row; e.g. rows A (depth 0), B (1), C (1):
        // at C, [A, B] is cut to [A], so C goes under A.
        parents.resize(row.depth);
        const int image = row.kind == KOVA::MainTreeRowKind::Desktop ? m_nDesktopImage : m_nDriveImage;
        const HTREEITEM item = Insert(parents.empty() ? nullptr : parents.back(), row.text, image);
        m_RowItems.push_back(item);
        parents.push_back(item);
    }
    // The folder item is placed after all rows exist, so its parent index can be looked up in
    // m_RowItems.
    PlaceFolderItem();
    for (HTREEITEM item : m_RowItems) TreeView_Expand(tree, item, TVE_EXPAND);
}

void CKOVADlg::PlaceFolderItem() {
    const HWND tree = Item(IDC_TREE);
    // The old folder item is removed first, so the tree never holds two of them.
    if (m_hFolderItem != nullptr) TreeView_DeleteItem(tree, m_hFolderItem);
    m_hFolderItem = nullptr;
    const std::string& folder = m_TreeLayout.FolderText();
    // An empty folder text, or a parent index beyond the rows, leaves the tree without a folder
    // item.
    if (folder.empty() || m_TreeLayout.FolderParent() >= m_RowItems.size()) return;
    const HTREEITEM parent = m_RowItems[m_TreeLayout.FolderParent()];
    m_hFolderItem = Insert(parent, folder, m_nFolderImage);
    TreeView_Expand(tree, parent, TVE_EXPAND);
}

void CKOVADlg::Refresh() {
    // Refresh may be called before the dialog window exists; nothing is read or drawn then.
    if (Handle() == nullptr) return;
    const int32_t id = m_session.StatusTextId();
    // Every status except IDS_STATE_VISIBLE is drawn red.
    m_bRed = id != KOVA::IDS_STATE_VISIBLE;
    SetItemText(IDC_STATUS, KOVA::MessageText(id));
    switch (m_TreeLayout.Update()) {
    case KOVA::CMainTreeLayout::Change::Whole:
        FillTree();
        break;
    case KOVA::CMainTreeLayout::Change::Folder:
        PlaceFolderItem();
        break;
    case KOVA::CMainTreeLayout::Change::None:
        break;
    }
    // Drawn at once: a box may follow before the next paint.
    ::InvalidateRect(Item(IDC_STATUS), nullptr, TRUE);
    ::UpdateWindow(Handle());
}

std::string CKOVADlg::TreeText() const {
    const HWND tree = Item(IDC_TREE);
    std::string text;
    // std::function lets the lambda call itself; each item is written before its children, depth
    // first.
    std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int depth) {
        for (; item != nullptr; item = TreeView_GetNextSibling(tree, item)) {
            // TreeView_GetItem cuts a text longer than the 1024-character buffer.
            wchar_t buffer[1024] = {};
            TVITEMW data{};
            data.mask = TVIF_TEXT;
            data.hItem = item;
            data.pszText = buffer;
            data.cchTextMax = 1024;
            TreeView_GetItem(tree, &data);
            text += std::string(static_cast<size_t>(depth) * 2, ' ') + w32::Narrow(buffer) + "\n";
            walk(TreeView_GetChild(tree, item), depth + 1);
        }
    };
    walk(TreeView_GetRoot(tree), 0);
    return text;
}

void CKOVADlg::OnOK() {
    if (m_onHideAndExit) m_onHideAndExit();
}

void CKOVADlg::OnCancel() {
    ::ShowWindow(Handle(), SW_HIDE);
    if (m_onClose) m_onClose();
}

bool CKOVADlg::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    if (id == IDC_VERSION && m_onVersion) m_onVersion();
    if (id == IDC_SETTINGS && m_onSettings) m_onSettings();
    // Both buttons count as handled even when their callback is empty.
    return id == IDC_VERSION || id == IDC_SETTINGS;
}

HBRUSH CKOVADlg::OnStaticColour(HDC dc, HWND control) {
    // Only the status line gets the custom colours; other statics keep the dialog's default.
    if (control != Item(IDC_STATUS)) return nullptr;
    ::SetTextColor(dc, m_bRed ? RGB(255, 0, 0) : RGB(0, 0, 0));
    ::SetBkMode(dc, TRANSPARENT);
    // A system colour brush is not deleted by its user, so it can be returned on every paint.
    return ::GetSysColorBrush(COLOR_BTNFACE);
}

// ---- version box ------------------------------------------------------------------------

CVersionDlg::CVersionDlg(HWND owner) : CDialog(IDD_VERSION, owner) {}

bool CVersionDlg::OnInitDialog() {
    SetIcons(Handle());
    SetItemText(IDC_PRODUCT_VERSION, std::string("KOVA×AES ") + KOVA_VERSION);
    return true;
}

}  // namespace kova::win

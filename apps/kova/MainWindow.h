// The main window (dialog 132): the USB memory as a tree (its device nodes
// from the device record, the mounted volume with its mount path) with the
// KOVA folder below it or below the desktop, the status line (114 in the
// normal colour, 115 in red) and the buttons version, settings, hide and
// exit, close. The buttons hand over to the session view.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "session/MainTree.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kova::desktop {

class CMainWindow : public QWidget {
    Q_OBJECT
public:
    explicit CMainWindow(KOVA::CAppSession& session, QWidget* parent = nullptr);

    // The tree anew (device, desktop, folder).
    void FillTree();
    // The status line and the folder item.
    void Refresh();

    // Whether closing the window should ask to hide and exit (no tray).
    std::function<bool()> m_onClose;
    std::function<void()> m_onVersion;
    std::function<void()> m_onSettings;
    std::function<void()> m_onHideAndExit;

    QTreeWidget* m_pTree;      // 1004
    QLabel* m_pStatus;         // 1006
    QPushButton* m_pVersion;   // 1005
    QPushButton* m_pSettings;  // 1003
    QPushButton* m_pHideExit;  // 1
    QPushButton* m_pClose;     // 2

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PlaceFolderItem();

    KOVA::CAppSession& m_session;
    KOVA::CMainTreeLayout m_treeLayout;
    std::vector<QTreeWidgetItem*> m_rowItems;  // one for each row of the layout
    QTreeWidgetItem* m_pFolderItem = nullptr;
};

}  // namespace kova::desktop

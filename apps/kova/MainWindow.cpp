/*
 * Builds the main window: a program note, a status line, a tree of the drive rows with the KOVA
 * folder, and four buttons whose clicks go to callbacks the owner sets. The tree's shape comes
 * from a CMainTreeLayout over the session. FillTree rebuilds every item from its rows,
 * PlaceFolderItem moves only the folder item, and Refresh asks the layout which of the two its
 * latest update needs. Closing goes through an optional callback that can keep the window open.
 */
#include "apps/kova/MainWindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "apps/kova/Dialogs.h"
#include "apps/kova/GuiTexts.h"
#include "core/Messages.h"
#include "session/MainTree.h"
#include "session/Session.h"

namespace kova::desktop {

namespace {

// Prefers the desktop theme's icon by name, and falls back to the style's standard pixmap when the
// theme has none.
QIcon Themed(const char* name, QStyle::StandardPixmap fallback, const QWidget* widget) {
    return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback));
}

}  // namespace

// The tree layout is built with the GUI language current at construction.
CMainWindow::CMainWindow(KOVA::CAppSession& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_treeLayout(session, GuiLanguage()) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(Msg(KOVA::IDS_CAPTION));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);
    auto* note = new QLabel(Gui(G_MAIN_NOTE), this);
    note->setWordWrap(true);
    top->addWidget(note, 1);
    layout->addLayout(top);

    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    m_pStatus->setTextFormat(Qt::PlainText);
    m_pStatus->setWordWrap(true);
    layout->addWidget(m_pStatus);
    m_pTree = new QTreeWidget(this);
    m_pTree->setObjectName(QStringLiteral("tree"));
    m_pTree->setHeaderHidden(true);
    m_pTree->setMinimumHeight(160);
    m_pTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_pTree, 1);

    auto* buttons = new QHBoxLayout;
    m_pVersion = new QPushButton(Gui(G_VERSION_BUTTON), this);
    m_pVersion->setObjectName(QStringLiteral("version"));
    m_pSettings = new QPushButton(Gui(G_SETTINGS_BUTTON), this);
    m_pSettings->setObjectName(QStringLiteral("settings"));
    m_pHideExit = new QPushButton(Gui(G_HIDE_EXIT_BUTTON), this);
    m_pHideExit->setObjectName(QStringLiteral("hideExit"));
    m_pHideExit->setDefault(true);
    buttons->addWidget(m_pVersion);
    buttons->addWidget(m_pSettings);
    buttons->addStretch();
    buttons->addWidget(m_pHideExit);
    layout->addLayout(buttons);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_pClose = new QPushButton(Gui(G_CLOSE_BUTTON), this);
    m_pClose->setObjectName(QStringLiteral("close"));
    bottom->addWidget(m_pClose);
    layout->addLayout(bottom);

    // Each button calls its callback only if the owner set one; with none set, the click does
    // nothing.
    connect(m_pVersion, &QPushButton::clicked, this, [this] {
        if (m_onVersion) m_onVersion();
    });
    connect(m_pSettings, &QPushButton::clicked, this, [this] {
        if (m_onSettings) m_onSettings();
    });
    connect(m_pHideExit, &QPushButton::clicked, this, [this] {
        if (m_onHideAndExit) m_onHideAndExit();
    });
    // Close goes through closeEvent, so m_onClose can still refuse it.
    connect(m_pClose, &QPushButton::clicked, this, &QWidget::close);
    resize(560, 380);
    FillTree();
    Refresh();
    // Space presses the button that locks the folder, as Enter did in a dialog.
    m_pHideExit->setFocus();
}

void CMainWindow::FillTree() {
    m_pTree->clear();
    // clear() has deleted the items, so the stored pointers are dropped. m_pFolderItem is nulled
    // so that PlaceFolderItem does not delete it a second time.
    m_rowItems.clear();
    m_pFolderItem = nullptr;
    const QIcon driveIcon = Themed("drive-removable-media", QStyle::SP_DriveHDIcon, this);
    std::vector<QTreeWidgetItem*> parents;
    for (const KOVA::MainTreeRow& row : m_treeLayout.Rows()) {
        // parents keeps one item per level, and cutting it to the row's depth leaves the nearest
        // shallower row last. Example: depths 0, 1, 1 give one top item with two children, and a
        // following depth-0 row goes to the top again.
        parents.resize(row.depth);
        auto* item = parents.empty() ? new QTreeWidgetItem(m_pTree) : new QTreeWidgetItem(parents.back());
        item->setText(0, QString::fromStdString(row.text));
        if (row.kind == KOVA::MainTreeRowKind::Desktop) {
            item->setIcon(0, Themed("user-desktop", QStyle::SP_DesktopIcon, this));
        } else {
            item->setIcon(0, driveIcon);
            item->setExpanded(true);
        }
        m_rowItems.push_back(item);
        parents.push_back(item);
    }
    PlaceFolderItem();
    m_pTree->expandAll();
}

void CMainWindow::PlaceFolderItem() {
    delete m_pFolderItem;
    m_pFolderItem = nullptr;
    const std::string& folder = m_treeLayout.FolderText();
    // With no folder text, or a parent index past the rows, the tree has no folder item.
    if (folder.empty() || m_treeLayout.FolderParent() >= m_rowItems.size()) return;
    QTreeWidgetItem* parent = m_rowItems[m_treeLayout.FolderParent()];
    m_pFolderItem = new QTreeWidgetItem(parent);
    m_pFolderItem->setText(0, QString::fromStdString(folder));
    m_pFolderItem->setIcon(0, Themed("folder", QStyle::SP_DirIcon, this));
    parent->setExpanded(true);
}

void CMainWindow::Refresh() {
    const int32_t id = m_session.StatusTextId();
    m_pStatus->setText(Msg(id));
    // A dynamic property marks any status other than IDS_STATE_VISIBLE; the same case turns the
    // text red.
    m_pStatus->setProperty("removed", id != KOVA::IDS_STATE_VISIBLE);
    QPalette palette = this->palette();
    if (id != KOVA::IDS_STATE_VISIBLE) palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_pStatus->setPalette(palette);
    // The layout reports how much changed: Whole rebuilds every item, Folder moves only the folder
    // item.
    switch (m_treeLayout.Update()) {
    case KOVA::CMainTreeLayout::Change::Whole:
        FillTree();
        break;
    case KOVA::CMainTreeLayout::Change::Folder:
        PlaceFolderItem();
        break;
    case KOVA::CMainTreeLayout::Change::None:
        break;
    }
    // repaint() paints at once instead of waiting for the event loop.
    m_pStatus->repaint();
}

void CMainWindow::closeEvent(QCloseEvent* event) {
    // A false answer from m_onClose ignores the event, and the window stays open.
    if (m_onClose && !m_onClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void CMainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape goes through close(), so the same refusal applies.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kova::desktop

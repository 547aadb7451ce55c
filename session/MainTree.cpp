/*
 * Turns the program device's tree into rows for the main window. MainTreeRows walks the tree depth
 * first and skips every mounted node that is not the program's drive, together with what lies
 * below it. CMainTreeLayout adds the desktop row for the desktop place and picks the row that the
 * folder goes below. Update then tells whether only the folder text or the whole tree changed.
 */
#include "session/MainTree.h"

#include <cstdint>

#include "core/MultiCharCode.h"
#include "platform/PathText.h"
#include "session/Session.h"

namespace KOVA {

std::vector<MainTreeRow> MainTreeRows(CAppSession& session) {
    std::vector<MainTreeRow> rows;
    ICore& core = session.Core();
    // The drive is matched by the core's mount path, or by the session's drive when the core has
    // none.
    const std::string& mount = core.GetMountPath().empty() ? session.Drive() : core.GetMountPath();
    const auto& device = core.GetProgramDevice().m_DeviceTree;
    bool driveFound = false;
    size_t skipBelow = SIZE_MAX;
    for (auto it = device.begin(); it != device.end(); ++it) {
        const size_t depth = device.depth(it.id());
        // Example: another volume at depth 2 sets skipBelow to 2, so its children at depth 3 are
        // skipped. The next node at depth 2 or less is checked again.
        if (depth > skipBelow) continue;
        skipBelow = SIZE_MAX;
        const auto& node = *it;
        if (!node.m_MountPoints.empty() && !node.IsMountedAt(mount)) {
            skipBelow = depth;
            continue;
        }
        MainTreeRow row;
        row.depth = depth;
        // The text falls back from the friendly name to the description, then to the node name.
        row.text = !node.m_strFriendlyName.empty() ? node.m_strFriendlyName : node.m_strDescription;
        if (row.text.empty()) row.text = node.m_strNode;
        row.text = MultiCharCode::EscapeControls(row.text);
        if (!node.m_MountPoints.empty()) {
            // A drive letter's root is named as the letter ("E:").
            const bool letterRoot = mount.size() == 3 && mount[1] == ':' && mount[2] == '/';
            const std::string name = letterRoot ? mount.substr(0, 2) : mount;
            row.text += " - (" + kova::platform::ShownPath(MultiCharCode::EscapeControls(name)) + ")";
            row.kind = MainTreeRowKind::Drive;
            driveFound = true;
        }
        rows.push_back(std::move(row));
    }
    // When no node is mounted at the drive, a single row at depth 0 names the drive folder.
    if (!driveFound) {
        rows.push_back(
            {0, kova::platform::ShownPath(MultiCharCode::EscapeControls(session.Drive())), MainTreeRowKind::Drive});
    }
    return rows;
}

CMainTreeLayout::CMainTreeLayout(CAppSession& session, Language language) : m_session(session), m_Language(language) {
    Build();
}

void CMainTreeLayout::Build() {
    m_bDesktopPlace = m_session.Core().GetSettingData().m_pfl == PFL_DESKTOP;
    m_Rows = MainTreeRows(m_session);
    if (m_bDesktopPlace) {
        const char* desktop = MessageText(IDS_PLACE_DESKTOP, m_Language);
        m_Rows.push_back({0, desktop != nullptr ? desktop : "", MainTreeRowKind::Desktop});
    }
    // Runs after the rows are built, since it searches them.
    PlaceFolder();
}

void CMainTreeLayout::PlaceFolder() {
    m_strFolderText = kova::platform::ShownPath(MultiCharCode::EscapeControls(m_session.FolderPath()));
    const MainTreeRowKind parent = m_bDesktopPlace ? MainTreeRowKind::Desktop : MainTreeRowKind::Drive;
    m_nFolderParent = 0;
    for (size_t i = 0; i < m_Rows.size(); ++i) {
        // The last row of the parent's kind wins; 0 when there is none.
        if (m_Rows[i].kind == parent) m_nFolderParent = i;
    }
}

CMainTreeLayout::Change CMainTreeLayout::Update() {
    // A change of place rebuilds everything; otherwise only the folder text is compared.
    if ((m_session.Core().GetSettingData().m_pfl == PFL_DESKTOP) != m_bDesktopPlace) {
        Build();
        return Change::Whole;
    }
    const std::string before = m_strFolderText;
    PlaceFolder();
    return m_strFolderText == before ? Change::None : Change::Folder;
}

}  // namespace KOVA

#include "session/MainTree.h"

#include <cstdint>

#include "core/MultiCharCode.h"
#include "platform/PathText.h"
#include "session/Session.h"

namespace KOVA {

std::vector<MainTreeRow> MainTreeRows(CAppSession& session) {
    std::vector<MainTreeRow> rows;
    ICore& core = session.Core();
    const std::string& mount = core.GetDriveLetter().empty() ? session.Drive() : core.GetDriveLetter();
    const auto& device = core.GetProgramDevice().m_DeviceTree;
    bool driveFound = false;
    size_t skipBelow = SIZE_MAX;
    for (auto it = device.begin(); it != device.end(); ++it) {
        const size_t depth = device.depth(it.id());
        if (depth > skipBelow) continue;
        skipBelow = SIZE_MAX;
        const auto& node = *it;
        if (!node.m_MountPoints.empty() && !node.IsMountedAt(mount)) {
            skipBelow = depth;
            continue;
        }
        MainTreeRow row;
        row.depth = depth;
        row.text = !node.m_strFriendlyName.empty() ? node.m_strFriendlyName : node.m_strDescription;
        if (row.text.empty()) row.text = node.m_strNode;
        row.text = MultiCharCode::EscapeControls(row.text);
        if (!node.m_MountPoints.empty()) {
            // A drive letter's root is named as the letter ("E:").
            const bool letterRoot = mount.size() == 3 && mount[1] == ':' && mount[2] == '/';
            const std::string name = letterRoot ? mount.substr(0, 2) : mount;
            row.text += " - (" + kova::platform::ShownPath(MultiCharCode::EscapeControls(name)) + ")";
            row.drive = driveFound = true;
        }
        rows.push_back(std::move(row));
    }
    if (!driveFound) {
        rows.push_back({0, kova::platform::ShownPath(MultiCharCode::EscapeControls(session.Drive())), true});
    }
    return rows;
}

}  // namespace KOVA

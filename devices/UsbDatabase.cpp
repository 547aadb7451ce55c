/*
 * Turns an IUsbDatabase into CUSBEnumerateExData entries, one for each connected device that is
 * not a hub. WalkUsbDatabase clears the output and runs a CWalk. It visits each distinct host
 * controller's root hub and goes through ports and child hubs, filling the fields the mask
 * selects. In extended mode it first gathers the lettered volumes, finds the device's
 * configuration-manager node by driver key and builds a tree from it. The device is kept only if
 * some node of that tree received a mount point. Fixed depth, node and search limits bound every
 * walk against looping links.
 */
#include "devices/UsbDatabase.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace KOVA {

namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool SameNoCase(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

class CWalk {
public:
    CWalk(IUsbDatabase& database, uint32_t mask, bool extended, std::vector<CUSBEnumerateExData>& out)
        : m_db(database), m_nMask(mask), m_bExtended(extended), m_out(out) {}

    void Run() {
        // Volumes are gathered only when extended mode and mount points are both selected; they
        // are moved out of the returned vector and matched later in Fill.
        if (m_bExtended && (m_nMask & kSelectMountPoints) != 0) {
            for (UsbVolume& volume : m_db.Volumes()) {
                // Z is never taken.
                if (volume.letter >= 'A' && volume.letter <= 'Y') m_Volumes.push_back(std::move(volume));
            }
        }
        std::vector<std::string> visited;
        for (const UsbHostController& controller : m_db.HostControllers()) {
            const std::string key = Upper(controller.driverKey);
            // Controllers are compared by uppercased driver key, so "abc" and "ABC" are walked
            // once; a controller with an empty key is skipped.
            if (key.empty() || std::find(visited.begin(), visited.end(), key) != visited.end()) continue;
            visited.push_back(key);
            Hub(controller.rootHub, 0);
        }
    }

private:
    // Hubs chain at most this deep (the standard allows five below the root).
    static constexpr int kMaxHubDepth = 8;

    void Hub(const std::string& hub, int depth) {
        // The root hub is depth 0, so hubs down to depth 8 are read and deeper ones are ignored.
        if (hub.empty() || depth > kMaxHubDepth) return;
        const uint32_t ports = m_db.PortCount(hub);
        // Ports are numbered from 1 and capped at 255 whatever PortCount reports.
        for (uint32_t port = 1; port <= ports && port <= 255; ++port) {
            const auto connection = m_db.Connection(hub, port);
            if (!connection) continue;
            // A hub port is followed whatever its status; a device port is used only when status
            // is 1.
            if (connection->hub) {
                Hub(m_db.ChildHub(hub, port), depth + 1);
            } else if (connection->status == 1) {
                Device(hub, port, *connection);
            }
        }
    }

    void Device(const std::string& hub, uint32_t port, const UsbConnection& connection) {
        CUSBEnumerateExData data;
        // Each field stays at its default unless its mask bit is set.
        if ((m_nMask & kSelectVendorId) != 0) data.m_nVendorId = connection.vendorId;
        if ((m_nMask & kSelectProductId) != 0) data.m_nProductId = connection.productId;
        Strings(hub, port, connection, data);
        if ((m_nMask & kSelectUSBVersion) != 0) data.m_nUSBVersion = connection.usbVersion;
        if ((m_nMask & kSelectSpeed) != 0) data.m_nSpeed = connection.speed;
        // Without extended mode every device is listed and no driver key is looked up.
        if (!m_bExtended) {
            m_out.push_back(std::move(data));
            return;
        }
        const std::string driverKey = m_db.DriverKey(hub, port);
        if (driverKey.empty()) return;
        const DevNode node = NodeOfDriver(driverKey);
        if (node != 0 && (m_nMask & kSelectTreeFields) != 0) {
            // Without a node or the tree bits the tree stays empty, so the check below drops the
            // device.
            Build(node, tree<CUSBEnumerateExTreeData>::npos, false, data.m_DeviceTree, 0);
        }
        // Only a device with a lettered volume is of use to the program.
        if (std::any_of(data.m_DeviceTree.begin(), data.m_DeviceTree.end(),
                        [](const CUSBEnumerateExTreeData& n) { return !n.m_MountPoints.empty(); })) {
            m_out.push_back(std::move(data));
        }
    }

    void Strings(const std::string& hub, uint32_t port, const UsbConnection& connection, CUSBEnumerateExData& data) {
        struct Wanted {
            uint32_t bit;
            uint8_t index;
            std::string* field;
        };
        const Wanted wanted[] = {{kSelectManufacturer, connection.manufacturerIndex, &data.m_strManufacturer},
                                 {kSelectProduct, connection.productIndex, &data.m_strProduct},
                                 {kSelectSerialNumber, connection.serialNumberIndex, &data.m_strSerialNumber}};
        // String index 0 means the device has no such string; if no selected field has a nonzero
        // index, the language request is skipped.
        if (std::none_of(std::begin(wanted), std::end(wanted),
                         [&](const Wanted& w) { return (m_nMask & w.bit) != 0 && w.index != 0; })) {
            return;
        }
        const std::vector<uint16_t> languages = m_db.Languages(hub, port);
        if (languages.empty()) return;
        for (const Wanted& w : wanted) {
            if ((m_nMask & w.bit) == 0 || w.index == 0) continue;
            // Only the first language is used; a string that cannot be read leaves its field
            // empty.
            if (auto text = m_db.String(hub, port, w.index, languages.front())) *w.field = CleanDeviceText(*text);
        }
    }

    // The node whose driver property is `driverKey` (letter case aside), in
    // pre-order from the root; 0 when none.
    DevNode NodeOfDriver(const std::string& driverKey) {
        size_t seen = 0;
        // This is a pre-order walk without recursion: go to the first child, otherwise climb until
        // a node has a next sibling and move to it. Climbing past the root yields 0 and ends the
        // walk; at most 65536 nodes are examined.
        for (DevNode node = m_db.Root(); node != 0 && seen < kMaxSearch; ++seen) {
            if (SameNoCase(m_db.Properties(node).driver, driverKey)) return node;
            if (DevNode child = m_db.FirstChild(node)) {
                node = child;
                continue;
            }
            while (node != 0 && m_db.NextSibling(node) == 0) node = m_db.Parent(node);
            if (node != 0) node = m_db.NextSibling(node);
        }
        return 0;
    }

    // The node at a new place of `out` (below `parent`), its children, the
    // nodes of its removal relations, and with `siblings` its next siblings.
    void Build(DevNode node, tree<CUSBEnumerateExTreeData>::node_id parent, bool siblings,
               tree<CUSBEnumerateExTreeData>& out, int depth) {
        // With `siblings` false the loop runs once. Children are added with siblings true, so the
        // whole child list is added, while each removal relation adds only that node and its
        // subtree.
        for (; node != 0 && depth <= kMaxTreeDepth && out.size() < kMaxNodes;
             node = siblings ? m_db.NextSibling(node) : 0) {
            // The first call passes npos, so the device's node becomes the tree's root.
            const auto id = parent == tree<CUSBEnumerateExTreeData>::npos ? out.append_root(Fill(node))
                                                                          : out.append_child(parent, Fill(node));
            if (DevNode child = m_db.FirstChild(node)) Build(child, id, true, out, depth + 1);
            for (DevNode related : m_db.RemovalRelations(node)) Build(related, id, false, out, depth + 1);
        }
    }

    CUSBEnumerateExTreeData Fill(DevNode node) {
        const DevNodeProperties p = m_db.Properties(node);
        CUSBEnumerateExTreeData data;
        data.m_strNode = CleanDeviceText(p.instanceId);
        if ((m_nMask & kSelectMountPoints) != 0) {
            for (const UsbVolume& volume : m_Volumes) {
                // Matching ignores letter case; a node with an empty instance id never gets a
                // mount point. Example: a volume with letter 'E' gives "E:/".
                if (p.instanceId.empty() || !SameNoCase(volume.instanceId, p.instanceId)) continue;
                data.m_MountPoints.push_back(std::string(1, volume.letter) + ":/");
                data.m_strVolumeKey = Upper(p.instanceId);
            }
        }
        if ((m_nMask & (kSelectMountPoints | kSelectDevicePath)) != 0) {
            // The device path is filled when either mount points or the device path is selected.
            data.m_strDevicePath = CleanDeviceText(p.instanceId);
        }
        if ((m_nMask & kSelectSubsystem) != 0) data.m_strSubsystem = CleanDeviceText(p.enumerator);
        if ((m_nMask & kSelectFriendlyName) != 0) data.m_strFriendlyName = CleanDeviceText(p.friendlyName);
        if ((m_nMask & kSelectDescription) != 0) data.m_strDescription = CleanDeviceText(p.description);
        if ((m_nMask & kSelectDeviceType) != 0) data.m_strDeviceType = CleanDeviceText(p.classGuid);
        if ((m_nMask & kSelectDriver) != 0) data.m_strDriver = CleanDeviceText(p.driver);
        return data;
    }

    // Bounds against a database whose links go round.
    static constexpr int kMaxTreeDepth = 16;
    static constexpr size_t kMaxNodes = 4096;
    static constexpr size_t kMaxSearch = 1u << 16;

    IUsbDatabase& m_db;
    uint32_t m_nMask;
    bool m_bExtended;
    std::vector<CUSBEnumerateExData>& m_out;
    std::vector<UsbVolume> m_Volumes;
};

}  // namespace

void WalkUsbDatabase(IUsbDatabase& database, uint32_t mask, bool extended, std::vector<CUSBEnumerateExData>& out) {
    // The output is cleared first, so it holds only this walk's devices.
    out.clear();
    CWalk(database, mask, extended, out).Run();
}

}  // namespace KOVA

// A recorded Windows device database: the host controllers, hubs and ports
// (connection information, string descriptors, driver keys), the
// configuration manager's nodes and the lettered volumes, as the hub driver
// and the configuration manager would answer for a given set of attached
// devices. The whole state is replaced at once (a stick pulled, put back
// under another letter) while a monitor thread may be reading it.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/UsbDatabase.h"

namespace kova::test {

// One recorded hub port. childHub names the hub attached behind the port, if any; AddStick and
// AddMouse set driverKey equal to the driver property of the device node they add.
struct RecordedPort {
    KOVA::UsbConnection connection;
    std::string childHub;
    std::string driverKey;
    // Returned as is by Languages; String ignores the language it is asked for.
    std::vector<uint16_t> languages{0x0409};
    std::map<uint8_t, std::string> strings;  // a missing index cannot be read
};

// A configuration-manager node, where 0 means no node. removal is what RecordedRemovalRelations
// returns for this node, and AddStick fills it with a disk's volume.
struct RecordedNode {
    KOVA::DevNodeProperties properties;
    KOVA::DevNode parent = 0;
    std::vector<KOVA::DevNode> children;
    std::vector<KOVA::DevNode> removal;
};

struct RecordedUsbState {
    std::vector<KOVA::UsbHostController> controllers;
    std::map<std::string, std::vector<RecordedPort>> hubs;  // ports 1..n in order
    std::map<KOVA::DevNode, RecordedNode> nodes;            // node 1 is the root
    std::vector<KOVA::UsbVolume> volumes;

    // Node 1 exists from the start, so the first AddNode returns 2.
    RecordedUsbState() { nodes[1].properties.instanceId = "HTREE\\ROOT\\0"; }

    // The new id is the node count plus one, and the child is appended to its parent's list, which
    // fixes the FirstChild/NextSibling order. Indexing nodes[parent] adds an empty node if the
    // parent has no record yet.
    KOVA::DevNode AddNode(KOVA::DevNode parent, KOVA::DevNodeProperties properties) {
        const KOVA::DevNode id = static_cast<KOVA::DevNode>(nodes.size() + 1);
        nodes[id] = RecordedNode{std::move(properties), parent, {}, {}};
        nodes[parent].children.push_back(id);
        return id;
    }
};

// A USB memory as Windows lists it: the device node, its disk below it and
// the disk's volume (under the volume manager, reached by the removal
// relation), lettered `letter` (0: not mounted).
struct RecordedStick {
    uint16_t vendorId = 0x0781;
    uint16_t productId = 0x5581;
    std::string manufacturer = "SanDisk";
    std::string product = "Ultra";
    // nullopt leaves string index 3 unreadable, and AddStick then uses a fixed instance suffix in
    // place of the serial.
    std::optional<std::string> serial = "4C530001";
    std::vector<char> letters{'E'};  // one volume a letter (a card reader has several)
    // The disk's enumerator: "USBSTOR" for a mass-storage stick, "SCSI" for a
    // drive that speaks UAS (most USB SSDs, which Windows calls fixed disks).
    std::string diskEnumerator = "USBSTOR";
};

// Answers every query from one RecordedUsbState under a mutex, so a single call sees either the
// old or the new state of a Replace, never a mix; a sequence of calls can still straddle a
// Replace. Unknown hubs, ports or nodes give empty answers: 0, "", nullopt or empty vectors.
class CRecordedUsbDatabase : public KOVA::IUsbDatabase {
public:
    // Takes the state by value and moves it in, so a caller that passes a copy keeps its builder
    // usable.
    void Replace(RecordedUsbState state) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_State = std::move(state);
    }

    std::vector<KOVA::UsbHostController> HostControllers() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_State.controllers;
    }
    uint32_t PortCount(const std::string& hub) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_State.hubs.find(hub);
        return found == m_State.hubs.end() ? 0 : static_cast<uint32_t>(found->second.size());
    }
    std::optional<KOVA::UsbConnection> Connection(const std::string& hub, uint32_t port) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const RecordedPort* p = Port(hub, port);
        return p == nullptr ? std::nullopt : std::optional(p->connection);
    }
    std::string ChildHub(const std::string& hub, uint32_t port) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const RecordedPort* p = Port(hub, port);
        return p == nullptr ? "" : p->childHub;
    }
    std::vector<uint16_t> Languages(const std::string& hub, uint32_t port) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const RecordedPort* p = Port(hub, port);
        return p == nullptr ? std::vector<uint16_t>{} : p->languages;
    }
    // The language argument is ignored; a missing port or a missing string index gives nullopt.
    std::optional<std::string> String(const std::string& hub, uint32_t port, uint8_t index, uint16_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const RecordedPort* p = Port(hub, port);
        if (p == nullptr) return std::nullopt;
        const auto found = p->strings.find(index);
        return found == p->strings.end() ? std::nullopt : std::optional(found->second);
    }
    std::string DriverKey(const std::string& hub, uint32_t port) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const RecordedPort* p = Port(hub, port);
        return p == nullptr ? "" : p->driverKey;
    }

    // Returns a constant, so no lock is taken.
    KOVA::DevNode Root() override { return 1; }
    KOVA::DevNode FirstChild(KOVA::DevNode node) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const RecordedNode* n = Node(node);
        return n == nullptr || n->children.empty() ? 0 : n->children.front();
    }
    // Finds the node in its parent's child list and returns the next entry. The last child, an
    // unknown node, and a node whose parent has no record (normally the root) all give 0.
    KOVA::DevNode NextSibling(KOVA::DevNode node) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const RecordedNode* n = Node(node);
        const RecordedNode* parent = n == nullptr ? nullptr : Node(n->parent);
        if (parent == nullptr) return 0;
        for (size_t i = 0; i + 1 < parent->children.size(); ++i) {
            if (parent->children[i] == node) return parent->children[i + 1];
        }
        return 0;
    }
    KOVA::DevNode Parent(KOVA::DevNode node) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const RecordedNode* n = Node(node);
        return n == nullptr ? 0 : n->parent;
    }
    KOVA::DevNodeProperties Properties(KOVA::DevNode node) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const RecordedNode* n = Node(node);
        return n == nullptr ? KOVA::DevNodeProperties{} : n->properties;
    }
    std::vector<KOVA::DevNode> RemovalRelations(KOVA::DevNode node) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const RecordedNode* n = Node(node);
        return n == nullptr ? std::vector<KOVA::DevNode>{} : n->removal;
    }
    std::vector<KOVA::UsbVolume> Volumes() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_State.volumes;
    }

private:
    // Ports are numbered from 1, so port 0 or a port beyond the hub's count gives nullptr. Every
    // caller holds m_mutex, because the pointer points into m_State.
    const RecordedPort* Port(const std::string& hub, uint32_t port) const {
        const auto found = m_State.hubs.find(hub);
        if (found == m_State.hubs.end() || port == 0 || port > found->second.size()) return nullptr;
        return &found->second[port - 1];
    }
    // Also called only with m_mutex held; the pointer stays valid only until the next Replace.
    const RecordedNode* Node(KOVA::DevNode node) const {
        const auto found = m_State.nodes.find(node);
        return found == m_State.nodes.end() ? nullptr : &found->second;
    }

    std::mutex m_mutex;
    RecordedUsbState m_State;
};

// Builds a PC's database: one host controller (listed by name and by
// interface) with its root hub, devices put at ports, hubs chained.
class RecordedPc {
public:
    // Used both as the controllers' root-hub name and as the key in hubs, which ties the two
    // together.
    static constexpr char kRootHub[] = "USB#ROOT_HUB30#4&1";

    // Builds root (1), controller (2) and root hub (3), plus the volume manager (4) under the
    // root; the root hub gets four default-constructed ports. The two controller entries differ
    // only in letter case and lead to the same root hub.
    RecordedPc() {
        m_State.controllers = {{"{36FC9E60-C465-11CF-8056-444553540000}\\0000", kRootHub},
                               {"{36fc9e60-c465-11cf-8056-444553540000}\\0000", kRootHub}};
        const KOVA::DevNode controller = m_State.AddNode(
            1, Props("PCI\\VEN_8086&DEV_A36D\\3&1", "PCI", "USB xHCI", "{36FC9E60-C465-11CF-8056-444553540000}\\0000"));
        m_nRootHubNode = m_State.AddNode(controller, Props("USB\\ROOT_HUB30\\4&1", "USB", "USB Root Hub", "{hub}\\0"));
        m_State.hubs[kRootHub].resize(4);
        m_nVolumeManager = m_State.AddNode(1, Props("ROOT\\VOLMGR\\0000", "ROOT", "Volume Manager", "{vm}\\0"));
    }

    // A hub at `port` of `hub` with four ports; its name.
    std::string AddHub(const std::string& hub, uint32_t port, KOVA::DevNode& node, KOVA::DevNode parentNode = 0) {
        // m_nDevices is shared with AddStick, so every hub and stick gets a distinct number; the
        // first device added to a new RecordedPc is number 1.
        const std::string name = "USB#VID_05E3&PID_0608#" + std::to_string(++m_nDevices);
        // at throws std::out_of_range for port 0 or for a port beyond the hub's four. An unknown
        // hub name is first added empty by operator[] and then throws the same way.
        RecordedPort& p = m_State.hubs[hub].at(port - 1);
        p.connection.status = 1;
        p.connection.hub = true;
        p.childHub = name;
        m_State.hubs[name].resize(4);
        // A parentNode of 0 hangs the hub's node under the root hub; to chain hubs, pass the node
        // that an earlier call returned through `node`.
        node = m_State.AddNode(parentNode == 0 ? m_nRootHubNode : parentNode,
                               Props("USB\\VID_05E3&PID_0608\\" + std::to_string(m_nDevices), "USB", "Generic USB Hub",
                                     "{hub}\\" + std::to_string(m_nDevices)));
        return name;
    }

    // A USB memory (or card reader) at `port` of `hub`.
    void AddStick(const RecordedStick& stick, const std::string& hub = kRootHub, uint32_t port = 2,
                  KOVA::DevNode hubNode = 0) {
        // The key's number is 100 plus the device counter, for example 101 for the first device;
        // the same key becomes the device node's driver property.
        const std::string key = "{36FC9E60-C465-11CF-8056-444553540000}\\" + std::to_string(100 + ++m_nDevices);
        RecordedPort& p = m_State.hubs[hub].at(port - 1);
        p.connection = {1, false, stick.vendorId, stick.productId, 0x0210, 1, 2, 3, KOVA::kSpeedHigh};
        p.driverKey = key;
        p.strings = {{1, stick.manufacturer}, {2, stick.product}};
        if (stick.serial) p.strings[3] = *stick.serial;
        char ids[32];
        // %04X writes four upper-case hex digits, so vendor 0xAB gives "VID_00AB"; the 32-byte
        // buffer easily holds the 17 characters and the terminator.
        std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", stick.vendorId, stick.productId);
        const std::string serial = stick.serial.value_or("7&2&0");
        const KOVA::DevNode device =
            m_State.AddNode(hubNode == 0 ? m_nRootHubNode : hubNode,
                            Props(std::string("USB\\") + ids + "\\" + serial, "USB", "USB Mass Storage Device", key));
        // Adds one disk and one volume for each entry of letters, and the index becomes the disk's
        // LUN suffix.
        for (size_t lun = 0; lun < stick.letters.size(); ++lun) {
            // Example: with enumerator USBSTOR, manufacturer M, product P and serial S, the first
            // disk id is USBSTOR\DISK&VEN_M&PROD_P\S&0.
            const std::string diskId = stick.diskEnumerator + "\\DISK&VEN_" + stick.manufacturer + "&PROD_" +
                                       stick.product + "\\" + serial + "&" + std::to_string(lun);
            KOVA::DevNodeProperties disk = Props(diskId, stick.diskEnumerator, "Disk drive", "{disk}\\" + diskId);
            disk.friendlyName = stick.manufacturer + " " + stick.product + " USB Device";
            const KOVA::DevNode diskNode = m_State.AddNode(device, disk);
            std::string diskPath = diskId;
            for (char& c : diskPath) {
                if (c == '\\') c = '#';
            }
            // The volume id embeds the disk id with each backslash turned into '#', for example
            // USBSTOR#DISK&VEN_M&PROD_P#S&0.
            const std::string volumeId = "STORAGE\\VOLUME\\_??_" + diskPath + "#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";
            const KOVA::DevNode volume =
                m_State.AddNode(m_nVolumeManager, Props(volumeId, "STORAGE", "Generic volume", "{volume}\\" + diskId));
            // The disk reaches its volume only through the removal relation, while the volume node
            // itself hangs under the volume manager.
            m_State.nodes[diskNode].removal.push_back(volume);
            // A letter of 0 keeps the volume node but lists no volume, modelling one that is not
            // mounted.
            if (stick.letters[lun] != 0) m_State.volumes.push_back({stick.letters[lun], volumeId});
        }
    }

    // A device without storage (a mouse) at `port` of the root hub.
    void AddMouse(uint32_t port) {
        // Always uses the root hub; it does not advance m_nDevices and adds no disk or volume
        // nodes.
        RecordedPort& p = m_State.hubs[kRootHub].at(port - 1);
        p.connection = {1, false, 0x046D, 0xC077, 0x0200, 1, 2, 0, KOVA::kSpeedLow};
        p.driverKey = "{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}\\0007";
        p.strings = {{1, "Logitech"}, {2, "USB Optical Mouse"}};
        m_State.AddNode(m_nRootHubNode, Props("USB\\VID_046D&PID_C077\\5&1", "USB", "USB Input Device", p.driverKey));
    }

    // Gives tests mutable access to adjust the recording before handing it to
    // CRecordedUsbDatabase::Replace.
    RecordedUsbState& State() { return m_State; }
    KOVA::DevNode RootHubNode() const { return m_nRootHubNode; }

private:
    static KOVA::DevNodeProperties Props(std::string id, std::string enumerator, std::string description,
                                         std::string driver) {
        KOVA::DevNodeProperties p;
        p.instanceId = std::move(id);
        p.enumerator = std::move(enumerator);
        p.description = std::move(description);
        p.driver = std::move(driver);
        return p;
    }

    RecordedUsbState m_State;
    KOVA::DevNode m_nRootHubNode = 0;
    KOVA::DevNode m_nVolumeManager = 0;
    int m_nDevices = 0;
};

}  // namespace kova::test

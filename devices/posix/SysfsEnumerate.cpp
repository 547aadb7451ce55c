// The USB device records read from sysfs.
//
// <root>/bus/usb/devices holds one entry per USB device ("1-2", "1-2.4",
// "usb1" for a root hub) and per interface ("1-2:1.0"); on a running system
// they are links into <root>/devices/..., which are followed. Below a
// device's folder the walk takes the folders that are device nodes of the
// kinds that lead to a volume:
//
//   1-2                      usb_device
//     1-2:1.0                usb_interface
//       host6                scsi_host
//         target6:0:0        scsi_target
//           6:0:0:0          scsi_device
//             block/sdb      disk          (inside the "block" folder)
//               sdb1         partition
//
// A node is told by the DEVTYPE line of its "uevent" file; folders with a
// uevent of another kind (endpoints, class devices) are left out, folders
// without one ("block") are looked into. Links inside a device's folder
// ("driver", "subsystem", "port") are never followed.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "devices/USBEnumerate.h"
#include "platform/Volumes.h"

namespace KOVA {

namespace {

namespace sfs = std::filesystem;

constexpr size_t kAttributeLimit = 4096;
constexpr size_t kMountTableLimit = 16u << 20;
constexpr int kMaxDepth = 12;
constexpr size_t kMaxNodes = 512;

// A path of the tree in the program's form (UTF-8, '/' between names).
// Windows forbids ':' in names: a sysfs tree recorded there stores it as
// U+F03A (0xF000 plus the character's code), which is taken back here.
std::string TreeText(const sfs::path& path) {
    const std::u8string text = path.generic_u8string();
    std::string out(text.begin(), text.end());
#ifdef _WIN32
    static const std::string kColonStandIn = "\xEF\x80\xBA";
    for (size_t at = out.find(kColonStandIn); at != std::string::npos; at = out.find(kColonStandIn, at)) {
        out.replace(at, kColonStandIn.size(), ":");
        at += 1;
    }
#endif
    return out;
}

// The std::filesystem form of a UTF-8 path.
sfs::path TreePath(const std::string& utf8) { return sfs::path(std::u8string(utf8.begin(), utf8.end())); }

// An attribute file's text without its final newline; nullopt when it cannot be read.
std::optional<std::string> ReadAttribute(const sfs::path& dir, const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kAttributeLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string Trim(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    return text.substr(start);
}

using Uevent = std::map<std::string, std::string>;

std::optional<Uevent> ReadUevent(const sfs::path& dir) {
    const auto text = ReadAttribute(dir, "uevent");
    if (!text) return std::nullopt;
    Uevent values;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::string Value(const Uevent& values, const char* key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::optional<uint16_t> ParseHex16(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 4) return std::nullopt;
    if (text->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    return static_cast<uint16_t>(std::strtoul(text->c_str(), nullptr, 16));
}

unsigned ParseUnsigned(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

// " 2.00" -> 0x0200, " 3.10" -> 0x0310: the version file writes bcdUSB out.
uint32_t ParseUsbVersion(const std::optional<std::string>& text) {
    if (!text) return 0;
    const std::string version = Trim(*text);
    const size_t dot = version.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 2 || version.size() != dot + 3) return 0;
    uint32_t bcd = 0;
    for (char c : version) {
        if (c == '.') continue;
        if (c < '0' || c > '9') return 0;
        bcd = (bcd << 4) | static_cast<uint32_t>(c - '0');
    }
    return bcd;
}

// The speed file gives Mbit/s: "1.5", "12", "480", "5000", "10000", "20000".
uint32_t ParseSpeed(const std::optional<std::string>& text) {
    if (!text) return 0;
    const std::string speed = Trim(*text);
    if (speed == "1.5") return kSpeedLow;
    const unsigned mbits = ParseUnsigned(speed);
    if (mbits == 0) return 0;
    if (mbits >= 5000) return kSpeedSuper;
    if (mbits >= 480) return kSpeedHigh;
    return kSpeedFull;
}

// "1-2.10" -> {1, 2, 10}, "usb3" -> {3}: bus, then port after port, so that
// a hub comes before what hangs on it and port 10 after port 9.
std::vector<unsigned> PortOrder(const std::string& name) {
    std::vector<unsigned> numbers;
    unsigned current = 0;
    bool inNumber = false;
    for (char c : name) {
        if (c >= '0' && c <= '9') {
            current = current * 10 + static_cast<unsigned>(c - '0');
            inNumber = true;
        } else if (inNumber) {
            numbers.push_back(current);
            current = 0;
            inNumber = false;
        }
    }
    if (inNumber) numbers.push_back(current);
    return numbers;
}

bool NaturalLess(const std::string& a, const std::string& b) {
    const auto ka = PortOrder(a), kb = PortOrder(b);
    if (ka != kb) return ka < kb;
    return a < b;
}

// The whole-volume mount points of each block device, in table order.
using MountMap = std::map<std::pair<unsigned, unsigned>, std::vector<std::string>>;

MountMap ReadMounts(const std::string& table) {
    MountMap mounts;
    for (auto& entry : kova::platform::ParseMountTable(ReadMountTableText(table))) {
        // A bind mount of a folder inside the volume is not the volume.
        if (entry.root != "/" || entry.major == 0) continue;
        auto& points = mounts[{entry.major, entry.minor}];
        if (std::find(points.begin(), points.end(), entry.mountPoint) == points.end()) {
            points.push_back(std::move(entry.mountPoint));
        }
    }
    return mounts;
}

bool WantedType(const std::string& type) {
    return type == "usb_device" || type == "usb_interface" || type == "scsi_host" || type == "scsi_target" ||
           type == "scsi_device" || type == "disk" || type == "partition";
}

std::string SubsystemOf(const std::string& type) {
    if (type.rfind("usb_", 0) == 0) return "usb";
    if (type.rfind("scsi_", 0) == 0) return "scsi";
    return "block";
}

// What a node inherits from the nodes above it.
struct WalkContext {
    std::string interface = "-";  // "1.0" of the interface "1-2:1.0"
    std::string lun = "-";        // 0 of the SCSI device "6:0:0:0"
    std::string diskName;         // vendor and model of the SCSI device
};

struct Walker {
    uint32_t mask;
    const MountMap& mounts;
    tree<CUSBEnumerateExTreeData>& out;

    bool Want(uint32_t bit) const { return (mask & bit) != 0; }

    CUSBEnumerateExTreeData Fill(const sfs::path& dir, const std::string& name, const std::string& devicePath,
                                 const Uevent& uevent, WalkContext& context) const {
        CUSBEnumerateExTreeData node;
        node.m_strNode = CleanDeviceText(name);
        const std::string type = Value(uevent, "DEVTYPE");
        std::string friendly, description;
        if (type == "usb_device") {
            friendly = CleanDeviceText(ReadAttribute(dir, "product").value_or(""));
            description = "USB device";
        } else if (type == "usb_interface") {
            const size_t colon = name.find(':');
            if (colon != std::string::npos) context.interface = CleanDeviceText(name.substr(colon + 1));
            const std::string cls = ReadAttribute(dir, "bInterfaceClass").value_or("");
            description = cls == "08" ? "USB mass storage interface" : "USB interface, class " + CleanDeviceText(cls);
        } else if (type == "scsi_host") {
            description = "SCSI host adapter";
        } else if (type == "scsi_target") {
            description = "SCSI target";
        } else if (type == "scsi_device") {
            const size_t colon = name.rfind(':');
            if (colon != std::string::npos) context.lun = CleanDeviceText(name.substr(colon + 1));
            context.diskName = CleanDeviceText(Trim(ReadAttribute(dir, "vendor").value_or("")) + " " +
                                               Trim(ReadAttribute(dir, "model").value_or("")));
            context.diskName = Trim(context.diskName);
            friendly = context.diskName;
            description = "SCSI disk drive";
        } else if (type == "disk") {
            friendly = context.diskName;
            description = "Disk";
        } else if (type == "partition") {
            description = "Partition " + CleanDeviceText(Value(uevent, "PARTN"));
        }
        if (Want(kSelectMountPoints) && (type == "disk" || type == "partition")) {
            node.m_nMajor = ParseUnsigned(Value(uevent, "MAJOR"));
            node.m_nMinor = ParseUnsigned(Value(uevent, "MINOR"));
            const std::string partition = type == "partition" ? CleanDeviceText(Value(uevent, "PARTN")) : "0";
            node.m_strVolumeKey = context.interface + "/" + context.lun + "/" + partition;
            if (node.m_nMajor != 0) {
                const auto it = mounts.find({node.m_nMajor, node.m_nMinor});
                if (it != mounts.end()) node.m_MountPoints = it->second;
            }
        }
        if (Want(kSelectMountPoints) || Want(kSelectDevicePath)) node.m_strDevicePath = CleanDeviceText(devicePath);
        if (Want(kSelectSubsystem)) node.m_strSubsystem = SubsystemOf(type);
        if (Want(kSelectFriendlyName)) node.m_strFriendlyName = friendly;
        if (Want(kSelectDescription)) node.m_strDescription = description;
        if (Want(kSelectDeviceType)) node.m_strDeviceType = CleanDeviceText(type);
        if (Want(kSelectDriver)) node.m_strDriver = CleanDeviceText(Value(uevent, "DRIVER"));
        return node;
    }

    // The device nodes directly below `dir`, looking into plain folders such
    // as "block" on the way: (folder, name, path below the root, uevent).
    struct Child {
        sfs::path dir;
        std::string name;
        std::string devicePath;
        Uevent uevent;
    };
    void CollectChildren(const sfs::path& dir, const std::string& devicePath, int containerDepth,
                         std::vector<Child>& children) const {
        std::error_code ec;
        for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kindError;
            if (it->is_symlink(kindError) || !it->is_directory(kindError)) continue;
            const std::string name = TreeText(it->path().filename());
            const std::string childPath = devicePath + "/" + name;
            const auto uevent = ReadUevent(it->path());
            if (!uevent) {
                if (containerDepth < 1) CollectChildren(it->path(), childPath, containerDepth + 1, children);
                continue;
            }
            if (WantedType(Value(*uevent, "DEVTYPE"))) children.push_back({it->path(), name, childPath, *uevent});
        }
    }

    void Build(const sfs::path& dir, const std::string& name, const std::string& devicePath, const Uevent& uevent,
               tree<CUSBEnumerateExTreeData>::node_id parent, WalkContext context, int depth) {
        if (out.size() >= kMaxNodes) return;
        CUSBEnumerateExTreeData data = Fill(dir, name, devicePath, uevent, context);
        const auto id = parent == tree<CUSBEnumerateExTreeData>::npos ? out.append_root(std::move(data))
                                                                      : out.append_child(parent, std::move(data));
        if (depth >= kMaxDepth) return;
        std::vector<Child> children;
        CollectChildren(dir, devicePath, 0, children);
        std::sort(children.begin(), children.end(),
                  [](const Child& a, const Child& b) { return NaturalLess(a.name, b.name); });
        for (const Child& child : children) {
            // Devices hanging on a hub are devices of their own.
            if (Value(child.uevent, "DEVTYPE") == "usb_device") continue;
            Build(child.dir, child.name, child.devicePath, child.uevent, id, context, depth + 1);
        }
    }
};

// One attached USB device that is not a hub, as its folder and record.
struct FoundDevice {
    std::string name;
    sfs::path dir;
    CUSBEnumerateData record;
};

std::vector<FoundDevice> ListDevices(const DeviceSources& sources, uint32_t mask) {
    std::vector<FoundDevice> devices;
    std::error_code ec;
    const sfs::path list = TreePath(sources.sysfsRoot) / "bus" / "usb" / "devices";
    for (sfs::directory_iterator it(list, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = TreeText(it->path().filename());
        if (name.find(':') != std::string::npos) continue;  // an interface
        std::error_code kindError;
        if (!sfs::is_directory(it->path(), kindError)) continue;
        const sfs::path& dir = it->path();
        // A device that cannot tell its class or ids is not complete yet.
        const auto deviceClass = ReadAttribute(dir, "bDeviceClass");
        const auto vendor = ParseHex16(ReadAttribute(dir, "idVendor"));
        const auto product = ParseHex16(ReadAttribute(dir, "idProduct"));
        if (!deviceClass || !vendor || !product) continue;
        if (Trim(*deviceClass) == "09") continue;  // a hub
        FoundDevice device{name, dir, {}};
        if ((mask & kSelectVendorId) != 0) device.record.m_nVendorId = *vendor;
        if ((mask & kSelectProductId) != 0) device.record.m_nProductId = *product;
        if ((mask & kSelectManufacturer) != 0) {
            device.record.m_strManufacturer = CleanDeviceText(ReadAttribute(dir, "manufacturer").value_or(""));
        }
        if ((mask & kSelectProduct) != 0) {
            device.record.m_strProduct = CleanDeviceText(ReadAttribute(dir, "product").value_or(""));
        }
        if ((mask & kSelectSerialNumber) != 0) {
            device.record.m_strSerialNumber = CleanDeviceText(ReadAttribute(dir, "serial").value_or(""));
        }
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(),
              [](const FoundDevice& a, const FoundDevice& b) { return NaturalLess(a.name, b.name); });
    return devices;
}

// The device's folder below the sysfs root, links resolved.
std::string DevicePathOf(const DeviceSources& sources, const sfs::path& dir) {
    std::error_code ec;
    const sfs::path root = sfs::canonical(TreePath(sources.sysfsRoot), ec);
    if (ec) return TreeText(dir.filename());
    const sfs::path real = sfs::canonical(dir, ec);
    if (ec) return TreeText(dir.filename());
    const sfs::path relative = real.lexically_relative(root);
    return TreeText(relative.empty() ? dir.filename() : relative);
}

}  // namespace

std::string ReadMountTableText(const std::string& path) {
    std::ifstream in(TreePath(path), std::ios::binary);
    if (!in) return {};
    std::string text(kMountTableLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

void EnumerateSysfs(const DeviceSources& sources, uint32_t mask, std::vector<CUSBEnumerateData>& out) {
    out.clear();
    for (auto& device : ListDevices(sources, mask)) out.push_back(std::move(device.record));
}

void EnumerateSysfsEx(const DeviceSources& sources, uint32_t mask, std::vector<CUSBEnumerateExData>& out) {
    out.clear();
    const MountMap mounts = (mask & kSelectMountPoints) != 0 ? ReadMounts(sources.mountTable) : MountMap{};
    for (auto& device : ListDevices(sources, mask)) {
        CUSBEnumerateExData data;
        static_cast<CUSBEnumerateData&>(data) = std::move(device.record);
        if ((mask & kSelectUSBVersion) != 0) data.m_nUSBVersion = ParseUsbVersion(ReadAttribute(device.dir, "version"));
        if ((mask & kSelectSpeed) != 0) data.m_nSpeed = ParseSpeed(ReadAttribute(device.dir, "speed"));
        if ((mask & kSelectTreeFields) == 0) continue;
        const auto uevent = ReadUevent(device.dir);
        if (!uevent) continue;
        Walker walker{mask, mounts, data.m_DeviceTree};
        walker.Build(device.dir, device.name, DevicePathOf(sources, device.dir), *uevent,
                     tree<CUSBEnumerateExTreeData>::npos, WalkContext{}, 0);
        // Only a device with a mounted volume is of use to the program.
        const bool mounted =
            std::any_of(data.m_DeviceTree.begin(), data.m_DeviceTree.end(),
                        [](const CUSBEnumerateExTreeData& node) { return !node.m_MountPoints.empty(); });
        if (mounted) out.push_back(std::move(data));
    }
}

}  // namespace KOVA

// The system's USB device database on Windows: host controllers by name
// ("\\.\HCDn") and by device interface, their hubs through the hub driver's
// control requests, the configuration manager's nodes and properties, and
// the volumes' drive letters matched to their device nodes. Every handle is
// opened for one question and closed again; whatever cannot be read is
// answered as nothing.
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <usbioctl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <vector>

#include "devices/UsbDatabase.h"
#include "platform/win32/WindowsApi.h"

namespace KOVA {

namespace {

namespace w32 = kova::platform::win32;

// The device interface classes of USB host controllers and of volumes.
constexpr GUID kHostControllerInterface = {
    0x3abf6f2d, 0x71c4, 0x462a, {0x8a, 0x92, 0x1e, 0x68, 0x61, 0xe6, 0xaf, 0x27}};
constexpr GUID kVolumeInterface = {0x53f5630d, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// Opens the path for writing with write sharing and only if it already exists; the handle comes
// back as CreateFileW gave it, so every caller tests Valid() before sending any request.
w32::UniqueHandle OpenDevice(const std::wstring& path) {
    return w32::UniqueHandle(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
}

w32::UniqueHandle OpenHub(const std::string& hub) {
    // An empty hub name returns a default handle without asking the system, so callers fail at
    // their Valid() check; otherwise "HUBNAME" becomes "\\.\HUBNAME".
    if (hub.empty()) return {};
    return OpenDevice(L"\\\\.\\" + w32::Widen(hub));
}

// A control request whose answer has a length and a UTF-16 name after a
// fixed head (`nameOffset` bytes): asked once for the length, then whole.
std::string ReadName(HANDLE device, DWORD code, std::vector<BYTE> request, size_t lengthOffset, size_t nameOffset) {
    // The first call uses a buffer exactly the size of the fixed head, which is enough for the
    // driver to report the full answer length at lengthOffset even when the name does not fit.
    DWORD returned = 0;
    std::vector<BYTE> answer = request;
    if (!::DeviceIoControl(device, code, request.data(), static_cast<DWORD>(request.size()), answer.data(),
                           static_cast<DWORD>(answer.size()), &returned, nullptr)) {
        return {};
    }
    ULONG length = 0;
    std::memcpy(&length, answer.data() + lengthOffset, sizeof length);
    // The length has to leave room for name bytes after the head and stay under 64 KiB; otherwise
    // the answer is treated as no name.
    if (length <= nameOffset || length > 64 * 1024) return {};
    // Growing the request keeps its head, such as the port number written by PortRequest, and
    // zero-fills the rest; the answer starts as a copy of that head.
    request.resize(length);
    answer.assign(length, 0);
    std::memcpy(answer.data(), request.data(), std::min(request.size(), answer.size()));
    if (!::DeviceIoControl(device, code, request.data(), length, answer.data(), length, &returned, nullptr)) return {};
    const auto* name = reinterpret_cast<const wchar_t*>(answer.data() + nameOffset);
    // The name takes up the bytes after the head, two per wchar_t. For example, length 40 with
    // nameOffset 8 gives 16 units, which wcsnlen then cuts at the first NUL.
    std::wstring wide(name, (length - nameOffset) / sizeof(wchar_t));
    wide.resize(wcsnlen(wide.c_str(), wide.size()));
    return w32::Narrow(wide);
}

// A request naming a hub port: the port number in its first four bytes.
std::vector<BYTE> PortRequest(uint32_t port, size_t size) {
    // The size passed is the whole request structure, so it must be at least four bytes.
    // Everything after the port number stays zero.
    std::vector<BYTE> request(size, 0);
    const ULONG index = port;
    std::memcpy(request.data(), &index, sizeof index);
    return request;
}

std::string CmProperty(DEVINST node, ULONG property) {
    // A property that does not fit in 512 wide characters fails the call and comes back empty, as
    // does a value whose type is not REG_SZ.
    std::array<wchar_t, 512> buffer{};
    ULONG length = static_cast<ULONG>(buffer.size() * sizeof(wchar_t));
    ULONG type = 0;
    if (::CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &length, 0) != CR_SUCCESS) return {};
    if (type != REG_SZ) return {};
    // Forcing the last element to NUL keeps Narrow inside the buffer even when the value fills it
    // completely.
    buffer.back() = L'\0';
    return w32::Narrow(buffer.data());
}

std::string InstanceId(DEVINST node) {
    // The buffer is one element longer than the count passed and starts zeroed, so the ID is
    // always NUL-terminated.
    std::array<wchar_t, MAX_DEVICE_ID_LEN + 1> buffer{};
    if (::CM_Get_Device_IDW(node, buffer.data(), MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return w32::Narrow(buffer.data());
}

// The device interface paths of a class, each with its device node.
template <class Visit>
void ForEachInterface(const GUID& guid, Visit visit) {
    // DIGCF_PRESENT limits the set to devices currently attached.
    const HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // Enumeration ends at the first index for which the call fails, which is also how the end of
    // the list is reported.
    for (DWORD i = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data); ++i) {
        DWORD size = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        // The size must at least cover the detail structure's head and stay under 64 KiB before a
        // buffer is allocated.
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || size > 64 * 1024) continue;
        std::vector<BYTE> buffer(size, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize is the fixed structure size rather than the buffer size, as SetupAPI requires.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, &device)) continue;
        visit(std::wstring(detail->DevicePath), device.DevInst);
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

class CSetupApiDatabase final : public IUsbDatabase {
public:
    // Ten fixed HCD names are tried first, then every host controller interface. The two lists are
    // appended as they come, with no matching between them.
    std::vector<UsbHostController> HostControllers() override {
        std::vector<UsbHostController> controllers;
        for (int n = 0; n < 10; ++n) AddController(L"\\\\.\\HCD" + std::to_wstring(n), controllers);
        ForEachInterface(kHostControllerInterface,
                         [&](const std::wstring& path, DEVINST) { AddController(path, controllers); });
        return controllers;
    }

    // Returns 0 both when the hub cannot be opened and when the request fails. The same structure
    // serves as input and output.
    uint32_t PortCount(const std::string& hub) override {
        const w32::UniqueHandle device = OpenHub(hub);
        if (!device.Valid()) return 0;
        USB_NODE_INFORMATION info{};
        DWORD returned = 0;
        if (!::DeviceIoControl(device.Get(), IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info, sizeof info,
                               &returned, nullptr)) {
            return 0;
        }
        return info.u.HubInformation.HubDescriptor.bNumberOfPorts;
    }

    std::optional<UsbConnection> Connection(const std::string& hub, uint32_t port) override {
        const w32::UniqueHandle device = OpenHub(hub);
        if (!device.Valid()) return std::nullopt;
        // The fixed part and room for 30 pipes.
        std::vector<BYTE> buffer(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) + 30 * sizeof(USB_PIPE_INFO), 0);
        auto* ex = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION_EX*>(buffer.data());
        ex->ConnectionIndex = port;
        DWORD returned = 0;
        UsbConnection connection;
        if (::DeviceIoControl(device.Get(), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, buffer.data(),
                              static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                              &returned, nullptr)) {
            // The extended request reports the connection speed directly. The older request used
            // below can only report low speed or not.
            Take(ex->DeviceDescriptor, ex->ConnectionStatus, ex->DeviceIsHub, connection);
            connection.speed = ex->Speed;
            return connection;
        }
        // Zeroing the buffer keeps anything written by the failed extended request out of the
        // older request, which starts at the same bytes.
        std::fill(buffer.begin(), buffer.end(), 0);
        auto* old = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(buffer.data());
        old->ConnectionIndex = port;
        if (!::DeviceIoControl(device.Get(), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(),
                               static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                               &returned, nullptr)) {
            return std::nullopt;
        }
        Take(old->DeviceDescriptor, old->ConnectionStatus, old->DeviceIsHub, connection);
        // Without the extended request, any connection that is not low speed is reported as full
        // speed.
        connection.speed = old->LowSpeed ? kSpeedLow : kSpeedFull;
        return connection;
    }

    // Returns the name of the hub attached to the port, in the form OpenHub accepts. It is empty
    // when the hub cannot be opened or no name is returned.
    std::string ChildHub(const std::string& hub, uint32_t port) override {
        const w32::UniqueHandle device = OpenHub(hub);
        if (!device.Valid()) return {};
        return ReadName(device.Get(), IOCTL_USB_GET_NODE_CONNECTION_NAME,
                        PortRequest(port, sizeof(USB_NODE_CONNECTION_NAME)),
                        offsetof(USB_NODE_CONNECTION_NAME, ActualLength), offsetof(USB_NODE_CONNECTION_NAME, NodeName));
    }

    std::vector<uint16_t> Languages(const std::string& hub, uint32_t port) override {
        std::vector<uint16_t> languages;
        // String descriptor zero carries the language IDs. After its two-byte head come
        // little-endian pairs, so bytes 04 03 09 04 yield one entry, 0x0409.
        const std::vector<BYTE> answer = StringDescriptor(hub, port, 0, 0);
        for (size_t i = 2; i + 1 < answer.size(); i += 2) {
            languages.push_back(static_cast<uint16_t>(answer[i] | (answer[i + 1] << 8)));
        }
        return languages;
    }

    std::optional<std::string> String(const std::string& hub, uint32_t port, uint8_t index,
                                      uint16_t language) override {
        const std::vector<BYTE> answer = StringDescriptor(hub, port, index, language);
        // StringDescriptor returns either nothing or an even length of at least two. An empty
        // vector gives nullopt, and a bare head gives an empty string.
        if (answer.size() < 2) return std::nullopt;
        std::wstring wide((answer.size() - 2) / 2, L'\0');
        std::memcpy(wide.data(), answer.data() + 2, wide.size() * sizeof(wchar_t));
        return w32::Narrow(wide);
    }

    // Reports the driver key of the device on the port, read the same way as ChildHub.
    std::string DriverKey(const std::string& hub, uint32_t port) override {
        const w32::UniqueHandle device = OpenHub(hub);
        if (!device.Valid()) return {};
        return ReadName(device.Get(), IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME,
                        PortRequest(port, sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME)),
                        offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, ActualLength),
                        offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName));
    }

    DevNode Root() override {
        DEVINST root = 0;
        // A DevNode of 0 stands for "none" here and in the three methods below, whether the node
        // has no relative or the call failed.
        return ::CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS ? root : 0;
    }
    DevNode FirstChild(DevNode node) override {
        DEVINST child = 0;
        return ::CM_Get_Child(&child, node, 0) == CR_SUCCESS ? child : 0;
    }
    DevNode NextSibling(DevNode node) override {
        DEVINST sibling = 0;
        return ::CM_Get_Sibling(&sibling, node, 0) == CR_SUCCESS ? sibling : 0;
    }
    DevNode Parent(DevNode node) override {
        DEVINST parent = 0;
        return ::CM_Get_Parent(&parent, node, 0) == CR_SUCCESS ? parent : 0;
    }

    DevNodeProperties Properties(DevNode node) override {
        // Each property is read on its own, and any that cannot be read stays empty.
        DevNodeProperties properties;
        properties.instanceId = InstanceId(node);
        properties.driver = CmProperty(node, CM_DRP_DRIVER);
        properties.enumerator = CmProperty(node, CM_DRP_ENUMERATOR_NAME);
        properties.friendlyName = CmProperty(node, CM_DRP_FRIENDLYNAME);
        properties.description = CmProperty(node, CM_DRP_DEVICEDESC);
        properties.classGuid = CmProperty(node, CM_DRP_CLASSGUID);
        return properties;
    }

    std::vector<DevNode> RemovalRelations(DevNode node) override {
        std::vector<DevNode> related;
        std::array<wchar_t, MAX_DEVICE_ID_LEN + 1> id{};
        if (::CM_Get_Device_IDW(node, id.data(), MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return related;
        ULONG length = 0;
        // The list size is in wide characters. Lists that are empty, fail to report, or exceed a
        // million characters all give no relations.
        if (::CM_Get_Device_ID_List_SizeW(&length, id.data(), CM_GETIDLIST_FILTER_REMOVALRELATIONS) != CR_SUCCESS ||
            length == 0 || length > 1024 * 1024) {
            return related;
        }
        // One extra zeroed element ensures the multi-string ends with an empty entry even if the
        // system fills the whole length.
        std::vector<wchar_t> list(length + 1, L'\0');
        if (::CM_Get_Device_ID_ListW(id.data(), list.data(), length, CM_GETIDLIST_FILTER_REMOVALRELATIONS) !=
            CR_SUCCESS) {
            return related;
        }
        // Entries are NUL-separated IDs. IDs that cannot be located as device nodes are skipped.
        for (const wchar_t* entry = list.data(); *entry != L'\0'; entry += wcslen(entry) + 1) {
            DEVINST located = 0;
            if (::CM_Locate_DevNodeW(&located, const_cast<wchar_t*>(entry), CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS) {
                related.push_back(located);
            }
        }
        return related;
    }

    std::vector<UsbVolume> Volumes() override {
        // The volume name of each letter, then the volume interfaces whose
        // names match, with their device nodes.
        struct Lettered {
            char letter;
            std::wstring name;
        };
        std::vector<Lettered> lettered;
        // Drive letters run from A through Y. A letter with no mounted volume fails the lookup and
        // is left out.
        for (char letter = 'A'; letter <= 'Y'; ++letter) {
            const std::wstring root = {static_cast<wchar_t>(letter), L':', L'\\'};
            std::array<wchar_t, 64> name{};
            if (::GetVolumeNameForVolumeMountPointW(root.c_str(), name.data(), static_cast<DWORD>(name.size()))) {
                lettered.push_back({letter, name.data()});
            }
        }
        std::vector<UsbVolume> volumes;
        if (lettered.empty()) return volumes;
        // Each volume interface path, with a trailing backslash, is resolved to its volume name
        // and compared case-insensitively with each lettered name. A volume mounted at two letters
        // therefore yields two entries with the same instance ID.
        ForEachInterface(kVolumeInterface, [&](const std::wstring& path, DEVINST node) {
            std::array<wchar_t, 64> name{};
            if (!::GetVolumeNameForVolumeMountPointW((path + L"\\").c_str(), name.data(),
                                                     static_cast<DWORD>(name.size()))) {
                return;
            }
            for (const Lettered& volume : lettered) {
                if (::CompareStringOrdinal(volume.name.c_str(), -1, name.data(), -1, TRUE) == CSTR_EQUAL) {
                    volumes.push_back({volume.letter, InstanceId(node)});
                }
            }
        });
        return volumes;
    }

private:
    // A controller whose driver key cannot be read is dropped entirely. One whose root hub name
    // cannot be read is kept with an empty root hub.
    static void AddController(const std::wstring& path, std::vector<UsbHostController>& controllers) {
        const w32::UniqueHandle device = OpenDevice(path);
        if (!device.Valid()) return;
        UsbHostController controller;
        controller.driverKey =
            ReadName(device.Get(), IOCTL_GET_HCD_DRIVERKEY_NAME, std::vector<BYTE>(sizeof(USB_HCD_DRIVERKEY_NAME), 0),
                     offsetof(USB_HCD_DRIVERKEY_NAME, ActualLength), offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName));
        if (controller.driverKey.empty()) return;
        controller.rootHub =
            ReadName(device.Get(), IOCTL_USB_GET_ROOT_HUB_NAME, std::vector<BYTE>(sizeof(USB_ROOT_HUB_NAME), 0),
                     offsetof(USB_ROOT_HUB_NAME, ActualLength), offsetof(USB_ROOT_HUB_NAME, RootHubName));
        controllers.push_back(std::move(controller));
    }

    // Copies the descriptor fields shared by the extended and older connection answers, so both
    // paths fill the same members.
    static void Take(const USB_DEVICE_DESCRIPTOR& descriptor, ULONG status, BOOLEAN hub, UsbConnection& connection) {
        connection.status = status;
        connection.hub = hub != FALSE;
        connection.vendorId = descriptor.idVendor;
        connection.productId = descriptor.idProduct;
        connection.usbVersion = descriptor.bcdUSB;
        connection.manufacturerIndex = descriptor.iManufacturer;
        connection.productIndex = descriptor.iProduct;
        connection.serialNumberIndex = descriptor.iSerialNumber;
    }

    // A string descriptor's bytes (length and type first); empty when the
    // answer is not a whole string descriptor.
    static std::vector<BYTE> StringDescriptor(const std::string& hub, uint32_t port, uint8_t index, uint16_t language) {
        const w32::UniqueHandle device = OpenHub(hub);
        if (!device.Valid()) return {};
        // 255 bytes is the most a descriptor can declare, since its length is a single byte.
        constexpr size_t kData = 255;
        std::vector<BYTE> buffer(sizeof(USB_DESCRIPTOR_REQUEST) + kData, 0);
        auto* request = reinterpret_cast<USB_DESCRIPTOR_REQUEST*>(buffer.data());
        request->ConnectionIndex = port;
        // The descriptor type goes in the high byte of wValue and the string index in the low
        // byte; wIndex carries the language ID.
        request->SetupPacket.wValue = static_cast<USHORT>((USB_STRING_DESCRIPTOR_TYPE << 8) | index);
        request->SetupPacket.wIndex = language;
        request->SetupPacket.wLength = kData;
        DWORD returned = 0;
        if (!::DeviceIoControl(device.Get(), IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(),
                               static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                               &returned, nullptr)) {
            return {};
        }
        const size_t head = offsetof(USB_DESCRIPTOR_REQUEST, Data);
        // The returned byte count must cover the request head plus a descriptor's length and type
        // bytes, and must not exceed the buffer.
        if (returned < head + 2 || returned > buffer.size()) return {};
        const BYTE* data = buffer.data() + head;
        const size_t got = returned - head;
        // The descriptor's own length byte must be even, at least two, and within what was
        // returned. For example, a length of 10 gives 8 bytes of text, which is four UTF-16 units.
        if (data[1] != USB_STRING_DESCRIPTOR_TYPE || data[0] < 2 || data[0] > got || data[0] % 2 != 0) return {};
        return std::vector<BYTE>(data, data + data[0]);
    }
};

}  // namespace

std::shared_ptr<IUsbDatabase> SystemUsbDatabase() {
    // One database object is created on the first call and shared by all later callers. The
    // language guarantees this static is initialized only once, even if the first calls overlap.
    static const std::shared_ptr<IUsbDatabase> database = std::make_shared<CSetupApiDatabase>();
    return database;
}

}  // namespace KOVA

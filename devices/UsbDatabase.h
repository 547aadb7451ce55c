// The USB devices as Windows describes them: host controllers and their hubs
// port by port (the hub driver's answers: connection, descriptor strings,
// the driver key of a device), the configuration manager's node tree with
// its properties and removal relations, and the drive letters of the mounted
// volumes. The walk over it (host controller, root hub, every port, child
// hubs; for each device its node tree down to its volumes) is the same for
// the system's database and for a recorded one in the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/USBEnumerate.h"

namespace KOVA {

struct UsbHostController {
    std::string driverKey;  // the controller's driver key name
    std::string rootHub;    // the name of its root hub
};

// A hub port's connection information.
struct UsbConnection {
    uint32_t status = 0;  // 1: a device is connected
    bool hub = false;     // the device is a hub
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t usbVersion = 0;  // bcdUSB
    uint8_t manufacturerIndex = 0;
    uint8_t productIndex = 0;
    uint8_t serialNumberIndex = 0;
    uint32_t speed = 0;  // a kSpeed code
};

// A node of the configuration manager's tree; 0 is none.
using DevNode = uint32_t;

struct DevNodeProperties {
    std::string instanceId;  // device instance id
    std::string driver;      // driver key (registry property 0x0A)
    std::string enumerator;  // "USB", "USBSTOR", "STORAGE"
    std::string friendlyName;
    std::string description;
    std::string classGuid;
};

// A mounted volume: its drive letter and the device instance id of its node.
struct UsbVolume {
    char letter = 0;
    std::string instanceId;
};

class IUsbDatabase {
public:
    virtual ~IUsbDatabase() = default;

    // The host controllers, by name and then by device interface: one may
    // come twice (the walk takes it once, by its driver key).
    virtual std::vector<UsbHostController> HostControllers() = 0;
    // The number of ports of a hub; 0 when the hub cannot be read.
    virtual uint32_t PortCount(const std::string& hub) = 0;
    virtual std::optional<UsbConnection> Connection(const std::string& hub, uint32_t port) = 0;
    // The name of the hub connected at a port ("" when it cannot be read).
    virtual std::string ChildHub(const std::string& hub, uint32_t port) = 0;
    // The device's string descriptor 0: its language ids.
    virtual std::vector<uint16_t> Languages(const std::string& hub, uint32_t port) = 0;
    // A string descriptor as UTF-8; nullopt when it cannot be read.
    virtual std::optional<std::string> String(const std::string& hub, uint32_t port, uint8_t index,
                                              uint16_t language) = 0;
    // The driver key of the device at a port ("" when it cannot be read).
    virtual std::string DriverKey(const std::string& hub, uint32_t port) = 0;

    virtual DevNode Root() = 0;
    virtual DevNode FirstChild(DevNode node) = 0;
    virtual DevNode NextSibling(DevNode node) = 0;
    virtual DevNode Parent(DevNode node) = 0;
    virtual DevNodeProperties Properties(DevNode node) = 0;
    // The nodes that go when this one is removed (a disk's volumes).
    virtual std::vector<DevNode> RemovalRelations(DevNode node) = 0;

    // The mounted volumes with a drive letter, A to Y.
    virtual std::vector<UsbVolume> Volumes() = 0;
};

// The running system's database: the Windows one; null elsewhere.
std::shared_ptr<IUsbDatabase> SystemUsbDatabase();

// Every connected USB device that is not a hub, in walk order. With
// `extended` each device gets its node tree (the fields of `mask`), and only
// a device with a volume that has a drive letter is listed; its volumes'
// nodes are mounted at "X:/" and keyed by their instance ids. Never fails:
// what cannot be read is left out.
void WalkUsbDatabase(IUsbDatabase& database, uint32_t mask, bool extended, std::vector<CUSBEnumerateExData>& out);

}  // namespace KOVA

// The USB devices attached to the PC, as records, and for each device the
// tree of what lies below it (interfaces, storage adapter, disks, volumes),
// in which a mounted volume carries its mount points where Windows has a
// drive letter.
//
// On Linux the records come from sysfs (/sys/bus/usb/devices) and the mount
// points from a mountinfo table; both places are given by DeviceSources, so
// that a fake tree and table can stand in for the system's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/Tree.h"

namespace KOVA {

class IUsbDatabase;

// Where the device and mount information is read: a sysfs tree with its
// mount table, or a Windows device database.
struct DeviceSources {
    std::string sysfsRoot = "/sys";
    std::string mountTable = "/proc/self/mountinfo";
    // When set, the devices come from here (a recorded Windows database).
    std::shared_ptr<IUsbDatabase> database;

    // Whether these are the running system's own (the udev monitor then speaks
    // for them; for a fake tree it would report unrelated devices).
    bool IsSystem() const { return sysfsRoot == "/sys" && !database; }
    // The database the devices come from: the given one, or on Windows the
    // system's; null for a sysfs tree.
    std::shared_ptr<IUsbDatabase> Database() const;
};

// Data-selection mask: which fields an enumeration fills.
inline constexpr uint32_t kSelectVendorId = 0x1;
inline constexpr uint32_t kSelectProductId = 0x2;
inline constexpr uint32_t kSelectManufacturer = 0x4;
inline constexpr uint32_t kSelectProduct = 0x8;
inline constexpr uint32_t kSelectSerialNumber = 0x10;
inline constexpr uint32_t kSelectUSBVersion = 0x20;
inline constexpr uint32_t kSelectSpeed = 0x40;
inline constexpr uint32_t kSelectMountPoints = 0x100;  // with the device path and block numbers
inline constexpr uint32_t kSelectDevicePath = 0x200;
inline constexpr uint32_t kSelectSubsystem = 0x400;
inline constexpr uint32_t kSelectFriendlyName = 0x800;
inline constexpr uint32_t kSelectDescription = 0x1000;
inline constexpr uint32_t kSelectDeviceType = 0x2000;
inline constexpr uint32_t kSelectDriver = 0x4000;
// Any of these makes the extended enumeration build each device's tree.
inline constexpr uint32_t kSelectTreeFields = 0x3FF00;

// What the core asks for when it looks for its drive, and what the monitor
// thread lists after each scan.
inline constexpr uint32_t kProgramDeviceMask = 0x1913;
inline constexpr uint32_t kMonitorMask = 0x13;

// Connection speed codes, as the hub reports them.
inline constexpr uint32_t kSpeedLow = 0;    // 1.5 Mbit/s
inline constexpr uint32_t kSpeedFull = 1;   // 12 Mbit/s
inline constexpr uint32_t kSpeedHigh = 2;   // 480 Mbit/s
inline constexpr uint32_t kSpeedSuper = 3;  // 5 Gbit/s and faster

// One USB device. The strings come from the device itself: control
// characters, backslashes and bytes that are not UTF-8 are stored escaped
// ("\x07", "\\"), so they can be compared and shown without harm.
class CUSBEnumerateData {
public:
    uint16_t m_nVendorId = 0;
    uint16_t m_nProductId = 0;
    std::string m_strManufacturer;
    std::string m_strProduct;
    std::string m_strSerialNumber;

    // The same device: ids and the three strings equal, byte by byte.
    bool operator==(const CUSBEnumerateData& other) const {
        return m_nVendorId == other.m_nVendorId && m_nProductId == other.m_nProductId &&
               m_strManufacturer == other.m_strManufacturer && m_strProduct == other.m_strProduct &&
               m_strSerialNumber == other.m_strSerialNumber;
    }
};

// One node of a device's tree. Each field but the node name is filled only
// when its bit is in the data-selection mask.
class CUSBEnumerateExTreeData {
public:
    // The kernel's name of the node: "1-2", "1-2:1.0", "host6", "target6:0:0",
    // "6:0:0:0", "sdb", "sdb1".
    std::string m_strNode;
    // 0x100: where the volume is mounted (whole-volume mounts only, in table
    // order); empty for a node that is no mounted volume. These are paths as
    // the kernel has them, not escaped: a volume label can put any character
    // into them, so escape them before showing them.
    std::vector<std::string> m_MountPoints;
    // 0x100: block device numbers (0:0 for a node that is no block device) and
    // the place of the volume within its device: "<interface>/<lun>/<partition>",
    // which survives a new port, a new bus and new kernel names.
    uint32_t m_nMajor = 0;
    uint32_t m_nMinor = 0;
    std::string m_strVolumeKey;
    // 0x100 or 0x200: the node's folder below the sysfs root ("devices/...").
    std::string m_strDevicePath;
    // 0x400: "usb", "scsi" or "block".
    std::string m_strSubsystem;
    // 0x800: a name for people: the product of a USB device, vendor and model
    // of a disk; may be empty.
    std::string m_strFriendlyName;
    // 0x1000: what kind of node this is, in words.
    std::string m_strDescription;
    // 0x2000: the kernel's device type ("usb_device", "usb_interface",
    // "scsi_host", "scsi_target", "scsi_device", "disk", "partition").
    std::string m_strDeviceType;
    // 0x4000: the bound driver ("usb-storage", "sd"), empty when none.
    std::string m_strDriver;

    // The first mount point, or "" when not mounted.
    const std::string& MountPoint() const;
    bool IsMountedAt(std::string_view mountPoint) const;
};

class CUSBEnumerateExData : public CUSBEnumerateData {
public:
    // bcdUSB (0x0200 for USB 2.0); 0 unless selected.
    uint32_t m_nUSBVersion = 0;
    // One of the kSpeed codes; 0 unless selected.
    uint32_t m_nSpeed = 0;
    // The device's own node at the root, everything below it under it.
    tree<CUSBEnumerateExTreeData> m_DeviceTree;

    // Equality stays that of the device record: the same device, whatever its tree.
    using CUSBEnumerateData::operator==;
};

// Lists every attached USB device that is not a hub.
class CUSBEnumerate {
public:
    explicit CUSBEnumerate(DeviceSources sources = {}, uint32_t mask = kMonitorMask)
        : m_Sources(std::move(sources)), m_nMask(mask) {}
    void SetDataMask(uint32_t mask) { m_nMask = mask; }
    uint32_t DataMask() const { return m_nMask; }
    const DeviceSources& Sources() const { return m_Sources; }

    // Replaces `out` by the devices in bus and port order. Never fails: what
    // cannot be read is left out.
    void Enumerate(std::vector<CUSBEnumerateData>& out) const;

private:
    DeviceSources m_Sources;
    uint32_t m_nMask;
};

// Lists the attached USB devices that have a mounted volume, each with its tree.
class CUSBEnumerateEx {
public:
    explicit CUSBEnumerateEx(DeviceSources sources = {}, uint32_t mask = kProgramDeviceMask)
        : m_Sources(std::move(sources)), m_nMask(mask) {}
    void SetDataMask(uint32_t mask) { m_nMask = mask; }
    uint32_t DataMask() const { return m_nMask; }

    // Replaces `out` by the devices in bus and port order. Never fails: what
    // cannot be read is left out.
    void Enumerate(std::vector<CUSBEnumerateExData>& out) const;

private:
    DeviceSources m_Sources;
    uint32_t m_nMask;
};

// The sysfs reader behind both enumerators when no database is used.
void EnumerateSysfs(const DeviceSources& sources, uint32_t mask, std::vector<CUSBEnumerateData>& out);
void EnumerateSysfsEx(const DeviceSources& sources, uint32_t mask, std::vector<CUSBEnumerateExData>& out);

// The text of a mount table (at most 16 MiB); "" when it cannot be read.
std::string ReadMountTableText(const std::string& path);

// A text read from a device as the records keep it: control characters,
// backslashes and bytes that are not UTF-8 escaped; at most 255 bytes are
// taken.
std::string CleanDeviceText(std::string_view raw);

}  // namespace KOVA

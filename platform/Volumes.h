// Mounted volumes: where the running program lies and whether that volume is
// a removable medium (a USB memory).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform {

struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the folder of the volume seen at the mount point ("/" for all of it)
    std::string mountPoint;  // escapes of the mount table (\040 ...) decoded
};

// Every usable line of a mountinfo text, in table order.
std::vector<MountEntry> ParseMountTable(std::string_view mountInfo);

// The mount (of a mountinfo text) whose mount point is the longest folder
// prefix of `path`; nullopt when no line can be used.
std::optional<MountEntry> MountOfPath(std::string_view mountInfo, std::string_view path);

// The mount point of the volume holding the running program, when that
// volume is a removable block device (/sys/block/<dev>/removable is 1, for a
// partition that of its disk); nullopt otherwise or when it cannot be told.
// On Windows the program's drive root ("E:/") when its drive type is
// DRIVE_REMOVABLE.
std::optional<std::string> RemovableProgramMount();

#ifdef _WIN32
// The root ("E:/") of the drive letter the running program's path begins
// with, whatever the drive's type; nullopt for a path without a drive letter
// (a network share).
std::optional<std::string> ProgramDriveRoot();
#endif

// The mount points of every mounted removable block device, in mount-table
// order (on Windows every removable drive's root, "E:/", by letter).
std::vector<std::string> RemovableMounts();

// What the system knows of the volume mounted at `mountPoint` that a copy of
// its files would not carry over: the file-system UUID (the name of its entry
// in /dev/disk/by-uuid, as udev gives it: "1234-ABCD" for FAT) or, on
// Windows, the volume serial number ("1234-ABCD"). Empty when the volume has
// none (tmpfs, a folder) or it cannot be told.
std::string VolumeSerial(const std::string& mountPoint);
// The by-uuid lookup itself: the name of the entry of `byUuidFolder` that
// leads to the block device `device` (a device number); empty for none.
std::string VolumeUuidOfDevice(const std::string& byUuidFolder, unsigned long long device);

}  // namespace kova::platform

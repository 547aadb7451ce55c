/*
 * Finds which mounted volumes lie on removable disks by reading /proc/self/mountinfo and each
 * device's removable flag in sysfs, and finds a volume's UUID by matching its device number
 * against /dev/disk/by-uuid. IsRemovableDevice is the shared check of RemovableProgramMount and
 * RemovableMounts.
 */
#include "platform/Volumes.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace kova::platform {

namespace {

// A file that cannot be read yields an empty string.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty on failure; links are resolved, so "/proc/self/exe" gives the program's own file.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return {};
    return buffer;
}

}  // namespace

namespace {

// Whether the block device major:minor is (a partition of) a removable disk.
bool IsRemovableDevice(unsigned major, unsigned minor) {
    // Major 0 marks a volume without a block device.
    if (major == 0) return false;
    // /sys/dev/block/M:m is the disk or a partition of it; a partition's
    // folder lies inside its disk's folder.
    std::string device = RealPath("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
    if (device.empty()) return false;
    // For a partition, ".../block/sdb/sdb1" holds a "partition" file and is cut to
    // ".../block/sdb", whose "removable" file belongs to the whole disk.
    if (::access((device + "/partition").c_str(), F_OK) == 0) device = device.substr(0, device.rfind('/'));
    const std::string removable = ReadSmallFile(device + "/removable");
    // Only the first byte matters, as the file reads "1" followed by a newline for a removable
    // disk.
    return !removable.empty() && removable[0] == '1';
}

}  // namespace

std::optional<std::string> RemovableProgramMount() {
    const std::string program = RealPath("/proc/self/exe");
    if (program.empty()) return std::nullopt;
    // The program's resolved path is matched against the mount table to find the mount holding it.
    const auto mount = MountOfPath(ReadSmallFile("/proc/self/mountinfo"), program);
    if (!mount || !IsRemovableDevice(mount->major, mount->minor)) return std::nullopt;
    return mount->mountPoint;
}

std::vector<std::string> RemovableMounts() {
    std::vector<std::string> mounts;
    for (const MountEntry& entry : ParseMountTable(ReadSmallFile("/proc/self/mountinfo"))) {
        if (!IsRemovableDevice(entry.major, entry.minor)) continue;
        // A mount point listed several times is kept once, in its first position.
        if (std::find(mounts.begin(), mounts.end(), entry.mountPoint) == mounts.end())
            mounts.push_back(entry.mountPoint);
    }
    return mounts;
}

}  // namespace kova::platform

namespace kova::platform {

// Empty when the folder cannot be opened or no entry matches; the first match is returned.
std::string VolumeUuidOfDevice(const std::string& byUuidFolder, unsigned long long device) {
    DIR* folder = ::opendir(byUuidFolder.c_str());
    if (folder == nullptr) return {};
    std::string found;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The entries are links made by udev to the block devices.
        struct stat st {};
        // Flags 0 make fstatat follow the link to the device node, whose st_rdev is compared.
        if (::fstatat(::dirfd(folder), name.c_str(), &st, 0) != 0 || !S_ISBLK(st.st_mode)) continue;
        if (static_cast<unsigned long long>(st.st_rdev) != device) continue;
        found = name;
        break;
    }
    ::closedir(folder);
    return found;
}

std::string VolumeSerial(const std::string& mountPoint) {
    struct stat st {};
    if (::stat(mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    // Volumes without a block device (tmpfs, fuse without one) have major 0.
    if (major(st.st_dev) == 0) return {};
    // The mount point's st_dev is the volume's device number, matched against the st_rdev of each
    // block device node.
    return VolumeUuidOfDevice("/dev/disk/by-uuid", static_cast<unsigned long long>(st.st_dev));
}

}  // namespace kova::platform

// The core's device operations: which USB memory holds the program's drive,
// whether it is still attached with its volume mounted, and the monitor
// thread that tells the windows when to ask.
#include <algorithm>
#include <cctype>
#include <optional>
#include <filesystem>
#include <utility>

#include "core/Core.h"
#include "devices/USBEnumerateThread.h"
#include "platform/FileSystem.h"
#include "platform/Volumes.h"
#include "platform/PathText.h"

namespace fs = kova::platform;

namespace KOVA {

namespace {

// The volume answers at its mount path (in place of asking Windows for the
// volume's information).
bool IsFolder(const std::string& path) {
    fs::FileStatus status;
    return !path.empty() && fs::StatFollow(path, status) == 0 && status.type == fs::FileType::Directory;
}

// `path` with links and "." and ".." resolved; "" when it does not exist.
std::string RealPath(const std::string& path) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(fs::FsPath(path), ec);
    return ec ? std::string() : fs::PathText(real);
}

// The mount that holds `real`: from the mount table, or with a Windows
// device database the drive letter's root ("E:/"), where its volume is.
std::optional<fs::MountEntry> MountOf(const DeviceSources& sources, const std::string& real) {
    if (!sources.Database()) return fs::MountOfPath(ReadMountTableText(sources.mountTable), real);
    if (fs::RootLength(real, fs::PathForm::Windows) != 3 || real[2] != '/') return std::nullopt;
    fs::MountEntry mount;
    mount.root = "/";
    mount.mountPoint = real.substr(0, 3);
    mount.mountPoint[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mount.mountPoint[0])));
    return mount;
}

}  // namespace

CCoreImpl::CCoreImpl(std::string driveRoot, SettingsKey key, DeviceSources sources)
    : m_Sources(std::move(sources)), m_strDriveRoot(std::move(driveRoot)), m_Key(key) {}

// The monitor thread is joined here at the latest.
CCoreImpl::~CCoreImpl() = default;

Object::CRelease<ICore> CreateCore(std::string driveRoot, SettingsKey key, DeviceSources sources) {
    return Object::Create<CCoreImpl, ICore>(std::move(driveRoot), key, std::move(sources));
}

bool CCoreImpl::DriveFolderPresent() const {
    fs::FileStatus status;
    return fs::StatFollow(m_strDriveRoot, status) == 0 && status.type == fs::FileType::Directory &&
           status.device == m_nDriveDevice && status.inode == m_nDriveInode;
}

bool CCoreImpl::FindProgramDevice() {
    m_ProgramDevice = CUSBEnumerateExData();
    m_strMountPath.clear();
    m_strVolumeKey.clear();
    m_strDriveSubpath.clear();
    m_bFolderDrive = false;
    m_nDriveDevice = m_nDriveInode = 0;
    m_nPresent = 0;

    fs::FileStatus status;
    if (fs::StatFollow(m_strDriveRoot, status) != 0 || status.type != fs::FileType::Directory) return false;
    m_nDriveDevice = status.device;
    m_nDriveInode = status.inode;

    // The volume of the drive is the mount that holds the drive folder.
    const std::string real = RealPath(m_strDriveRoot);
    const auto mount = MountOf(m_Sources, real);
    if (mount && !real.empty()) {
        std::vector<CUSBEnumerateExData> devices;
        CUSBEnumerateEx(m_Sources, kProgramDeviceMask).Enumerate(devices);
        for (auto& device : devices) {
            const auto& nodes = device.m_DeviceTree;
            const auto volume = std::find_if(nodes.begin(), nodes.end(), [&](const CUSBEnumerateExTreeData& node) {
                return node.m_nMajor == mount->major && node.m_nMinor == mount->minor &&
                       node.IsMountedAt(mount->mountPoint);
            });
            if (volume == nodes.end() || !IsFolder(mount->mountPoint)) continue;
            m_strMountPath = mount->mountPoint;
            m_strVolumeKey = volume->m_strVolumeKey;
            m_strDriveSubpath = mount->mountPoint == "/" ? real : real.substr(mount->mountPoint.size());
            m_ProgramDevice = std::move(device);
            break;
        }
    }
    // A folder that no USB volume holds keeps its presence by itself.
    m_bFolderDrive = m_strMountPath.empty();
    m_nPresent = 1;

    if (!m_pMonitor) {
        auto monitor = std::make_unique<CUSBEnumerateThread>(m_Sources);
        // Without the thread nothing tells of a change; the drive is there all the same.
        if (monitor->Start() == 0) m_pMonitor = std::move(monitor);
    }
    return true;
}

bool CCoreImpl::ProgramVolumePresent() {
    // The last scan's list first: it is at hand, and without the device
    // there is nothing more to ask.
    const std::vector<CUSBEnumerateData> listed =
        m_pMonitor ? m_pMonitor->DeviceList() : std::vector<CUSBEnumerateData>{};
    if (std::find(listed.begin(), listed.end(), m_ProgramDevice) == listed.end()) return false;

    std::vector<CUSBEnumerateExData> devices;
    CUSBEnumerateEx(m_Sources, kProgramDeviceMask).Enumerate(devices);
    const auto device = std::find(devices.begin(), devices.end(), m_ProgramDevice);
    if (device == devices.end()) return false;  // attached, but no volume is mounted
    const auto& nodes = device->m_DeviceTree;
    if (std::any_of(nodes.begin(), nodes.end(),
                    [&](const CUSBEnumerateExTreeData& node) { return node.IsMountedAt(m_strMountPath); }) &&
        IsFolder(m_strMountPath)) {
        return true;
    }
    // The same volume of the same device, mounted at another place: the
    // drive follows it, so that hiding the folder stays possible.
    for (const auto& node : nodes) {
        if (node.m_strVolumeKey != m_strVolumeKey || node.m_MountPoints.empty()) continue;
        const std::string& mountPoint = node.MountPoint();
        const std::string driveRoot = mountPoint == "/" ? m_strDriveSubpath : mountPoint + m_strDriveSubpath;
        if (!IsFolder(mountPoint) || !IsFolder(driveRoot)) continue;
        m_strMountPath = mountPoint;
        m_strDriveRoot = driveRoot;
        return true;
    }
    return false;
}

bool CCoreImpl::CheckProgramDevice(bool& changed) {
    int32_t present = 0;
    if (m_bFolderDrive) {
        present = DriveFolderPresent() ? 1 : 0;
    } else if (!m_strMountPath.empty()) {
        present = ProgramVolumePresent() ? 1 : 0;
    }
    changed = present != m_nPresent.load();
    m_nPresent = present;
    return present == 1;
}

void CCoreImpl::AddDeviceListener(std::weak_ptr<kova::platform::INoticeTarget> target, uint32_t message) {
    if (m_pMonitor) m_pMonitor->AddListener(std::move(target), message);
}

void CCoreImpl::RequestDeviceScan() {
    if (m_pMonitor) m_pMonitor->RequestScan();
}

void CCoreImpl::StopDeviceMonitor() { m_pMonitor.reset(); }

}  // namespace KOVA

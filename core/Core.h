// The application core: the settings of the program's USB memory and the
// state of that USB memory, shared by every dialog and workflow.
//
// On Linux the USB memory is named by its mount path, which the core takes
// from its creator in place of a drive letter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Object.h"
#include "core/SettingData.h"
#include "core/SettingFile.h"
#include "core/SettingsCipher.h"
#include "devices/USBEnumerate.h"
#include "devices/USBEnumerateThread.h"
#include "platform/NoticeTarget.h"

namespace KOVA {

class ICore : public Object::IObject {
public:
    // Default settings: empty hash and hint, no password-less PCs, the main
    // window at start, overwrite before delete, the KOVA folder on the USB memory.
    virtual void ResetSettings() = 0;
    // A data folder holding "KOVA.dat" is in the drive root.
    virtual bool DataFolderExists() = 0;
    // Reads the settings file of the data folder. True only when it was read
    // and holds a password hash; otherwise the settings stay as they were and
    // a settings file that is unusable is deleted, so that the next start
    // sets the USB memory up afresh.
    virtual bool LoadSettings() = 0;
    // Takes over `data` and writes it, creating the data folder when there is
    // none. On failure the previous settings are kept.
    virtual bool SaveSettings(const CKOVASettingDataV2& data) = 0;
    // The live settings; SaveSettings replaces them as a whole.
    virtual const CKOVASettingDataV2& GetSettingData() = 0;
    // The mount path of the program's USB memory ("" for none), in place of
    // the drive letter.
    virtual const std::string& GetDriveRoot() = 0;
    // 1 while the program's USB memory is present, 0 when it is gone.
    virtual const std::atomic<int32_t>& GetPresentFlag() = 0;
    // Why the last LoadSettings or SaveSettings failed (ok() after a success).
    virtual const SettingsFileResult& GetLastSettingsResult() = 0;

    // The program's USB memory: the USB device with the volume mounted where
    // the drive folder lies. FindProgramDevice looks for it once at start-up
    // and starts the device monitor; true when it is there. A drive folder
    // that no USB volume holds (a folder on a fixed disk, a test's folder)
    // counts as present while that same folder (device and inode) is there.
    virtual bool FindProgramDevice() = 0;
    // After a scan notice: whether the drive is still there; `changed` when
    // that differs from the present flag, which then takes the new value.
    // The same USB memory mounted again at another place counts as present,
    // and the drive root and mount path then follow it.
    virtual bool CheckProgramDevice(bool& changed) = 0;
    // The USB device record found at start-up (empty for a folder drive),
    // with the tree of its interfaces, disks and volumes.
    virtual const CUSBEnumerateExData& GetProgramDevice() = 0;
    // The mount path of the program's volume ("" when no USB volume holds
    // the drive), in place of the drive letter.
    virtual const std::string& GetMountPath() = 0;
    // `target` hears `message` (parameters 0, 0) after every scan.
    virtual void AddDeviceListener(std::weak_ptr<kova::platform::INoticeTarget> target, uint32_t message) = 0;
    // Asks for a scan; requests during a scan are merged into one more.
    virtual void RequestDeviceScan() = 0;
    // Ends the watching of the drive; safe to call more than once.
    virtual void StopDeviceMonitor() = 0;
};

class CCoreImpl : public Object::CObjectImpl<ICore> {
public:
    // `driveRoot` is the mount path of the USB memory; `key` the settings key.
    explicit CCoreImpl(std::string driveRoot, SettingsKey key = SettingsKey::Default());
    // The same, with the USB devices and mounts read from `sources`.
    CCoreImpl(std::string driveRoot, SettingsKey key, DeviceSources sources);
    ~CCoreImpl() override;

    void ResetSettings() override;
    bool DataFolderExists() override;
    bool LoadSettings() override;
    bool SaveSettings(const CKOVASettingDataV2& data) override;
    const CKOVASettingDataV2& GetSettingData() override { return m_SettingData; }
    const std::string& GetDriveRoot() override { return m_strDriveRoot; }
    const std::atomic<int32_t>& GetPresentFlag() override { return m_nPresent; }
    const SettingsFileResult& GetLastSettingsResult() override { return m_LastResult; }
    bool FindProgramDevice() override;
    bool CheckProgramDevice(bool& changed) override;
    const CUSBEnumerateExData& GetProgramDevice() override { return m_ProgramDevice; }
    const std::string& GetMountPath() override { return m_strMountPath; }
    void AddDeviceListener(std::weak_ptr<kova::platform::INoticeTarget> target, uint32_t message) override;
    void RequestDeviceScan() override;
    void StopDeviceMonitor() override;

private:
    // The drive folder is there with the device and inode found at start.
    bool DriveFolderPresent() const;
    // Whether the program device is attached with its volume mounted; follows
    // a new mount path.
    bool ProgramVolumePresent();

    // The drive folder, for a drive that no USB volume holds.
    bool m_bFolderDrive = false;
    uint64_t m_nDriveDevice = 0;
    uint64_t m_nDriveInode = 0;
    // The program's USB device and volume.
    DeviceSources m_Sources;
    CUSBEnumerateExData m_ProgramDevice;
    std::string m_strMountPath;     // mount path of the volume
    std::string m_strVolumeKey;     // its place within the device
    std::string m_strDriveSubpath;  // the drive folder below the mount path ("" or "/...")
    std::unique_ptr<CUSBEnumerateThread> m_pMonitor;
    CKOVASettingDataV2 m_SettingData;
    std::string m_strDriveRoot;
    std::atomic<int32_t> m_nPresent{1};
    SettingsKey m_Key;
    SettingsFileResult m_LastResult;
};

// Makes the core for the USB memory mounted at `driveRoot`, with one
// reference held by the result.
Object::CRelease<ICore> CreateCore(std::string driveRoot, SettingsKey key = SettingsKey::Default());
// The same, with the USB devices and mounts read from `sources` (a fake sysfs
// tree and mount table in tests).
Object::CRelease<ICore> CreateCore(std::string driveRoot, SettingsKey key, DeviceSources sources);

// True when a settings-file failure says that the system or the device failed
// (an I/O error, no permission, no memory) rather than that the file is
// unusable; such a file is kept.
bool IsPassingSettingsFailure(const SettingsFileResult& result);

// Renames an unreadable settings file to "<path>.invalid-<UTC time>", with
// "-1", "-2", ... when that name is taken, never replacing anything. 0 with
// the new path in `keptAs`, else the error code.
int SetSettingsFileAside(const std::string& path, int64_t unixTime, std::string& keptAs);

}  // namespace KOVA

#include "core/Core.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <new>
#include <utility>

#include "core/Path.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace fs = kova::platform;

namespace KOVA {

namespace {

SettingsFileResult PathFailure(const std::string& what) {
    const Path::Failure& failure = Path::LastFailure();
    SettingsFileResult result;
    result.error = SettingsFileError::File;
    result.code = failure.code != 0 ? failure.code : ENOENT;
    result.path = failure.path;
    result.message = what;
    if (!failure.path.empty()) result.message += ": " + failure.path;
    if (failure.code != 0) result.message += ": " + fs::ErrorText(failure.code);
    return result;
}

SettingsFileResult OutOfMemory(const std::string& path) {
    SettingsFileResult result;
    result.error = SettingsFileError::File;
    result.code = ENOMEM;
    result.path = path;
    result.message = "out of memory";
    return result;
}

}  // namespace

int SetSettingsFileAside(const std::string& path, int64_t unixTime, std::string& keptAs) {
    keptAs.clear();
    // The calendar of std::chrono: the same UTC stamp on every system.
    using namespace std::chrono;
    const sys_seconds when{seconds{unixTime}};
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{when - day};
    if (!date.ok() || static_cast<int>(date.year()) < 0 || static_cast<int>(date.year()) > 9999) return EOVERFLOW;
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02ld%02ld%02ldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    const std::string base = path + std::string(kSettingsInvalidSuffix) + stamp;
    for (int n = 0; n < 1000; ++n) {
        const std::string target = n == 0 ? base : base + "-" + std::to_string(n);
        // Never over an existing entry: an earlier set-aside stays too.
        const int rc = fs::Rename(path, target, true);
        if (rc == EEXIST) continue;
        if (rc == 0) keptAs = target;
        return rc;
    }
    return EEXIST;
}

bool IsPassingSettingsFailure(const SettingsFileResult& result) {
    if (result.error != SettingsFileError::File) return false;
    switch (result.code) {
    case EIO:
    case EACCES:
    case EPERM:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EBUSY:
    case EAGAIN:
    case EINTR:
    case ENXIO:
    case ENODEV:
    case ETIMEDOUT:
    case ESTALE:
        return true;
    default:
        return false;
    }
}

CCoreImpl::CCoreImpl(std::string driveRoot, SettingsKey key) : m_strDriveRoot(std::move(driveRoot)), m_Key(key) {}

void CCoreImpl::ResetSettings() {
    m_SettingData = CKOVASettingDataV2();
    m_SettingData.m_bStartupOpenWindow = 1;
    m_SettingData.m_bUseFillDelete = 1;
    m_SettingData.m_pfl = PFL_USBMEMORY;
}

bool CCoreImpl::DataFolderExists() {
    std::string dataFolder;
    return Path::FindDataFolder(m_strDriveRoot, dataFolder);
}

bool CCoreImpl::LoadSettings() {
    m_LastResult = {};
    std::string dataFolder;
    if (!Path::FindDataFolder(m_strDriveRoot, dataFolder)) {
        m_LastResult = PathFailure("no data folder with a settings file on the USB memory " + m_strDriveRoot);
        return false;
    }
    const std::string path = Path::SettingsFilePath(dataFolder);
    try {
        CKOVASettingDataV2 loaded = m_SettingData;  // keys the file lacks keep their values
        m_LastResult = CKOVASettingFileV2(path, m_Key).Read(loaded);
        if (m_LastResult.ok() && !loaded.m_strPasswordHash.empty()) {
            m_SettingData = std::move(loaded);
            return true;
        }
        if (m_LastResult.ok()) {
            m_LastResult.error = SettingsFileError::BadText;
            m_LastResult.path = path;
            m_LastResult.message = path + " holds no password hash";
        }
    } catch (const std::bad_alloc&) {
        m_LastResult = OutOfMemory(path);
    }
    // An unusable file is set aside, so that the next start sets the USB
    // memory up afresh while nothing of it is lost (it may be a good file
    // read with the wrong key); one the system could not read just now stays.
    if (!IsPassingSettingsFailure(m_LastResult)) {
        std::string keptAs;
        if (const int rc = SetSettingsFileAside(path, fs::UnixTimeNow(), keptAs); rc == 0) {
            m_LastResult.keptAs = keptAs;
        } else if (rc != ENOENT) {
            m_LastResult.message += "; the file could not be set aside: " + fs::ErrorText(rc);
        }
    }
    return false;
}

bool CCoreImpl::SaveSettings(const CKOVASettingDataV2& data) {
    m_LastResult = {};
    std::string created;
    try {
        // The live settings change only once the new ones are written, so a
        // failure anywhere leaves the previous ones in place.
        CKOVASettingDataV2 next = data;

        std::string dataFolder;
        if (!Path::FindDataFolder(m_strDriveRoot, dataFolder)) {
            if (Path::LastFailure().code != 0) {
                // The drive root could not be listed; making a data folder now
                // could put a second one beside an unseen first one.
                m_LastResult = PathFailure("cannot look for the data folder");
            } else if (Path::CreateDataFolder(m_strDriveRoot, dataFolder)) {
                created = dataFolder;
            } else {
                m_LastResult = PathFailure("cannot create the data folder");
            }
            Path::FlushVolume(m_strDriveRoot);
        }
        if (!dataFolder.empty()) {
            m_LastResult = CKOVASettingFileV2(Path::SettingsFilePath(dataFolder), m_Key).Write(next);
        }
        if (m_LastResult.ok()) {
            m_SettingData = std::move(next);
            return true;
        }
    } catch (const std::bad_alloc&) {
        m_LastResult = OutOfMemory(m_strDriveRoot);
    }
    if (!created.empty()) {
        // A data folder without a settings file counts for nothing; take
        // back the one made for this save.
        fs::RemoveFile(Path::DesktopIniPath(created));
        fs::RemoveDirectory(created);
    }
    return false;
}

Object::CRelease<ICore> CreateCore(std::string driveRoot, SettingsKey key) {
    return Object::Create<CCoreImpl, ICore>(std::move(driveRoot), key);
}

}  // namespace KOVA

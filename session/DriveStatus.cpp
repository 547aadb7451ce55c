/*
 * Builds the command line's status of a drive without changing it. ReadStatusSettings reads the
 * settings file, and its data, when readable, is what ReadFolderStatus takes as settings.
 * ReadFolderStatus gathers the archives and plain left-overs found by markers, the folder at the
 * settings' place and, for the desktop, the recorded folder, then derives one FolderState from
 * them.
 */
#include "session/DriveStatus.h"

#include "core/Path.h"
#include "core/SettingFile.h"
#include "session/CloseDiagnosis.h"
#include "session/DriveState.h"
#include "session/LockedArchives.h"
#include "session/Place.h"
#include "workflows/LockOutcome.h"

namespace KOVA {

StatusSettings ReadStatusSettings(const std::string& drive, bool present, const SettingsKey& key) {
    StatusSettings status;
    // No drive or no data folder gives an empty dataFolder, readable false and no failure text.
    if (!present || !Path::FindDataFolder(drive, status.dataFolder)) {
        status.dataFolder.clear();
        return status;
    }
    const SettingsFileResult result =
        CKOVASettingFileV2(Path::SettingsFilePath(status.dataFolder), key).Read(status.data);
    // A file that reads but holds no password hash also counts as unreadable.
    status.readable = result.ok() && !status.data.m_strPasswordHash.empty();
    if (!status.readable) status.failure = result.message;
    return status;
}

FolderStatus ReadFolderStatus(const std::string& drive, bool present, const CKOVASettingDataV2* settings) {
    FolderStatus status;
    if (present) {
        status.archives = FindLockedArchives(drive);
        status.plain = FindPlainLeftOvers(drive);
    }
    if (settings != nullptr) {
        const std::string root = PlaceRoot(drive, settings->m_pfl);
        if (!root.empty()) Path::FindKovaFolder(root, false, status.folder);
        // A desktop folder that a lock could not empty stays where it was.
        const auto recorded = CDriveState(drive).RecordedFolder(root);
        if (!status.archives.empty() && settings->m_pfl == PFL_DESKTOP && recorded) {
            const auto own = [&](const std::string& name) {
                return name == Path::kDesktopIniName ||
                       (name == Path::kHiddenListName && Path::IsOwnHiddenList(*recorded));
            };
            for (const std::string& relative : ListPlainLeftOvers(*recorded, own)) {
                status.plain.push_back(Path::Combine(*recorded, relative));
            }
        }
    }
    // Without archives nothing is reported plain, so such a drive is never NotFullyLocked.
    if (status.archives.empty()) status.plain.clear();
    // Checked in this order: with archives, an open folder and no plain files, the state is
    // Unlocked. Without settings and with nothing locked, it stays NotSetUp.
    if (!status.plain.empty()) {
        status.state = FolderState::NotFullyLocked;
    } else if (!status.folder.empty()) {
        status.state = FolderState::Unlocked;
    } else if (!status.archives.empty() || (present && !FindHiddenKovaFolders(drive).empty())) {
        // A folder that was empty when it was locked has no archive, only its hidden folder.
        status.state = FolderState::Locked;
    } else if (settings != nullptr) {
        status.state = FolderState::NoFolder;
    }
    return status;
}

}  // namespace KOVA

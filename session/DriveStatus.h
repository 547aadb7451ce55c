// What a look at a drive tells of its KOVA folder without opening it (the
// command line's status): the settings as the file holds them, and whether
// the folder is open, locked, or locked with files left plain. Nothing is
// changed by the look; a file that cannot be read is left where it is.
#pragma once

#include <string>
#include <vector>

#include "core/SettingData.h"
#include "core/SettingsCipher.h"

namespace KOVA {

struct StatusSettings {
    std::string dataFolder;   // the drive's data folder; empty when there is none (or no drive)
    bool readable = false;    // the settings file was read and holds a password
    std::string failure;      // why it could not be read (a data folder without readable settings)
    CKOVASettingDataV2 data;  // the settings, when readable
};

// Reads the settings file of the drive mounted at `drive` (`present`: the
// drive is there) with `key`, without the core: an unusable file is never
// set aside.
StatusSettings ReadStatusSettings(const std::string& drive, bool present, const SettingsKey& key);

enum class FolderState {
    NotSetUp,        // no settings and nothing locked
    NoFolder,        // set up, but no KOVA folder at the place and nothing locked
    Unlocked,        // the KOVA folder is at the place of the settings
    Locked,          // an archive, or the hidden folder of a folder that was empty when it was locked
    NotFullyLocked,  // an archive, and files that stayed plain beside it
};

struct FolderStatus {
    FolderState state = FolderState::NotSetUp;
    std::string folder;                 // the KOVA folder found at the place
    std::vector<std::string> archives;  // the archives of the locked folder
    std::vector<std::string> plain;     // what stayed plain beside the archives (empty without archives)
};

// The state of the KOVA folder of the drive mounted at `drive`; `settings`
// null when they could not be read (the place is then unknown: only what
// the drive itself holds counts). A desktop folder that a lock could not
// empty is found by the drive's record.
FolderStatus ReadFolderStatus(const std::string& drive, bool present, const CKOVASettingDataV2* settings);

}  // namespace KOVA

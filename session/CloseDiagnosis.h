// Why a close found no KOVA folder to lock, told from what lies on the drive
// and at the folder's place: the folder was locked already, a folder named
// like it has lost its marker, it was moved into a sub-folder, or the place
// is the desktop and the desktop looked at is not the one it was opened on.
// Every edition shows the finding with a reason and what to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KOVA {

enum class CloseFinding {
    AlreadyLocked,   // the drive holds a locked archive and nothing is left to lock; `paths`: the archives
    UnmarkedFolder,  // folders named like the KOVA folder directly at the place have no marker; `paths`: them
    FolderDeeper,    // the KOVA folder lies in a sub-folder of the place; `paths`: where
    OtherDesktop,    // the place is the desktop and this desktop holds none; `paths`: the folder
                     // this drive's unlock showed on another desktop, when it is known
    NoFolder,        // nothing of the kind at the place
};

struct CloseDiagnosis {
    CloseFinding finding = CloseFinding::NoFolder;
    std::string placeRoot;           // the folder the place stands for
    std::vector<std::string> paths;  // as the finding says
};

// The hidden KOVA folders in the containers of the drive's data folders: a
// locked folder. One that was empty when it was locked holds no archive, so
// the archives alone do not tell that the drive is locked.
std::vector<std::string> FindHiddenKovaFolders(const std::string& drive);

// How deep below the place the moved folder is looked for, and how many
// folders are opened at most on the way (a desktop may be large).
inline constexpr int kCloseSearchDepth = 3;
inline constexpr size_t kCloseSearchFolders = 2000;

// Looks at the drive mounted at `drive` and at `placeRoot`, the folder that
// the place `place` (PFL_USBMEMORY or PFL_DESKTOP) stands for, after a close
// that found no folder to lock. Only reads; folders are walked through
// descriptors and no link is followed; at most `folderBudget` folders are opened.
CloseDiagnosis DiagnoseClose(const std::string& drive, int32_t place, const std::string& placeRoot,
                             size_t folderBudget = kCloseSearchFolders);

}  // namespace KOVA

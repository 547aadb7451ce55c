// The archives of a locked KOVA folder on a USB memory, found by the folder
// markers alone (no settings file needed), and whether a password hash opens
// them.
#pragma once

#include <string>
#include <vector>

namespace KOVA {

// Every archive file inside a hidden KOVA folder of a container of a data
// folder in the drive root. Data folders count by their marker, also when
// their settings file is gone.
std::vector<std::string> FindLockedArchives(const std::string& drive);

// What stays plain in the hidden KOVA folders (a lock that was not complete):
// every entry but the archives (their parts), "desktop.ini" and a ".hidden"
// of ours, as full paths.
std::vector<std::string> FindPlainLeftOvers(const std::string& drive);

// Archives that an interrupted lock or unlock left in folders of the drive
// root whose names begin with "KOVA" (work folders, a visible KOVA folder).
std::vector<std::string> FindInterruptedArchives(const std::string& drive);

// The data folder an archive of FindLockedArchives lies in (three levels up:
// data folder / container / hidden KOVA folder / archive).
std::string DataFolderOfArchive(const std::string& archivePath);

// The archive's password key block accepts `passwordHash` (the item
// directory can be read with it).
bool ArchiveOpensWith(const std::string& archivePath, const std::string& passwordHash);

}  // namespace KOVA

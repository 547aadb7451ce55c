// The archives of a locked KOVA folder on a USB memory, found by the folder
// markers alone (no settings file needed), and whether a password hash opens
// them.
#pragma once

#include <string>
#include <vector>

namespace kova::kovacli {

// Every archive file inside a hidden KOVA folder of a container of a data
// folder in the drive root. Data folders count by their marker, also when
// their settings file is gone.
std::vector<std::string> FindLockedArchives(const std::string& drive);

// The archive's password key block accepts `passwordHash` (the item
// directory can be read with it).
bool ArchiveOpensWith(const std::string& archivePath, const std::string& passwordHash);

}  // namespace kova::kovacli

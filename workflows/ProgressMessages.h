// The texts and numbers a workflow shows: the process named as the user of
// the folder, the file-access and in-use messages, the percentage rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Processes.h"
#include "workflows/ProgressHost.h"

namespace KOVA {

// A process that uses the KOVA folder, as the in-use test found it. The
// texts come from the system and the drive as they are; a view escapes them.
struct FolderUser {
    int pid = 0;
    std::string image;  // the program file, else the process's short name
    std::string path;   // the file or folder it uses
    friend bool operator==(const FolderUser&, const FolderUser&) = default;
};

// The user to name among those the scan found: another process before this
// one (a shell whose current folder is inside, rather than the program that
// was started from it), else the first found. `users` is not empty.
FolderUser ChooseFolderUser(const std::vector<kova::platform::PathUser>& users);

// The message that names the user of the folder: the lock's (`lock`) or
// the relocation's text, with the program, the process id, the file and
// what to do.
MessageRequest FormatFolderInUse(const FolderUser& user, bool lock);

// The workflows' string of the system text for an error code with the path:
// the file-access text.
MessageRequest FormatFileAccessError(int32_t code, const std::string& path, MessageIcon icon);

// Position of the progress bar for `done` of `total` (the percentage rule).
int32_t PercentageOf(uint64_t total, uint64_t done);

}  // namespace KOVA

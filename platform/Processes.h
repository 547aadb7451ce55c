// The process manager: the running processes of the system, the program file
// each one runs, the processes that run a given program, and which processes
// use a folder (an open file, the current folder or the root folder inside
// it). Linux reads everything from /proc; Windows takes a ToolHelp snapshot
// and asks each process for its image path (no list of a folder's users
// there: FindPathUsers gives ENOSYS, the in-use test moves the folder).
//
// A process that may not be inspected (another user's, a kernel thread) or
// that ends during a scan has an empty image path and never matches; nothing
// here raises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kova::platform {

using ProcessId = uint32_t;

// Every running process id, in the order /proc lists them (`ids` emptied
// first). True when the list is not empty.
bool EnumProcessIds(std::vector<ProcessId>& ids);

// The full path of the program file process `id` runs (/proc/<id>/exe);
// empty for id 0, for a process that cannot be inspected and for one that
// has ended. A program file deleted or replaced since the start reads with
// the kernel's " (deleted)" after its path, so it matches no file that exists.
std::string GetProcessImagePath(ProcessId id);

// The processes that run exactly the program file `path` (`ids` emptied
// first; the caller's own process included). Paths are compared byte for
// byte on Linux (file names are case-sensitive there), without regard to
// letter case on Windows. True when one was found.
bool FindProcessesByPath(const std::string& path, std::vector<ProcessId>& ids);

// The processes whose program file's name (the part after the last "/")
// is `name` (`ids` emptied first). True when one was found.
bool FindProcessesByFileName(const std::string& name, std::vector<ProcessId>& ids);

// The short name the kernel keeps for the process (/proc/<id>/comm, at most
// 15 bytes); empty when unknown.
std::string GetProcessName(ProcessId id);

#ifdef _WIN32
// The top-level windows of process `id` as window handles (`windows`
// emptied first), in the order the system lists them. True when it owns
// one. (A second start uses it to bring the running copy's window forward.)
bool GetTopLevelWindows(ProcessId id, std::vector<intptr_t>& windows);
#endif

struct PathUser {
    int pid = 0;
    std::string what;   // "cwd", "root" or "fd/<n>"
    std::string path;   // what that names, inside the folder
    std::string image;  // the program file (GetProcessImagePath), else its short name
};

// Lists every use of `folder` or anything below it by the processes of the
// system (this one included): open files, working and root folders. A
// folder that is merely open (being listed) is no use. Processes that may not be inspected or that
// end during the scan are passed over. Returns 0, or the system error when
// the folder itself or the process list cannot be read.
int FindPathUsers(const std::string& folder, std::vector<PathUser>& users);

}  // namespace kova::platform

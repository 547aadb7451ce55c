// Which processes use a folder: an open file, the current folder or the root
// folder inside it. The in-use test of the lock asks this, since moving a
// folder away and back does not fail on Linux while files in it are open.
#pragma once

#include <string>
#include <vector>

namespace kova::platform {

struct PathUser {
    int pid = 0;
    std::string what;  // "cwd", "root" or "fd/<n>"
    std::string path;  // what that names, inside the folder
};

// Lists every use of `folder` or anything below it by the processes of the
// system (this one included). Processes that may not be inspected or that
// end during the scan are passed over. Returns 0, or the system error when
// the folder itself or the process list cannot be read.
int FindPathUsers(const std::string& folder, std::vector<PathUser>& users);

}  // namespace kova::platform

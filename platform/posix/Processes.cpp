#include "platform/Processes.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace kova::platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool ReadLinkText(const std::string& path, std::string& target) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    buffer.resize(static_cast<size_t>(n));
    target = std::move(buffer);
    return true;
}

// `target` is `folder` or lies below it. A file deleted while open reads as
// "<path> (deleted)", which still begins with its folder.
bool IsInside(const std::string& target, const std::string& folder) {
    if (target.compare(0, folder.size(), folder) != 0) return false;
    if (target.size() == folder.size()) return true;
    if (folder == "/") return true;
    return target[folder.size()] == '/';
}

bool IsNumber(const char* name) {
    if (*name == '\0') return false;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

}  // namespace

int FindPathUsers(const std::string& folder, std::vector<PathUser>& users) {
    users.clear();
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) return errno;
    const std::string canonical(resolved);

    DirPtr proc(::opendir("/proc"));
    if (!proc) return errno;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(proc.get());
        if (entry == nullptr) {
            if (errno != 0) return errno;
            break;
        }
        if (!IsNumber(entry->d_name)) continue;
        const int pid = std::atoi(entry->d_name);
        const std::string base = std::string("/proc/") + entry->d_name;
        std::string target;
        for (const char* what : {"cwd", "root"}) {
            if (ReadLinkText(base + "/" + what, target) && IsInside(target, canonical)) {
                users.push_back({pid, what, target});
            }
        }
        // A process we may not inspect (another user's) fails to open here and
        // is passed over, as is one that ended meanwhile.
        DirPtr fds(::opendir((base + "/fd").c_str()));
        if (!fds) continue;
        for (;;) {
            const dirent* fd = ::readdir(fds.get());
            if (fd == nullptr) break;
            if (!IsNumber(fd->d_name)) continue;
            if (ReadLinkText(base + "/fd/" + fd->d_name, target) && IsInside(target, canonical)) {
                users.push_back({pid, std::string("fd/") + fd->d_name, target});
            }
        }
    }
    return 0;
}

}  // namespace kova::platform

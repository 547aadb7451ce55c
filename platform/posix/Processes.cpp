#include "platform/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "platform/posix/SystemCall.h"

namespace kova::platform {

namespace {

using posix_detail::RetryEintr;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The text of a link, grown until it fits (a link in /proc may name a path
// longer than PATH_MAX).
bool ReadLinkText(const std::string& path, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            target = std::move(buffer);
            return true;
        }
        if (buffer.size() >= (size_t{1} << 20)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// `target` is `folder` or lies below it. A file deleted while open reads as
// "<path> (deleted)", which still begins with its folder.
bool IsInside(const std::string& target, const std::string& folder) {
    if (target.compare(0, folder.size(), folder) != 0) return false;
    if (target.size() == folder.size()) return true;
    if (folder == "/") return true;
    return target[folder.size()] == '/';
}

// A decimal number of digits only, as /proc names its processes and
// descriptors.
bool ParseNumber(const char* name, ProcessId& value) {
    const char* end = name;
    while (*end >= '0' && *end <= '9') ++end;
    if (end == name || *end != '\0') return false;
    const auto result = std::from_chars(name, end, value);
    return result.ec == std::errc() && result.ptr == end;
}

std::string ProcFolder(ProcessId id) { return "/proc/" + std::to_string(id); }

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process ids /proc lists, in its order. 0 or the system error (the
// ids read before it stay).
int ReadProcessIds(std::vector<ProcessId>& ids) {
    ids.clear();
    DirPtr proc(::opendir("/proc"));
    if (!proc) return posix_detail::LastError();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(proc.get());
        if (entry == nullptr) return errno;
        ProcessId id = 0;
        if (ParseNumber(entry->d_name, id)) ids.push_back(id);
    }
}

}  // namespace

bool EnumProcessIds(std::vector<ProcessId>& ids) {
    ReadProcessIds(ids);
    return !ids.empty();
}

std::string GetProcessImagePath(ProcessId id) {
    if (id == 0) return {};
    std::string target;
    if (!ReadLinkText(ProcFolder(id) + "/exe", target)) return {};
    return target;
}

bool FindProcessesByPath(const std::string& path, std::vector<ProcessId>& ids) {
    ids.clear();
    if (path.empty()) return false;
    std::vector<ProcessId> all;
    EnumProcessIds(all);
    for (const ProcessId id : all) {
        if (GetProcessImagePath(id) == path) ids.push_back(id);
    }
    return !ids.empty();
}

bool FindProcessesByFileName(const std::string& name, std::vector<ProcessId>& ids) {
    ids.clear();
    if (name.empty() || name.find('/') != std::string::npos) return false;
    std::vector<ProcessId> all;
    EnumProcessIds(all);
    for (const ProcessId id : all) {
        const std::string image = GetProcessImagePath(id);
        if (!image.empty() && BaseName(image) == name) ids.push_back(id);
    }
    return !ids.empty();
}

std::string GetProcessName(ProcessId id) {
    if (id == 0) return {};
    const std::string path = ProcFolder(id) + "/comm";
    const int fd = RetryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (fd < 0) return {};
    char buffer[64];
    const ssize_t n = RetryEintr([&] { return ::read(fd, buffer, sizeof buffer); });
    ::close(fd);
    if (n <= 0) return {};
    std::string name(buffer, static_cast<size_t>(n));
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

int FindPathUsers(const std::string& folder, std::vector<PathUser>& users) {
    users.clear();
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) return errno;
    const std::string canonical(resolved);

    // An error reading /proc itself is reported, not taken for "nobody uses it".
    std::vector<ProcessId> ids;
    if (const int rc = ReadProcessIds(ids); rc != 0) return rc;
    for (const ProcessId id : ids) {
        const std::string base = ProcFolder(id);
        const size_t first = users.size();
        std::string target;
        for (const char* what : {"cwd", "root"}) {
            if (ReadLinkText(base + "/" + what, target) && IsInside(target, canonical)) {
                users.push_back({static_cast<int>(id), what, target, {}});
            }
        }
        // A process we may not inspect (another user's) fails to open here and
        // is passed over, as is one that ended meanwhile.
        if (DirPtr fds(::opendir((base + "/fd").c_str())); fds) {
            for (;;) {
                const dirent* fd = ::readdir(fds.get());
                if (fd == nullptr) break;
                ProcessId number = 0;
                if (!ParseNumber(fd->d_name, number)) continue;
                const std::string link = base + "/fd/" + fd->d_name;
                if (!ReadLinkText(link, target) || !IsInside(target, canonical)) continue;
                // A folder open for a listing (a file manager, a search, a
                // test looking in) holds no data of its own; only files count.
                struct stat opened {};
                if (::stat(link.c_str(), &opened) == 0 && S_ISDIR(opened.st_mode)) continue;
                users.push_back({static_cast<int>(id), std::string("fd/") + fd->d_name, target, {}});
            }
        }
        if (users.size() == first) continue;
        std::string image = GetProcessImagePath(id);
        if (image.empty()) image = GetProcessName(id);
        for (size_t i = first; i < users.size(); ++i) users[i].image = image;
    }
    return 0;
}

}  // namespace kova::platform

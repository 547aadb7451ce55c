// Linux system calls of the tree walk: one fstatat (statx) per entry, folders
// opened with O_NOFOLLOW through their parent's descriptor.
#include "platform/TreeWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/SystemCall.h"

namespace kova::platform {

namespace posix_detail {
int StatEntry(int dirfd, const char* path, int flags, FileStatus& out);
}  // namespace posix_detail

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using posix_detail::LastError;
using posix_detail::RetryEintr;

bool IsComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

int walk_detail::StatEntry(const Directory& parent, const std::string& name, FileStatus& out) {
    if (!IsComponent(name)) return EINVAL;
    return posix_detail::StatEntry(parent.Get(), name.c_str(), AT_SYMLINK_NOFOLLOW, out);
}

int walk_detail::OpenChild(const Directory& parent, const std::string& name, const FileStatus& expected,
                           Directory& out) {
    out.Close();
    if (!IsComponent(name)) return EINVAL;
    const int fd = RetryEintr([&] { return ::openat(parent.Get(), name.c_str(), kFolderFlags); });
    if (fd < 0) return LastError();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = LastError();
        ::close(fd);
        return code;
    }
    if (static_cast<uint64_t>(st.st_dev) != expected.device || static_cast<uint64_t>(st.st_ino) != expected.inode) {
        ::close(fd);
        return ESTALE;
    }
    const std::string& base = parent.Path();
    out.Reset(fd, base.empty() || base.back() == '/' ? base + name : base + "/" + name);
    return 0;
}

int walk_detail::ListNames(const Directory& dir, std::vector<std::string>& names) {
    names.clear();
    const int fd = RetryEintr([&] { return ::openat(dir.Get(), ".", kFolderFlags); });
    if (fd < 0) return LastError();
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int code = LastError();
        ::close(fd);
        return code;
    }
    int code = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(stream);
        if (e == nullptr) {
            code = errno;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(stream);
    if (code != 0) names.clear();
    return code;
}

}  // namespace kova::platform

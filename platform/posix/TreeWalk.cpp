// Linux system calls of the tree walk: one fstatat (statx) per entry, folders
// opened with O_NOFOLLOW through their parent's descriptor.
#include "platform/TreeWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/SystemCall.h"

namespace kova::platform {

namespace posix_detail {
// Opening the folder through the parent's descriptor with O_NOFOLLOW makes a symbolic link in a
// folder's place fail to open instead of being followed, and O_DIRECTORY refuses anything that is
// not a folder.
int StatEntry(int dirfd, const char* path, int flags, FileStatus& out);
}  // namespace posix_detail

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using posix_detail::LastError;
using posix_detail::RetryEintr;

// Accepts only one plain name: empty, ".", "..", a name with a slash or with an embedded NUL is
// refused, so every lookup relative to a parent descriptor reaches only its direct child.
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
    // The entry's status was taken before the open; a different device or inode means the name was
    // replaced in between, reported as ESTALE, and the descriptor is closed on every failing path.
    if (static_cast<uint64_t>(st.st_dev) != expected.device || static_cast<uint64_t>(st.st_ino) != expected.inode) {
        ::close(fd);
        return ESTALE;
    }
    const std::string& base = parent.Path();
    // Joins without doubling the slash: "/data" and "x" give "/data/x", "/" and "x" give "/x", an
    // empty base gives "x".
    out.Reset(fd, base.empty() || base.back() == '/' ? base + name : base + "/" + name);
    return 0;
}

}  // namespace kova::platform

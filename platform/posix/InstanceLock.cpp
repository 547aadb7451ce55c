#include "platform/InstanceLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kova::platform {

namespace {

bool IsOwnFolder(const std::string& path, bool ownerOnly) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    return !ownerOnly || (st.st_mode & 077) == 0;
}

}  // namespace

int RuntimeDirectory(std::string& out) {
    out.clear();
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/' && IsOwnFolder(xdg, false)) {
        out = xdg;
        return 0;
    }
    const std::string folder = "/tmp/kova-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (!IsOwnFolder(folder, true)) return EACCES;
    out = folder;
    return 0;
}

int FolderIdentity(const std::string& path, std::string& out) {
    out.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    char text[64];
    std::snprintf(text, sizeof text, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    out = text;
    return 0;
}

CFileLock::~CFileLock() { Release(); }

int CFileLock::Acquire(const std::string& path) {
    Release();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
        ::close(fd);
        return error;
    }
    m_fd = fd;
    return 0;
}

void CFileLock::Release() {
    if (m_fd < 0) return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace kova::platform

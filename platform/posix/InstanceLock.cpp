/*
 * Provides what a program needs to run as a single instance per user: a private runtime folder, a
 * text identity for a folder, an exclusive lock file, and a local socket through which a second
 * launch asks the first to open. CFileLock holds an flock for as long as its descriptor stays
 * open. CInstanceChannel binds a Unix socket and runs a thread in Serve, which answers each
 * same-user "open" request by posting a notice to its target. SignalRunningInstance is the client
 * side: it sends that request and reads the one-byte answer. Close stops the thread through an
 * eventfd before the socket is closed and its file removed.
 */
#include "platform/InstanceLock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/SystemCall.h"

namespace kova::platform {

namespace {

// A folder of the user's own: `forbidden` are the mode bits it may not have.
bool IsOwnFolder(const std::string& path, mode_t forbidden) {
    struct stat st {};
    // lstat does not follow a final symbolic link, so a link to a folder fails the S_ISDIR check.
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    return (st.st_mode & forbidden) == 0;
}

}  // namespace

// Returns 0 with out set to the chosen folder, or an errno value. When XDG_RUNTIME_DIR is set but
// rejected, passedOver (if given) receives its value.
int RuntimeDirectory(std::string& out, std::string* passedOver) {
    out.clear();
    if (passedOver != nullptr) passedOver->clear();
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative value is skipped without filling passedOver.
    if (xdg != nullptr && xdg[0] == '/') {
        // Others may read it (the system's own is 0700, some set 0755), but
        // not add, remove or rename entries in it.
        if (IsOwnFolder(xdg, S_IWGRP | S_IWOTH)) {
            out = xdg;
            return 0;
        }
        if (passedOver != nullptr) *passedOver = xdg;
    }
    // For uid 1000 this is /tmp/kova-1000.
    const std::string folder = "/tmp/kova-" + std::to_string(::getuid());
    // An existing folder is accepted here but must then pass the stricter check below: owned by
    // the user, with no group or other permission bits at all.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (!IsOwnFolder(folder, 077)) return EACCES;
    out = folder;
    return 0;
}

int FolderIdentity(const std::string& path, std::string& out) {
    out.clear();
    struct stat st {};
    // stat follows symbolic links, so two paths reaching the same folder give the same identity.
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    char text[64];
    // Device and inode numbers in hex: device 0x803 and inode 0x1a2b give "803-1a2b".
    std::snprintf(text, sizeof text, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    out = text;
    return 0;
}

CFileLock::~CFileLock() { Release(); }

// Drops any lock already held, then opens or creates the file with owner-only mode, not through a
// final symlink. It then takes an exclusive flock without waiting, so a lock held elsewhere fails
// with EWOULDBLOCK. The file stays open, and so locked, until Release or destruction, and it is
// never deleted.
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

CInstanceMutex::~CInstanceMutex() { Release(); }

// Named kernel mutexes are a Windows matter; the lock file serves here.
int CInstanceMutex::Acquire(const std::string&) { return ENOSYS; }

void CInstanceMutex::Release() {}

// ---- the instance channel ---------------------------------------------------------

namespace {

using posix_detail::LastError;
using posix_detail::RetryEintr;

constexpr char kOpenRequest[] = "open\n";

// Fails when the path plus its terminating NUL does not fit in sun_path. The zeroed struct keeps
// the unused bytes zero.
bool SocketAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads the one short request of a connection, giving up after a second.
bool ReadRequest(int fd) {
    char buffer[16] = {};
    size_t got = 0;
    // Reads until the five bytes of "open\n" have arrived. Each poll allows a second, so the limit
    // applies per read, not to the whole request. At most fifteen bytes are read, leaving the
    // buffer's last byte zero, and bytes past the fifth are ignored by the comparison.
    while (got < sizeof kOpenRequest - 1) {
        pollfd one{fd, POLLIN, 0};
        if (RetryEintr([&] { return ::poll(&one, 1, 1000); }) <= 0) return false;
        const ssize_t n = RetryEintr([&] { return ::read(fd, buffer + got, sizeof buffer - 1 - got); });
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return std::strncmp(buffer, kOpenRequest, sizeof kOpenRequest - 1) == 0;
}

}  // namespace

CInstanceChannel::~CInstanceChannel() { Close(); }

// Replaces any earlier channel, binds and listens on path, and starts the serving thread. Returns
// 0 or an errno value, and leaves nothing open on failure.
int CInstanceChannel::Listen(const std::string& path, std::weak_ptr<INoticeTarget> target, uint32_t message,
                             intptr_t first) {
    Close();
    sockaddr_un address{};
    if (!SocketAddress(path, address)) return ENAMETOOLONG;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return LastError();
    // A socket left by an instance that crashed; the instance lock says none runs.
    struct stat st {};
    // Only a socket owned by this user is removed. Any other file at the path makes bind fail.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) ::unlink(path.c_str());
    // umask 077 during bind gives the socket file owner-only permissions. bind's errno is saved
    // before the umask is restored.
    const mode_t old = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(old);
    if (bound != 0 || ::listen(fd, 4) != 0) {
        const int code = bound != 0 ? bindError : LastError();
        ::close(fd);
        return code;
    }
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        const int code = LastError();
        ::close(fd);
        ::unlink(path.c_str());
        return code;
    }
    // Every field is set before the thread starts, because Serve reads them without locking.
    m_path = path;
    m_listenFd = fd;
    m_stopFd = stop;
    m_target = std::move(target);
    m_message = message;
    m_first = first;
    // The thread uses this object, so Close, which the destructor also runs, must join it before
    // the object goes away.
    m_thread = std::thread([this] { Serve(); });
    return 0;
}

// Serves one connection at a time until the stop eventfd shows any event or poll fails.
void CInstanceChannel::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (RetryEintr([&] { return ::poll(fds, 2, -1); }) < 0) return;
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int client = RetryEintr([&] { return ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC); });
        // A failed accept is skipped and the loop polls again.
        if (client < 0) continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        // SO_PEERCRED gives the connecting process's uid. Connections from other users, and
        // malformed requests, are closed without an answer.
        const bool ownUser = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
        if (ownUser && ReadRequest(client)) {
            bool taken = false;
            // '1' is sent only when the target still exists and PostNotice accepts the notice. A
            // target already destroyed yields '0'.
            if (auto receiver = m_target.lock()) taken = receiver->PostNotice(m_message, m_first, 0);
            const char answer = taken ? '1' : '0';
            (void)!::send(client, &answer, 1, MSG_NOSIGNAL);
        }
        ::close(client);
    }
}

// Writing to the eventfd wakes Serve. The descriptors are closed only after the join, because the
// thread polls both until it exits. A second call finds nothing left to do.
void CInstanceChannel::Close() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_path.c_str());
        m_listenFd = -1;
    }
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
        m_stopFd = -1;
    }
}

// Returns 0 when the running instance accepted the request, ETIMEDOUT when no answer byte arrives
// within five seconds or the connection closes first, and ECONNREFUSED on a '0' answer. Otherwise
// it returns the connect or send error, for example when nothing listens at path.
int SignalRunningInstance(const std::string& path) {
    sockaddr_un address{};
    if (!SocketAddress(path, address)) return ENAMETOOLONG;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return LastError();
    int rc = 0;
    if (RetryEintr([&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); }) != 0) {
        rc = LastError();
    } else if (::send(fd, kOpenRequest, sizeof kOpenRequest - 1, MSG_NOSIGNAL) !=
               static_cast<ssize_t>(sizeof kOpenRequest - 1)) {
        rc = LastError();
    } else {
        char answer = 0;
        pollfd one{fd, POLLIN, 0};
        if (RetryEintr([&] { return ::poll(&one, 1, 5000); }) <= 0 || ::read(fd, &answer, 1) != 1) {
            rc = ETIMEDOUT;
        } else if (answer != '1') {
            rc = ECONNREFUSED;
        }
    }
    ::close(fd);
    return rc;
}

}  // namespace kova::platform

// Linux implementation of the folder handles.
#include "platform/Directory.h"
#include "platform/FaultInjection.h"
#include "platform/posix/SystemCall.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kova::platform {

namespace posix_detail {
// StatAt passes AT_SYMLINK_NOFOLLOW with a name; StatDirectory passes an empty path with
// AT_EMPTY_PATH to stat the descriptor itself.
int StatEntry(int dirfd, const char* path, int flags, FileStatus& out);
// The DOS attributes as the path functions keep them (FAT ioctl, NTFS
// attribute word, else "user.DOSATTRIB"), of an entry reached through its
// /proc/self/fd name and known not to be a link.
bool KeepsDosAttributesInXattr(int fd);
int GetDosAttributesViaProc(const std::string& procPath, uint32_t& attributes);
// fileOrFolder is true only for regular files and folders, as every caller here computes it from
// the entry's mode.
int SetDosAttributesViaProc(const std::string& procPath, bool fileOrFolder, uint32_t attributes);
}  // namespace posix_detail

namespace {

// Read directly on the fast path of GetDosAttributesAt, where its value is parsed as "0x"-prefixed
// hex text.
constexpr const char* kDosAttributeXattr = "user.DOSATTRIB";
// O_DIRECTORY refuses anything but a folder and O_NOFOLLOW refuses a link as the last component;
// O_CLOEXEC keeps the descriptor out of child programs.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Set through detail::ForceComponentWalk; when true, OpenBeneathRaw skips openat2 and walks
// component by component. Relaxed order suffices since no other data is published with these
// flags.
std::atomic<bool> g_forceComponentWalk{false};
// Set once openat2 was found missing (old kernels, some sandboxes).
std::atomic<bool> g_noOpenat2{false};

using posix_detail::LastError;
using posix_detail::RetryEintr;

// One name only: rejects "", ".", "..", any slash, and an embedded NUL, which would cut the C
// string short so that "a\0b" would reach "a".
bool IsComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Splits "a/b/c" into components; false when any is empty, "." or "..",
// or the text starts with "/".
bool SplitRelative(const std::string& relative, std::vector<std::string>& parts) {
    parts.clear();
    // An empty text is refused here; OpenDirectoryBeneath handles the empty case before calling.
    if (relative.empty() || relative.front() == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Example: "a/b/c" gives a, b, c; "a//b" and "a/" fail on their empty part, and ".." can
        // never appear, so no path climbs above the root.
        if (!IsComponent(part)) return false;
        parts.push_back(std::move(part));
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Only for the path_ text: ("", "x") gives "x", ("/", "x") gives "/x", ("/a", "x") gives "/a/x".
std::string Join(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

// Any nonzero value in the low two flag bits, or create or truncate, counts as a mutation for the
// fault counter.
bool IsMutating(unsigned flags) { return (flags & (0x3u | kOpenCreate | kOpenTruncate)) != 0; }

// O_NONBLOCK keeps an open of a FIFO from waiting for a writer and O_NOCTTY keeps a terminal from
// becoming the controlling one; O_NOFOLLOW refuses a final link.
int ToOpenFlags(unsigned flags) { return posix_detail::AccessOpenFlags(flags) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY; }

// Regular files ignore O_NONBLOCK; it is dropped again so that later reads of
// anything else behave as the caller expects once it has checked the type.
void ClearNonBlock(int fd) {
    const int fl = ::fcntl(fd, F_GETFL);
    // Failures of fcntl are ignored; the descriptor stays usable either way.
    if (fl >= 0 && (fl & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

// Owns one descriptor: closes it on destruction or reset, and release hands ownership to the
// caller.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

struct timespec ToTimespec(const Timespec* t) {
    struct timespec ts {};
    if (t == nullptr) {
        // UTIME_OMIT makes utimensat leave that time unchanged.
        ts.tv_nsec = UTIME_OMIT;
    } else {
        ts.tv_sec = static_cast<time_t>(t->sec);
        ts.tv_nsec = t->nsec;
    }
    return ts;
}

// An O_PATH handle on the entry itself and the /proc name that reaches
// exactly that inode (for calls that have no descriptor form for O_PATH).
int OpenEntryPath(const Directory& parent, const std::string& name, ScopedFd& fd, struct stat& st,
                  std::string& procPath) {
    // O_PATH with O_NOFOLLOW gives a handle on the entry itself, a link included, without needing
    // read permission on it.
    const int raw = RetryEintr([&] { return ::openat(parent.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (raw < 0) return LastError();
    fd.reset(raw);
    if (::fstat(raw, &st) != 0) return LastError();
    // The /proc name reaches this inode only while `fd` stays open, so callers keep the ScopedFd
    // alive while they use procPath.
    procPath = "/proc/self/fd/" + std::to_string(raw);
    return 0;
}

// Each intermediate component is opened with kDirectoryFlags, so a link or non-folder anywhere on
// the way fails; only the latest descriptor is kept, reset closing the one before. Example: a, b,
// c opens a, then b at a, then c at b with the caller's flags.
int OpenBeneathWalk(const Directory& root, const std::vector<std::string>& parts, int oflags, unsigned mode, int& out) {
    ScopedFd current;
    int at = root.Get();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = RetryEintr([&] { return ::openat(at, parts[i].c_str(), kDirectoryFlags); });
        if (next < 0) return LastError();
        current.reset(next);
        at = next;
    }
    const int fd = RetryEintr([&] { return ::openat(at, parts.back().c_str(), oflags, static_cast<mode_t>(mode)); });
    if (fd < 0) return LastError();
    out = fd;
    return 0;
}

int OpenBeneathRaw(const Directory& root, const std::string& relative, int oflags, unsigned mode, int& out) {
    out = -1;
    // Checked before splitting, so a closed root gives EBADF rather than EINVAL.
    if (!root.IsOpen()) return EBADF;
    std::vector<std::string> parts;
    if (!SplitRelative(relative, parts)) return EINVAL;
#ifdef SYS_openat2
    if (!g_forceComponentWalk.load(std::memory_order_relaxed) && !g_noOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = static_cast<uint64_t>(oflags);
        // openat2 refuses a nonzero mode without O_CREAT and mode bits beyond 07777, hence both
        // the test and the mask.
        how.mode = (oflags & O_CREAT) != 0 ? (mode & 07777) : 0;
        // BENEATH fails any resolution that would leave the root, NO_SYMLINKS fails on a link at
        // any component, and NO_MAGICLINKS refuses /proc-style links.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd =
            RetryEintr([&] { return ::syscall(SYS_openat2, root.Get(), relative.c_str(), &how, sizeof how); });
        if (fd >= 0) {
            out = static_cast<int>(fd);
            return 0;
        }
        const int code = LastError();
        // Other codes, such as ELOOP for a link on the way, are the real answer and are not
        // retried by the walk.
        if (code != ENOSYS && code != EPERM) return code;  // EPERM: a seccomp filter refusing the call
        // Only ENOSYS is remembered; after EPERM openat2 is tried again on every call before
        // falling back.
        if (code == ENOSYS) g_noOpenat2.store(true, std::memory_order_relaxed);
    }
#endif
    return OpenBeneathWalk(root, parts, oflags, mode, out);
}

}  // namespace

Directory::~Directory() { Close(); }

// The source is left empty, so its destructor does not close the descriptor now owned here.
Directory::Directory(Directory&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = kInvalidHandle;
    other.path_.clear();
}

Directory& Directory::operator=(Directory&& other) noexcept {
    // Without the self check, Close would close the very handle about to be kept.
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = kInvalidHandle;
        other.path_.clear();
    }
    return *this;
}

// The path is cleared too, so a closed handle never carries a stale path.
void Directory::Close() {
    if (handle_ != kInvalidHandle) ::close(handle_);
    handle_ = kInvalidHandle;
    path_.clear();
}

// Takes ownership of `handle`, closing whatever was held before.
void Directory::Reset(NativeHandle handle, std::string path) {
    Close();
    handle_ = handle;
    path_ = std::move(path);
}

int OpenDirectory(const std::string& path, Directory& out) {
    // Closed first, so `out` is empty after any failure.
    out.Close();
    if (path.empty()) return ENOENT;
    const int fd = RetryEintr([&] { return ::open(path.c_str(), kDirectoryFlags); });
    if (fd < 0) return LastError();
    out.Reset(fd, path);
    return 0;
}

int OpenDirectoryAt(const Directory& parent, const std::string& name, Directory& out) {
    out.Close();
    // `name` must be one component, so the new path_ is always parent path plus one name.
    if (!IsComponent(name)) return EINVAL;
    const int fd = RetryEintr([&] { return ::openat(parent.Get(), name.c_str(), kDirectoryFlags); });
    if (fd < 0) return LastError();
    out.Reset(fd, Join(parent.Path(), name));
    return 0;
}

int OpenDirectoryAtChecked(const Directory& parent, const std::string& name, const FileStatus& expected,
                           Directory& out) {
    Directory dir;
    if (const int code = OpenDirectoryAt(parent, name, dir); code != 0) return code;
    FileStatus st;
    if (const int code = StatDirectory(dir, st); code != 0) return code;
    // On a mismatch the opened folder is closed by dir's destructor and `out` is left untouched.
    if (!SameFile(st, expected)) return ESTALE;
    out = std::move(dir);
    return 0;
}

int ReopenDirectory(const Directory& dir, Directory& out) {
    out.Close();
    // Opening "." gives a separate descriptor of the same folder, with its own offset and
    // lifetime.
    const int fd = RetryEintr([&] { return ::openat(dir.Get(), ".", kDirectoryFlags); });
    if (fd < 0) return LastError();
    out.Reset(fd, dir.Path());
    return 0;
}

int StatAt(const Directory& parent, const std::string& name, FileStatus& out) {
    if (!IsComponent(name)) return EINVAL;
    return posix_detail::StatEntry(parent.Get(), name.c_str(), AT_SYMLINK_NOFOLLOW, out);
}

int StatDirectory(const Directory& dir, FileStatus& out) {
    return posix_detail::StatEntry(dir.Get(), "", AT_EMPTY_PATH, out);
}

int OpenAt(const Directory& parent, const std::string& name, unsigned flags, unsigned mode, NativeHandle& out) {
    out = kInvalidHandle;
    // Counted before the name is checked, so refused calls count too.
    if (IsMutating(flags)) fault::CountMutation();
    if (!IsComponent(name)) return EINVAL;
    const int oflags = ToOpenFlags(flags);
    const int fd = RetryEintr([&] { return ::openat(parent.Get(), name.c_str(), oflags, static_cast<mode_t>(mode)); });
    if (fd < 0) return LastError();
    // Done after a successful open so the descriptor behaves as blocking for its later users.
    ClearNonBlock(fd);
    out = fd;
    return 0;
}

int MakeDirectoryAt(const Directory& parent, const std::string& name, unsigned mode) {
    fault::CountMutation();
    if (!IsComponent(name)) return EINVAL;
    if (::mkdirat(parent.Get(), name.c_str(), static_cast<mode_t>(mode)) != 0) return LastError();
    return 0;
}

int RemoveFileAt(const Directory& parent, const std::string& name) {
    fault::CountMutation();
    if (!IsComponent(name)) return EINVAL;
    // Flag 0 refuses a folder; RemoveDirectoryAt uses AT_REMOVEDIR, which removes only empty
    // folders.
    if (::unlinkat(parent.Get(), name.c_str(), 0) != 0) return LastError();
    return 0;
}

int RemoveDirectoryAt(const Directory& parent, const std::string& name) {
    fault::CountMutation();
    if (!IsComponent(name)) return EINVAL;
    if (::unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR) != 0) return LastError();
    return 0;
}

int RenameAt(const Directory& from, const std::string& fromName, const Directory& to, const std::string& toName,
             bool noReplace) {
    fault::CountMutation();
    if (!IsComponent(fromName) || !IsComponent(toName)) return EINVAL;
    const int fromFd = from.Get();
    const int toFd = to.Get();
    if (!noReplace) {
        // renameat replaces an existing target.
        if (::renameat(fromFd, fromName.c_str(), toFd, toName.c_str()) != 0) return LastError();
        return 0;
    }
    // RENAME_NOREPLACE gives EEXIST when toName exists.
    if (::renameat2(fromFd, fromName.c_str(), toFd, toName.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int code = LastError();
    // EINVAL means the file system does not take the flag and ENOSYS means no renameat2; only
    // these fall back.
    if (code != EINVAL && code != ENOSYS) return code;

    // No rename without replacing on this file system: files are linked under
    // the new name (which fails when it exists) and the old name unlinked;
    // folders get a rename after an existence check.
    struct stat st {};
    if (::fstatat(fromFd, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    if (!S_ISDIR(st.st_mode)) {
        // linkat fails with EEXIST when toName exists, which gives the no-replace rule for files.
        if (::linkat(fromFd, fromName.c_str(), toFd, toName.c_str(), 0) == 0) {
            // If the old name cannot be removed, the new link is removed again so the file keeps
            // one name, and the unlink error is returned.
            if (::unlinkat(fromFd, fromName.c_str(), 0) != 0) {
                const int unlinkCode = LastError();
                ::unlinkat(toFd, toName.c_str(), 0);
                return unlinkCode;
            }
            return 0;
        }
        const int linkCode = LastError();
        // Only a file system without hard links (EPERM, EOPNOTSUPP) or a full link count (EMLINK)
        // moves on to the checked rename.
        if (linkCode != EPERM && linkCode != EOPNOTSUPP && linkCode != EMLINK) return linkCode;
    }
    struct stat target {};
    if (::fstatat(toFd, toName.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    // Only a missing target lets the rename proceed; any other stat error is returned.
    if (errno != ENOENT) return LastError();
    if (::renameat(fromFd, fromName.c_str(), toFd, toName.c_str()) != 0) return LastError();
    return 0;
}

int SetModeAt(const Directory& parent, const std::string& name, uint32_t mode) {
    fault::CountMutation();
    if (!IsComponent(name)) return EINVAL;
    if (::fchmodat(parent.Get(), name.c_str(), static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) == 0) return 0;
    const int code = LastError();
    if (code == EOPNOTSUPP || code == ENOTSUP) {
        // Refused because the entry is a link: links have no mode to set.
        struct stat st {};
        // Only the link case is turned into success; an EOPNOTSUPP on any other entry is returned.
        if (::fstatat(parent.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return 0;
    }
    return code;
}

int SetModeChecked(const Directory& parent, const std::string& name, const FileStatus& expected, uint32_t mode) {
    fault::CountMutation();
    if (!IsComponent(name)) return EINVAL;
    ScopedFd fd;
    struct stat st {};
    std::string procPath;
    if (const int code = OpenEntryPath(parent, name, fd, st, procPath); code != 0) return code;
    // A link is refused with ELOOP rather than skipped as in SetModeAt.
    if (S_ISLNK(st.st_mode)) return ELOOP;
    // Device and inode of the held handle must match the caller's status, else ESTALE; chmod then
    // goes through procPath to that same inode, so a swapped name cannot redirect it.
    if (static_cast<uint64_t>(st.st_dev) != expected.device || static_cast<uint64_t>(st.st_ino) != expected.inode)
        return ESTALE;
    // An O_PATH descriptor takes no fchmod; its /proc name reaches the same inode.
    if (::chmod(procPath.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return LastError();
    return 0;
}

int SetTimesAt(const Directory& parent, const std::string& name, const Timespec* access, const Timespec* modify) {
    fault::CountMutation();
    if (!IsComponent(name)) return EINVAL;
    const struct timespec times[2] = {ToTimespec(access), ToTimespec(modify)};
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself.
    if (::utimensat(parent.Get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    return 0;
}

int ReadLinkAt(const Directory& parent, const std::string& name, std::string& target) {
    if (!IsComponent(name)) return EINVAL;
    std::string buffer(256, '\0');
    for (;;) {
        // readlinkat neither terminates nor reports truncation, so a result that fills the buffer
        // may be cut.
        const ssize_t n = ::readlinkat(parent.Get(), name.c_str(), buffer.data(), buffer.size());
        if (n < 0) return LastError();
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            target = std::move(buffer);
            return 0;
        }
        if (buffer.size() >= (1u << 20)) return ENAMETOOLONG;
        // Example: a 300-byte target gives n = 256 on the first pass, the buffer grows to 512, and
        // the second pass gives 300. The 1 MiB cap ends the doubling with ENAMETOOLONG.
        buffer.resize(buffer.size() * 2);
    }
}

int MakeSymlinkAt(const std::string& target, const Directory& parent, const std::string& name) {
    fault::CountMutation();
    if (!IsComponent(name)) return EINVAL;
    // The target text is stored as given, neither checked nor resolved.
    if (::symlinkat(target.c_str(), parent.Get(), name.c_str()) != 0) return LastError();
    return 0;
}

int GetDosAttributesAt(const Directory& parent, const std::string& name, uint32_t& attributes) {
    attributes = 0;
    if (!IsComponent(name)) return EINVAL;
    // Tested on the parent's descriptor, since the entry is reached as a name inside it.
    if (posix_detail::KeepsDosAttributesInXattr(parent.Get())) {
        // One call in the common case: the folder is reached through its
        // descriptor's /proc name and the entry itself is not followed.
        const std::string entry = "/proc/self/fd/" + std::to_string(parent.Get()) + "/" + name;
        char buffer[64] = {};
        // lgetxattr does not follow a final link; at most 63 bytes are read, leaving room for the
        // terminator.
        const ssize_t n = ::lgetxattr(entry.c_str(), kDosAttributeXattr, buffer, sizeof buffer - 1);
        // Needs "0x" or "0X" and at least one more byte; example "0x20" gives 0x20.
        if (n >= 3 && buffer[0] == '0' && (buffer[1] == 'x' || buffer[1] == 'X')) {
            buffer[n] = '\0';
            char* end = nullptr;
            errno = 0;
            const unsigned long value = std::strtoul(buffer + 2, &end, 16);
            // end must have moved past "0x", so at least one hex digit was read.
            if (errno == 0 && end != buffer + 2) {
                attributes = static_cast<uint32_t>(value);
                return 0;
            }
        }
        // Any other outcome (unparsable text, another error) falls through to the slower path,
        // which reports its own errors.
        if (n < 0 && errno == ENODATA) return 0;  // the entry exists and carries no attribute
    }
    ScopedFd fd;
    struct stat st {};
    std::string procPath;
    if (const int code = OpenEntryPath(parent, name, fd, st, procPath); code != 0) return code;
    // Links carry no DOS attributes here (user attributes are not allowed on them).
    if (S_ISLNK(st.st_mode)) return 0;
    return posix_detail::GetDosAttributesViaProc(procPath, attributes);
}

int SetDosAttributesAt(const Directory& parent, const std::string& name, uint32_t attributes) {
    fault::CountMutation();
    if (!IsComponent(name)) return EINVAL;
    ScopedFd fd;
    struct stat st {};
    std::string procPath;
    if (const int code = OpenEntryPath(parent, name, fd, st, procPath); code != 0) return code;
    // Links are skipped with success, as GetDosAttributesAt reports 0 for them.
    if (S_ISLNK(st.st_mode)) return 0;
    return posix_detail::SetDosAttributesViaProc(procPath, S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), attributes);
}

int SetHandleDosAttributes(NativeHandle handle, uint32_t attributes) {
    fault::CountMutation();
    struct stat st {};
    if (::fstat(handle, &st) != 0) return LastError();
    if (S_ISLNK(st.st_mode)) return 0;
    // Goes through the handle's own /proc name, so the file it already holds is changed.
    return posix_detail::SetDosAttributesViaProc("/proc/self/fd/" + std::to_string(handle),
                                                 S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), attributes);
}

int SetOwnerAt(const Directory& parent, const std::string& name, uint32_t uid, uint32_t gid) {
    fault::CountMutation();
    if (!IsComponent(name)) return EINVAL;
    // AT_SYMLINK_NOFOLLOW changes the owner of a link itself.
    if (::fchownat(parent.Get(), name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    return 0;
}

int SyncFileSystemOf(const Directory& dir) {
    fault::CountMutation();
    // syncfs flushes the whole file system holding `dir`, not just this folder.
    if (::syncfs(dir.Get()) != 0) return LastError();
    return 0;
}

int SyncDirectory(const Directory& dir) {
    fault::CountMutation();
    // fsync of a folder makes its entry changes (creations, renames, removals) durable.
    if (RetryEintr([&] { return ::fsync(dir.Get()); }) != 0) return LastError();
    return 0;
}

int OpenBeneath(const Directory& root, const std::string& relative, unsigned flags, unsigned mode, NativeHandle& out) {
    out = kInvalidHandle;
    if (IsMutating(flags)) fault::CountMutation();
    int fd = -1;
    if (const int code = OpenBeneathRaw(root, relative, ToOpenFlags(flags), mode, fd); code != 0) return code;
    ClearNonBlock(fd);
    out = fd;
    return 0;
}

int OpenDirectoryBeneath(const Directory& root, const std::string& relative, Directory& out) {
    out.Close();
    // An empty relative reopens the root itself, since SplitRelative refuses empty text.
    if (relative.empty()) return ReopenDirectory(root, out);
    int fd = -1;
    if (const int code = OpenBeneathRaw(root, relative, kDirectoryFlags, 0, fd); code != 0) return code;
    out.Reset(fd, Join(root.Path(), relative));
    return 0;
}

// The effective user ID is the one that owns new files and passes permission checks.
uint32_t CurrentUserId() { return static_cast<uint32_t>(::geteuid()); }

// Only device and inode are compared; type, size and times may differ.
bool SameFile(const FileStatus& a, const FileStatus& b) { return a.device == b.device && a.inode == b.inode; }

void detail::ForceComponentWalk(bool on) { g_forceComponentWalk.store(on, std::memory_order_relaxed); }

int DirectoryStream::Open(const Directory& dir) {
    Close();
    // fdopendir takes ownership of the descriptor it gets and closedir closes it, so a new one is
    // opened from "." and the Directory's own stays untouched.
    const int fd = RetryEintr([&] { return ::openat(dir.Get(), ".", kDirectoryFlags); });
    if (fd < 0) return LastError();
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int code = LastError();
        ::close(fd);
        return code;
    }
    handle_ = stream;
    path_ = dir.Path();
    return 0;
}

}  // namespace kova::platform

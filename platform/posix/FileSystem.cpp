// Linux implementation of the file access layer.
#include "platform/FileSystem.h"
#include "platform/FaultInjection.h"
#include "platform/posix/SystemCall.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kova::platform {

namespace {

// The attribute used when a volume has no native store: XattrGetAttributes parses and
// SetEntryDosAttributes writes it as "0x<hex>" text.
constexpr const char* kDosAttributeXattr = "user.DOSATTRIB";
// The NTFS attribute word, big-endian, as ntfs-3g and the ntfs3 driver offer it.
constexpr const char* kNtfsAttributeXattr = "system.ntfs_attrib_be";
// The setters change only these bits; every other bit of a stored word is kept exactly as it was
// read.
constexpr uint32_t kDosStoredBits = 0x02 | 0x04;  // hidden, system
// The bits of an NTFS attribute word that the DOS attributes share.
constexpr uint32_t kNtfsDosBits = 0x01 | 0x02 | 0x04 | 0x10 | 0x20;
// NtfsSetAttributes clears it as soon as any other bit ends up set.
constexpr uint32_t kNtfsNormal = 0x80;  // only valid alone
// Not in every kernel's headers.
constexpr long kExfatSuperMagic = 0x2011BAB0;
// Compared with statfs f_type by KindOfType; every FUSE mount is grouped with NTFS, so its
// attributes are tried through the NTFS word first.
constexpr long kFuseSuperMagic = 0x65735546;
constexpr long kNtfs3SuperMagic = 0x7366746E;
constexpr long kNtfsOldSuperMagic = 0x5346544E;

// Picks which store is tried first: the FAT ioctl, the NTFS attribute word, or only the extended
// attribute.
enum class FsKind { Fat, NtfsOrFuse, Other };

// The kind of file system holding `path` (the entry itself when it is a
// mount point). Fails only when the path cannot be looked up.
FsKind KindOfType(long type) {
    // exFAT is grouped with FAT, so it is also asked through the FAT ioctl.
    if (type == MSDOS_SUPER_MAGIC || type == kExfatSuperMagic) return FsKind::Fat;
    if (type == kFuseSuperMagic || type == kNtfs3SuperMagic || type == kNtfsOldSuperMagic) return FsKind::NtfsOrFuse;
    return FsKind::Other;
}

// On failure `kind` is left untouched and the code is errno, or EIO if errno is zero. statfs
// follows symbolic links, so a dangling link fails here.
int KindOf(const std::string& path, FsKind& kind) {
    struct statfs sf {};
    if (statfs(path.c_str(), &sf) != 0) return errno != 0 ? errno : EIO;
    kind = KindOfType(static_cast<long>(sf.f_type));
    return 0;
}

using posix_detail::LastError;
using posix_detail::RetryEintr;

// tv_nsec is below one billion, so it fits in int32_t.
Timespec FromStatx(const struct statx_timestamp& t) { return Timespec{t.tv_sec, static_cast<int32_t>(t.tv_nsec)}; }
Timespec FromTimespec(const struct timespec& t) { return Timespec{t.tv_sec, static_cast<int32_t>(t.tv_nsec)}; }

FileType TypeFromMode(uint32_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return FileType::Regular;
    case S_IFDIR:
        return FileType::Directory;
    case S_IFLNK:
        return FileType::Symlink;
    default:
        return FileType::Other;
    }
}

// `out` is reset first so fields statx does not fill keep their defaults; birth is copied only
// when the kernel sets STATX_BTIME in stx_mask, since not every file system records it.
void FillFromStatx(const struct statx& sx, FileStatus& out) {
    out = FileStatus{};
    out.mode = sx.stx_mode;
    out.type = TypeFromMode(sx.stx_mode);
    out.size = sx.stx_size;
    out.uid = sx.stx_uid;
    out.gid = sx.stx_gid;
    out.access = FromStatx(sx.stx_atime);
    out.modify = FromStatx(sx.stx_mtime);
    out.change = FromStatx(sx.stx_ctime);
    if ((sx.stx_mask & STATX_BTIME) != 0) {
        out.birth = FromStatx(sx.stx_btime);
        out.hasBirth = true;
    }
    // Built with makedev from the major and minor numbers so the value matches st_dev from the
    // fstatat path.
    out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.inode = sx.stx_ino;
    out.links = sx.stx_nlink;
}

// stat has no birth time, so hasBirth stays at its default after the reset.
void FillFromStat(const struct stat& st, FileStatus& out) {
    out = FileStatus{};
    out.mode = st.st_mode;
    out.type = TypeFromMode(st.st_mode);
    out.size = static_cast<uint64_t>(st.st_size);
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.access = FromTimespec(st.st_atim);
    out.modify = FromTimespec(st.st_mtim);
    out.change = FromTimespec(st.st_ctim);
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.links = static_cast<uint64_t>(st.st_nlink);
}

// statx where the kernel has it (for the birth time), else fstatat.
int StatAt(int dirfd, const char* path, int flags, FileStatus& out) {
    struct statx sx {};
    if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        FillFromStatx(sx, out);
        return 0;
    }
    // Any statx failure other than ENOSYS is the real answer for the path; only a kernel without
    // statx falls back to fstatat, with the same flags.
    if (errno != ENOSYS) return LastError();
    struct stat st {};
    if (fstatat(dirfd, path, &st, flags) != 0) return LastError();
    FillFromStat(st, out);
    return 0;
}

// A null time becomes UTIME_OMIT, so futimens and utimensat leave that time alone;
// SetHandleTimes(h, nullptr, &m) changes only the modification time.
struct timespec ToTimespec(const Timespec* t) {
    struct timespec ts {};
    if (t == nullptr) {
        ts.tv_nsec = UTIME_OMIT;
    } else {
        ts.tv_sec = static_cast<time_t>(t->sec);
        ts.tv_nsec = t->nsec;
    }
    return ts;
}

// Closes a descriptor on scope exit.
class ScopedFd {
public:
    // A negative descriptor means nothing is owned; release hands ownership back and leaves the
    // guard empty, which Open uses on success.
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Reads the FAT attribute byte through the ioctl. Returns 0, ENOTTY when the
// file system does not answer it, or the error.
// `viaProc`: `path` is a /proc/self/fd name of an entry already known not to
// be a link (the folder-handle operations reach their entries that way).
int OpenForIoctl(const std::string& path, bool viaProc) {
    // O_NONBLOCK keeps a FIFO or device from blocking the open. O_NOFOLLOW is dropped for viaProc,
    // because /proc/self/fd names are themselves links that must be followed.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (viaProc ? 0 : O_NOFOLLOW);
    return RetryEintr([&] { return ::open(path.c_str(), flags); });
}

// On failure `attributes` is unchanged and the errno of the open or the ioctl is returned.
int FatGetAttributes(const std::string& path, uint32_t& attributes, bool viaProc = false) {
    const int fd = OpenForIoctl(path, viaProc);
    if (fd < 0) return LastError();
    ScopedFd guard(fd);
    uint32_t value = 0;
    if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &value) != 0) return LastError();
    attributes = value;
    return 0;
}

int FatSetAttributes(const std::string& path, uint32_t attributes, bool viaProc = false) {
    const int fd = OpenForIoctl(path, viaProc);
    if (fd < 0) return LastError();
    ScopedFd guard(fd);
    uint32_t value = 0;
    if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &value) != 0) return LastError();
    // Read, modify, write, so only hidden and system change: a current 0x21 with requested 0x02
    // becomes 0x23.
    value = (value & ~kDosStoredBits) | (attributes & kDosStoredBits);
    if (ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &value) != 0) return LastError();
    return 0;
}

// These codes mean the driver does not answer the FAT ioctl, so the callers fall back to the
// extended attribute.
bool IsIoctlUnsupported(int code) { return code == ENOTTY || code == EINVAL || code == EOPNOTSUPP; }
// Any of these makes the DOS attribute count as unavailable rather than as an error.
bool IsXattrUnsupported(int code) { return code == ENOTSUP || code == EOPNOTSUPP || code == EPERM; }

// Reads "user.DOSATTRIB". Returns 0 with `present` false when the attribute
// is absent or the file system has no user attributes. A value that is not
// the "0x<hex>" text this layer writes counts as absent.
int XattrGetAttributes(const std::string& path, uint32_t& attributes, bool& present, bool* unsupported = nullptr,
                       bool viaProc = false) {
    present = false;
    char buffer[64] = {};
    // One byte is kept for the terminator; a value of 64 bytes or more gives ERANGE and counts as
    // absent. viaProc needs the following variant so the /proc link reaches the entry.
    const ssize_t n = viaProc ? getxattr(path.c_str(), kDosAttributeXattr, buffer, sizeof buffer - 1)
                              : lgetxattr(path.c_str(), kDosAttributeXattr, buffer, sizeof buffer - 1);
    if (n < 0) {
        const int code = LastError();
        // Set only on the error path; a successful read leaves it as the caller set it.
        if (unsupported != nullptr) *unsupported = IsXattrUnsupported(code);
        if (code == ENODATA || code == ERANGE || IsXattrUnsupported(code)) return 0;
        return code;
    }
    buffer[n] = '\0';
    // "0x22" is accepted; "22", "0x" or a shorter value counts as absent, not as an error.
    if (n < 3 || buffer[0] != '0' || (buffer[1] != 'x' && buffer[1] != 'X')) return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(buffer + 2, &end, 16);
    // errno catches overflow and the end check catches a missing digit; text after the digits is
    // not checked, so "0x2z" reads as 2.
    if (errno != 0 || end == buffer + 2) return 0;
    attributes = static_cast<uint32_t>(value);
    present = true;
    return 0;
}

// Reads the NTFS attribute word. Returns 0, ENOTSUP when the file system has
// no such attribute (any FUSE file system but ntfs-3g), or the error.
int NtfsGetAttributes(const std::string& path, uint32_t& attributes, bool viaProc = false) {
    // The whole word is four bytes; a different length is treated as no native attribute.
    unsigned char word[4] = {};
    const ssize_t n = viaProc ? getxattr(path.c_str(), kNtfsAttributeXattr, word, sizeof word)
                              : lgetxattr(path.c_str(), kNtfsAttributeXattr, word, sizeof word);
    if (n < 0) {
        const int code = LastError();
        // Absent, too large and unsupported all become ENOTSUP so the callers fall back to
        // "user.DOSATTRIB".
        if (IsXattrUnsupported(code) || code == ENODATA || code == ERANGE) return ENOTSUP;
        return code;
    }
    if (n != 4) return ENOTSUP;
    // Assembled most significant byte first: bytes 00 00 00 22 give 0x22.
    attributes = (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) | (uint32_t{word[2]} << 8) | word[3];
    return 0;
}

int NtfsSetAttributes(const std::string& path, uint32_t attributes, bool viaProc = false) {
    uint32_t current = 0;
    // Reading first keeps the other bits, and passes any failure, ENOTSUP included, on to the
    // caller.
    if (const int code = NtfsGetAttributes(path, current, viaProc); code != 0) return code;
    uint32_t value = (current & ~kDosStoredBits) | (attributes & kDosStoredBits);
    // A current 0x80 with hidden requested gives 0x82, then 0x02. Clearing every bit leaves 0, not
    // kNtfsNormal.
    if ((value & ~kNtfsNormal) != 0) value &= ~kNtfsNormal;
    // An unchanged word is not written, which saves a metadata change.
    if (value == current) return 0;
    const unsigned char word[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                   static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    // XATTR_REPLACE only replaces an existing attribute, which the read above has just found.
    const int rc = viaProc ? ::setxattr(path.c_str(), kNtfsAttributeXattr, word, sizeof word, XATTR_REPLACE)
                           : ::lsetxattr(path.c_str(), kNtfsAttributeXattr, word, sizeof word, XATTR_REPLACE);
    if (rc != 0) {
        const int code = LastError();
        return IsXattrUnsupported(code) ? ENOTSUP : code;
    }
    return 0;
}

// GNU and XSI strerror_r differ in their return type.
[[maybe_unused]] const char* PickErrorText(int rc, const char* buffer) { return rc == 0 ? buffer : nullptr; }
// Overload resolution picks by strerror_r's return type: an int (0 on success, text in the buffer)
// or a pointer that need not point into the buffer.
[[maybe_unused]] const char* PickErrorText(const char* text, const char*) { return text; }

}  // namespace

namespace posix_detail {
// Same result as StatAt; `flags` go unchanged to statx or fstatat.
int StatEntry(int dirfd, const char* path, int flags, FileStatus& out) { return StatAt(dirfd, path, flags, out); }
}  // namespace posix_detail

int Open(const std::string& path, unsigned flags, unsigned mode, NativeHandle& out) {
    // Reset first so every failure leaves an invalid handle behind.
    out = kInvalidHandle;
    // Counted before the open is tried, so a failing open still counts once.
    if ((flags & (0x3u | kOpenCreate | kOpenTruncate)) != 0) fault::CountMutation();
    int oflags = posix_detail::AccessOpenFlags(flags);
    if ((flags & kOpenNoFollow) != 0) oflags |= O_NOFOLLOW;
    if ((flags & kOpenNonBlock) != 0) oflags |= O_NONBLOCK;
    // With kOpenRegularOnly a link is refused as with kOpenNoFollow, and the type is checked on
    // the open descriptor rather than before the open.
    const bool regularOnly = (flags & kOpenRegularOnly) != 0;
    // O_NONBLOCK makes the open of a FIFO without writer (or of a device
    // that waits for a carrier) return at once; the type check follows.
    if (regularOnly) oflags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    const int fd = RetryEintr([&] { return ::open(path.c_str(), oflags, static_cast<mode_t>(mode)); });
    if (fd < 0) {
        const int code = LastError();
        if (!regularOnly) return code;
        // A FIFO opened for writing without reader answers ENXIO, which would
        // not say what is wrong. (A symbolic link answers ELOOP, as with
        // kOpenNoFollow alone.)
        if (code == ENXIO) {
            // lstat does not follow a link; only an existing entry that is neither a regular file
            // nor a directory turns ENXIO into kErrorNotRegularFile, otherwise ENXIO stands.
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
                return kErrorNotRegularFile;
            }
        }
        return code;
    }
    if (regularOnly) {
        // The guard closes the descriptor on every type failure; a directory gives EISDIR, any
        // other non-regular entry kErrorNotRegularFile.
        ScopedFd guard(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return LastError();
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode)) return kErrorNotRegularFile;
        // O_NONBLOCK was only for the open; clearing it makes reads and writes on the returned
        // handle block as usual.
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) return LastError();
        out = guard.release();
        return 0;
    }
    out = fd;
    return 0;
}

int Close(NativeHandle handle) {
    // A negative handle is refused without a system call.
    if (handle < 0) return EBADF;
    // close() must not be retried on EINTR: the descriptor is gone either way.
    if (::close(handle) != 0 && errno != EINTR) return LastError();
    return 0;
}

// Loops until `length` bytes or end of file; asking for 10 with 4 left gives got 4 and 0. On an
// error `got` still holds what was already read.
int Read(NativeHandle handle, void* buffer, size_t length, size_t& got) {
    got = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (got < length) {
        const ssize_t n = ::read(handle, p + got, length - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

// Counted once per call, not per write call. Short writes continue from `done`; a zero-byte write
// becomes EIO so the loop cannot spin.
int Write(NativeHandle handle, const void* buffer, size_t length) {
    fault::CountMutation();
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(handle, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int ReadAt(NativeHandle handle, void* buffer, size_t length, uint64_t offset, size_t& got) {
    got = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (got < length) {
        // Each pread uses offset + got, so the descriptor's file position is never moved.
        const ssize_t n = ::pread(handle, p + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

int WriteAt(NativeHandle handle, const void* buffer, size_t length, uint64_t offset) {
    fault::CountMutation();
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        // pwrite at offset + done leaves the file position unchanged.
        const ssize_t n = ::pwrite(handle, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int Seek(NativeHandle handle, int64_t offset, int origin, uint64_t& position) {
    int whence;
    // Origins 0, 1 and 2 map to SEEK_SET, SEEK_CUR and SEEK_END; any other value gives EINVAL
    // without a system call.
    switch (origin) {
    case 0:
        whence = SEEK_SET;
        break;
    case 1:
        whence = SEEK_CUR;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        return EINVAL;
    }
    const off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (r < 0) return LastError();
    position = static_cast<uint64_t>(r);
    return 0;
}

int SetLength(NativeHandle handle, uint64_t length) {
    fault::CountMutation();
    // A length above INT64_MAX would turn negative as off_t.
    if (length > static_cast<uint64_t>(INT64_MAX)) return EFBIG;
    if (RetryEintr([&] { return ::ftruncate(handle, static_cast<off_t>(length)); }) != 0) return LastError();
    return 0;
}

// Grows with fallocate mode 0 over [0, length); an equal length returns at once and a smaller one
// truncates through SetLength, which counts a second mutation.
int Preallocate(NativeHandle handle, uint64_t length) {
    fault::CountMutation();
    if (length > static_cast<uint64_t>(INT64_MAX)) return EFBIG;
    struct stat st {};
    if (fstat(handle, &st) != 0) return LastError();
    const auto current = static_cast<uint64_t>(st.st_size);
    if (length > current) {
        // Reserving the blocks reports a full volume now rather than halfway
        // through writing; file systems without fallocate get a plain length.
        const int r = RetryEintr([&] { return ::fallocate(handle, 0, 0, static_cast<off_t>(length)); });
        if (r == 0) return 0;
        const int code = LastError();
        // Other failures, such as ENOSPC, are returned; only a missing fallocate falls back to a
        // plain length.
        if (code != EOPNOTSUPP && code != ENOSYS && code != EINVAL) return code;
    } else if (length == current) {
        return 0;
    }
    return SetLength(handle, length);
}

int Sync(NativeHandle handle) {
    fault::CountMutation();
    if (RetryEintr([&] { return ::fsync(handle); }) != 0) return LastError();
    return 0;
}

int DataSync(NativeHandle handle) {
    fault::CountMutation();
    // fdatasync may skip metadata not needed to read the data back, which Sync always flushes.
    if (RetryEintr([&] { return ::fdatasync(handle); }) != 0) return LastError();
    return 0;
}

// AT_EMPTY_PATH with "" makes statx describe the descriptor itself.
int StatHandle(NativeHandle handle, FileStatus& out) { return StatAt(handle, "", AT_EMPTY_PATH, out); }

int SetHandleTimes(NativeHandle handle, const Timespec* access, const Timespec* modify) {
    fault::CountMutation();
    const struct timespec times[2] = {ToTimespec(access), ToTimespec(modify)};
    if (::futimens(handle, times) != 0) return LastError();
    return 0;
}

int SetHandleMode(NativeHandle handle, uint32_t mode) {
    fault::CountMutation();
    // The 07777 mask keeps permission, set-id and sticky bits and drops the file-type bits of a
    // full st_mode.
    if (::fchmod(handle, static_cast<mode_t>(mode & 07777)) != 0) return LastError();
    return 0;
}

int SetHandleOwner(NativeHandle handle, uint32_t uid, uint32_t gid) {
    fault::CountMutation();
    if (::fchown(handle, uid, gid) != 0) return LastError();
    return 0;
}

// A link is described itself; StatFollow describes what it points at.
int Stat(const std::string& path, FileStatus& out) { return StatAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, out); }

int StatFollow(const std::string& path, FileStatus& out) { return StatAt(AT_FDCWD, path.c_str(), 0, out); }

bool Exists(const std::string& path) {
    struct stat st {};
    // True for a dangling link too; any lstat failure, EACCES included, gives false.
    return ::lstat(path.c_str(), &st) == 0;
}

int SetPathTimes(const std::string& path, const Timespec* access, const Timespec* modify) {
    fault::CountMutation();
    const struct timespec times[2] = {ToTimespec(access), ToTimespec(modify)};
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself, not of its target.
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    return 0;
}

int SetPathMode(const std::string& path, uint32_t mode) {
    fault::CountMutation();
    struct stat st {};
    // The mutation is counted even when a link makes the call do nothing; fchmodat with flags 0
    // runs only after the link check.
    if (::lstat(path.c_str(), &st) != 0) return LastError();
    // Linux gives symbolic links fixed permissions; there is nothing to set.
    if (S_ISLNK(st.st_mode)) return 0;
    if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode & 07777), 0) != 0) return LastError();
    return 0;
}

int SetPathOwner(const std::string& path, uint32_t uid, uint32_t gid) {
    fault::CountMutation();
    // lchown changes a link itself rather than its target.
    if (::lchown(path.c_str(), uid, gid) != 0) return LastError();
    return 0;
}

DirectoryStream::~DirectoryStream() { Close(); }

// Any earlier stream is closed first, so one object can be reopened.
int DirectoryStream::Open(const std::string& path) {
    Close();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return LastError();
    handle_ = dir;
    path_ = path;
    return 0;
}

int DirectoryStream::Next(DirEntry& entry, bool& end) {
    end = false;
    if (handle_ == nullptr) return EBADF;
    auto* dir = static_cast<DIR*>(handle_);
    for (;;) {
        // readdir returns null both at the end and on error; clearing errno first tells them
        // apart.
        errno = 0;
        const struct dirent* d = ::readdir(dir);
        if (d == nullptr) {
            if (errno != 0) return errno;
            end = true;
            return 0;
        }
        // "." and ".." are skipped so callers see only real entries.
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        entry.name = d->d_name;
        switch (d->d_type) {
        case DT_REG:
            entry.type = FileType::Regular;
            break;
        case DT_DIR:
            entry.type = FileType::Directory;
            break;
        case DT_LNK:
            entry.type = FileType::Symlink;
            break;
        case DT_UNKNOWN: {
            struct stat st {};
            // DT_UNKNOWN comes from file systems that do not fill d_type. On failure the stream
            // has already moved past this entry, so a later Next continues with the one after it.
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
            entry.type = TypeFromMode(st.st_mode);
            break;
        }
        default:
            entry.type = FileType::Other;
            break;
        }
        return 0;
    }
}

// Safe to call twice; the destructor and Open both call it.
void DirectoryStream::Close() {
    if (handle_ != nullptr) {
        ::closedir(static_cast<DIR*>(handle_));
        handle_ = nullptr;
    }
    path_.clear();
}

int MakeDirectory(const std::string& path, unsigned mode) {
    fault::CountMutation();
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return LastError();
    return 0;
}

int RemoveDirectory(const std::string& path) {
    fault::CountMutation();
    if (::rmdir(path.c_str()) != 0) return LastError();
    return 0;
}

int RemoveFile(const std::string& path) {
    fault::CountMutation();
    // unlink() removes a symbolic link itself, never what it points at.
    if (::unlink(path.c_str()) != 0) return LastError();
    return 0;
}

int Rename(const std::string& from, const std::string& to, bool noReplace) {
    fault::CountMutation();
    // rename replaces an existing target atomically.
    if (!noReplace) {
        if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
        return 0;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int code = LastError();
    // EEXIST and every other failure are returned; only EINVAL or ENOSYS mean RENAME_NOREPLACE is
    // unavailable.
    if (code != EINVAL && code != ENOSYS) return code;

    // The file system cannot rename without replacing. Files are linked under
    // the new name (which fails when it exists) and then unlinked; folders and
    // file systems without hard links get a rename after an existence check,
    // which leaves a small window in which another process could create the
    // target and have it replaced.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return LastError();
    if (!S_ISDIR(st.st_mode)) {
        // linkat fails with EEXIST when the target exists, so a file is never replaced on this
        // path.
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
            // If the old name cannot be removed, the new one is removed again so the file does not
            // keep two names, and the unlink error is returned.
            if (::unlink(from.c_str()) != 0) {
                const int unlinkCode = LastError();
                ::unlink(to.c_str());
                return unlinkCode;
            }
            return 0;
        }
        const int linkCode = LastError();
        // These codes mean hard links cannot be made here; any other failure, EEXIST included, is
        // returned.
        if (linkCode != EPERM && linkCode != EOPNOTSUPP && linkCode != EMLINK) return linkCode;
    }
    struct stat target {};
    // An existing target gives EEXIST; an lstat failure other than ENOENT is returned as is.
    if (::lstat(to.c_str(), &target) == 0) return EEXIST;
    if (errno != ENOENT) return LastError();
    if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
    return 0;
}

int ReadLink(const std::string& path, std::string& target) {
    // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
    // cut: the buffer doubles from 256 until the result is shorter, and a full 1 MiB buffer gives
    // ENAMETOOLONG.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return LastError();
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            target = std::move(buffer);
            return 0;
        }
        if (buffer.size() >= (1u << 20)) return ENAMETOOLONG;
        buffer.resize(buffer.size() * 2);
    }
}

int MakeSymlink(const std::string& target, const std::string& path) {
    fault::CountMutation();
    // The target text is stored as given; it need not exist.
    if (::symlink(target.c_str(), path.c_str()) != 0) return LastError();
    return 0;
}

int MakeFifo(const std::string& path, unsigned mode) {
    fault::CountMutation();
    if (::mkfifo(path.c_str(), static_cast<mode_t>(mode)) != 0) return LastError();
    return 0;
}

int FreeSpace(const std::string& path, uint64_t& available) {
    struct statvfs sv {};
    if (::statvfs(path.c_str(), &sv) != 0) return LastError();
    // Blocks available to unprivileged users times the fragment size: 1000 blocks of 4096 bytes
    // give 4,096,000.
    available = static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
    return 0;
}

int SyncFileSystem(const std::string& path) {
    fault::CountMutation();
    // Any entry on the volume will do; syncfs flushes the whole file system holding it, and
    // O_NONBLOCK keeps a FIFO from blocking the open.
    const int fd = RetryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return LastError();
    ScopedFd guard(fd);
    if (::syncfs(fd) != 0) return LastError();
    return 0;
}

namespace {

// The DOS attributes of an entry that is not a symbolic link: the FAT ioctl,
// the NTFS attribute word, else "user.DOSATTRIB".
int GetEntryDosAttributes(const std::string& path, bool viaProc, FsKind kind, uint32_t& attributes) {
    // On success `attributes` is overwritten; when nothing is stored it is left as the caller set
    // it, so the callers zero it first.
    uint32_t value = 0;
    if (kind == FsKind::Fat) {
        const int code = FatGetAttributes(path, value, viaProc);
        if (code == 0) {
            attributes = value;
            return 0;
        }
        // Only an unanswered ioctl falls through to the extended attribute; other failures are
        // returned.
        if (!IsIoctlUnsupported(code)) return code;
    } else if (kind == FsKind::NtfsOrFuse) {
        const int code = NtfsGetAttributes(path, value, viaProc);
        if (code == 0) {
            // Bits outside kNtfsDosBits, kNtfsNormal among them, are dropped, so a word of only
            // kNtfsNormal reads as 0.
            attributes = value & kNtfsDosBits;
            return 0;
        }
        if (code != ENOTSUP) return code;
    }
    // The last resort, and the only form on Linux file systems.
    bool present = false;
    if (const int code = XattrGetAttributes(path, value, present, nullptr, viaProc); code != 0) return code;
    if (present) attributes = value;
    return 0;
}

int SetEntryDosAttributes(const std::string& path, bool viaProc, bool fileOrFolder, uint32_t attributes) {
    FsKind kind = FsKind::Other;
    if (const int code = KindOf(path, kind); code != 0) return code;
    // With fileOrFolder false the FAT ioctl is skipped and the value goes to the extended
    // attribute.
    if (kind == FsKind::Fat && fileOrFolder) {
        const int code = FatSetAttributes(path, attributes, viaProc);
        // Only an unanswered ioctl falls through to the extended attribute; success or any other
        // failure is returned.
        if (code == 0 || !IsIoctlUnsupported(code)) return code;
    } else if (kind == FsKind::NtfsOrFuse) {
        const int code = NtfsSetAttributes(path, attributes, viaProc);
        if (code != ENOTSUP) return code;
    }
    uint32_t existing = 0;
    bool present = false;
    const int readCode = XattrGetAttributes(path, existing, present, nullptr, viaProc);
    if (readCode != 0) return readCode;
    // Merged with the stored word as the native setters do, keeping every bit but hidden and
    // system.
    const uint32_t value = (existing & ~kDosStoredBits) | (attributes & kDosStoredBits);
    // Clearing both bits on an entry that never had the attribute writes nothing.
    if (!present && value == 0) return 0;  // nothing to record
    if (present && value == existing) return 0;
    char text[16];
    // A 32-bit value in "0x%x" takes at most 10 characters, well within 16, in the form
    // XattrGetAttributes reads back.
    const int len = std::snprintf(text, sizeof text, "0x%x", value);
    const int rc = viaProc ? ::setxattr(path.c_str(), kDosAttributeXattr, text, static_cast<size_t>(len), 0)
                           : ::lsetxattr(path.c_str(), kDosAttributeXattr, text, static_cast<size_t>(len), 0);
    if (rc != 0) {
        const int code = LastError();
        // A file system without user attributes reports success, and nothing is stored.
        if (IsXattrUnsupported(code)) return 0;
        return code;
    }
    return 0;
}

}  // namespace

namespace posix_detail {
bool KeepsDosAttributesInXattr(int fd) {
    struct statfs sf {};
    // False both when fstatfs fails and on FAT, NTFS or FUSE volumes.
    return ::fstatfs(fd, &sf) == 0 && KindOfType(static_cast<long>(sf.f_type)) == FsKind::Other;
}
int GetDosAttributesViaProc(const std::string& procPath, uint32_t& attributes) {
    // Zeroed so an entry with nothing stored reads as 0. No link check is made, since entries
    // reached this way are already known not to be links.
    attributes = 0;
    FsKind kind = FsKind::Other;
    if (const int code = KindOf(procPath, kind); code != 0) return code;
    return GetEntryDosAttributes(procPath, true, kind, attributes);
}
int SetDosAttributesViaProc(const std::string& procPath, bool fileOrFolder, uint32_t attributes) {
    return SetEntryDosAttributes(procPath, true, fileOrFolder, attributes);
}
}  // namespace posix_detail

int GetDosAttributes(const std::string& path, uint32_t& attributes) {
    attributes = 0;
    FsKind kind = FsKind::Other;
    // On success the kind comes from the link's target, since statfs follows links.
    if (const int code = KindOf(path, kind); code != 0) {
        // statfs follows a link; a dangling one still has (no) attributes.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return 0;
        return code;
    }
    // On FAT and NTFS kinds a link has to be caught here: the O_NOFOLLOW open for the ioctl would
    // fail on it. On Other, lgetxattr already reads the link itself.
    if (kind != FsKind::Other) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return LastError();
        // Links carry no DOS attributes here.
        if (S_ISLNK(st.st_mode)) return 0;
    }
    return GetEntryDosAttributes(path, false, kind, attributes);
}

int SetDosAttributes(const std::string& path, uint32_t attributes) {
    // Counted even when a link leaves nothing to do; links are left alone and report success.
    fault::CountMutation();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return LastError();
    if (S_ISLNK(st.st_mode)) return 0;
    return SetEntryDosAttributes(path, false, true, attributes);
}

// Probes the entry with the same order as the getters. A FAT or NTFS answer means Native;
// otherwise ExtendedAttribute, unless the attribute read reported unsupported, which means None.
// An absent attribute still counts as ExtendedAttribute.
int DosAttributeStoreOf(const std::string& path, DosAttributeStore& store) {
    store = DosAttributeStore{};
    FsKind kind = FsKind::Other;
    if (const int code = KindOf(path, kind); code != 0) return code;
    // True for every FAT, exFAT, NTFS or FUSE volume, whichever store ends up answering.
    store.windowsVolume = kind != FsKind::Other;
    uint32_t value = 0;
    if (kind == FsKind::Fat) {
        // No viaProc, so a link here fails the O_NOFOLLOW open with ELOOP and that error is
        // returned.
        const int code = FatGetAttributes(path, value);
        if (code == 0) {
            store.keeping = DosAttributeKeeping::Native;
            return 0;
        }
        if (!IsIoctlUnsupported(code)) return code;
    } else if (kind == FsKind::NtfsOrFuse) {
        const int code = NtfsGetAttributes(path, value);
        if (code == 0) {
            store.keeping = DosAttributeKeeping::Native;
            return 0;
        }
        if (code != ENOTSUP) return code;
    }
    bool present = false;
    bool unsupported = false;
    if (const int code = XattrGetAttributes(path, value, present, &unsupported); code != 0) return code;
    store.keeping = unsupported ? DosAttributeKeeping::None : DosAttributeKeeping::ExtendedAttribute;
    return 0;
}

// Privileged means an effective user id of 0.
bool IsPrivilegedUser() { return ::geteuid() == 0; }

uint32_t EffectiveUserId() { return static_cast<uint32_t>(::geteuid()); }

int CheckOwnerOnly(NativeHandle handle, bool& ownerOnly) {
    ownerOnly = false;
    struct stat st {};
    if (::fstat(handle, &st) != 0) return errno;
    // True only for a regular file owned by the effective user with no group or other bits: mode
    // 0600 gives true, 0640 false (0640 & 077 is 040).
    ownerOnly = S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    return 0;
}

// Paths pass through unchanged on this platform.
std::string PathFromUser(std::string path) { return path; }

std::string ErrorText(int code) {
    // This code is the layer's own, so it gets its own text.
    if (code == kErrorNotRegularFile) return "Not a regular file";
    char buffer[256] = {};
    const char* text = PickErrorText(strerror_r(code, buffer, sizeof buffer), buffer);
    // A null or empty text falls back to "error " and the number.
    if (text == nullptr || *text == '\0') return "error " + std::to_string(code);
    return text;
}

}  // namespace kova::platform

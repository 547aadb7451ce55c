// Operating-system file access used by the archive library and the core.
// Every function returns 0 on success or an error code of platform/Errors.h
// (errno on POSIX; on Windows the system's codes mapped into those names);
// none of them throws. Paths are UTF-8 byte strings with '/' between
// folders on every system (on Windows "C:/Users/..."; the Windows layer
// returns paths in that form, and PathFromUser brings a typed one to it).
// Nothing here follows a symbolic link (on Windows, a reparse point) unless
// it says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Errors.h"

namespace kova::platform {

// A file descriptor on POSIX, a HANDLE's value on Windows.
#ifdef _WIN32
using NativeHandle = intptr_t;
#else
using NativeHandle = int;
#endif
inline constexpr NativeHandle kInvalidHandle = -1;

struct Timespec {
    int64_t sec = 0;
    int32_t nsec = 0;
    friend bool operator==(const Timespec&, const Timespec&) = default;
};

enum class FileType { Regular, Directory, Symlink, Other };

struct FileStatus {
    FileType type = FileType::Other;
    uint64_t size = 0;
    uint32_t mode = 0;  // st_mode: type and permission bits
    uint32_t uid = 0;
    uint32_t gid = 0;
    Timespec access;
    Timespec modify;
    Timespec change;
    Timespec birth;  // valid when hasBirth
    bool hasBirth = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;  // hard link count
};

// Open flags, combined with |.
enum OpenFlag : unsigned {
    kOpenRead = 0x0,
    kOpenWrite = 0x1,
    kOpenReadWrite = 0x2,
    kOpenCreate = 0x10,      // create when missing
    kOpenTruncate = 0x20,    // cut an existing file to length 0
    kOpenExclusive = 0x40,   // fail when the file exists
    kOpenNoFollow = 0x80,    // fail on a symbolic link instead of following it
    kOpenDirectory = 0x100,  // open a folder (for times and sync)
    kOpenNonBlock = 0x200,   // never wait on a pipe or device opened by mistake
    // Only a regular file: a symbolic link is not followed (ELOOP), a FIFO or
    // device node is opened without waiting and refused, a folder is refused
    // with EISDIR. Everything read from a drive that another person may have
    // prepared is opened this way.
    kOpenRegularOnly = 0x400,
};

// The code of an open with kOpenRegularOnly that found a FIFO, socket or
// device node (a symbolic link gives ELOOP, a folder EISDIR).
// ErrorText() gives it a text of its own.
inline constexpr int kErrorNotRegularFile = 0x4B52;

// Opens a file; new files get `mode` (as narrowed by the umask). With
// kOpenRegularOnly the descriptor is in blocking mode again once the check
// passed.
int Open(const std::string& path, unsigned flags, unsigned mode, NativeHandle& out);
int Close(NativeHandle handle);
// Reads up to `length` bytes, retrying short reads; `got` < length only at end of file.
int Read(NativeHandle handle, void* buffer, size_t length, size_t& got);
// Writes all `length` bytes.
int Write(NativeHandle handle, const void* buffer, size_t length);
int ReadAt(NativeHandle handle, void* buffer, size_t length, uint64_t offset, size_t& got);
int WriteAt(NativeHandle handle, const void* buffer, size_t length, uint64_t offset);
// origin: 0 from the start, 1 from the current position, 2 from the end.
int Seek(NativeHandle handle, int64_t offset, int origin, uint64_t& position);
int SetLength(NativeHandle handle, uint64_t length);
// Reserves `length` bytes on disk and sets the file length; falls back to
// SetLength where the file system cannot preallocate.
int Preallocate(NativeHandle handle, uint64_t length);
int Sync(NativeHandle handle);      // data and metadata
int DataSync(NativeHandle handle);  // data only
int StatHandle(NativeHandle handle, FileStatus& out);
// Access and write times; a null pointer leaves that time unchanged.
int SetHandleTimes(NativeHandle handle, const Timespec* access, const Timespec* modify);
int SetHandleMode(NativeHandle handle, uint32_t mode);
int SetHandleOwner(NativeHandle handle, uint32_t uid, uint32_t gid);

// Status of the entry itself (a symbolic link is reported as such).
int Stat(const std::string& path, FileStatus& out);
// Status of what the path names, following symbolic links.
int StatFollow(const std::string& path, FileStatus& out);
bool Exists(const std::string& path);  // the entry itself, links not followed
int SetPathTimes(const std::string& path, const Timespec* access, const Timespec* modify);
int SetPathMode(const std::string& path, uint32_t mode);
int SetPathOwner(const std::string& path, uint32_t uid, uint32_t gid);  // link itself

class Directory;

struct DirEntry {
    std::string name;
    FileType type = FileType::Other;
};

// Incremental folder listing without "." and "..", in the order the system returns.
class DirectoryStream {
public:
    DirectoryStream() = default;
    ~DirectoryStream();
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    int Open(const std::string& path);
    // Lists an open folder (through a handle of its own; `dir` stays as it is).
    int Open(const Directory& dir);
    // Sets `end` and returns 0 when no entry is left.
    int Next(DirEntry& entry, bool& end);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
    std::string path_;
};

int MakeDirectory(const std::string& path, unsigned mode = 0777);
int RemoveDirectory(const std::string& path);
// Removes a file or a symbolic link itself (never its target).
int RemoveFile(const std::string& path);
// Moves an entry; with noReplace an existing target fails with EEXIST.
int Rename(const std::string& from, const std::string& to, bool noReplace);
int ReadLink(const std::string& path, std::string& target);
int MakeSymlink(const std::string& target, const std::string& path);
// Creates a named pipe (FIFO) with `mode` (as narrowed by the umask).
int MakeFifo(const std::string& path, unsigned mode = 0600);
// Bytes available to the caller on the volume holding `path`.
int FreeSpace(const std::string& path, uint64_t& available);
// Flushes the whole file system holding `path`.
int SyncFileSystem(const std::string& path);

// DOS attributes (0x01 read-only, 0x02 hidden, 0x04 system, 0x10 folder,
// 0x20 archive), where the file system keeps them: the FAT attribute ioctl on
// vfat (and on exFAT where the kernel driver answers it), the attribute
// "system.ntfs_attrib_be" of NTFS (ntfs-3g and the ntfs3 driver); as the last
// resort the extended attribute "user.DOSATTRIB" (what Samba reads); else
// none (0 with success).
int GetDosAttributes(const std::string& path, uint32_t& attributes);
// Stores the hidden and system bits, keeping the others. A file system that
// cannot hold them is not an error here; DosAttributeStoreOf() tells whether
// the bits reach a form that Windows reads.
int SetDosAttributes(const std::string& path, uint32_t attributes);

enum class DosAttributeKeeping {
    Native,             // in the file system itself, as Windows reads them
    ExtendedAttribute,  // only in "user.DOSATTRIB", which Windows reading the drive ignores
    None,               // nowhere
};

struct DosAttributeStore {
    DosAttributeKeeping keeping = DosAttributeKeeping::None;
    // The file system is one that Windows reads from a USB memory (FAT,
    // exFAT, NTFS), or a FUSE mount, which is how Linux mounts exFAT and NTFS
    // without kernel drivers.
    bool windowsVolume = false;
};

// How SetDosAttributes keeps the attributes of the entry `path` (an existing
// folder or file) and of its neighbours. 0 or the error code.
int DosAttributeStoreOf(const std::string& path, DosAttributeStore& store);

// Whether the process may give files to other owners (root on Linux).
bool IsPrivilegedUser();
// The user the process acts as (the effective user id).
uint32_t EffectiveUserId();

// Whether the open regular file `handle` is private to the user: owned by the
// user the process acts as, and no one else may read or write it. On Linux no
// permission bit for the group or others; on Windows a regular file (no
// reparse point) whose access list allows something only to its owner, the
// system account and the Administrators group (a missing access list allows
// everyone). 0 or the system error code.
int CheckOwnerOnly(NativeHandle handle, bool& ownerOnly);

// A path as a user typed it, in the program's form: on Windows every '\'
// becomes '/' and a bare drive "E:" its root "E:/"; elsewhere it is
// returned as it is.
std::string PathFromUser(std::string path);

// The system's text for an error code.
std::string ErrorText(int code);

}  // namespace kova::platform

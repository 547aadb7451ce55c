// Windows implementation of the folder handles: every entry is opened
// relative to its folder's handle (NtCreateFile with RootDirectory), never
// through a reparse point, and renamed or deleted through a handle of its
// own.
#include "platform/Directory.h"
#include "platform/FaultInjection.h"
#include "platform/win32/FileCommon.h"

#include <cstring>
#include <vector>

namespace kova::platform {

using namespace win32;

namespace {

// What a folder handle may do: list, pass through, read and (where the
// system grants it) set its times and attributes.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

bool IsMutating(unsigned flags) { return (flags & (0x3u | kOpenCreate | kOpenTruncate)) != 0; }

std::string Join(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

// Opens `access` on `name` in `parent`; a folder or a handle that may write
// gets the right to set times and attributes as well where the system
// grants it.
int OpenWithAttributeRights(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                            bool follow, UniqueHandle& out, bool* created = nullptr) {
    if ((access & (GENERIC_WRITE | FILE_LIST_DIRECTORY)) == 0) {
        return OpenRelative(parent, name, access, disposition, options, follow, out, created);
    }
    const int code =
        OpenRelative(parent, name, access | FILE_WRITE_ATTRIBUTES, disposition, options, follow, out, created);
    if (code != EACCES && code != EROFS) return code;
    return OpenRelative(parent, name, access, disposition, options, follow, out, created);
}

// Opens the folder `name` inside `parent`; a link (junction, symbolic link)
// is refused with ELOOP, a file with ENOTDIR.
int OpenFolderAt(HANDLE parent, std::wstring_view name, UniqueHandle& out) {
    UniqueHandle folder;
    if (const int code =
            OpenWithAttributeRights(parent, name, kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE, false, folder);
        code != 0) {
        return code;
    }
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(folder.Get(), attributes, tag); code != 0) return code;
    if (IsLink(attributes, tag)) return ELOOP;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    out = std::move(folder);
    return 0;
}

// Splits "a/b/c" into checked components.
int SplitRelative(const std::string& relative, std::vector<std::wstring>& parts) {
    parts.clear();
    if (relative.empty()) return EINVAL;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::wstring wide;
        if (const int code = CheckName(part, wide); code != 0) return code;
        parts.push_back(std::move(wide));
        if (slash == std::string::npos) return 0;
        start = slash + 1;
    }
}

// The options and disposition of an open with OpenFlag flags.
ULONG DispositionOf(unsigned flags) {
    if ((flags & kOpenCreate) != 0) return (flags & kOpenExclusive) != 0 ? FILE_CREATE : FILE_OPEN_IF;
    return FILE_OPEN;
}

int OpenEntryAt(HANDLE parent, std::wstring_view name, unsigned flags, NativeHandle& out) {
    const ACCESS_MASK access = AccessOf(flags);
    const ULONG options = (flags & kOpenDirectory) != 0 ? FILE_DIRECTORY_FILE : 0;
    UniqueHandle handle;
    bool created = false;
    if (const int code =
            OpenWithAttributeRights(parent, name, access, DispositionOf(flags), options, false, handle, &created);
        code != 0) {
        return code;
    }
    const int code = FinishOpen(handle, flags, [&](UniqueHandle& followed) {
        return OpenWithAttributeRights(parent, name, access, FILE_OPEN, options, true, followed);
    });
    if (code != 0) {
        // A file this call made and then refused would otherwise stay behind.
        if (created) (void)DeleteByHandle(handle.Get());
        return code;
    }
    out = AsNative(handle.Release());
    return 0;
}

// Opens the entry `name` itself (a link is not followed) with `access`.
int OpenEntry(const Directory& parent, const std::string& name, ACCESS_MASK access, UniqueHandle& out) {
    if (!parent.IsOpen()) return EBADF;
    std::wstring wide;
    if (const int code = CheckName(name, wide); code != 0) return code;
    return OpenRelative(AsHandle(parent.Get()), wide, access, FILE_OPEN, 0, false, out);
}

bool SameIdentity(HANDLE handle, const FileStatus& expected, int& code) {
    FileStatus now;
    code = StatOf(handle, now);
    if (code != 0) return false;
    if (!SameFile(now, expected)) {
        code = ESTALE;
        return false;
    }
    return true;
}

}  // namespace

Directory::~Directory() { Close(); }

Directory::Directory(Directory&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = kInvalidHandle;
    other.path_.clear();
}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = kInvalidHandle;
        other.path_.clear();
    }
    return *this;
}

void Directory::Close() {
    if (handle_ != kInvalidHandle) ::CloseHandle(AsHandle(handle_));
    handle_ = kInvalidHandle;
    path_.clear();
}

void Directory::Reset(NativeHandle handle, std::string path) {
    Close();
    handle_ = handle;
    path_ = std::move(path);
}

int OpenDirectory(const std::string& path, Directory& out) {
    out.Close();
    if (path.empty()) return ENOENT;
    UniqueHandle folder;
    int code = OpenPath(path, kFolderAccess | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING, folder);
    if (code == EACCES || code == EROFS) code = OpenPath(path, kFolderAccess | SYNCHRONIZE, OPEN_EXISTING, folder);
    if (code != 0) return code;
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int rc = AttributesOf(folder.Get(), attributes, tag); rc != 0) return rc;
    if (IsLink(attributes, tag)) return ELOOP;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    out.Reset(AsNative(folder.Release()), path);
    return 0;
}

int OpenDirectoryAt(const Directory& parent, const std::string& name, Directory& out) {
    out.Close();
    if (!parent.IsOpen()) return EBADF;
    std::wstring wide;
    if (const int code = CheckName(name, wide); code != 0) return code;
    UniqueHandle folder;
    if (const int code = OpenFolderAt(AsHandle(parent.Get()), wide, folder); code != 0) return code;
    out.Reset(AsNative(folder.Release()), Join(parent.Path(), name));
    return 0;
}

int OpenDirectoryAtChecked(const Directory& parent, const std::string& name, const FileStatus& expected,
                           Directory& out) {
    Directory dir;
    if (const int code = OpenDirectoryAt(parent, name, dir); code != 0) return code;
    // Volume serial number and file index of what was opened.
    int code = 0;
    if (!SameIdentity(AsHandle(dir.Get()), expected, code)) return code;
    out = std::move(dir);
    return 0;
}

int ReopenDirectory(const Directory& dir, Directory& out) {
    out.Close();
    if (!dir.IsOpen()) return EBADF;
    // An empty name relative to a handle opens that same folder again.
    UniqueHandle folder;
    if (const int code = OpenWithAttributeRights(AsHandle(dir.Get()), std::wstring_view(), kFolderAccess, FILE_OPEN,
                                                 FILE_DIRECTORY_FILE, false, folder);
        code != 0) {
        return code;
    }
    out.Reset(AsNative(folder.Release()), dir.Path());
    return 0;
}

int StatAt(const Directory& parent, const std::string& name, FileStatus& out) {
    UniqueHandle entry;
    if (const int code = OpenEntry(parent, name, FILE_READ_ATTRIBUTES, entry); code != 0) return code;
    return StatOf(entry.Get(), out);
}

int StatDirectory(const Directory& dir, FileStatus& out) {
    if (!dir.IsOpen()) return EBADF;
    return StatOf(AsHandle(dir.Get()), out);
}

int OpenAt(const Directory& parent, const std::string& name, unsigned flags, unsigned /*mode*/, NativeHandle& out) {
    out = kInvalidHandle;
    if (IsMutating(flags)) fault::CountMutation();
    if (!parent.IsOpen()) return EBADF;
    std::wstring wide;
    if (const int code = CheckName(name, wide); code != 0) return code;
    return OpenEntryAt(AsHandle(parent.Get()), wide, flags, out);
}

int MakeDirectoryAt(const Directory& parent, const std::string& name, unsigned /*mode*/) {
    fault::CountMutation();
    if (!parent.IsOpen()) return EBADF;
    std::wstring wide;
    if (const int code = CheckName(name, wide); code != 0) return code;
    UniqueHandle folder;
    // The new folder gets the access list of its parent.
    return OpenRelative(AsHandle(parent.Get()), wide, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE, false,
                        folder);
}

namespace {

// A handle for deleting the entry itself; the right to change attributes
// (for a read-only file on older systems) only where it is granted.
int OpenForDelete(const Directory& parent, const std::string& name, UniqueHandle& entry) {
    const int code = OpenEntry(parent, name, DELETE | FILE_WRITE_ATTRIBUTES, entry);
    if (code != EACCES) return code;
    return OpenEntry(parent, name, DELETE, entry);
}

}  // namespace

int RemoveFileAt(const Directory& parent, const std::string& name) {
    fault::CountMutation();
    UniqueHandle entry;
    if (const int code = OpenForDelete(parent, name, entry); code != 0) return code;
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(entry.Get(), attributes, tag); code != 0) return code;
    // A junction goes as the link it is; a folder does not.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLink(attributes, tag)) return EISDIR;
    return DeleteByHandle(entry.Get());
}

int RemoveDirectoryAt(const Directory& parent, const std::string& name) {
    fault::CountMutation();
    UniqueHandle entry;
    if (const int code = OpenForDelete(parent, name, entry); code != 0) return code;
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(entry.Get(), attributes, tag); code != 0) return code;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsLink(attributes, tag)) return ENOTDIR;
    return DeleteByHandle(entry.Get());
}

int RenameAt(const Directory& from, const std::string& fromName, const Directory& to, const std::string& toName,
             bool noReplace) {
    fault::CountMutation();
    if (!from.IsOpen() || !to.IsOpen()) return EBADF;
    std::wstring target;
    if (const int code = CheckName(toName, target); code != 0) return code;
    UniqueHandle entry;
    if (const int code = OpenEntry(from, fromName, DELETE, entry); code != 0) return code;
    // The new name relative to the target folder's handle. The NT call is
    // used directly: the Win32 form reads the name as a path of its own on
    // some systems (Wine) instead of relative to RootDirectory. The record
    // has the layout of FILE_RENAME_INFO.
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t), 0);
    FILE_RENAME_INFO info{};
    info.ReplaceIfExists = noReplace ? FALSE : TRUE;
    info.RootDirectory = AsHandle(to.Get());
    info.FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(buffer.data(), &info, offsetof(FILE_RENAME_INFO, FileName));
    std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), target.data(), nameBytes);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ::NtSetInformationFile(entry.Get(), &io, buffer.data(), static_cast<ULONG>(buffer.size()),
                                                   FileRenameInformation);
    if (status < 0) return ErrnoFromNtStatus(status);
    return 0;
}

int SetModeAt(const Directory& parent, const std::string& name, uint32_t mode) {
    fault::CountMutation();
    UniqueHandle entry;
    if (const int code = OpenEntry(parent, name, FILE_WRITE_ATTRIBUTES, entry); code != 0) return code;
    return ApplyMode(entry.Get(), mode);  // a link is left as it is
}

int SetModeChecked(const Directory& parent, const std::string& name, const FileStatus& expected, uint32_t mode) {
    fault::CountMutation();
    UniqueHandle entry;
    if (const int code = OpenEntry(parent, name, FILE_WRITE_ATTRIBUTES, entry); code != 0) return code;
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(entry.Get(), attributes, tag); code != 0) return code;
    if (IsLink(attributes, tag)) return ELOOP;
    // The check and the change act on the one handle.
    int code = 0;
    if (!SameIdentity(entry.Get(), expected, code)) return code;
    return ApplyMode(entry.Get(), mode);
}

int SetTimesAt(const Directory& parent, const std::string& name, const Timespec* access, const Timespec* modify) {
    fault::CountMutation();
    UniqueHandle entry;
    if (const int code = OpenEntry(parent, name, FILE_WRITE_ATTRIBUTES, entry); code != 0) return code;
    return ApplyTimes(entry.Get(), access, modify);
}

int ReadLinkAt(const Directory& parent, const std::string& name, std::string& target) {
    UniqueHandle entry;
    if (const int code = OpenEntry(parent, name, FILE_READ_ATTRIBUTES, entry); code != 0) return code;
    return LinkTargetOf(entry.Get(), target);
}

int MakeSymlinkAt(const std::string& /*target*/, const Directory& parent, const std::string& name) {
    fault::CountMutation();
    if (!parent.IsOpen()) return EBADF;
    std::wstring wide;
    if (const int code = CheckName(name, wide); code != 0) return code;
    return ENOSYS;  // this program makes no links on Windows (ordinary users may not)
}

int GetDosAttributesAt(const Directory& parent, const std::string& name, uint32_t& attributes) {
    attributes = 0;
    UniqueHandle entry;
    if (const int code = OpenEntry(parent, name, FILE_READ_ATTRIBUTES, entry); code != 0) return code;
    return DosAttributesOf(entry.Get(), attributes);
}

int SetDosAttributesAt(const Directory& parent, const std::string& name, uint32_t attributes) {
    fault::CountMutation();
    UniqueHandle entry;
    if (const int code = OpenEntry(parent, name, FILE_WRITE_ATTRIBUTES, entry); code != 0) return code;
    return ApplyDosAttributes(entry.Get(), attributes);
}

int SetHandleDosAttributes(NativeHandle handle, uint32_t attributes) {
    fault::CountMutation();
    return ApplyDosAttributes(AsHandle(handle), attributes);
}

int SetOwnerAt(const Directory& parent, const std::string& name, uint32_t uid, uint32_t gid) {
    fault::CountMutation();
    UniqueHandle entry;
    if (const int code = OpenEntry(parent, name, FILE_READ_ATTRIBUTES, entry); code != 0) return code;
    // No numeric owners on Windows: only "the user's own" (0) holds.
    return uid == EffectiveUserId() && gid == 0 ? 0 : EPERM;
}

int SyncFileSystemOf(const Directory& dir) {
    fault::CountMutation();
    if (!dir.IsOpen()) return EBADF;
    return FlushVolumeOf(AsHandle(dir.Get()));
}

int SyncDirectory(const Directory& dir) {
    fault::CountMutation();
    if (!dir.IsOpen()) return EBADF;
    if (::FlushFileBuffers(AsHandle(dir.Get()))) return 0;
    const DWORD error = ::GetLastError();
    // Windows flushes a folder only through a handle that may write to it,
    // and not on every file system; its entries go out with the volume's
    // metadata, so a refusal is not an error here.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
        error == ERROR_NOT_SUPPORTED) {
        return 0;
    }
    return ErrnoFromWin32(error);
}

int OpenBeneath(const Directory& root, const std::string& relative, unsigned flags, unsigned /*mode*/,
                NativeHandle& out) {
    out = kInvalidHandle;
    if (IsMutating(flags)) fault::CountMutation();
    if (!root.IsOpen()) return EBADF;
    std::vector<std::wstring> parts;
    if (const int code = SplitRelative(relative, parts); code != 0) return code;
    // One component at a time, each folder through its parent's handle.
    UniqueHandle current;
    HANDLE at = AsHandle(root.Get());
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueHandle next;
        if (const int code = OpenFolderAt(at, parts[i], next); code != 0) return code;
        current = std::move(next);
        at = current.Get();
    }
    return OpenEntryAt(at, parts.back(), flags, out);
}

int OpenDirectoryBeneath(const Directory& root, const std::string& relative, Directory& out) {
    out.Close();
    if (relative.empty()) return ReopenDirectory(root, out);
    if (!root.IsOpen()) return EBADF;
    std::vector<std::wstring> parts;
    if (const int code = SplitRelative(relative, parts); code != 0) return code;
    UniqueHandle current;
    HANDLE at = AsHandle(root.Get());
    for (const auto& part : parts) {
        UniqueHandle next;
        if (const int code = OpenFolderAt(at, part, next); code != 0) return code;
        current = std::move(next);
        at = current.Get();
    }
    out.Reset(AsNative(current.Release()), Join(root.Path(), relative));
    return 0;
}

uint32_t CurrentUserId() { return EffectiveUserId(); }

bool SameFile(const FileStatus& a, const FileStatus& b) { return a.device == b.device && a.inode == b.inode; }

// Windows has no openat2: the component walk is the only way here.
void detail::ForceComponentWalk(bool /*on*/) {}

}  // namespace kova::platform

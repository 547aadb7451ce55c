// Windows implementation of the file access layer (wide-character calls,
// reparse points never followed, paths of any length).
#include "platform/FileSystem.h"
#include "platform/Directory.h"
#include "platform/FaultInjection.h"
#include "platform/win32/FileCommon.h"

#include <winioctl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kova::platform {

namespace win32 {

namespace {

constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601-01-01 to 1970-01-01
constexpr int64_t kTicksPerSecond = 10000000LL;      // FILETIME counts 100 ns
constexpr uint32_t kTypeDirectory = 0040000;
constexpr uint32_t kTypeRegular = 0100000;
constexpr uint32_t kTypeLink = 0120000;
constexpr uint32_t kOwnerWrite = 0200;
// The attribute bits SetFileInformationByHandle(FileBasicInfo) may set.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kDosHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD kDosBits = 0x37;  // read-only, hidden, system, folder, archive
// Chunks of one ReadFile/WriteFile call.
constexpr size_t kMaxChunk = 1u << 30;
// Information classes newer than some SDK headers.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

Timespec FromTicks(int64_t ticks) {
    if (ticks <= 0) return Timespec{};
    const int64_t seconds = ticks / kTicksPerSecond;
    const int64_t rest = ticks % kTicksPerSecond;
    return Timespec{seconds - kEpochDifference, static_cast<int32_t>(rest * 100)};
}

Timespec FromFiletime(const FILETIME& ft) {
    return FromTicks(static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime));
}

// 0 or EINVAL for a time before 1601 or one Windows reads as "leave it".
int ToFiletime(const Timespec& t, FILETIME& ft) {
    if (t.nsec < 0 || t.nsec >= 1000000000) return EINVAL;
    if (t.sec < -kEpochDifference || t.sec > (INT64_MAX / kTicksPerSecond) - kEpochDifference - 1) return EINVAL;
    const int64_t ticks = (t.sec + kEpochDifference) * kTicksPerSecond + t.nsec / 100;
    if (ticks <= 0) return EINVAL;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return 0;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i];
        wchar_t y = b[i];
        if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
        if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
        if (x != y) return false;
    }
    return true;
}

bool IsDeviceName(std::wstring_view name) {
    // The part before the first dot, without trailing spaces ("NUL .txt"
    // is the device as well).
    std::wstring_view base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (EqualsNoCase(base, device)) return true;
    }
    if (base.size() == 4 && (EqualsNoCase(base.substr(0, 3), L"COM") || EqualsNoCase(base.substr(0, 3), L"LPT"))) {
        const wchar_t digit = base[3];
        // Windows counts the superscript digits one to three as well.
        return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
    }
    return false;
}

bool IsDirectoryHandle(HANDLE handle) {
    DWORD attributes = 0;
    DWORD tag = 0;
    return AttributesOf(handle, attributes, tag) == 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int BasicInfoOf(HANDLE handle, FILE_BASIC_INFO& info) {
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) return LastError();
    return 0;
}

// Sets FileBasicInfo; a handle opened without the right to change
// attributes gets a second handle on the same file that has it.
int SetBasicInfo(HANDLE handle, FILE_BASIC_INFO info) {
    if (::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info)) return 0;
    if (::GetLastError() != ERROR_ACCESS_DENIED) return LastError();
    UniqueHandle second(::ReOpenFile(handle, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!second.Valid()) return EACCES;
    if (!::SetFileInformationByHandle(second.Get(), FileBasicInfo, &info, sizeof info)) return LastError();
    return 0;
}

int SetAttributeBits(HANDLE handle, DWORD clear, DWORD set) {
    FILE_BASIC_INFO info{};
    if (const int code = BasicInfoOf(handle, info); code != 0) return code;
    const DWORD current = info.FileAttributes & kSettableAttributes;
    const DWORD wanted = (current & ~clear) | (set & kSettableAttributes);
    if (wanted == current) return 0;
    FILE_BASIC_INFO change{};  // zero times: left as they are
    // Zero would mean "unchanged": no attribute at all is written as NORMAL.
    change.FileAttributes = wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL;
    return SetBasicInfo(handle, change);
}

int SetEndOfFile(HANDLE handle, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX)) return EFBIG;
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &info, sizeof info)) return LastError();
    return 0;
}

bool IsLiteralOrDevice(std::wstring_view wide) {
    return wide.size() >= 4 && wide[0] == L'\\' && wide[1] == L'\\' && (wide[2] == L'?' || wide[2] == L'.') &&
           wide[3] == L'\\';
}

// Checks every component of a path before the system sees it: a name that
// Windows would change on the way (a trailing dot) or read as a device or a
// stream is refused rather than reaching something else.
int CheckPathComponents(std::wstring_view wide) {
    size_t start = 0;
    bool literal = false;
    if (IsLiteralOrDevice(wide)) {
        if (wide[2] == L'.') return 0;  // a device the caller names on purpose
        literal = true;
        start = 4;
        // The root: "C:", "UNC\server\share" or "Volume{...}".
        const size_t end = wide.find(L'\\', start);
        if (end == std::wstring_view::npos) return 0;
        if (EqualsNoCase(wide.substr(start, end - start), L"UNC")) {
            size_t share = wide.find(L'\\', end + 1);
            if (share != std::wstring_view::npos) share = wide.find(L'\\', share + 1);
            start = share == std::wstring_view::npos ? wide.size() : share + 1;
        } else {
            start = end + 1;
        }
    } else if (wide.size() >= 2 && wide[0] == L'\\' && wide[1] == L'\\') {
        size_t share = wide.find(L'\\', 2);
        if (share != std::wstring_view::npos) share = wide.find(L'\\', share + 1);
        start = share == std::wstring_view::npos ? wide.size() : share + 1;
    } else if (wide.size() >= 2 && wide[1] == L':' &&
               ((wide[0] >= L'A' && wide[0] <= L'Z') || (wide[0] >= L'a' && wide[0] <= L'z'))) {
        start = 2;
    }
    while (start < wide.size()) {
        size_t end = wide.find(L'\\', start);
        if (end == std::wstring_view::npos) end = wide.size();
        const std::wstring_view part = wide.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (!literal && (part == L"." || part == L"..")) continue;  // resolved by GetFullPathNameW
        if (const int code = CheckName(part); code != 0) return code;
    }
    return 0;
}

int NativeCheckedPath(const std::string& path, std::wstring& native) {
    std::wstring wide;
    if (path.empty()) return ENOENT;
    if (const int code = Widen(path, wide); code != 0) return code;
    for (auto& c : wide) {
        if (c == L'/') c = L'\\';
    }
    if (const int code = CheckPathComponents(wide); code != 0) return code;
    return NativePath(path, native);
}

// The desired access; a handle that may write gets the right to set times
// and attributes as well where the system grants it (a read-only handle
// gets a second handle for that when asked: SetBasicInfo).
int CreateWithAttributeRights(const std::wstring& native, DWORD access, DWORD disposition, DWORD flags,
                              UniqueHandle& out) {
    if ((access & GENERIC_WRITE) == 0) {
        HANDLE h = ::CreateFileW(native.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, disposition, flags,
                                 nullptr);
        if (h == INVALID_HANDLE_VALUE) return LastError();
        out.Reset(h);
        return 0;
    }
    HANDLE h = ::CreateFileW(native.c_str(), access | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                             disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT) return ErrnoFromWin32(error);
        h = ::CreateFileW(native.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, disposition, flags,
                          nullptr);
        if (h == INVALID_HANDLE_VALUE) return LastError();
    }
    out.Reset(h);
    return 0;
}

int FlushVolumeByLetter(wchar_t letter) {
    // Flushing a whole volume needs administrator rights: a user's process
    // is refused, and then each file this program wrote was already flushed
    // on its own handle (Sync), the folder entries go out with the volume's
    // metadata, and a removable drive is set up by Windows for quick
    // removal (no write cache) unless its owner chose otherwise. A refusal
    // is therefore not reported as a failure.
    wchar_t device[] = L"\\\\.\\?:";
    device[4] = letter;
    UniqueHandle volume(::CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    if (!volume.Valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_INVALID_PARAMETER ||
            error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return 0;
        }
        return ErrnoFromWin32(error);
    }
    if (!::FlushFileBuffers(volume.Get())) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) return 0;
        return ErrnoFromWin32(error);
    }
    return 0;
}

}  // namespace

int CheckName(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return EINVAL;
    for (const wchar_t c : name) {
        if (c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
            c == L'>' || c == L'|') {
            return EINVAL;
        }
    }
    if (name.back() == L'.' || name.back() == L' ') return EINVAL;
    if (IsDeviceName(name)) return EINVAL;
    return 0;
}

int CheckName(const std::string& name, std::wstring& wide) {
    wide.clear();
    if (name.empty() || name.find('\0') != std::string::npos) return EINVAL;
    if (const int code = Widen(name, wide); code != 0) return code;
    return CheckName(std::wstring_view(wide));
}

int ErrnoFromNtStatus(NTSTATUS status) {
    switch (static_cast<uint32_t>(status)) {
    case 0xC00000BAu:
        return EISDIR;  // STATUS_FILE_IS_A_DIRECTORY
    case 0xC0000103u:
        return ENOTDIR;  // STATUS_NOT_A_DIRECTORY
    case 0xC0000035u:
        return EEXIST;  // STATUS_OBJECT_NAME_COLLISION
    case 0xC0000056u:
        return ENOENT;  // STATUS_DELETE_PENDING: the name is on its way out
    case 0xC0000033u:
        return EINVAL;  // STATUS_OBJECT_NAME_INVALID
    case 0xC0000280u:
        return ELOOP;  // STATUS_REPARSE_POINT_NOT_RESOLVED
    case 0xC000026Cu:
        return EINVAL;  // STATUS_DEVICE... (not a file)
    default:
        break;
    }
    return ErrnoFromWin32(::RtlNtStatusToDosError(status));
}

int OpenRelative(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options, bool follow,
                 UniqueHandle& out, bool* created) {
    out.Reset();
    if (created != nullptr) *created = false;
    if (name.size() * sizeof(wchar_t) > 0xFFF0) return ENAMETOOLONG;
    UNICODE_STRING text{};
    text.Buffer = const_cast<PWSTR>(name.data());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes{};
    // Names compared without letter case, as every Windows file function does.
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const ULONG fullOptions = options | FILE_SYNCHRONOUS_IO_NONALERT | (follow ? 0 : FILE_OPEN_REPARSE_POINT);
    const NTSTATUS status =
        ::NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                       FILE_ATTRIBUTE_NORMAL, kShareAll, disposition, fullOptions, nullptr, 0);
    if (status < 0) return ErrnoFromNtStatus(status);
    out.Reset(handle);
    if (created != nullptr) *created = io.Information == FILE_CREATED;
    return 0;
}

int OpenPath(const std::string& path, DWORD access, DWORD disposition, UniqueHandle& out) {
    out.Reset();
    std::wstring native;
    if (const int code = NativeCheckedPath(path, native); code != 0) return code;
    HANDLE h = ::CreateFileW(native.c_str(), access, kShareAll, nullptr, disposition,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    out.Reset(h);
    return 0;
}

int AttributesOf(HANDLE handle, DWORD& attributes, DWORD& reparseTag) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        // Not every file system answers the tag query; its attributes then come from the basic record.
        FILE_BASIC_INFO basic{};
        if (const int code = BasicInfoOf(handle, basic); code != 0) return code;
        attributes = basic.FileAttributes;
        reparseTag = 0;
        return 0;
    }
    attributes = info.FileAttributes;
    reparseTag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
    return 0;
}

bool IsLink(DWORD attributes, DWORD reparseTag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    // A reparse point whose tag could not be read is taken for a link.
    return reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag);
}

int StatOf(HANDLE handle, FileStatus& out) {
    out = FileStatus{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return LastError();
    DWORD attributes = info.dwFileAttributes;
    DWORD tag = 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (const int code = AttributesOf(handle, attributes, tag); code != 0) return code;
    }
    if (IsLink(attributes, tag)) {
        out.type = FileType::Symlink;
        out.mode = kTypeLink | 0777;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        out.type = FileType::Directory;
        out.mode = kTypeDirectory | 0755;
    } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
        out.type = FileType::Regular;
        out.mode = kTypeRegular | ((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644);
    } else {
        out.type = FileType::Other;
        out.mode = 0644;
    }
    out.size = out.type == FileType::Directory ? 0 : (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    out.access = FromFiletime(info.ftLastAccessTime);
    out.modify = FromFiletime(info.ftLastWriteTime);
    out.birth = FromFiletime(info.ftCreationTime);
    out.hasBirth = info.ftCreationTime.dwHighDateTime != 0 || info.ftCreationTime.dwLowDateTime != 0;
    FILE_BASIC_INFO basic{};
    out.change = BasicInfoOf(handle, basic) == 0 && basic.ChangeTime.QuadPart > 0 ? FromTicks(basic.ChangeTime.QuadPart)
                                                                                  : out.modify;
    out.device = info.dwVolumeSerialNumber;
    out.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    out.links = info.nNumberOfLinks;
    // Windows has no numeric owners: everything counts as the user's own
    // (EffectiveUserId() is 0 as well); the folder's access list decides.
    out.uid = 0;
    out.gid = 0;
    return 0;
}

int ApplyMode(HANDLE handle, uint32_t mode) {
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(handle, attributes, tag); code != 0) return code;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsLink(attributes, tag)) return 0;
    const bool readOnly = (mode & kOwnerWrite) == 0;
    return SetAttributeBits(handle, FILE_ATTRIBUTE_READONLY, readOnly ? FILE_ATTRIBUTE_READONLY : 0);
}

int ApplyDosAttributes(HANDLE handle, uint32_t attributes) {
    return SetAttributeBits(handle, kDosHiddenSystem, attributes & kDosHiddenSystem);
}

int DosAttributesOf(HANDLE handle, uint32_t& attributes) {
    FILE_BASIC_INFO info{};
    if (const int code = BasicInfoOf(handle, info); code != 0) return code;
    attributes = info.FileAttributes & kDosBits;
    return 0;
}

int ApplyTimes(HANDLE handle, const Timespec* access, const Timespec* modify) {
    FILETIME a{};
    FILETIME m{};
    if (access != nullptr) {
        if (const int code = ToFiletime(*access, a); code != 0) return code;
    }
    if (modify != nullptr) {
        if (const int code = ToFiletime(*modify, m); code != 0) return code;
    }
    if (access == nullptr && modify == nullptr) return 0;
    FILE_BASIC_INFO info{};  // zero: that time is left as it is
    if (access != nullptr)
        info.LastAccessTime.QuadPart = static_cast<LONGLONG>((uint64_t{a.dwHighDateTime} << 32) | a.dwLowDateTime);
    if (modify != nullptr)
        info.LastWriteTime.QuadPart = static_cast<LONGLONG>((uint64_t{m.dwHighDateTime} << 32) | m.dwLowDateTime);
    return SetBasicInfo(handle, info);
}

int DeleteByHandle(HANDLE handle) {
    // The name goes at once even while others hold the file open (POSIX
    // semantics), and a read-only file goes as on Linux. File systems that
    // know neither (FAT, older Windows) get the classic disposition.
    FILE_DISPOSITION_INFO_EX ex{};
    ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
               FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &ex, sizeof ex)) return 0;
    DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION &&
        error != ERROR_CALL_NOT_IMPLEMENTED) {
        return ErrnoFromWin32(error);
    }
    FILE_DISPOSITION_INFO plain{TRUE};  // (its member's name is taken by a windows.h macro)
    if (::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) return 0;
    error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED) return ErrnoFromWin32(error);
    // A read-only file: the bit is cleared through the same handle, and set
    // again when the deletion is refused all the same.
    FILE_BASIC_INFO basic{};
    if (BasicInfoOf(handle, basic) != 0 || (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return EACCES;
    if (SetAttributeBits(handle, FILE_ATTRIBUTE_READONLY, 0) != 0) return EACCES;
    if (::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) return 0;
    const int code = LastError();
    (void)SetAttributeBits(handle, 0, FILE_ATTRIBUTE_READONLY);
    return code;
}

int LinkTargetOf(HANDLE handle, std::string& target) {
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(handle, attributes, tag); code != 0) return code;
    if (!IsLink(attributes, tag)) return EINVAL;
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        return LastError();
    }
    // Header: tag (4), data length (2), reserved (2); then for links and
    // junctions the offsets and lengths of the substitute and print names
    // (2 each), link flags (4, links only), and the name buffer.
    auto u16 = [&](size_t at) -> size_t {
        return at + 2 <= got ? static_cast<size_t>(buffer[at] | (buffer[at + 1] << 8)) : 0;
    };
    uint32_t readTag = 0;
    if (got >= 4) std::memcpy(&readTag, buffer.data(), 4);
    size_t names = 0;
    if (readTag == IO_REPARSE_TAG_SYMLINK) {
        names = 20;
    } else if (readTag == IO_REPARSE_TAG_MOUNT_POINT) {
        names = 16;
    } else {
        return ENOTSUP;  // a link of a kind whose target this layer cannot read
    }
    const size_t printOffset = u16(12);
    const size_t printLength = u16(14);
    size_t offset = printOffset;
    size_t length = printLength;
    if (length == 0) {  // no print name: the substitute name
        offset = u16(8);
        length = u16(10);
    }
    if (names + offset + length > got || (length % 2) != 0) return EIO;
    std::wstring name(length / 2, L'\0');
    std::memcpy(name.data(), buffer.data() + names + offset, length);
    target = PortablePath(name);
    return 0;
}

int FlushVolumeOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return 0;  // no name with a drive letter: nothing more to flush
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.assign(length + 1, L'\0');  // a longer path: asked again with room for it
    }
    // "\\?\C:\..." (a path through a share has no volume to flush from here).
    if (path.size() >= 6 && path.compare(0, 4, L"\\\\?\\") == 0 && path[5] == L':') return FlushVolumeByLetter(path[4]);
    return 0;
}

int FinishOpenCommon(UniqueHandle& handle, unsigned flags, bool& needsReopen) {
    needsReopen = false;
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(handle.Get(), attributes, tag); code != 0) return code;
    if (IsLink(attributes, tag)) return ELOOP;  // never followed
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool writing = (flags & 0x3u) != 0;
    if ((flags & kOpenDirectory) != 0 && !directory) return ENOTDIR;
    if (directory && (writing || (flags & kOpenRegularOnly) != 0)) return EISDIR;
    if (!directory && (flags & kOpenRegularOnly) != 0 && ::GetFileType(handle.Get()) != FILE_TYPE_DISK) {
        return kErrorNotRegularFile;
    }
    if (!directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A file kept by a cloud service or the system's compression: its
        // data is reached only through the reparse point.
        needsReopen = true;
        return 0;
    }
    if ((flags & kOpenTruncate) != 0 && writing) {
        // Truncated here rather than by the open: Windows refuses to
        // overwrite a hidden or system file by open, Linux does not, and the
        // file keeps its attributes.
        if (const int code = SetEndOfFile(handle.Get(), 0); code != 0) return code;
    }
    return 0;
}

int FinishOpenAfterReopen(UniqueHandle& handle, UniqueHandle& followed, unsigned flags) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    if (!::GetFileInformationByHandle(handle.Get(), &first) || !::GetFileInformationByHandle(followed.Get(), &second)) {
        return LastError();
    }
    if (first.dwVolumeSerialNumber != second.dwVolumeSerialNumber || first.nFileIndexHigh != second.nFileIndexHigh ||
        first.nFileIndexLow != second.nFileIndexLow) {
        return ESTALE;  // replaced in between
    }
    handle = std::move(followed);
    if ((flags & kOpenTruncate) != 0 && (flags & 0x3u) != 0) return SetEndOfFile(handle.Get(), 0);
    return 0;
}

DWORD AccessOf(unsigned flags) {
    switch (flags & 0x3u) {
    case kOpenWrite:
        return GENERIC_WRITE;
    case kOpenReadWrite:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return GENERIC_READ;
    }
}

}  // namespace win32

using namespace win32;

namespace {

DWORD DispositionOf(unsigned flags) {
    if ((flags & kOpenCreate) != 0) return (flags & kOpenExclusive) != 0 ? CREATE_NEW : OPEN_ALWAYS;
    return OPEN_EXISTING;
}

int SyncHandle(HANDLE handle) {
    if (::FlushFileBuffers(handle)) return 0;
    if (::GetLastError() != ERROR_ACCESS_DENIED) return LastError();
    // Windows flushes only through a handle that may write.
    if (IsDirectoryHandle(handle)) {
        // A folder's entries are written with the volume's metadata; a user
        // cannot flush a folder on every file system, so this is not an error.
        return 0;
    }
    UniqueHandle writable(::ReOpenFile(handle, GENERIC_WRITE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!writable.Valid()) return LastError();
    if (!::FlushFileBuffers(writable.Get())) return LastError();
    return 0;
}

}  // namespace

int Open(const std::string& path, unsigned flags, unsigned /*mode*/, NativeHandle& out) {
    out = kInvalidHandle;
    if ((flags & (0x3u | kOpenCreate | kOpenTruncate)) != 0) fault::CountMutation();
    std::wstring native;
    if (const int code = NativeCheckedPath(path, native); code != 0) return code;
    // A device ("\\.\COM1") is never opened for what must be a regular file.
    if ((flags & kOpenRegularOnly) != 0 && native.size() >= 4 && native.compare(0, 4, L"\\\\.\\") == 0) {
        return kErrorNotRegularFile;
    }
    // New files get the folder's access list (the mode has no Windows form).
    const DWORD access = AccessOf(flags);
    const DWORD disposition = DispositionOf(flags);
    UniqueHandle handle;
    if (const int code = CreateWithAttributeRights(native, access, disposition,
                                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, handle);
        code != 0) {
        return code;
    }
    const int code = FinishOpen(handle, flags, [&](UniqueHandle& followed) {
        return CreateWithAttributeRights(native, access, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, followed);
    });
    if (code != 0) return code;
    out = AsNative(handle.Release());
    return 0;
}

int Close(NativeHandle handle) {
    if (handle == kInvalidHandle || handle == 0) return EBADF;
    if (!::CloseHandle(AsHandle(handle))) return LastError();
    return 0;
}

int Read(NativeHandle handle, void* buffer, size_t length, size_t& got) {
    got = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (got < length) {
        const DWORD chunk = static_cast<DWORD>(std::min(length - got, kMaxChunk));
        DWORD n = 0;
        if (!::ReadFile(AsHandle(handle), p + got, chunk, &n, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
            return ErrnoFromWin32(error);
        }
        if (n == 0) break;
        got += n;
    }
    return 0;
}

namespace {

// A write through a handle not opened for writing is refused with
// ERROR_ACCESS_DENIED; on Linux that is EBADF.
int WriteError() {
    const DWORD error = ::GetLastError();
    return error == ERROR_ACCESS_DENIED ? EBADF : ErrnoFromWin32(error);
}

}  // namespace

int Write(NativeHandle handle, const void* buffer, size_t length) {
    fault::CountMutation();
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const DWORD chunk = static_cast<DWORD>(std::min(length - done, kMaxChunk));
        DWORD n = 0;
        if (!::WriteFile(AsHandle(handle), p + done, chunk, &n, nullptr)) return WriteError();
        if (n == 0) return EIO;
        done += n;
    }
    return 0;
}

namespace {

// A read or write at an offset moves the position of a synchronous handle
// on Windows; the position is put back so that these calls behave like
// pread/pwrite. (Handles are not shared between threads that mix
// positioned and sequential calls.)
class KeepPosition {
public:
    explicit KeepPosition(HANDLE handle) : handle_(handle) {
        LARGE_INTEGER zero{};
        ok_ = ::SetFilePointerEx(handle_, zero, &position_, FILE_CURRENT) != 0;
    }
    ~KeepPosition() {
        if (ok_) ::SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
    }
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

private:
    HANDLE handle_;
    LARGE_INTEGER position_{};
    bool ok_ = false;
};

OVERLAPPED At(uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

}  // namespace

int ReadAt(NativeHandle handle, void* buffer, size_t length, uint64_t offset, size_t& got) {
    got = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    KeepPosition keep(AsHandle(handle));
    while (got < length) {
        const DWORD chunk = static_cast<DWORD>(std::min(length - got, kMaxChunk));
        OVERLAPPED o = At(offset + got);
        DWORD n = 0;
        if (!::ReadFile(AsHandle(handle), p + got, chunk, &n, &o)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            return ErrnoFromWin32(error);
        }
        if (n == 0) break;
        got += n;
    }
    return 0;
}

int WriteAt(NativeHandle handle, const void* buffer, size_t length, uint64_t offset) {
    fault::CountMutation();
    const auto* p = static_cast<const unsigned char*>(buffer);
    KeepPosition keep(AsHandle(handle));
    size_t done = 0;
    while (done < length) {
        const DWORD chunk = static_cast<DWORD>(std::min(length - done, kMaxChunk));
        OVERLAPPED o = At(offset + done);
        DWORD n = 0;
        if (!::WriteFile(AsHandle(handle), p + done, chunk, &n, &o)) return WriteError();
        if (n == 0) return EIO;
        done += n;
    }
    return 0;
}

int Seek(NativeHandle handle, int64_t offset, int origin, uint64_t& position) {
    DWORD method;
    switch (origin) {
    case 0:
        method = FILE_BEGIN;
        break;
    case 1:
        method = FILE_CURRENT;
        break;
    case 2:
        method = FILE_END;
        break;
    default:
        return EINVAL;
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER result{};
    if (!::SetFilePointerEx(AsHandle(handle), distance, &result, method)) return LastError();
    position = static_cast<uint64_t>(result.QuadPart);
    return 0;
}

int SetLength(NativeHandle handle, uint64_t length) {
    fault::CountMutation();
    return win32::SetEndOfFile(AsHandle(handle), length);
}

int Preallocate(NativeHandle handle, uint64_t length) {
    fault::CountMutation();
    if (length > static_cast<uint64_t>(INT64_MAX)) return EFBIG;
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(AsHandle(handle), FileStandardInfo, &standard, sizeof standard)) {
        return LastError();
    }
    const auto current = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    if (length == current) return 0;
    if (length > current) {
        // Reserving the clusters reports a full volume now rather than
        // halfway through writing.
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
        if (!::SetFileInformationByHandle(AsHandle(handle), FileAllocationInfo, &allocation, sizeof allocation)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return ENOSPC;
            if (error == 1295 /* ERROR_DISK_QUOTA_EXCEEDED */) return EDQUOT;
            // Any other refusal: the length alone, as where nothing can be reserved.
        }
    }
    return win32::SetEndOfFile(AsHandle(handle), length);
}

int Sync(NativeHandle handle) {
    fault::CountMutation();
    return SyncHandle(AsHandle(handle));
}

int DataSync(NativeHandle handle) {
    fault::CountMutation();
    return SyncHandle(AsHandle(handle));
}

int StatHandle(NativeHandle handle, FileStatus& out) { return StatOf(AsHandle(handle), out); }

int SetHandleTimes(NativeHandle handle, const Timespec* access, const Timespec* modify) {
    fault::CountMutation();
    return ApplyTimes(AsHandle(handle), access, modify);
}

int SetHandleMode(NativeHandle handle, uint32_t mode) {
    fault::CountMutation();
    return ApplyMode(AsHandle(handle), mode);
}

namespace {

// Windows has no numeric owners. Giving an entry to the user it already
// belongs to (0, what StatOf reports) changes nothing and succeeds; any
// other owner is refused as an unprivileged chown is (IsPrivilegedUser() is
// false here, so the callers that restore owners never ask).
int OwnerChange(uint32_t uid, uint32_t gid) { return uid == EffectiveUserId() && gid == 0 ? 0 : EPERM; }

}  // namespace

int SetHandleOwner(NativeHandle handle, uint32_t uid, uint32_t gid) {
    fault::CountMutation();
    FileStatus st;
    if (const int code = StatOf(AsHandle(handle), st); code != 0) return code;
    return OwnerChange(uid, gid);
}

int Stat(const std::string& path, FileStatus& out) {
    UniqueHandle handle;
    if (const int code = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, handle); code != 0) return code;
    return StatOf(handle.Get(), out);
}

int StatFollow(const std::string& path, FileStatus& out) {
    std::wstring native;
    if (const int code = NativeCheckedPath(path, native); code != 0) return code;
    // Only a status is read: following the link cannot act on its target.
    UniqueHandle handle(::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.Valid()) return LastError();
    return StatOf(handle.Get(), out);
}

bool Exists(const std::string& path) {
    std::wstring native;
    if (NativeCheckedPath(path, native) != 0) return false;
    // The attributes of the entry itself (a reparse point is not followed).
    return ::GetFileAttributesW(native.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int SetPathTimes(const std::string& path, const Timespec* access, const Timespec* modify) {
    fault::CountMutation();
    UniqueHandle handle;
    if (const int code = OpenPath(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, handle);
        code != 0) {
        return code;
    }
    return ApplyTimes(handle.Get(), access, modify);
}

int SetPathMode(const std::string& path, uint32_t mode) {
    fault::CountMutation();
    UniqueHandle handle;
    if (const int code = OpenPath(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, handle);
        code != 0) {
        return code;
    }
    return ApplyMode(handle.Get(), mode);
}

int SetPathOwner(const std::string& path, uint32_t uid, uint32_t gid) {
    fault::CountMutation();
    UniqueHandle handle;
    if (const int code = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, handle); code != 0) return code;
    return OwnerChange(uid, gid);
}

int MakeDirectory(const std::string& path, unsigned /*mode*/) {
    fault::CountMutation();
    std::wstring native;
    if (const int code = NativeCheckedPath(path, native); code != 0) return code;
    // The new folder gets the access list of its parent.
    if (!::CreateDirectoryW(native.c_str(), nullptr)) return LastError();
    return 0;
}

namespace {

// A handle for deleting the entry itself; the right to change attributes
// (for a read-only file on older systems) only where it is granted.
int OpenForDelete(const std::string& path, UniqueHandle& handle) {
    const int code = OpenPath(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, handle);
    if (code != EACCES) return code;
    return OpenPath(path, DELETE | FILE_READ_ATTRIBUTES, OPEN_EXISTING, handle);
}

}  // namespace

int RemoveDirectory(const std::string& path) {
    fault::CountMutation();
    UniqueHandle handle;
    if (const int code = OpenForDelete(path, handle); code != 0) return code;
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(handle.Get(), attributes, tag); code != 0) return code;
    // A link is not a folder to remove (rmdir on a link fails the same way).
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsLink(attributes, tag)) return ENOTDIR;
    return DeleteByHandle(handle.Get());
}

int RemoveFile(const std::string& path) {
    fault::CountMutation();
    UniqueHandle handle;
    if (const int code = OpenForDelete(path, handle); code != 0) return code;
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(handle.Get(), attributes, tag); code != 0) return code;
    // A link to a folder (a junction) goes as a link; a folder does not.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLink(attributes, tag)) return EISDIR;
    return DeleteByHandle(handle.Get());
}

int Rename(const std::string& from, const std::string& to, bool noReplace) {
    fault::CountMutation();
    std::wstring nativeFrom;
    std::wstring nativeTo;
    if (const int code = NativeCheckedPath(from, nativeFrom); code != 0) return code;
    if (const int code = NativeCheckedPath(to, nativeTo); code != 0) return code;
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never
    // replaced; without MOVEFILE_COPY_ALLOWED nothing is copied across
    // volumes (EXDEV, as on Linux). A reparse point is moved itself.
    if (!::MoveFileExW(nativeFrom.c_str(), nativeTo.c_str(), noReplace ? 0 : MOVEFILE_REPLACE_EXISTING)) {
        return LastError();
    }
    return 0;
}

int ReadLink(const std::string& path, std::string& target) {
    UniqueHandle handle;
    if (const int code = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, handle); code != 0) return code;
    return LinkTargetOf(handle.Get(), target);
}

int MakeSymlink(const std::string& /*target*/, const std::string& /*path*/) {
    fault::CountMutation();
    // This program does not make links on Windows (ordinary users may not).
    return ENOSYS;
}

int MakeFifo(const std::string& /*path*/, unsigned /*mode*/) {
    fault::CountMutation();
    return ENOSYS;  // Windows file systems hold no named pipes
}

int FreeSpace(const std::string& path, uint64_t& available) {
    UniqueHandle handle;
    if (const int code = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, handle); code != 0) return code;
    std::wstring native;
    if (const int code = NativeCheckedPath(path, native); code != 0) return code;
    // GetDiskFreeSpaceExW wants a folder: a file's own folder answers for it.
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(handle.Get(), attributes, tag); code != 0) return code;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        const size_t slash = native.find_last_of(L'\\');
        if (slash != std::wstring::npos) native.resize(slash);
    }
    if (native.empty() || native.back() != L'\\') native.push_back(L'\\');
    ULARGE_INTEGER free{};
    if (!::GetDiskFreeSpaceExW(native.c_str(), &free, nullptr, nullptr)) {
        // Some systems want the volume's own root for the question.
        std::array<wchar_t, MAX_PATH + 1> root{};
        if (!::GetVolumePathNameW(native.c_str(), root.data(), static_cast<DWORD>(root.size()))) return LastError();
        if (!::GetDiskFreeSpaceExW(root.data(), &free, nullptr, nullptr)) return LastError();
    }
    available = free.QuadPart;
    return 0;
}

int SyncFileSystem(const std::string& path) {
    fault::CountMutation();
    UniqueHandle handle;
    if (const int code = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, handle); code != 0) return code;
    // Flushes the volume where the user may (see FlushVolumeOf).
    return FlushVolumeOf(handle.Get());
}

int GetDosAttributes(const std::string& path, uint32_t& attributes) {
    attributes = 0;
    UniqueHandle handle;
    if (const int code = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, handle); code != 0) return code;
    return DosAttributesOf(handle.Get(), attributes);
}

int SetDosAttributes(const std::string& path, uint32_t attributes) {
    fault::CountMutation();
    UniqueHandle handle;
    if (const int code = OpenPath(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, handle);
        code != 0) {
        return code;
    }
    return ApplyDosAttributes(handle.Get(), attributes);
}

int DosAttributeStoreOf(const std::string& path, DosAttributeStore& store) {
    store = DosAttributeStore{};
    UniqueHandle handle;
    if (const int code = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, handle); code != 0) return code;
    // Every Windows file system keeps them itself.
    store.keeping = DosAttributeKeeping::Native;
    store.windowsVolume = true;
    return 0;
}

bool IsPrivilegedUser() { return false; }

uint32_t EffectiveUserId() { return 0; }

std::string PathFromUser(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    // "E:" alone names the current folder of drive E, which is never what a
    // user giving a drive means: its root.
    if (path.size() == 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) path += '/';
    return path;
}

std::string ErrorText(int code) {
    if (code == kErrorNotRegularFile) return "Not a regular file";
    // The C runtime knows the classic codes only; the others are named here.
    switch (code) {
    case ELOOP:
        return "Too many levels of symbolic links";
    case ENOTSUP:
        return "Operation not supported";
    case EOPNOTSUPP:
        return "Operation not supported on socket";
    case ESTALE:
        return "Stale file handle";
    case EDQUOT:
        return "Disk quota exceeded";
    case ECANCELED:
        return "Operation canceled";
    case EOVERFLOW:
        return "Value too large for defined data type";
    case ENODATA:
        return "No data available";
    case ETXTBSY:
        return "Text file busy";
    case ETIMEDOUT:
        return "Connection timed out";
    case EWOULDBLOCK:
        return "Operation would block";
    case EALREADY:
        return "Operation already in progress";
    case EINPROGRESS:
        return "Operation now in progress";
    case ENOLINK:
        return "Link has been severed";
    case EOWNERDEAD:
        return "Owner died";
    case ENOTRECOVERABLE:
        return "State not recoverable";
    case EIDRM:
        return "Identifier removed";
    case ENOMSG:
        return "No message of desired type";
    case EMSGSIZE:
        return "Message too long";
    case ECONNRESET:
        return "Connection reset by peer";
    case ECONNREFUSED:
        return "Connection refused";
    case EADDRINUSE:
        return "Address already in use";
    default:
        break;
    }
    if (code > 0 && code <= EILSEQ) {  // the classic codes, 1 to 42
        const char* text = std::strerror(code);
        if (text != nullptr && *text != '\0' && std::strcmp(text, "Unknown error") != 0) return text;
    }
    return "error " + std::to_string(code);
}

// DirectoryStream: a folder handle listed through
// GetFileInformationByHandleEx, so that the listing of an open Directory
// reads exactly that folder.

namespace win32 {

struct ListingState {
    UniqueHandle folder;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(64 * 1024);
    size_t offset = 0;
    size_t filled = 0;
    bool first = true;
    bool end = false;
};

int OpenListing(UniqueHandle folder, std::unique_ptr<ListingState>& out) {
    DWORD attributes = 0;
    DWORD tag = 0;
    if (const int code = AttributesOf(folder.Get(), attributes, tag); code != 0) return code;
    if (IsLink(attributes, tag)) return ELOOP;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    out = std::make_unique<ListingState>();
    out->folder = std::move(folder);
    return 0;
}

namespace {

// The type of an entry found in a listing; a reparse point's tag, when the
// listing does not carry it, is read from the entry itself.
FileType TypeOfListed(HANDLE folder, const FILE_ID_BOTH_DIR_INFO& info, std::wstring_view name) {
    const DWORD attributes = info.FileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        DWORD tag = info.EaSize;  // holds the reparse tag for a reparse point
        if (tag == 0) {
            UniqueHandle entry;
            DWORD ignored = 0;
            if (OpenRelative(folder, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, false, entry) == 0) {
                (void)AttributesOf(entry.Get(), ignored, tag);
            }
        }
        if (IsLink(attributes, tag)) return FileType::Symlink;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileType::Directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileType::Other;
    return FileType::Regular;
}

}  // namespace

int NextListed(ListingState& state, DirEntry& entry, bool& end) {
    for (;;) {
        if (state.end) {
            end = true;
            return 0;
        }
        if (state.offset >= state.filled) {
            const FILE_INFO_BY_HANDLE_CLASS kind =
                state.first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
            if (!::GetFileInformationByHandleEx(state.folder.Get(), kind, state.buffer.data(),
                                                static_cast<DWORD>(state.buffer.size()))) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_NO_MORE_FILES || (state.first && error == ERROR_FILE_NOT_FOUND)) {
                    state.end = true;
                    continue;
                }
                return ErrnoFromWin32(error);
            }
            state.first = false;
            state.offset = 0;
            state.filled = state.buffer.size();
        }
        FILE_ID_BOTH_DIR_INFO info;
        std::memcpy(&info, state.buffer.data() + state.offset, offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
        const size_t nameAt = state.offset + offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
        std::wstring name(info.FileNameLength / sizeof(wchar_t), L'\0');
        if (nameAt + info.FileNameLength > state.buffer.size()) return EIO;
        std::memcpy(name.data(), state.buffer.data() + nameAt, name.size() * sizeof(wchar_t));
        state.offset = info.NextEntryOffset == 0 ? state.filled : state.offset + info.NextEntryOffset;
        if (name == L"." || name == L"..") continue;
        entry.name = Narrow(name);
        entry.type = TypeOfListed(state.folder.Get(), info, name);
        end = false;
        return 0;
    }
}

}  // namespace win32

DirectoryStream::~DirectoryStream() { Close(); }

int DirectoryStream::Open(const std::string& path) {
    Close();
    UniqueHandle folder;
    if (const int code =
            OpenPath(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING, folder);
        code != 0) {
        return code;
    }
    std::unique_ptr<ListingState> state;
    if (const int code = OpenListing(std::move(folder), state); code != 0) return code;
    handle_ = state.release();  // owned from here on; Close() gives it back to a unique_ptr
    path_ = path;
    return 0;
}

int DirectoryStream::Open(const Directory& dir) {
    Close();
    if (!dir.IsOpen()) return EBADF;
    // A handle of its own on the same folder: its own listing position.
    UniqueHandle folder;
    if (const int code = OpenRelative(AsHandle(dir.Get()), std::wstring_view(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                      FILE_OPEN, FILE_DIRECTORY_FILE, false, folder);
        code != 0) {
        return code;
    }
    std::unique_ptr<ListingState> state;
    if (const int code = OpenListing(std::move(folder), state); code != 0) return code;
    handle_ = state.release();
    path_ = dir.Path();
    return 0;
}

int DirectoryStream::Next(DirEntry& entry, bool& end) {
    end = false;
    if (handle_ == nullptr) return EBADF;
    return NextListed(*static_cast<ListingState*>(handle_), entry, end);
}

void DirectoryStream::Close() {
    std::unique_ptr<ListingState> state(static_cast<ListingState*>(handle_));
    handle_ = nullptr;
    path_.clear();
}

}  // namespace kova::platform

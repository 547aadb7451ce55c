// The helpers every file of the Windows platform layer shares.
#include "platform/win32/WindowsApi.h"

#include <climits>

namespace kova::platform::win32 {

namespace {

// Codes newer than some SDK headers.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;
constexpr DWORD kErrorDirectoryNotSupported = 336;
constexpr DWORD kErrorStoppedOnSymlink = 681;
constexpr DWORD kErrorReparsePointEncountered = 4395;

// The literal path prefix, its network form and the device prefix: NativePath adds the first two
// and passes paths already bearing the first or third through unchanged, and PortablePath strips
// the first two.
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Sized in two passes: the first call, with no buffer, returns the count of UTF-16 units needed,
// and the second fills exactly that many. Empty input returns 0 before any call, with `out` empty.
int Widen(std::string_view utf8, std::wstring& out) {
    out.clear();
    if (utf8.empty()) return 0;
    // The system calls take the length as int, so a longer text is refused with E2BIG rather than
    // cut.
    if (utf8.size() > static_cast<size_t>(INT_MAX)) return E2BIG;
    const int length = static_cast<int>(utf8.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    // With MB_ERR_INVALID_CHARS, invalid UTF-8 reports ERROR_NO_UNICODE_TRANSLATION, which becomes
    // EILSEQ; any other failure goes through LastError and so is never 0.
    if (needed <= 0) return ::GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? EILSEQ : LastError();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), needed) != needed) {
        return ::GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? EILSEQ : LastError();
    }
    // `out` is only set once both passes succeed, so on any error it stays cleared.
    out = std::move(wide);
    return 0;
}

std::wstring Widen(std::string_view utf8) {
    // Failures here and in Narrow are not reported: an empty result stands alike for empty input,
    // a text over INT_MAX, or a failing call.
    if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
    const int length = static_cast<int>(utf8.size());
    // Without MB_ERR_INVALID_CHARS an invalid sequence becomes U+FFFD.
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (needed <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    const int written = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
    // A second pass that fails leaves an empty string rather than `needed` NUL characters.
    wide.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty() || wide.size() > static_cast<size_t>(INT_MAX)) return std::string();
    const int length = static_cast<int>(wide.size());
    // Flags 0: an unpaired surrogate becomes U+FFFD.
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string text(static_cast<size_t>(needed), '\0');
    const int written = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return text;
}

int NativePath(std::string_view path, std::wstring& out) {
    out.clear();
    if (path.empty()) return EINVAL;
    // The wide text reaches GetFullPathNameW as a C string, so an embedded NUL would cut the path
    // there without notice; it is refused instead.
    if (path.find('\0') != std::string_view::npos) return EINVAL;
    std::wstring wide;
    if (const int code = Widen(path, wide); code != 0) return code;
    // Separators are turned before the prefix test, so "//?/C:/x" is recognized as "\\?\C:\x".
    for (auto& c : wide) {
        if (c == L'/') c = L'\\';
    }
    // Already in the system's literal form ("\\?\C:\..."), or a device
    // ("\\.\C:"): taken as it is; the full-path rules do not apply there.
    if (StartsWith(wide, kLongPrefix) || StartsWith(wide, kDevicePrefix)) {
        out = std::move(wide);
        return 0;
    }
    // A size query: the count it returns includes the terminating NUL, whereas a successful fill
    // returns the length without it, hence written < size below means the path fit.
    DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return LastError();
    std::wstring full;
    for (int attempt = 0; attempt < 4; ++attempt) {
        full.assign(size, L'\0');
        const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
        if (written == 0) return LastError();
        if (written < size) {
            full.resize(written);
            break;
        }
        size = written;  // the current folder changed in between: try again
        full.clear();
    }
    // Four tries that each found the buffer too small leave `full` empty.
    if (full.empty()) return ENAMETOOLONG;
    if (StartsWith(full, kLongPrefix) || StartsWith(full, kDevicePrefix)) {
        // A reserved device name ("C:/x/CON" can come back as "\\.\CON"):
        // the caller asked for a file, not a device.
        if (!StartsWith(wide, kDevicePrefix) && StartsWith(full, kDevicePrefix)) return EINVAL;
        out = std::move(full);
        return 0;
    }
    // A network path "\\srv\share\x" loses its two leading backslashes and becomes
    // "\\?\UNC\srv\share\x"; a drive path "C:\x" becomes "\\?\C:\x".
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
        out.assign(kLongUncPrefix);
        out.append(full, 2, std::wstring::npos);
    } else {
        out.assign(kLongPrefix);
        out.append(full);
    }
    return 0;
}

std::string PortablePath(std::wstring_view native) {
    std::string text;
    // The UNC form is tested first because it begins with kLongPrefix; tested the other way round,
    // "\\?\UNC\srv\a" would become "UNC/srv/a" instead of "//srv/a". "\\?\C:\a" gives "C:/a", and
    // a path with neither prefix is only narrowed and its separators turned, so "\\.\CON" gives
    // "//./CON".
    if (StartsWith(native, kLongUncPrefix)) {
        text = "//" + Narrow(native.substr(kLongUncPrefix.size()));
    } else if (StartsWith(native, kLongPrefix)) {
        text = Narrow(native.substr(kLongPrefix.size()));
    } else {
        text = Narrow(native);
    }
    for (auto& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

int ErrnoFromWin32(DWORD code) {
    // Only ERROR_SUCCESS gives 0; every code not listed falls to EIO, the same answer as the
    // listed hardware and network faults.
    switch (code) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_DELETE_PENDING:
        return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_INVALID_OWNER:
        return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
        return EPERM;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_ARENA_TRASHED:
    case ERROR_INVALID_BLOCK:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_NO_SYSTEM_RESOURCES:
        return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PATH_BUSY:
    case ERROR_BUSY:
    case ERROR_BUSY_DRIVE:
    case ERROR_USER_MAPPED_FILE:
        return EBUSY;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        return ENOSPC;
    case kErrorDiskQuotaExceeded:
        return EDQUOT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DIRECTORY:
    case kErrorDirectoryNotSupported:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_DATA:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_NOT_A_REPARSE_POINT:
    case ERROR_BAD_ARGUMENTS:
        return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_NOT_SUPPORTED_ON_SBS:
        return ENOTSUP;
    case ERROR_CALL_NOT_IMPLEMENTED:
        return ENOSYS;
    case ERROR_INSUFFICIENT_BUFFER:
    case ERROR_MORE_DATA:
        return ERANGE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_TOO_MANY_LINKS:
        return EMLINK;
    case kErrorStoppedOnSymlink:
    case ERROR_CANT_RESOLVE_FILENAME:
    case kErrorReparsePointEncountered:
        return ELOOP;
    case ERROR_NO_UNICODE_TRANSLATION:
        return EILSEQ;
    case ERROR_OPERATION_ABORTED:
    case ERROR_CANCELLED:
        return ECANCELED;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
        return ETIMEDOUT;
    case ERROR_NO_PROC_SLOTS:
    case ERROR_MAX_THRDS_REACHED:
    case ERROR_NESTING_NOT_ALLOWED:
        return EAGAIN;
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT:
        return ENOEXEC;
    case ERROR_BAD_ENVIRONMENT:
        return E2BIG;
    case ERROR_WAIT_NO_CHILDREN:
    case ERROR_CHILD_NOT_COMPLETE:
        return ECHILD;
    // The medium or the device went away (a pulled USB memory).
    case ERROR_NOT_READY:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_UNRECOGNIZED_VOLUME:
    case ERROR_MEDIA_CHANGED:
        return ENXIO;
    case ERROR_FILE_INVALID:  // the volume holding the file is gone
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_OPEN_FAILED:
        return EIO;
    default:
        return EIO;
    }
}

// Must run right after the failing call, before any other system call can overwrite the code. A
// failure that left the code at 0 still yields EIO, so callers that treat nonzero as failure see
// one.
int LastError() {
    const DWORD code = ::GetLastError();
    const int mapped = ErrnoFromWin32(code);
    return mapped != 0 ? mapped : EIO;
}

}  // namespace kova::platform::win32

// What every file of the Windows platform layer shares: <windows.h> without
// the macros that would rename this layer's own functions, UTF-8 <-> UTF-16
// conversion, the system's path form, the mapping of system error codes into
// the platform's error names, and an owner for a HANDLE.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// windows.h maps these names to their A/W forms; the platform interface and
// the archive library have functions of the same names.
#undef RemoveDirectory
#undef FindNextFile
#undef DecryptFile
#undef CreateDirectory
#undef MoveFile
#undef DeleteFile
#undef GetCurrentDirectory

#include <string>
#include <string_view>

#include "platform/Errors.h"

namespace kova::platform::win32 {

// UTF-8 to UTF-16: 0, or EILSEQ when `utf8` is not valid UTF-8 (`out` empty).
int Widen(std::string_view utf8, std::wstring& out);
// The same for texts known to be valid (a literal, a text this program made);
// an invalid sequence becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view wide);

// The form of `path` the wide file functions take: the full path
// (GetFullPathNameW: '/' turned into '\\', doubled separators, "." and ".."
// resolved, a relative path taken from the current folder) with the "\\?\"
// prefix ("\\?\UNC\" for a network path), so that its length is not
// limited to 260 characters. 0, EILSEQ for a path that is not UTF-8, EINVAL
// for an empty one.
int NativePath(std::string_view path, std::wstring& out);
// A path the system gave, as this program keeps paths: UTF-8, the "\\?\"
// prefix dropped, every '\\' turned into '/' (inside the program folders
// are separated by '/' on every system; Windows takes that form too).
std::string PortablePath(std::wstring_view native);

// A GetLastError() code in the platform's error names (ENOENT, EACCES, ...).
int ErrnoFromWin32(DWORD code);
// ErrnoFromWin32(GetLastError()).
int LastError();

// Owns a HANDLE (INVALID_HANDLE_VALUE or null: none); closes it when it goes.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    HANDLE Get() const { return m_handle; }
    bool Valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Release() {
        HANDLE h = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return h;
    }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (Valid()) ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

}  // namespace kova::platform::win32

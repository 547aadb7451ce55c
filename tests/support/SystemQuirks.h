// What the system below the tests does differently from the one the
// programs are made for, so that a test can tell a fault of ours from a
// limit of its surroundings.
#pragma once

#ifdef _WIN32
#include "platform/win32/WindowsApi.h"
#endif

namespace kova::test {

// Whether the Windows programs run under Wine (which marks its ntdll).
inline bool RunningUnderWine() {
#ifdef _WIN32
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Whether an access time set on a file reads back as it was set. Under
// Wine the times live in the Linux file system below, which (mounted
// relatime) refreshes the access time whenever Wine itself reads the file.
inline bool AccessTimeKept() { return !RunningUnderWine(); }

}  // namespace kova::test

// The interrupt request of a process of this program: an auto-reset event in
// the session's namespace named after the process id. InterruptWatch waits
// for it; InterruptProcess sets it when the process shares no console with
// the caller (a console's Ctrl-C reaches only the processes attached to it).
#pragma once

#include <string>

#include "platform/win32/WindowsApi.h"

namespace kova::platform::win32 {

inline std::wstring InterruptEventName(DWORD pid) { return L"Local\\kova-interrupt-" + std::to_wstring(pid); }

inline UniqueHandle CreateInterruptEvent(DWORD pid) {
    return UniqueHandle(::CreateEventW(nullptr, FALSE, FALSE, InterruptEventName(pid).c_str()));
}

inline UniqueHandle OpenInterruptEvent(DWORD pid) {
    return UniqueHandle(::OpenEventW(EVENT_MODIFY_STATE, FALSE, InterruptEventName(pid).c_str()));
}

}  // namespace kova::platform::win32

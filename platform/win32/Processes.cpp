// The process manager on Windows: the ToolHelp snapshot for the list of
// processes and QueryFullProcessImageNameW for each one's program file.
#include "platform/Processes.h"

#include "platform/win32/WindowsApi.h"

#include <tlhelp32.h>

#include <vector>

namespace kova::platform {

namespace {

using win32::LastError;
using win32::Narrow;
using win32::UniqueHandle;
using win32::Widen;

// File names on Windows are compared without regard to case.
bool SameName(std::string_view a, std::string_view b) {
    const std::wstring wa = Widen(a);
    const std::wstring wb = Widen(b);
    return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()),
                                  TRUE) == CSTR_EQUAL;
}

std::string_view FileNameOf(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Calls `visit` with every entry of a process snapshot; false when no
// snapshot could be taken.
template <typename Visit>
bool ForEachProcess(Visit visit) {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid()) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        visit(entry);
    }
    return true;
}

template <typename Match>
bool FindProcesses(std::vector<ProcessId>& ids, Match match) {
    ids.clear();
    std::vector<ProcessId> all;
    EnumProcessIds(all);
    for (const ProcessId id : all) {
        const std::string image = GetProcessImagePath(id);
        if (!image.empty() && match(image)) ids.push_back(id);
    }
    return !ids.empty();
}

}  // namespace

bool EnumProcessIds(std::vector<ProcessId>& ids) {
    ids.clear();
    ForEachProcess([&](const PROCESSENTRY32W& entry) { ids.push_back(entry.th32ProcessID); });
    return !ids.empty();
}

std::string GetProcessImagePath(ProcessId id) {
    if (id == 0) return {};
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process.Valid()) return {};
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 6; ++attempt) {
        DWORD size = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process.Get(), 0, path.data(), &size)) {
            path.resize(size);
            // A path in the system's native form ("\??\C:\...") begins with its drive letter here.
            if (path.size() > 6 && path.compare(0, 4, L"\\??\\") == 0 && path[5] == L':' && path[6] == L'\\') {
                path.erase(0, 4);
            }
            return win32::PortablePath(path);
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
        path.assign(path.size() * 2, L'\0');
    }
    return {};
}

bool FindProcessesByPath(const std::string& path, std::vector<ProcessId>& ids) {
    return FindProcesses(ids, [&](const std::string& image) { return SameName(image, path); });
}

bool FindProcessesByFileName(const std::string& name, std::vector<ProcessId>& ids) {
    return FindProcesses(ids, [&](const std::string& image) { return SameName(FileNameOf(image), name); });
}

std::string GetProcessName(ProcessId id) {
    std::string name;
    ForEachProcess([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID == id && name.empty()) name = Narrow(entry.szExeFile);
    });
    return name;
}

bool GetTopLevelWindows(ProcessId id, std::vector<intptr_t>& windows) {
    windows.clear();
    struct Search {
        ProcessId id;
        std::vector<intptr_t>* found;
    } search{id, &windows};
    // EnumWindows rather than a walk with GetWindow: windows made or
    // destroyed meanwhile cannot send such a walk round in circles.
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s->id) s->found->push_back(reinterpret_cast<intptr_t>(window));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return !windows.empty();
}

// The Windows way to name the holders of files is the Restart Manager
// (RmRegisterResources over the folder's files, RmGetList); Wine's names
// nobody, so a list from it could not be trusted here. Whether a folder is
// in use is told on Windows by moving it away and back: an open file
// forbids the move.
int FindPathUsers(const std::string&, std::vector<PathUser>& users) {
    users.clear();
    return ENOSYS;
}

}  // namespace kova::platform

// The process manager on Windows: the ToolHelp snapshot for the list of
// processes, QueryFullProcessImageNameW for each one's program file, and the
// Restart Manager for the processes that hold files of a folder open.
#include "platform/Processes.h"

#include "platform/win32/WindowsApi.h"

#include <restartmanager.h>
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

// The regular files at and below `folder` (reparse points are neither
// followed nor listed). Returns 0 or the system error of the folder itself.
int ListFiles(const std::wstring& folder, std::vector<std::wstring>& files, bool top) {
    WIN32_FIND_DATAW data{};
    const std::wstring pattern = folder + L"\\*";
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return top ? LastError() : 0;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        const std::wstring path = folder + L"\\" + name;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ListFiles(path, files, false);
        } else {
            files.push_back(path);
        }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return 0;
}

// Ends a Restart Manager session when it goes.
class RestartSession {
public:
    RestartSession() {
        WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
        m_rc = ::RmStartSession(&m_session, 0, key);
    }
    ~RestartSession() {
        if (m_rc == ERROR_SUCCESS) ::RmEndSession(m_session);
    }
    RestartSession(const RestartSession&) = delete;
    RestartSession& operator=(const RestartSession&) = delete;
    DWORD Status() const { return m_rc; }
    DWORD Handle() const { return m_session; }

private:
    DWORD m_session = 0;
    DWORD m_rc = ERROR_INVALID_HANDLE;
};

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

int FindPathUsers(const std::string& folder, std::vector<PathUser>& users) {
    users.clear();
    std::wstring native;
    if (const int rc = win32::NativePath(folder, native); rc != 0) return rc;
    std::vector<std::wstring> files;
    if (const int rc = ListFiles(native, files, true); rc != 0) return rc;
    if (files.empty()) return 0;
    RestartSession session;
    if (session.Status() != ERROR_SUCCESS) return win32::ErrnoFromWin32(session.Status());
    std::vector<LPCWSTR> names;
    names.reserve(files.size());
    for (const std::wstring& file : files) names.push_back(file.c_str());
    DWORD rc = ::RmRegisterResources(session.Handle(), static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0,
                                     nullptr);
    if (rc != ERROR_SUCCESS) return win32::ErrnoFromWin32(rc);
    std::vector<RM_PROCESS_INFO> found(8);
    for (int attempt = 0; attempt < 6; ++attempt) {
        UINT needed = 0;
        UINT count = static_cast<UINT>(found.size());
        DWORD reasons = 0;
        rc = ::RmGetList(session.Handle(), &needed, &count, found.data(), &reasons);
        if (rc == ERROR_MORE_DATA) {
            found.resize(needed + 4);
            continue;
        }
        if (rc != ERROR_SUCCESS) return win32::ErrnoFromWin32(rc);
        // The Restart Manager names the process, not the file it holds.
        for (UINT i = 0; i < count; ++i) {
            PathUser user;
            user.pid = static_cast<int>(found[i].Process.dwProcessId);
            user.what = "open file";
            user.path = folder;
            user.image = GetProcessImagePath(found[i].Process.dwProcessId);
            if (user.image.empty()) user.image = Narrow(found[i].strAppName);
            users.push_back(std::move(user));
        }
        return 0;
    }
    return EAGAIN;
}

}  // namespace kova::platform

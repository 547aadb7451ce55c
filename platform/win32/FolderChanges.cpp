// Folder change notifications on Windows: one change notification per
// watched folder (FindFirstChangeNotificationW, not below it), an event for
// the stop signal, and WaitForMultipleObjects over them. A watch ends when
// its folder is no longer the folder that was added (deleted, renamed or
// replaced), which is checked whenever its notification fires.
#include "platform/FolderChanges.h"

#include "platform/win32/WindowsApi.h"

#include <algorithm>

namespace kova::platform {

namespace {

constexpr DWORD kRecheckInterval = 500;  // ms

using win32::LastError;
using win32::UniqueHandle;

HANDLE AsHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The identity of the folder at `native`: 0, ENOTDIR, or EACCES for a
// reparse point (a junction or link is never watched through).
int FolderIdentityOf(const std::wstring& native, uint64_t& volume, uint64_t& index) {
    UniqueHandle folder(::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.Valid()) return LastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder.Get(), &info)) return LastError();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ELOOP;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    volume = info.dwVolumeSerialNumber;
    index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return 0;
}

bool StillThere(const std::string& folder, uint64_t volume, uint64_t index) {
    std::wstring native;
    uint64_t v = 0, i = 0;
    return win32::NativePath(folder, native) == 0 && FolderIdentityOf(native, v, i) == 0 && v == volume && i == index;
}

bool IsEmptyFolder(const std::string& folder) {
    std::wstring pattern;
    if (win32::NativePath(folder, pattern) != 0) return false;
    pattern += L"\\*";
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool empty = true;
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") empty = false;
    } while (empty && ::FindNextFileW(find, &data));
    ::FindClose(find);
    return empty;
}

DWORD FilterOf(unsigned kinds) {
    DWORD filter = 0;
    if ((kinds & FolderChanges::kFolderNames) != 0) filter |= FILE_NOTIFY_CHANGE_DIR_NAME;
    if ((kinds & FolderChanges::kFileNames) != 0) filter |= FILE_NOTIFY_CHANGE_FILE_NAME;
    return filter;
}

void CloseNative(NativeHandle& handle, bool change) {
    if (handle == kInvalidHandle) return;
    if (change) {
        ::FindCloseChangeNotification(AsHandle(handle));
    } else {
        ::CloseHandle(AsHandle(handle));
    }
    handle = kInvalidHandle;
}

// Whether watch `w` still watches its folder; `appeared` tells that its
// notification was made anew and the folder is no longer empty (what came
// while there was none is a change). See the top of the file.
template <typename WatchRecord>
bool StillWatching(WatchRecord& w, bool& appeared) {
    appeared = false;
    if (!StillThere(w.folder, w.volume, w.index)) return false;
    if (!IsEmptyFolder(w.folder)) return true;
    CloseNative(w.change, true);
    std::wstring native;
    if (!StillThere(w.folder, w.volume, w.index) || win32::NativePath(w.folder, native) != 0) return false;
    const HANDLE change = ::FindFirstChangeNotificationW(native.c_str(), FALSE, FilterOf(w.kinds));
    if (change == INVALID_HANDLE_VALUE) return false;
    w.change = reinterpret_cast<NativeHandle>(change);
    appeared = !IsEmptyFolder(w.folder);
    return true;
}

}  // namespace

FolderChanges::FolderChanges() = default;

FolderChanges::~FolderChanges() {
    for (Watch& w : m_watches) CloseNative(w.change, true);
    CloseNative(m_stop, false);
}

int FolderChanges::Open() {
    if (m_stop != kInvalidHandle) return 0;
    const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) return LastError();
    m_stop = reinterpret_cast<NativeHandle>(stop);
    return 0;
}

int FolderChanges::Add(const std::string& folder, unsigned kinds, int& watch) {
    if (m_stop == kInvalidHandle) return EBADF;
    if (folder.empty() || (kinds & (kFolderNames | kFileNames)) == 0) return EINVAL;
    std::wstring native;
    if (const int rc = win32::NativePath(folder, native); rc != 0) return rc;
    uint64_t volume = 0, index = 0;
    if (const int rc = FolderIdentityOf(native, volume, index); rc != 0) return rc;
    // The same folder added twice: one watch, both kinds.
    const auto same = std::find_if(m_watches.begin(), m_watches.end(),
                                   [&](const Watch& w) { return w.volume == volume && w.index == index; });
    const unsigned all = same != m_watches.end() ? same->kinds | kinds : kinds;
    const HANDLE change = ::FindFirstChangeNotificationW(native.c_str(), FALSE, FilterOf(all));
    if (change == INVALID_HANDLE_VALUE) return LastError();
    // The folder may have been swapped between the check and the call.
    if (!StillThere(folder, volume, index)) {
        ::FindCloseChangeNotification(change);
        return EAGAIN;
    }
    if (same != m_watches.end()) {
        CloseNative(same->change, true);
        same->change = reinterpret_cast<NativeHandle>(change);
        same->kinds = all;
        watch = same->descriptor;
        return 0;
    }
    int next = 1;
    for (const Watch& w : m_watches) next = std::max(next, w.descriptor + 1);
    Watch added{next, kinds};
    added.change = reinterpret_cast<NativeHandle>(change);
    added.folder = folder;
    added.volume = volume;
    added.index = index;
    m_watches.push_back(std::move(added));
    watch = next;
    return 0;
}

const FolderChanges::Watch* FolderChanges::Find(int descriptor) const {
    for (const Watch& w : m_watches)
        if (w.descriptor == descriptor) return &w;
    return nullptr;
}

void FolderChanges::Forget(int descriptor) {
    for (Watch& w : m_watches)
        if (w.descriptor == descriptor) CloseNative(w.change, true);
    std::erase_if(m_watches, [&](const Watch& w) { return w.descriptor == descriptor; });
}

FolderChanges::WaitResult FolderChanges::Wait(std::vector<int>& changed, int& error) {
    changed.clear();
    error = 0;
    if (m_stop == kInvalidHandle) {
        error = EBADF;
        return WaitResult::Failed;
    }
    for (;;) {
        if (m_watches.empty()) return WaitResult::NoWatch;
        // The stop event first: a stop takes precedence over waiting changes.
        std::vector<HANDLE> handles{AsHandle(m_stop)};
        std::vector<int> numbers;
        for (const Watch& w : m_watches) {
            if (handles.size() == MAXIMUM_WAIT_OBJECTS) break;
            handles.push_back(AsHandle(w.change));
            numbers.push_back(w.descriptor);
        }
        const DWORD rc =
            ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, kRecheckInterval);
        if (rc == WAIT_OBJECT_0) return WaitResult::Stopped;
        if (rc == WAIT_TIMEOUT) {
            for (const int number : numbers) {
                const auto w = std::find_if(m_watches.begin(), m_watches.end(),
                                            [&](const Watch& x) { return x.descriptor == number; });
                if (w == m_watches.end()) continue;
                bool appeared = false;
                if (!StillWatching(*w, appeared)) {
                    Forget(number);
                } else if (appeared) {
                    changed.push_back(number);
                }
            }
            if (!changed.empty()) return WaitResult::Changed;
            continue;
        }
        if (rc == WAIT_FAILED || rc < WAIT_OBJECT_0 + 1 || rc >= WAIT_OBJECT_0 + handles.size()) {
            error = rc == WAIT_FAILED ? LastError() : EINVAL;
            return WaitResult::Failed;
        }
        // Every notification that has fired by now, not only the first.
        std::vector<int> fired{numbers[rc - WAIT_OBJECT_0 - 1]};
        for (size_t i = rc - WAIT_OBJECT_0; i < numbers.size(); ++i) {
            if (::WaitForSingleObject(handles[i + 1], 0) == WAIT_OBJECT_0) fired.push_back(numbers[i]);
        }
        for (const int number : fired) {
            const Watch* w = Find(number);
            if (w == nullptr) continue;
            // A folder that went away ends its watch; the end is no change.
            if (!StillThere(w->folder, w->volume, w->index) || !::FindNextChangeNotification(AsHandle(w->change))) {
                Forget(number);
                continue;
            }
            changed.push_back(number);
        }
        if (!changed.empty()) return WaitResult::Changed;
    }
}

void FolderChanges::Signal() {
    if (m_stop != kInvalidHandle) ::SetEvent(AsHandle(m_stop));
}

void FolderChanges::Reset() {
    if (m_stop != kInvalidHandle) ::ResetEvent(AsHandle(m_stop));
}

}  // namespace kova::platform

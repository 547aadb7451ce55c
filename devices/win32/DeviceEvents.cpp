// The device monitor's wake-ups on Windows: an event for requests from other
// threads (the program's window turns WM_DEVICECHANGE into RequestChange)
// and, for a recorded device tree whose mount table is a plain file, a
// change notification on that file's folder.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DeviceEvents.h"
#include "platform/FileSystem.h"
#include "platform/win32/WindowsApi.h"

namespace KOVA {

namespace {

namespace w32 = kova::platform::win32;

std::string Problem(const std::string& what, int code) { return what + ": " + kova::platform::ErrorText(code); }

class CWindowsDeviceEvents final : public IDeviceEvents {
public:
    int Open(const DeviceSources& sources) {
        m_wake.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_wake.Valid()) return w32::LastError();
        // A database (the system's or a recorded one) is asked again on request only.
        if (!sources.IsSystem() && !sources.database) WatchMountTable(sources.mountTable);
        return 0;
    }

    Wake Wait() override {
        for (;;) {
            if (m_stop.load()) return Wake::Stop;
            HANDLE handles[2] = {m_wake.Get(), m_change.Get()};
            const DWORD count = m_change.Valid() ? 2 : 1;
            const DWORD ready = ::WaitForMultipleObjects(count, handles, FALSE, INFINITE);
            if (ready == WAIT_FAILED) {
                // Waiting again would spin: the monitor ends.
                m_nWaitError.store(w32::LastError());
                return Wake::Stop;
            }
            if (m_stop.load()) return Wake::Stop;
            if (ready == WAIT_OBJECT_0 + 1) {
                if (!::FindNextChangeNotification(m_change.Get())) {
                    // The folder went away: nothing of it can be watched again.
                    m_nWaitError.store(w32::LastError());
                    return Wake::Stop;
                }
                // Another file of the folder is no mount table (as with
                // inotify on the table itself): only a new table wakes.
                const TableStamp now = StampOf(m_strTable);
                if (now == m_stamp) continue;
                m_stamp = now;
            }
            return Wake::Change;
        }
    }

    void RequestChange() override { ::SetEvent(m_wake.Get()); }
    void RequestStop() override {
        m_stop.store(true);
        ::SetEvent(m_wake.Get());
    }
    const std::vector<std::string>& Problems() const override { return m_problems; }
    int WaitError() const override { return m_nWaitError.load(); }

private:
    // A change notification handle is closed with FindCloseChangeNotification.
    struct ChangeHandle {
        HANDLE handle = INVALID_HANDLE_VALUE;
        ~ChangeHandle() { Release(); }
        HANDLE Get() const { return handle; }
        bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
        void Release() {
            if (Valid()) ::FindCloseChangeNotification(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    };

    // What tells one version of the mount table from another, read from
    // its folder's entry: opening the file would keep a new table from
    // being renamed over it meanwhile.
    struct TableStamp {
        bool present = false;
        uint64_t size = 0;
        uint64_t created = 0;
        uint64_t written = 0;
        bool operator==(const TableStamp&) const = default;
    };

    static TableStamp StampOf(const std::string& table) {
        std::wstring native;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (w32::NativePath(table, native) != 0 ||
            !::GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) {
            return {};
        }
        const auto join = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
        return {true, join(data.nFileSizeHigh, data.nFileSizeLow),
                join(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime),
                join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)};
    }

    void WatchMountTable(const std::string& table) {
        m_strTable = table;
        m_stamp = StampOf(table);
        const size_t slash = table.find_last_of("/\\");
        m_strMountFolder = slash == std::string::npos ? "." : table.substr(0, slash + 1);
        std::wstring native;
        int rc = w32::NativePath(m_strMountFolder, native);
        if (rc == 0) {
            m_change.handle = ::FindFirstChangeNotificationW(
                native.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
            if (!m_change.Valid()) rc = w32::LastError();
        }
        if (rc != 0) m_problems.push_back(Problem(table, rc));  // the table is what was asked for
    }

    w32::UniqueHandle m_wake;
    ChangeHandle m_change;
    std::string m_strMountFolder;
    std::string m_strTable;
    TableStamp m_stamp;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_nWaitError{0};
    std::vector<std::string> m_problems;
};

}  // namespace

std::unique_ptr<IDeviceEvents> CreateDeviceEvents(const DeviceSources& sources, int& error) {
    auto events = std::make_unique<CWindowsDeviceEvents>();
    error = events->Open(sources);
    if (error != 0) return nullptr;
    return events;
}

}  // namespace KOVA

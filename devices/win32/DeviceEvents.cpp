// The device monitor's wake-ups on Windows: an event for requests from other
// threads (the program's window turns WM_DEVICECHANGE into RequestChange)
// and, for a recorded device tree whose mount table is a plain file, a
// change notification on that file's folder.
#include <atomic>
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
        if (!sources.IsSystem()) WatchMountTable(sources.mountTable);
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
            if (ready == WAIT_OBJECT_0 + 1 && !::FindNextChangeNotification(m_change.Get())) {
                // The folder went away: nothing of it can be watched again.
                m_nWaitError.store(w32::LastError());
                return Wake::Stop;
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

    void WatchMountTable(const std::string& table) {
        const size_t slash = table.find_last_of("/\\");
        m_strMountFolder = slash == std::string::npos ? "." : table.substr(0, slash + 1);
        std::wstring native;
        int rc = w32::NativePath(m_strMountFolder, native);
        if (rc == 0) {
            m_change.handle = ::FindFirstChangeNotificationW(
                native.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
            if (!m_change.Valid()) rc = w32::LastError();
        }
        if (rc != 0) m_problems.push_back(Problem(m_strMountFolder, rc));
    }

    w32::UniqueHandle m_wake;
    ChangeHandle m_change;
    std::string m_strMountFolder;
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

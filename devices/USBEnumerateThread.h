// The device monitor: a background thread that lists the attached USB devices
// whenever something may have changed (a device came or went, a volume was
// mounted or unmounted, another thread asked) and then tells its listeners.
// It never polls; it sleeps until the system reports a change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/SemaphoreValue.h"
#include "devices/DeviceEvents.h"
#include "devices/USBEnumerate.h"
#include "platform/NoticeTarget.h"

namespace KOVA {

class CUSBEnumerateThread {
public:
    // Lists the devices into `out`; stands in for the enumerator in tests.
    using EnumerateFunction = std::function<void(std::vector<CUSBEnumerateData>&)>;

    // Lists ids and serial numbers from `sources`.
    explicit CUSBEnumerateThread(DeviceSources sources);
    CUSBEnumerateThread(DeviceSources sources, EnumerateFunction enumerate);
    // Stops the thread (see Stop).
    ~CUSBEnumerateThread();
    CUSBEnumerateThread(const CUSBEnumerateThread&) = delete;
    CUSBEnumerateThread& operator=(const CUSBEnumerateThread&) = delete;

    // Lists the devices once on the calling thread, so that the device list
    // holds something from the start, then starts the thread. 0, or the
    // system error when the thread's wake-up channel or the thread could not
    // be made (nothing runs then).
    int Start();
    // Ends the thread and waits for it: a scan in progress finishes first.
    // Safe to call more than once, and from any thread but the monitor's.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    // `target` hears `message` (parameters 0, 0) after every scan, until it
    // is destroyed; one entry per target, a new message replaces the old.
    void AddListener(std::weak_ptr<kova::platform::INoticeTarget> target, uint32_t message);
    // Asks for a scan; requests during a scan are merged into one more.
    void RequestScan();

    // The devices of the last finished scan.
    std::vector<CUSBEnumerateData> DeviceList() const;
    // Scans the thread has finished (the one made by Start not counted).
    uint64_t ScanCount() const;
    size_t ListenerCount() const;
    // Sources that could not be watched; the others still wake the thread.
    std::vector<std::string> Problems() const;

private:
    void Run();
    void Scan();
    void DropDeadListeners();
    void NotifyListeners();

    using ListenerTable = std::map<std::weak_ptr<kova::platform::INoticeTarget>, uint32_t,
                                   std::owner_less<std::weak_ptr<kova::platform::INoticeTarget>>>;

    DeviceSources m_Sources;
    EnumerateFunction m_Enumerate;
    std::unique_ptr<IDeviceEvents> m_pEvents;
    std::thread m_thread;

    mutable std::mutex m_ListenerLock;
    ListenerTable m_Listeners;
    mutable std::mutex m_DeviceListLock;
    std::vector<CUSBEnumerateData> m_DeviceList;
    uint64_t m_nScans = 0;  // under m_DeviceListLock

    TOLMLibV2::CSemaphoreValue<int32_t> m_nBusy{0};
    TOLMLibV2::CSemaphoreValue<int32_t> m_nRescan{0};
};

}  // namespace KOVA

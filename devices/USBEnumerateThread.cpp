/*
 * Runs a background thread that lists USB devices again each time its IDeviceEvents reports a
 * change, stores the list under m_DeviceListLock and posts a notice to each listener still alive.
 * Start creates the event source, lists once on the caller's thread and then starts the thread;
 * Stop asks the source to stop, joins the thread and releases the source. RequestScan and Scan
 * share m_nBusy and m_nRescan, so requests made during a scan become one more pass instead of
 * queued wake-ups. Listeners are held as weak pointers and pruned before each scan.
 */
#include "devices/USBEnumerateThread.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace KOVA {

// The enumerator is built once with kMonitorMask inside the closure, and each scan calls that same
// closure.
CUSBEnumerateThread::CUSBEnumerateThread(DeviceSources sources)
    : CUSBEnumerateThread(sources, [enumerator = CUSBEnumerate(sources, kMonitorMask)](
                                       std::vector<CUSBEnumerateData>& out) { enumerator.Enumerate(out); }) {}

CUSBEnumerateThread::CUSBEnumerateThread(DeviceSources sources, EnumerateFunction enumerate)
    : m_Sources(std::move(sources)), m_Enumerate(std::move(enumerate)) {}

CUSBEnumerateThread::~CUSBEnumerateThread() { Stop(); }

int CUSBEnumerateThread::Start() {
    // Calling Start on a running monitor changes nothing and reports success.
    if (m_thread.joinable()) return 0;
    int error = 0;
    m_pEvents = CreateDeviceEvents(m_Sources, error);
    // A null source without a code still reports EIO, so failure is never returned as 0.
    if (!m_pEvents) return error != 0 ? error : EIO;
    std::vector<CUSBEnumerateData> first;
    // This first list is ready before the thread exists, so DeviceList is filled when Start
    // returns; m_nScans does not count it.
    m_Enumerate(first);
    {
        std::lock_guard lock(m_DeviceListLock);
        m_DeviceList = std::move(first);
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        // Releasing the source leaves the monitor stopped, so a later Stop returns at once.
        m_pEvents.reset();
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return 0;
}

void CUSBEnumerateThread::Stop() {
    // Before Start, after a failed Start, or on a second call, there is no thread and nothing is
    // done.
    if (!m_thread.joinable()) return;
    // The source is released only after join, because Run keeps using it until Wait returns Stop.
    m_pEvents->RequestStop();
    m_thread.join();
    m_pEvents.reset();
}

void CUSBEnumerateThread::AddListener(std::weak_ptr<kova::platform::INoticeTarget> target, uint32_t message) {
    std::lock_guard lock(m_ListenerLock);
    // owner_less compares control blocks, so another weak_ptr to the same object updates the
    // existing entry's message.
    m_Listeners.insert_or_assign(std::move(target), message);
}

void CUSBEnumerateThread::RequestScan() {
    if (!m_thread.joinable()) return;
    // While a scan runs, setting the flag is enough: Scan's loop repeats once for it.
    if (m_nBusy.Get() != 0) {
        m_nRescan.Set(1);
    } else {
        m_pEvents->RequestChange();
    }
}

std::vector<CUSBEnumerateData> CUSBEnumerateThread::DeviceList() const {
    std::lock_guard lock(m_DeviceListLock);
    return m_DeviceList;
}

uint64_t CUSBEnumerateThread::ScanCount() const {
    std::lock_guard lock(m_DeviceListLock);
    return m_nScans;
}

size_t CUSBEnumerateThread::ListenerCount() const {
    std::lock_guard lock(m_ListenerLock);
    return m_Listeners.size();
}

std::vector<std::string> CUSBEnumerateThread::Problems() const {
    // Set before the thread started and never changed while it runs.
    return m_pEvents ? m_pEvents->Problems() : std::vector<std::string>{};
}

// Wait returns Change or Stop; a poll failure reports Stop, which also ends the loop.
void CUSBEnumerateThread::Run() {
    while (m_pEvents->Wait() == IDeviceEvents::Wake::Change) Scan();
}

void CUSBEnumerateThread::DropDeadListeners() {
    std::lock_guard lock(m_ListenerLock);
    // Only the monitor thread prunes, once before each scan; NotifyListeners still skips targets
    // that expire in between.
    std::erase_if(m_Listeners, [](const auto& entry) { return entry.first.expired(); });
}

void CUSBEnumerateThread::NotifyListeners() {
    std::lock_guard lock(m_ListenerLock);
    for (const auto& [target, message] : m_Listeners) {
        // PostNotice only queues; it never calls back into this thread.
        if (auto receiver = target.lock()) receiver->PostNotice(message, 0, 0);
    }
}

// Example: two RequestScan calls during one enumeration both set m_nRescan to 1, so the loop runs
// exactly one more pass and notifies twice in total.
void CUSBEnumerateThread::Scan() {
    DropDeadListeners();
    m_nBusy.Set(1);
    std::vector<CUSBEnumerateData> result;
    do {
        // The flag is cleared before listing, so a request that comes in during this pass causes
        // another one.
        m_nRescan.Set(0);
        result.clear();
        m_Enumerate(result);
        {
            std::lock_guard lock(m_DeviceListLock);
            m_DeviceList = result;
            ++m_nScans;
        }
        NotifyListeners();
    } while (m_nRescan.Get() == 1);
    m_nBusy.Set(0);
    // A request that saw the thread busy just before it turned idle.
    if (m_nRescan.Update([](int32_t& value) { return std::exchange(value, 0); }) == 1) m_pEvents->RequestChange();
}

}  // namespace KOVA

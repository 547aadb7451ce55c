// The device monitor's wake-ups on Linux: an eventfd for requests from other
// threads, udev's monitor for USB and block devices, and the mount table:
// /proc's mountinfo reports a changed table to poll() as POLLPRI|POLLERR; a
// mount table that is a plain file (a test's) is watched through its folder
// with inotify, for a file written in place or renamed over it.
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "devices/DeviceEvents.h"
#include "platform/FileSystem.h"
#include "platform/posix/SystemCall.h"

namespace KOVA {

namespace {

namespace px = kova::platform::posix_detail;

// Value of statfs f_type that marks the mount table as /proc's; such a table is polled directly
// instead of through inotify.
constexpr long kProcSuperMagic = 0x9fa0;

// Move-only owner of a file descriptor: -1 means empty, and Reset and destruction close a held
// descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // The self-move check keeps the descriptor from being closed and then taken over as
        // already closed.
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { Reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void Reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
};
struct MonitorDeleter {
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};

std::string Problem(const std::string& what, int code) { return what + ": " + kova::platform::ErrorText(code); }

class CLinuxDeviceEvents final : public IDeviceEvents {
public:
    // Only a failure to create the eventfd makes Open fail; udev or mount-table failures are
    // recorded in m_problems and leave that source out of Wait.
    int Open(const DeviceSources& sources) {
        m_wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_wake) return px::LastError();
        if (sources.IsSystem()) OpenUdev();
        OpenMountTable(sources.mountTable);
        return 0;
    }

    // The poll set is rebuilt each pass: the eventfd is always at index 0, and each optional
    // source has index -1 when absent. poll blocks without a timeout, and a wake-up with no
    // relevant change (an inotify event for another file, say) loops again.
    Wake Wait() override {
        for (;;) {
            if (m_stop.load()) return Wake::Stop;
            pollfd fds[3];
            nfds_t count = 0;
            fds[count++] = {m_wake.get(), POLLIN, 0};
            const int mountIndex = m_mount ? static_cast<int>(count) : -1;
            // /proc's mountinfo signals changes as POLLPRI; the inotify descriptor signals POLLIN.
            if (m_mount) fds[count++] = {m_mount.get(), static_cast<short>(m_bMountIsFile ? POLLIN : POLLPRI), 0};
            const int udevIndex = m_monitor ? static_cast<int>(count) : -1;
            if (m_monitor) fds[count++] = {udev_monitor_get_fd(m_monitor.get()), POLLIN, 0};
            const int ready = px::RetryEintr([&] { return ::poll(fds, count, -1); });
            if (ready < 0) {
                // Only a broken descriptor set or no memory makes poll() fail:
                // waiting again would spin, so the monitor ends.
                m_nWaitError.store(px::LastError());
                return Wake::Stop;
            }
            bool change = false;
            if ((fds[0].revents & POLLIN) != 0) {
                uint64_t ignored = 0;
                (void)!::read(m_wake.get(), &ignored, sizeof ignored);
                change = true;
            }
            // RequestStop sets m_stop before signalling, so a stop found here wins over a change
            // reported in the same pass.
            if (m_stop.load()) return Wake::Stop;
            if (mountIndex >= 0 && fds[mountIndex].revents != 0) {
                // For the mount descriptor any revents counts, POLLERR included, because poll
                // always reports that bit.
                change = DrainMountTable() || change;
            }
            if (udevIndex >= 0 && (fds[udevIndex].revents & POLLIN) != 0) {
                // The monitor was made non-blocking in OpenUdev, so this loop empties the queue
                // and ends when it is empty; a queue left unread would make poll report ready
                // again.
                while (udev_device* device = udev_monitor_receive_device(m_monitor.get())) {
                    udev_device_unref(device);
                    change = true;
                }
            }
            if (change) return Wake::Change;
        }
    }

    void RequestChange() override { Signal(); }
    void RequestStop() override {
        m_stop.store(true);
        Signal();
    }
    const std::vector<std::string>& Problems() const override { return m_problems; }
    int WaitError() const override { return m_nWaitError.load(); }

private:
    // Each write adds 1 to the eventfd counter, which makes its descriptor readable.
    void Signal() {
        const uint64_t one = 1;
        // A full counter (never in practice) already means "wake up".
        (void)!::write(m_wake.get(), &one, sizeof one);
    }

    void OpenUdev() {
        m_udev.reset(udev_new());
        if (!m_udev) {
            m_problems.push_back(Problem("udev", px::LastError()));
            return;
        }
        m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
        // Each step runs only if the one before it succeeded; the filter calls return negative
        // error codes, which are negated to match LastError's positive ones.
        int rc = m_monitor ? 0 : px::LastError();
        if (rc == 0) rc = -udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "usb", nullptr);
        if (rc == 0) rc = -udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "block", nullptr);
        if (rc == 0) rc = -udev_monitor_enable_receiving(m_monitor.get());
        if (rc != 0) {
            m_problems.push_back(Problem("udev monitor", rc));
            // Both handles are dropped on failure, so Wait polls no udev descriptor.
            m_monitor.reset();
            m_udev.reset();
            return;
        }
        // Receiving must not block once the queued notices are read.
        const int fd = udev_monitor_get_fd(m_monitor.get());
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }

    void OpenMountTable(const std::string& table) {
        UniqueFd fd(px::RetryEintr([&] { return ::open(table.c_str(), O_RDONLY | O_CLOEXEC); }));
        if (!fd) {
            m_problems.push_back(Problem(table, px::LastError()));
            return;
        }
        struct statfs info {};
        // A /proc table is itself the polled descriptor; any other file falls through to the
        // inotify watch on its folder.
        if (::fstatfs(fd.get(), &info) == 0 && static_cast<long>(info.f_type) == kProcSuperMagic) {
            m_mount = std::move(fd);
            return;
        }
        // A plain file: its folder tells when it is written or replaced.
        const size_t slash = table.rfind('/');
        // Examples: "/tmp/t/mounts" gives folder "/tmp/t" and name "mounts"; "/mounts" gives "/";
        // "mounts" gives ".".
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : table.substr(0, slash));
        m_strMountName = slash == std::string::npos ? table : table.substr(slash + 1);
        UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        // IN_CLOSE_WRITE catches a file written in place and IN_MOVED_TO a file renamed over it.
        // The watch is non-blocking so that draining stops once the queue is empty.
        if (!watch || ::inotify_add_watch(watch.get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            m_problems.push_back(Problem(folder, px::LastError()));
            return;
        }
        m_mount = std::move(watch);
        m_bMountIsFile = true;
    }

    // Whether the mount table changed; reads what inotify queued.
    bool DrainMountTable() {
        if (!m_bMountIsFile) return true;  // poll() on mountinfo reports each change once
        bool changed = false;
        // The buffer is aligned for inotify_event and holds at least one event with the longest
        // allowed name.
        alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
        for (;;) {
            const ssize_t length = px::RetryEintr([&] { return ::read(m_mount.get(), buffer, sizeof buffer); });
            // When the non-blocking queue is empty, read returns -1 and the drain ends.
            if (length <= 0) break;
            // Events are walked by header size plus len, and the walk stops when a full header no
            // longer fits in what was read.
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof(inotify_event);
                // An overflow means events were lost, so it counts as a change. Otherwise only
                // events naming the table file count; names are NUL-padded to len, hence strnlen.
                if ((event.mask & IN_Q_OVERFLOW) != 0 ||
                    (event.len > 0 && m_strMountName == std::string(name, ::strnlen(name, event.len)))) {
                    changed = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
        return changed;
    }

    UniqueFd m_wake;
    UniqueFd m_mount;
    bool m_bMountIsFile = false;
    std::string m_strMountName;
    std::unique_ptr<udev, UdevDeleter> m_udev;
    std::unique_ptr<udev_monitor, MonitorDeleter> m_monitor;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_nWaitError{0};
    std::vector<std::string> m_problems;
};

}  // namespace

// On failure the result is null and `error` holds Open's code; on success `error` is 0.
std::unique_ptr<IDeviceEvents> CreateDeviceEvents(const DeviceSources& sources, int& error) {
    auto events = std::make_unique<CLinuxDeviceEvents>();
    error = events->Open(sources);
    if (error != 0) return nullptr;
    return events;
}

}  // namespace KOVA

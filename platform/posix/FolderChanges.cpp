/*
 * Watches folders for entries being created, deleted or moved in or out, using one inotify handle
 * for all watches and an eventfd that lets another thread end a wait. Open creates both handles,
 * and Add registers a folder together with the kinds of entry (folders, files or both) its caller
 * cares about. Wait blocks until a watched folder reports a matching change and returns the watch
 * numbers that changed. Signal makes the pending or next Wait return Stopped, and Reset drains the
 * eventfd so waiting works again. m_watches is the record of live watches: Add fills it, and Wait
 * prunes it when the kernel ends a watch.
 */
#include "platform/FolderChanges.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>

#include "platform/posix/SystemCall.h"

namespace kova::platform {

namespace {

using posix_detail::LastError;
using posix_detail::RetryEintr;

// Name events report entries of the watched folder, and self events report the watched folder
// itself being deleted or moved.
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

// The handle is left invalid, so calling this again on the same handle does nothing.
void CloseHandle(NativeHandle& handle) {
    if (handle != kInvalidHandle) ::close(handle);
    handle = kInvalidHandle;
}

}  // namespace

FolderChanges::FolderChanges() = default;

FolderChanges::~FolderChanges() {
    CloseHandle(m_notify);
    CloseHandle(m_stop);
}

int FolderChanges::Open() {
    // A second Open with the inotify handle already open keeps both existing handles and succeeds.
    if (m_notify != kInvalidHandle) return 0;
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stop < 0) {
        m_stop = kInvalidHandle;
        return LastError();
    }
    // If inotify fails, the eventfd opened just before is closed again, so no half-open state
    // remains.
    m_notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_notify < 0) {
        const int rc = LastError();
        m_notify = kInvalidHandle;
        CloseHandle(m_stop);
        return rc;
    }
    return 0;
}

// Returns 0 and sets watch to the kernel's watch number, or returns an errno value: EBADF before
// Open, or EINVAL for an empty path or for kinds holding neither name flag.
int FolderChanges::Add(const std::string& folder, unsigned kinds, int& watch) {
    if (m_notify == kInvalidHandle) return EBADF;
    if (folder.empty() || (kinds & (kFolderNames | kFileNames)) == 0) return EINVAL;
    // IN_ONLYDIR rejects a path that is not a folder, and IN_DONT_FOLLOW keeps a final symbolic
    // link from being followed.
    const int descriptor =
        ::inotify_add_watch(m_notify, folder.c_str(), kNameEvents | kSelfEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (descriptor < 0) return LastError();
    // The same folder added twice gives the same number: one entry, both kinds.
    auto it =
        std::find_if(m_watches.begin(), m_watches.end(), [&](const Watch& w) { return w.descriptor == descriptor; });
    if (it != m_watches.end()) {
        // Kinds accumulate, so adding a folder for files and then for folders reports both.
        it->kinds |= kinds;
    } else {
        m_watches.push_back({descriptor, kinds});
    }
    watch = descriptor;
    return 0;
}

const FolderChanges::Watch* FolderChanges::Find(int descriptor) const {
    for (const Watch& w : m_watches)
        if (w.descriptor == descriptor) return &w;
    return nullptr;
}

void FolderChanges::Forget(int descriptor) {
    std::erase_if(m_watches, [&](const Watch& w) { return w.descriptor == descriptor; });
}

// Clears changed and error on entry. On Changed, changed holds each affected watch number once, in
// the order first seen.
FolderChanges::WaitResult FolderChanges::Wait(std::vector<int>& changed, int& error) {
    changed.clear();
    error = 0;
    if (m_notify == kInvalidHandle) {
        error = EBADF;
        return WaitResult::Failed;
    }
    // Large enough for many events with names of the longest length.
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        // This is checked on every pass because the loop below may Forget the last watch, and then
        // nothing is left to report a change.
        if (m_watches.empty()) return WaitResult::NoWatch;
        pollfd fds[2] = {{m_stop, POLLIN, 0}, {m_notify, POLLIN, 0}};
        if (RetryEintr([&] { return ::poll(fds, 2, -1); }) < 0) {
            error = LastError();
            return WaitResult::Failed;
        }
        // A stop takes precedence over changes waiting to be read.
        if ((fds[0].revents & POLLIN) != 0) return WaitResult::Stopped;
        // POLLERR or POLLNVAL on either handle is reported as EBADF, whatever the cause.
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0 || (fds[1].revents & (POLLERR | POLLNVAL)) != 0) {
            error = EBADF;
            return WaitResult::Failed;
        }
        if ((fds[1].revents & POLLIN) == 0) continue;
        const ssize_t n = RetryEintr([&] { return ::read(m_notify, buffer, sizeof buffer); });
        if (n < 0) {
            // The handle is non-blocking, so a read that finds nothing yields EAGAIN and the loop
            // polls again.
            if (errno == EAGAIN) continue;
            error = LastError();
            return WaitResult::Failed;
        }
        // Adds a watch number only once, so many events in one folder give a single entry.
        auto mark = [&](int descriptor) {
            if (std::find(changed.begin(), changed.end(), descriptor) == changed.end()) changed.push_back(descriptor);
        };
        // Each record is a fixed header followed by len bytes of name, so the next record starts
        // at offset + sizeof(inotify_event) + len. A trailing piece shorter than a header ends the
        // loop.
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            // The header is copied out rather than cast in place, so it is read the same way at
            // any offset.
            std::memcpy(&event, buffer + offset, sizeof event);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                // Changes were lost: every folder may have changed.
                for (const Watch& w : m_watches) mark(w.descriptor);
                continue;
            }
            // The kernel has ended this watch, either after an earlier inotify_rm_watch or on its
            // own. Dropping the record stops Find from matching it.
            if ((event.mask & IN_IGNORED) != 0) {
                Forget(event.wd);
                continue;
            }
            if ((event.mask & (kSelfEvents | IN_UNMOUNT)) != 0) {
                // The folder itself went away: its watch ends (IN_IGNORED follows).
                ::inotify_rm_watch(m_notify, event.wd);
                Forget(event.wd);
                continue;
            }
            const Watch* watch = Find(event.wd);
            // Events for unknown watches, and masks with none of the name events, are skipped.
            if (watch == nullptr || (event.mask & kNameEvents) == 0) continue;
            const bool folder = (event.mask & IN_ISDIR) != 0;
            // A change counts only if its entry type matches the watch's kinds. With kinds =
            // kFileNames, creating a subfolder is ignored and creating a file is marked.
            if ((folder && (watch->kinds & kFolderNames) != 0) || (!folder && (watch->kinds & kFileNames) != 0)) {
                mark(event.wd);
            }
        }
        // Changes seen before a watch ended in the same batch (the entries
        // of a folder deleted with their folder) are still reported.
        if (!changed.empty()) return WaitResult::Changed;
    }
}

// Raises the eventfd counter, which stays readable until Reset. Every Wait therefore returns
// Stopped until then, including one started after this call.
void FolderChanges::Signal() {
    if (m_stop == kInvalidHandle) return;
    const uint64_t one = 1;
    // A counter at its limit is still signalled; nothing else can fail here.
    [[maybe_unused]] const ssize_t n = ::write(m_stop, &one, sizeof one);
}

void FolderChanges::Reset() {
    // The eventfd is non-blocking and a read zeroes its counter, so this returns at once whether
    // or not Signal ran.
    if (m_stop == kInvalidHandle) return;
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_stop, &value, sizeof value);
}

}  // namespace kova::platform

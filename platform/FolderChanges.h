// Change notifications for folders: names that appear, vanish or are renamed
// directly in a watched folder (not below it), and a stop signal that wakes
// the waiting thread. One object serves one waiting thread; Signal may be
// called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace kova::platform {

class FolderChanges {
public:
    // What a watch reports.
    enum Kinds : unsigned {
        kFolderNames = 1u << 0,  // folders created, deleted or renamed in the folder
        kFileNames = 1u << 1,    // other entries created, deleted or renamed in it
    };

    enum class WaitResult {
        Changed,  // `changed` holds the watches that saw a change
        Stopped,  // Signal was called (the signal stays set until Reset)
        NoWatch,  // no watch is left (never added, or every folder went away)
        Failed,   // the wait itself failed: the error is in `error`
    };

    FolderChanges();
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Makes the notification and the stop signal. 0 or the system error code.
    int Open();
    // Watches `folder` (a symbolic link is refused, never followed) for the
    // kinds of change in `kinds`. 0 and the watch's number in `watch`, or the
    // system error code.
    int Add(const std::string& folder, unsigned kinds, int& watch);
    // Waits without time limit. A folder that is deleted, renamed itself or
    // unmounted ends its watch (the changes seen before are still reported,
    // the end itself is not); a lost queue of changes reports every watch as
    // changed. `changed` may name a watch that has ended since.
    WaitResult Wait(std::vector<int>& changed, int& error);
    // Wakes Wait with Stopped; any thread, never blocks.
    void Signal();
    // Clears the stop signal.
    void Reset();
    // The number of watches still active.
    size_t Watches() const { return m_watches.size(); }

private:
    struct Watch {
        int descriptor;
        unsigned kinds;
        // Windows: the change notification, the folder's path and its
        // identity (volume serial and file index) when the watch was added.
        NativeHandle change = kInvalidHandle;
        std::string folder;
        uint64_t volume = 0;
        uint64_t index = 0;
    };
    const Watch* Find(int descriptor) const;
    void Forget(int descriptor);

    NativeHandle m_notify = kInvalidHandle;
    NativeHandle m_stop = kInvalidHandle;
    std::vector<Watch> m_watches;
};

}  // namespace kova::platform

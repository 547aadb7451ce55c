// The folder watch threads. CFileWatchThread watches folders for names that
// appear, vanish or are renamed directly in them and calls OnChange on its
// own thread after each change. CPrivateDirectoryWatchThread watches the place
// of the KOVA folder (the drive root or the desktop): after each change it
// checks that the folder is still where it was (its ID is then renewed),
// looks for it again when it is not, and tells its listeners.
//
// Threads. Start/Stop, the listener table and the current folder belong to
// the owner's thread; OnChange runs on the watch thread (and once on the
// starting thread before the watch thread exists). The current folder and
// the listener table are each guarded by a lock of their own, held only for
// a copy or for posting the notices; no lock is held while waiting for
// another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FolderChanges.h"
#include "platform/NoticeTarget.h"

namespace KOVA {

// Change filters of a watched folder.
inline constexpr uint32_t FILE_NOTIFY_CHANGE_FILE_NAME = 0x1;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_DIR_NAME = 0x2;

// One watched folder.
class CFileWatchThreadParam {
public:
    CFileWatchThreadParam() = default;
    CFileWatchThreadParam(std::string path, int32_t watchSubtree, uint32_t filter)
        : m_strPath(std::move(path)), m_bWatchSubtree(watchSubtree), m_dwFilter(filter) {}
    virtual ~CFileWatchThreadParam() = default;
    CFileWatchThreadParam(const CFileWatchThreadParam&) = default;
    CFileWatchThreadParam& operator=(const CFileWatchThreadParam&) = default;

    std::string m_strPath;
    // Watching the folders below as well is not offered (a folder is refused
    // with EOPNOTSUPP when this is set).
    int32_t m_bWatchSubtree = 0;
    uint32_t m_dwFilter = FILE_NOTIFY_CHANGE_DIR_NAME;
};

// A folder that could not be watched (it is left out; the others are watched).
struct WatchFailure {
    int code = 0;
    std::string path;
};

class CFileWatchThread {
public:
    CFileWatchThread() = default;
    // Stops the thread. A derived class stops it in its own destructor, so
    // that OnChange never runs on a half-destroyed object.
    virtual ~CFileWatchThread();
    CFileWatchThread(const CFileWatchThread&) = delete;
    CFileWatchThread& operator=(const CFileWatchThread&) = delete;

    // Watches `params` (replacing what an earlier start watched; a running
    // watch is stopped first). The folders are watched before anything else
    // happens; then, when `checkFirst` is set, OnChange runs once for each
    // parameter on the calling thread, so that no change between the check
    // and the watch is missed; then the watch thread starts. True when at
    // least one folder is watched; the others are in Failures().
    bool StartWatch(std::vector<CFileWatchThreadParam> params, bool checkFirst = false);
    // Signals the stop and waits for the watch thread to end (an OnChange
    // under way is finished first). Never call it from OnChange.
    void Stop();
    // The watch thread runs its loop.
    bool Watching() const;
    // The folders the last start could not watch, and a failure of the wait.
    std::vector<WatchFailure> Failures() const;

protected:
    // Called on the watch thread after changes in the parameter's folder;
    // the base does nothing.
    virtual void OnChange(const CFileWatchThreadParam& param);

private:
    void Loop();

    std::vector<CFileWatchThreadParam> m_Params;
    // Parallel to m_Params: the watch of each parameter, -1 when it has none.
    std::vector<int> m_Watches;
    std::unique_ptr<kova::platform::FolderChanges> m_Changes;
    std::thread m_Thread;
    mutable std::mutex m_StateLock;
    std::vector<WatchFailure> m_Failures;
    bool m_bWatching = false;
};

class CPrivateDirectoryWatchThread : public CFileWatchThread {
public:
    CPrivateDirectoryWatchThread() = default;
    ~CPrivateDirectoryWatchThread() override;

    // The start as the tray window does it: one parameter (the watch root,
    // no subtree, folder names), the KOVA folder found at once on the
    // calling thread, then the watch thread. True when the root is watched.
    bool Start(const std::string& watchRoot);

    // The KOVA folder's path as last found; empty when none was found.
    std::string GetCurrentFolder() const;
    void SetCurrentFolder(std::string folder);

    // Adds `target` (or changes its message when it is listed already). A
    // target that has been destroyed is dropped at the next change.
    void AddListener(const std::weak_ptr<kova::platform::INoticeTarget>& target, uint32_t message);
    // Removes `target`; after the return no notice is posted to it.
    void RemoveListener(const std::weak_ptr<kova::platform::INoticeTarget>& target);

protected:
    // Renews the ID of the folder in place; otherwise finds the folder again
    // (see DirectoryWatch.cpp), stores it and notifies every listener with
    // its message and parameters 0, 0.
    void OnChange(const CFileWatchThreadParam& param) override;

private:
    struct Listener {
        std::weak_ptr<kova::platform::INoticeTarget> target;
        uint32_t message = 0;
    };
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool known = false;
    };
    void Store(std::string folder);
    Identity CurrentIdentity() const;

    mutable std::mutex m_FolderLock;
    std::string m_strCurrentFolder;
    Identity m_CurrentIdentity;
    std::mutex m_ListenerLock;
    std::vector<Listener> m_Listeners;
};

}  // namespace KOVA

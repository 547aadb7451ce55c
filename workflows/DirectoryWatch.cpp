/*
 * Watches folders for name changes and, in the derived class, keeps track of where the KOVA folder
 * is. StartWatch registers each parameter's folder with a FolderChanges object and records the
 * ones it could not register. It can run OnChange once on the caller's thread, then starts Loop,
 * which waits and calls OnChange for each parameter whose watch fired until Stop signals it.
 * CPrivateDirectoryWatchThread's OnChange checks the stored folder by path, device and inode,
 * searches again when the folder is gone, stores the result and posts a notice to every live
 * listener.
 */
#include "workflows/DirectoryWatch.h"

#include <cerrno>
#include <exception>
#include <system_error>

#include "core/Path.h"
#include "platform/FileSystem.h"

namespace KOVA {

namespace fs = kova::platform;

// ---- CFileWatchThread ------------------------------------------------------------

CFileWatchThread::~CFileWatchThread() { Stop(); }

void CFileWatchThread::OnChange(const CFileWatchThreadParam&) {}

bool CFileWatchThread::StartWatch(std::vector<CFileWatchThreadParam> params, bool checkFirst) {
    // Any running watch is stopped first, so the loop never sees m_Params or m_Watches change
    // under it.
    Stop();
    m_Params = std::move(params);
    m_Watches.assign(m_Params.size(), -1);
    std::vector<WatchFailure> failures;
    m_Changes = std::make_unique<fs::FolderChanges>();
    bool any = false;
    if (const int openError = m_Changes->Open(); openError != 0) {
        // When the change source cannot be opened, every parameter is listed as failed with that
        // same error and no thread starts.
        for (const CFileWatchThreadParam& param : m_Params) failures.push_back({openError, param.m_strPath});
    } else {
        for (size_t i = 0; i < m_Params.size(); ++i) {
            const CFileWatchThreadParam& param = m_Params[i];
            unsigned kinds = 0;
            // Only the folder-name and file-name bits count; a filter that has neither is refused
            // with EINVAL.
            if ((param.m_dwFilter & FILE_NOTIFY_CHANGE_DIR_NAME) != 0) kinds |= fs::FolderChanges::kFolderNames;
            if ((param.m_dwFilter & FILE_NOTIFY_CHANGE_FILE_NAME) != 0) kinds |= fs::FolderChanges::kFileNames;
            int rc = 0;
            if (param.m_bWatchSubtree != 0) {
                rc = EOPNOTSUPP;
            } else if (kinds == 0) {
                rc = EINVAL;
            } else {
                rc = m_Changes->Add(param.m_strPath, kinds, m_Watches[i]);
            }
            if (rc != 0) {
                m_Watches[i] = -1;
                failures.push_back({rc, param.m_strPath});
            } else {
                any = true;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        // Failures are stored before the first check, so Failures() already reports them while
        // OnChange runs.
        m_Failures = std::move(failures);
    }
    if (checkFirst) {
        // The first check runs even when no folder could be watched; whatever it stored stays,
        // though false is returned.
        for (const CFileWatchThreadParam& param : m_Params) OnChange(param);
    }
    if (!any) {
        m_Changes.reset();
        return false;
    }
    try {
        {
            std::lock_guard<std::mutex> lock(m_StateLock);
            // Set before the thread exists, so Watching() is true as soon as StartWatch returns
            // true, and the loop's own later reset to false cannot be overwritten by this line.
            m_bWatching = true;
        }
        m_Thread = std::thread(&CFileWatchThread::Loop, this);
    } catch (const std::system_error& error) {
        std::lock_guard<std::mutex> lock(m_StateLock);
        m_bWatching = false;
        // A thread error with code 0 is recorded as EAGAIN, with an empty path because it concerns
        // no folder.
        m_Failures.push_back({error.code().value() != 0 ? error.code().value() : EAGAIN, {}});
        m_Changes.reset();
        return false;
    }
    return true;
}

void CFileWatchThread::Stop() {
    // Signal wakes the Wait in Loop so that join can return; the change source is freed only after
    // the thread has ended.
    if (m_Changes) m_Changes->Signal();
    if (m_Thread.joinable()) m_Thread.join();
    m_Changes.reset();
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_bWatching = false;
}

bool CFileWatchThread::Watching() const {
    std::lock_guard<std::mutex> lock(m_StateLock);
    return m_bWatching;
}

std::vector<WatchFailure> CFileWatchThread::Failures() const {
    std::lock_guard<std::mutex> lock(m_StateLock);
    return m_Failures;
}

void CFileWatchThread::Loop() {
    std::vector<int> changed;
    for (;;) {
        int error = 0;
        // changed receives the ids of the watches that fired; any result other than Changed ends
        // the loop, and only Failed records its error, with an empty path.
        const auto result = m_Changes->Wait(changed, error);
        if (result != fs::FolderChanges::WaitResult::Changed) {
            if (result == fs::FolderChanges::WaitResult::Failed) {
                std::lock_guard<std::mutex> lock(m_StateLock);
                m_Failures.push_back({error, {}});
            }
            break;
        }
        // Each parameter whose watch id is among the changed ids gets one OnChange, however often
        // its id appears: with watches {3, -1, 5} and changed {5, 5}, only the third parameter is
        // called, once.
        for (size_t i = 0; i < m_Params.size(); ++i) {
            if (m_Watches[i] < 0) continue;
            bool hit = false;
            for (const int watch : changed) hit = hit || watch == m_Watches[i];
            if (!hit) continue;
            try {
                OnChange(m_Params[i]);
            } catch (const std::exception&) {
                // A change that could not be handled (out of memory) is given
                // up; the next change checks again.
                std::lock_guard<std::mutex> lock(m_StateLock);
                m_Failures.push_back({ENOMEM, m_Params[i].m_strPath});
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_StateLock);
    // Also cleared when the loop ends on its own, so Watching() turns false after a failed wait.
    m_bWatching = false;
}

// ---- CPrivateDirectoryWatchThread ---------------------------------------------------

namespace {

// The folder directly in `root` that is the folder `device`/`inode` (a folder
// renamed inside the root keeps both); empty when there is none.
std::string FindByIdentity(const std::string& root, uint64_t device, uint64_t inode) {
    // Each entry is screened by its listing type, then confirmed by Stat with both device and
    // inode matching; the first match is returned, and a listing error or the end of the listing
    // gives empty.
    fs::DirectoryStream listing;
    if (listing.Open(root) != 0) return {};
    for (;;) {
        fs::DirEntry entry;
        bool end = false;
        if (listing.Next(entry, end) != 0 || end) return {};
        if (entry.type != fs::FileType::Directory) continue;
        const std::string candidate = Path::Combine(root, entry.name);
        fs::FileStatus status;
        if (fs::Stat(candidate, status) == 0 && status.type == fs::FileType::Directory && status.device == device &&
            status.inode == inode) {
            return candidate;
        }
    }
}

}  // namespace

CPrivateDirectoryWatchThread::~CPrivateDirectoryWatchThread() { Stop(); }

bool CPrivateDirectoryWatchThread::Start(const std::string& watchRoot) {
    std::vector<CFileWatchThreadParam> params;
    params.emplace_back(watchRoot, 0, FILE_NOTIFY_CHANGE_DIR_NAME);
    return StartWatch(std::move(params), true);
}

std::string CPrivateDirectoryWatchThread::GetCurrentFolder() const {
    std::lock_guard<std::mutex> lock(m_FolderLock);
    return m_strCurrentFolder;
}

void CPrivateDirectoryWatchThread::SetCurrentFolder(std::string folder) { Store(std::move(folder)); }

CPrivateDirectoryWatchThread::Identity CPrivateDirectoryWatchThread::CurrentIdentity() const {
    std::lock_guard<std::mutex> lock(m_FolderLock);
    return m_CurrentIdentity;
}

// Stat runs before the lock is taken; the identity is known only for a non-empty path that is a
// folder right now, so an empty or vanished path stores an unknown identity.
void CPrivateDirectoryWatchThread::Store(std::string folder) {
    Identity identity;
    fs::FileStatus status;
    if (!folder.empty() && fs::Stat(folder, status) == 0 && status.type == fs::FileType::Directory) {
        identity = {status.device, status.inode, true};
    }
    std::lock_guard<std::mutex> lock(m_FolderLock);
    m_strCurrentFolder = std::move(folder);
    m_CurrentIdentity = identity;
}

void CPrivateDirectoryWatchThread::AddListener(const std::weak_ptr<kova::platform::INoticeTarget>& target,
                                               uint32_t message) {
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    for (Listener& listener : m_Listeners) {
        // Two weak pointers are the same listener when neither is owner_before the other, which
        // still holds after the target is destroyed; a duplicate only changes the stored message.
        if (!listener.target.owner_before(target) && !target.owner_before(listener.target)) {
            listener.message = message;
            return;
        }
    }
    m_Listeners.push_back({target, message});
}

void CPrivateDirectoryWatchThread::RemoveListener(const std::weak_ptr<kova::platform::INoticeTarget>& target) {
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    std::erase_if(m_Listeners, [&](const Listener& listener) {
        return !listener.target.owner_before(target) && !target.owner_before(listener.target);
    });
}

void CPrivateDirectoryWatchThread::OnChange(const CFileWatchThreadParam& param) {
    const std::string current = GetCurrentFolder();
    const Identity identity = CurrentIdentity();

    // Still in place: only its ID is renewed, nobody hears of it. The folder
    // is known by its device and inode as well as by its marker, so that one
    // whose "desktop.ini" was deleted or overwritten is marked again instead
    // of being taken for gone, and another folder put under its name is not
    // taken for it.
    if (!current.empty()) {
        fs::FileStatus status;
        if (fs::Stat(current, status) == 0 && status.type == fs::FileType::Directory) {
            const bool same = identity.known && status.device == identity.device && status.inode == identity.inode;
            // A marked folder is kept when its identity matches or none was known. A folder with
            // the same identity but no marker is marked again. Another folder under the old name
            // fails both tests and falls through to the search.
            if ((same || !identity.known) && Path::IsKovaFolder(current, true)) {
                Path::RenewFolderID(current);
                return;
            }
            if (same) {
                Path::MarkKovaFolder(current);
                return;
            }
        }
    }

    // Moved or renamed inside the root: the same folder under another name.
    std::string found;
    if (identity.known) {
        // Covers a rename inside the root: Stat of the old path fails, the same device and inode
        // turn up under the new name, and that folder is marked again if its marker is gone.
        found = FindByIdentity(param.m_strPath, identity.device, identity.inode);
        if (!found.empty() && !Path::IsKovaFolder(found, true)) Path::MarkKovaFolder(found);
    }
    // Else the folder of this run, else one of an earlier run (a copy),
    // which becomes the folder of this run.
    if (found.empty() && !Path::FindKovaFolder(param.m_strPath, true, found)) {
        // found is reset before the second search and again when it fails, so a failed search
        // stores an empty path.
        found.clear();
        if (Path::FindKovaFolder(param.m_strPath, false, found)) {
            Path::MarkKovaFolder(found);
        } else {
            found.clear();
        }
    }
    // An empty result is stored too, clearing both path and identity; the listeners are told
    // either way.
    Store(std::move(found));

    // Notices are posted while m_ListenerLock is held, so no notice can follow a finished
    // RemoveListener; destroyed targets are dropped first.
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    std::erase_if(m_Listeners, [](const Listener& listener) { return listener.target.expired(); });
    for (const Listener& listener : m_Listeners) {
        if (const auto target = listener.target.lock()) target->PostNotice(listener.message, 0, 0);
    }
}

}  // namespace KOVA

// Finding, creating, hiding and showing the program's folders.
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/Path.h"
#include "core/PathInternal.h"
#include "platform/FileSystem.h"

namespace fs = kova::platform;

namespace Path {

namespace {

constexpr unsigned kFolderMode = 0700;
constexpr uint32_t kHiddenSystem = kAttributeHidden | kAttributeSystem;
constexpr int kShowAttempts = 12;
constexpr auto kShowRetryDelay = std::chrono::milliseconds(100);

// The first folder entry of `folder` (in listing order) for which `match`
// holds. A listing failure is recorded; a plain miss leaves LastFailure clear.
template <class Match>
bool FindFolder(std::string_view folder, Match match, std::string& found) {
    ClearLastFailure();
    const std::string path(folder);
    fs::DirectoryStream listing;
    if (const int rc = listing.Open(path); rc != 0) return detail::Fail(rc, path);
    for (;;) {
        fs::DirEntry entry;
        bool end = false;
        if (const int rc = listing.Next(entry, end); rc != 0) return detail::Fail(rc, path);
        if (end) return false;
        if (entry.type != fs::FileType::Directory) continue;
        std::string candidate = Combine(path, entry.name);
        if (match(candidate)) {
            found = std::move(candidate);
            return true;
        }
    }
}

// Takes back a folder made by a creator whose later step failed. The first
// failure stays the one reported.
void UndoCreate(const std::string& folder) {
    // A copy: the calls below overwrite the last failure.
    const Failure first = LastFailure();  // NOLINT(performance-unnecessary-copy-initialization)
    fs::RemoveFile(DesktopIniPath(folder));
    fs::RemoveDirectory(folder);
    detail::Fail(first.code, first.path);
}

// Creates `folder`, gives it the hidden and system attributes when asked,
// and marks it; the folder is removed again when a step fails.
template <class Mark>
bool CreateMarkedFolder(const std::string& folder, bool hide, Mark mark) {
    if (folder.empty()) return false;  // MakeRandomName recorded why
    if (const int rc = fs::MakeDirectory(folder, kFolderMode); rc != 0) return detail::Fail(rc, folder);
    if (hide) {
        if (const int rc = detail::AddAttributes(folder, kHiddenSystem); rc != 0) {
            detail::Fail(rc, folder);
            UndoCreate(folder);
            return false;
        }
    }
    if (!mark(folder)) {
        UndoCreate(folder);
        return false;
    }
    return true;
}

// The hidden and system attributes and the shell class of a hidden folder.
// They only dress the folder up; the move that precedes them has happened
// either way, so a failure is recorded and not returned.
void DressHidden(const std::string& folder) {
    if (const int rc = detail::AddAttributes(folder, kHiddenSystem); rc != 0) detail::Fail(rc, folder);
    AddShellClsid(folder);
}

}  // namespace

bool FindDataFolder(std::string_view drive, std::string& dataFolder) {
    return FindFolder(
        DriveRoot(drive), [](const std::string& p) { return IsDataFolder(p); }, dataFolder);
}

bool FindKovaFolder(std::string_view folder, bool checkID, std::string& kovaFolder) {
    return FindFolder(
        folder, [checkID](const std::string& p) { return IsKovaFolder(p, checkID); }, kovaFolder);
}

bool FindContainer(std::string_view dataFolder, std::string& container) {
    return FindFolder(
        dataFolder, [](const std::string& p) { return IsFolderOfType(p, TYPE_CONTAINER); }, container);
}

bool AdoptKovaFolder(std::string_view drive, std::string& kovaFolder) {
    const std::string root = DriveRoot(drive);
    if (FindKovaFolder(root, true, kovaFolder)) return true;
    if (LastFailure().code != 0) return false;
    std::string found;
    if (!FindKovaFolder(root, false, found)) return false;
    kovaFolder = found;
    return MarkKovaFolder(found);
}

bool CreateKovaFolder(std::string_view drive, std::string& kovaFolder) {
    const std::string path = MakeUniqueName(DriveRoot(drive), kKovaFolderName);
    if (!CreateMarkedFolder(path, false, [](const std::string& p) { return MarkKovaFolder(p); })) return false;
    kovaFolder = path;
    return true;
}

bool CreateDataFolder(std::string_view drive, std::string& dataFolder) {
    const std::string path = MakeUniqueName(DriveRoot(drive), kDataFolderName);
    if (!CreateMarkedFolder(path, true, [](const std::string& p) { return MarkDataFolder(p); })) return false;
    dataFolder = path;
    return true;
}

bool CreateContainer(std::string_view dataFolder, std::string& container) {
    const std::string path = MakeRandomName(dataFolder, ".", 8, kHiddenSuffix);
    if (!CreateMarkedFolder(path, true, [](const std::string& p) { return MarkContainer(p); })) return false;
    container = path;
    return true;
}

std::string NewTempFolderPath(std::string_view drive) {
    return MakeRandomName(DriveRoot(drive), kTempFolderPrefix, 4, "");
}

int HideKovaFolder(std::string_view kovaFolder, std::string_view dataFolder, std::string_view name,
                   std::string& hiddenPath) {
    const std::string data(dataFolder);
    DressHidden(data);

    // A fresh container name at every hide.
    std::string container;
    if (FindContainer(data, container)) {
        const std::string renamed = MakeRandomName(data, ".", 8, kHiddenSuffix);
        if (renamed.empty()) return detail::LastFailureCode();
        if (const int rc = fs::Rename(container, renamed, true); rc != 0) {
            detail::Fail(rc, container);
            return rc;
        }
        container = renamed;
        DressHidden(container);
    } else if (LastFailure().code != 0) {
        return LastFailure().code;  // the data folder could not be listed
    } else if (!CreateContainer(data, container)) {
        return detail::LastFailureCode();
    }

    const std::string folderName = name.empty() ? FileName(RemoveTrailingSeparator(kovaFolder)) : std::string(name);
    if (folderName.empty() || folderName.find(kSeparator) != std::string::npos) {
        detail::Fail(EINVAL, kovaFolder);
        return EINVAL;
    }
    const std::string target = MakeRandomName(container, "." + folderName + ".", 8, kHiddenSuffix);
    if (target.empty()) return detail::LastFailureCode();
    const std::string source = RemoveTrailingSeparator(kovaFolder);
    if (const int rc = fs::Rename(source, target, true); rc != 0) {
        detail::Fail(rc, source);
        return rc;
    }
    DressHidden(target);
    hiddenPath = target;
    return 0;
}

int HideAndMarkKovaFolder(std::string_view kovaFolder, std::string_view dataFolder, std::string_view name,
                          std::string& hiddenPath) {
    const int rc = HideKovaFolder(kovaFolder, dataFolder, name, hiddenPath);
    if (rc != 0) return rc;
    // A hidden folder without its marker would never be found again: report
    // it, with the hidden path set so that the caller can move it back.
    if (!MarkKovaFolder(hiddenPath)) return detail::LastFailureCode();
    return 0;
}

bool ShowKovaFolder(std::string_view dataFolder, std::string& target, std::string& visibleName) {
    ClearLastFailure();
    if (!IsDataFolder(dataFolder)) return detail::Fail(ENOENT, SettingsFilePath(dataFolder));
    std::string container;
    if (!FindContainer(dataFolder, container)) {
        return LastFailure().code != 0 ? false : detail::Fail(ENOENT, dataFolder);
    }
    std::string hidden;
    if (!FindKovaFolder(container, false, hidden)) {
        return LastFailure().code != 0 ? false : detail::Fail(ENOENT, container);
    }

    if (const int rc = detail::RemoveAttributes(hidden, kHiddenSystem); rc != 0) detail::Fail(rc, hidden);
    RemoveShellClsid(hidden);

    visibleName = VisibleName(hidden);
    if (target.empty() && !visibleName.empty()) {
        target = MakeUniqueName(detail::ParentFolder(dataFolder), visibleName);
    }
    if (target.empty()) return detail::Fail(EINVAL, hidden);

    int rc = 0;
    for (int attempt = 0; attempt < kShowAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kShowRetryDelay);
        rc = fs::Rename(hidden, target, true);
        if (rc == 0) return true;
    }
    detail::Fail(rc, target);
    target.clear();
    return false;
}

}  // namespace Path

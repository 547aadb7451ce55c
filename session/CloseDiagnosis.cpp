#include "session/CloseDiagnosis.h"

#include <deque>

#include "core/Path.h"
#include "core/SettingData.h"
#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "session/DriveState.h"
#include "session/LockedArchives.h"

namespace KOVA {

namespace pf = kova::platform;

namespace {

// "KOVAフォルダ" and the names a second one gets ("KOVAフォルダ(1)", ...).
bool NamedLikeKovaFolder(const std::string& name) {
    return name.compare(0, Path::kKovaFolderName.size(), Path::kKovaFolderName) == 0 &&
           (name.size() == Path::kKovaFolderName.size() || name[Path::kKovaFolderName.size()] == '(');
}

bool IsRecordedFolder(const pf::FileStatus& status, const CDriveState& state) {
    return state.Known() && status.type == pf::FileType::Directory && status.device == state.Record().device &&
           status.inode == state.Record().inode;
}

// The folders directly in `folder` whose path `keep` accepts.
template <class Keep>
std::vector<std::string> SubFolders(const std::string& folder, Keep keep) {
    std::vector<std::string> found;
    pf::Directory dir;
    if (pf::OpenDirectory(folder, dir) != 0) return found;
    pf::DirectoryStream stream;
    if (stream.Open(dir) != 0) return found;
    for (;;) {
        pf::DirEntry entry;
        bool end = false;
        if (stream.Next(entry, end) != 0 || end) break;
        if (entry.type != pf::FileType::Directory) continue;
        std::string path = Path::Combine(folder, entry.name);
        if (keep(entry.name, path)) found.push_back(std::move(path));
    }
    return found;
}

// The folders directly in `root` named like the KOVA folder that carry no marker.
std::vector<std::string> UnmarkedLookAlikes(const std::string& root) {
    return SubFolders(root, [](const std::string& name, const std::string& path) {
        return NamedLikeKovaFolder(name) && !Path::IsKovaFolder(path, false);
    });
}

// The KOVA folder (by its name, or the folder this drive's unlock showed, by
// device and inode) in the sub-folders of `root`, down to kCloseSearchDepth
// levels, opening at most `budget` folders. Hidden folders (the data folder
// among them) are not entered.
std::vector<std::string> FoldersBelow(const std::string& root, const CDriveState& state, size_t budget) {
    struct Level {
        pf::Directory dir;
        std::string path;
        int depth;
    };
    std::vector<std::string> found;
    std::deque<Level> pending;
    {
        Level top{pf::Directory(), root, 0};
        if (pf::OpenDirectory(root, top.dir) != 0) return found;
        pending.push_back(std::move(top));
    }
    size_t opened = 1;
    while (!pending.empty()) {
        Level level = std::move(pending.front());
        pending.pop_front();
        pf::DirectoryStream stream;
        if (stream.Open(level.dir) != 0) continue;
        for (;;) {
            pf::DirEntry entry;
            bool end = false;
            if (stream.Next(entry, end) != 0 || end) break;
            if (entry.type != pf::FileType::Directory || entry.name.empty() || entry.name[0] == '.') continue;
            const std::string path = Path::Combine(level.path, entry.name);
            pf::FileStatus status;
            const bool statted = pf::StatAt(level.dir, entry.name, status) == 0;
            if (level.depth > 0 && (NamedLikeKovaFolder(entry.name) || (statted && IsRecordedFolder(status, state)))) {
                found.push_back(path);
                continue;
            }
            if (level.depth + 1 >= kCloseSearchDepth || opened >= budget) continue;
            Level next{pf::Directory(), path, level.depth + 1};
            if (pf::OpenDirectoryAt(level.dir, entry.name, next.dir) != 0) continue;
            ++opened;
            pending.push_back(std::move(next));
        }
    }
    return found;
}

// The folders directly in `folder` whose marker has type `type`.
std::vector<std::string> SubFoldersOfType(const std::string& folder, int32_t type) {
    return SubFolders(folder,
                      [type](const std::string&, const std::string& path) { return Path::IsFolderOfType(path, type); });
}

}  // namespace

std::vector<std::string> FindHiddenKovaFolders(const std::string& drive) {
    std::vector<std::string> hidden;
    const std::string root = Path::RemoveTrailingSeparator(drive);
    for (const std::string& data : SubFoldersOfType(root.empty() ? drive : root, Path::TYPE_DATAFOLDER)) {
        for (const std::string& container : SubFoldersOfType(data, Path::TYPE_CONTAINER)) {
            for (const std::string& folder : SubFoldersOfType(container, Path::TYPE_KOVAFOLDER))
                hidden.push_back(folder);
        }
    }
    return hidden;
}

CloseDiagnosis DiagnoseClose(const std::string& drive, int32_t place, const std::string& placeRoot,
                             size_t folderBudget) {
    CloseDiagnosis diagnosis;
    diagnosis.placeRoot = Path::RemoveTrailingSeparator(placeRoot);
    if (diagnosis.placeRoot.empty()) diagnosis.placeRoot = placeRoot;

    diagnosis.paths = FindLockedArchives(drive);
    // A folder locked while it was empty has no archive; its hidden folder tells.
    if (diagnosis.paths.empty()) diagnosis.paths = FindHiddenKovaFolders(drive);
    if (!diagnosis.paths.empty()) {
        diagnosis.finding = CloseFinding::AlreadyLocked;
        return diagnosis;
    }
    diagnosis.paths = UnmarkedLookAlikes(diagnosis.placeRoot);
    if (!diagnosis.paths.empty()) {
        diagnosis.finding = CloseFinding::UnmarkedFolder;
        return diagnosis;
    }
    const CDriveState state(drive);
    diagnosis.paths = FoldersBelow(diagnosis.placeRoot, state, folderBudget);
    if (!diagnosis.paths.empty()) {
        diagnosis.finding = CloseFinding::FolderDeeper;
        return diagnosis;
    }
    if (place == PFL_DESKTOP) {
        diagnosis.finding = CloseFinding::OtherDesktop;
        // The folder this drive's unlock showed, still in place on another desktop.
        const DriveRecord& record = state.Record();
        pf::FileStatus status;
        if (state.Known() && record.place == PFL_DESKTOP && !record.folder.empty() &&
            pf::Stat(record.folder, status) == 0 && IsRecordedFolder(status, state)) {
            diagnosis.paths.push_back(record.folder);
        }
        return diagnosis;
    }
    diagnosis.finding = CloseFinding::NoFolder;
    return diagnosis;
}

}  // namespace KOVA

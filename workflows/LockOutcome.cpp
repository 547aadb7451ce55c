/*
 * Finds what a locked folder still holds in plain form. ListPlainLeftOvers checks that the path is
 * a directory, lets Collect walk it depth first while skipping the top-level names the predicate
 * calls own, then sorts the result. IsLockedFolderOwnEntry is such a predicate for a locked
 * folder: the "desktop.ini" name, a ".hidden" that Path accepts as ours, and regular files the
 * archive test takes for an archive or one of its parts.
 */
#include "workflows/LockOutcome.h"

#include <algorithm>

#include "archive/JobEntry.h"
#include "archive/WideText.h"
#include "core/Path.h"
#include "platform/FileSystem.h"
#include "platform/FileNames.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

// Adds what `relative` (a folder below the root, "" for the root) holds.
// Returns true when anything was added below it.
bool Collect(const std::string& root, const std::string& relative, const std::function<bool(const std::string&)>& isOwn,
             std::vector<std::string>& out) {
    const std::string folder = relative.empty() ? root : Path::Combine(root, relative);
    fs::DirectoryStream stream;
    // An unlistable root adds nothing and returns false; an unlistable subfolder is named itself
    // and true is returned, so the caller does not add it a second time.
    if (stream.Open(folder) != 0) {
        if (!relative.empty()) out.push_back(relative + "/");
        return !relative.empty();
    }
    bool any = false;
    for (;;) {
        fs::DirEntry entry;
        bool end = false;
        // A listing that fails part way names the folder even when entries below it were already
        // added, and reports true.
        if (stream.Next(entry, end) != 0) {
            // An unreadable rest of a listing: name the folder itself.
            if (!relative.empty()) out.push_back(relative + "/");
            return true;
        }
        if (end) break;
        if (relative.empty() && isOwn && isOwn(entry.name)) continue;
        const std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
        // This is set for every entry that passes the filter, even an empty folder; that folder's
        // own call returns false and the caller adds it. Example: "a" holding "b.txt" and an empty
        // "c" give "a/b.txt" and "c/", but no "a/".
        any = true;
        if (entry.type == fs::FileType::Directory) {
            if (!Collect(root, child, isOwn, out)) out.push_back(child + "/");
        } else {
            out.push_back(child);
        }
    }
    return any;
}

}  // namespace

std::vector<std::string> ListPlainLeftOvers(const std::string& folder,
                                            const std::function<bool(const std::string& name)>& isOwn) {
    std::vector<std::string> out;
    fs::FileStatus status;
    // A missing path or a plain file gives an empty list, as does a root that cannot be listed.
    if (fs::Stat(folder, status) != 0 || status.type != fs::FileType::Directory) return out;
    Collect(folder, "", isOwn, out);
    std::sort(out.begin(), out.end());
    return out;
}

bool IsLockedFolderOwnEntry(const std::string& folder, const std::string& name) {
    // Names as the file system compares them ("Desktop.ini" on Windows).
    if (fs::SameName(name, Path::kDesktopIniName)) return true;
    if (fs::SameName(name, Path::kHiddenListName)) return Path::IsOwnHiddenList(folder);
    const std::string path = Path::Combine(folder, name);
    fs::FileStatus status;
    // Anything that is not a regular file, or that cannot be examined, is never taken for an
    // archive part.
    if (fs::Stat(path, status) != 0 || status.type != fs::FileType::Regular) return false;
    int part = 0;
    return TOLMLibV2::FindArchivePartW(TOLMLibV2::FromUtf8(path).c_str(), &part) == 1;
}

}  // namespace KOVA

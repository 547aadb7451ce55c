/*
 * The recovery's log and its link-free access to the filesystem. RecoveryLog appends actions and
 * raises a failure flag through Failed and FailedWith; Take moves the collected result out.
 * OpenFolder picks the longest of the drive and desktop roots that contains a path, then opens the
 * rest beneath it with OpenFolderChecked. OpenParent, RemoveEntry and MoveFolder build on
 * OpenFolder, so every removal or rename acts through the parent's handle, after Expect has
 * checked the entry's kind and, when given, its identity.
 */
#include "workflows/RecoveryPlaces.h"

#include <cerrno>

#include "core/Path.h"
#include "platform/PathText.h"

namespace KOVA::recovery {

namespace fs = kova::platform;

MessageArgument Text(std::string text) { return MessageArgument{0, std::move(text)}; }

void RecoveryLog::Add(int32_t id, std::vector<MessageArgument> args, bool failure) {
    // Actions are kept in the order they happen and are never removed.
    m_Result.actions.push_back(RecoveryAction{id, std::move(args), failure});
}

void RecoveryLog::Failed(const std::string& path, int code) {
    // The flag only ever goes up: after one failure AnyFailed stays true.
    m_bFailed = true;
    Add(IDS_RECOVERY_FAILED, {Text(path), Text(fs::ErrorText(code))}, true);
}

void RecoveryLog::FailedWith(int32_t id, std::vector<MessageArgument> args) {
    m_bFailed = true;
    Add(id, std::move(args), true);
}

std::vector<Entry> List(const std::string& folder) {
    std::vector<Entry> out;
    fs::DirectoryStream stream;
    // A folder that cannot be opened gives an empty list, just like an empty folder.
    if (stream.Open(folder) != 0) return out;
    fs::DirEntry e;
    bool end = false;
    // A read error ends the loop too, and the entries read so far are returned.
    while (stream.Next(e, end) == 0 && !end) {
        Entry entry{e.name, Path::Combine(folder, e.name), e.type};
        // When the listing reports no folder, file or link type, Stat is asked for the type; if
        // Stat fails, the listed type stays.
        if (entry.type != fs::FileType::Directory && entry.type != fs::FileType::Regular &&
            entry.type != fs::FileType::Symlink) {
            fs::FileStatus st;
            if (fs::Stat(entry.path, st) == 0) entry.type = st.type;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::string> Names(const fs::Directory& dir) {
    std::vector<std::string> names;
    fs::DirectoryStream stream;
    // A folder that cannot be read gives no names.
    if (stream.Open(dir) != 0) return names;
    fs::DirEntry e;
    bool end = false;
    while (stream.Next(e, end) == 0 && !end) names.push_back(e.name);
    return names;
}

bool IsFolder(const std::string& path, const JournalId& id) {
    // An empty path or an unknown identity never matches.
    if (path.empty() || !id.known) return false;
    fs::FileStatus st;
    // Device and inode must both match, so a different folder that now sits at the same path gives
    // false.
    return fs::Stat(path, st) == 0 && st.type == fs::FileType::Directory && st.device == id.device &&
           st.inode == id.inode;
}

fs::FileStatus StatusOf(const JournalId& id) {
    fs::FileStatus st;
    // Only device and inode are set; every other field stays at its default.
    st.device = id.device;
    st.inode = id.inode;
    return st;
}

int RecoveryPlaces::OpenFolder(const std::string& path, fs::Directory& out, const fs::FileStatus* expected) const {
    // The trailing separator is dropped, so "/media/x/" and "/media/x" compare equal to a root.
    const std::string target = Path::RemoveTrailingSeparator(path);
    std::string best;
    // The longest containing root wins: with roots "/a" and "/a/b", the path "/a/b/c" is opened
    // from "/a/b".
    for (const std::string& root : {m_strDrive, m_strDesktop}) {
        if (root.empty()) continue;
        if ((target == root || fs::IsBelow(target, root)) && root.size() > best.size()) best = root;
    }
    // A path under neither root is refused with EINVAL and is never opened.
    if (best.empty()) return EINVAL;
    fs::Directory root;
    if (const int rc = fs::OpenDirectory(best, root); rc != 0) return rc;
    std::string below;
    // For the root itself, `below` stays empty; otherwise it receives the part below the root,
    // such as "KOVA/sub".
    if (target != best) fs::IsBelow(target, best, &below);
    return fs::OpenFolderChecked(root, below, expected, out);
}

int RecoveryPlaces::OpenWalk(const std::string& path, fs::TreeWalk& walk, const fs::FileStatus* expected) const {
    fs::Directory folder;
    if (const int rc = OpenFolder(path, folder, expected); rc != 0) return rc;
    return walk.Open(folder, "");
}

fs::Directory RecoveryPlaces::OpenedFolder(const std::string& path) const {
    fs::Directory dir;
    // On failure the returned folder is closed, so callers test whether it is open.
    if (OpenFolder(path, dir) != 0) dir.Close();
    return dir;
}

int RecoveryPlaces::OpenParent(const std::string& path, fs::Directory& parent, std::string& name) const {
    const std::string target = Path::RemoveTrailingSeparator(path);
    const size_t slash = target.rfind('/');
    // A path without a slash, or whose last component is empty, gives EINVAL.
    if (slash == std::string::npos || slash + 1 >= target.size()) return EINVAL;
    name = target.substr(slash + 1);
    // The parent also goes through OpenFolder, so it too must lie under a root.
    return OpenFolder(fs::ParentPath(target), parent);
}

int RecoveryPlaces::Expect(const fs::Directory& dir, const std::string& name, fs::FileType type,
                           const fs::FileStatus* expected, fs::FileStatus& st) {
    if (const int rc = fs::StatAt(dir, name, st); rc != 0) return rc;
    // On a kind mismatch the error is ENOTDIR when a folder was wanted and EISDIR otherwise, also
    // when the entry is a link or another kind.
    if (st.type != type) return type == fs::FileType::Directory ? ENOTDIR : EISDIR;
    // Right kind but a different file than the recorded one gives ESTALE, and nothing is removed.
    if (expected != nullptr && !fs::SameFile(st, *expected)) return ESTALE;
    return 0;
}

int RecoveryPlaces::RemoveAt(const fs::Directory& dir, const std::string& name, bool folder,
                             const fs::FileStatus* expected) {
    fs::FileStatus st;
    if (const int rc = Expect(dir, name, folder ? fs::FileType::Directory : fs::FileType::Regular, expected, st);
        rc != 0)
        return rc;
    // The check and the removal use the same parent handle and name.
    return folder ? fs::RemoveDirectoryAt(dir, name) : fs::RemoveFileAt(dir, name);
}

int RecoveryPlaces::RemoveEntry(const std::string& path, bool folder, const fs::FileStatus* expected) const {
    fs::Directory parent;
    std::string name;
    if (const int rc = OpenParent(path, parent, name); rc != 0) return rc;
    return RemoveAt(parent, name, folder, expected);
}

int RecoveryPlaces::MoveFolder(const std::string& from, const std::string& to, const JournalId& id) const {
    fs::Directory fromParent;
    fs::Directory toParent;
    std::string fromName;
    std::string toName;
    if (const int rc = OpenParent(from, fromParent, fromName); rc != 0) return rc;
    if (const int rc = OpenParent(to, toParent, toName); rc != 0) return rc;
    const fs::FileStatus expected = StatusOf(id);
    fs::FileStatus st;
    // With an unknown identity only the kind is checked.
    if (const int rc = Expect(fromParent, fromName, fs::FileType::Directory, id.known ? &expected : nullptr, st);
        rc != 0)
        return rc;
    // The final argument asks RenameAt not to replace an existing `to`, as the header promises.
    return fs::RenameAt(fromParent, fromName, toParent, toName, true);
}

}  // namespace KOVA::recovery

/*
 * Lists a folder tree, copies such a list into another folder, and deletes it, optionally by
 * overwriting, renaming and removing each entry. The search records each folder's device and inode
 * in a shared CFindRoot and keeps that root's open handle. Later steps reach entries through
 * CFolderChain, which opens folder by folder relative to handles and checks each folder against
 * its recorded identity. The list holds each folder before its contents, so the copy walks it
 * forward (target folders exist first) and the deletion walks it backward (contents go before
 * their folder). Errors go to the WorkflowRunner through FailWith, SetError and Fail, and each
 * step sends its end step even when an exception leaves it.
 */
#include "workflows/FileSteps.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <set>
#include <thread>
#include <unordered_set>

#include "archive/WideText.h"
#include "core/Path.h"
#include "platform/PathText.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

// Owner write permission bit, as in the POSIX mode. It is added to read-only files and folders the
// current user owns so they can be written or emptied.
constexpr uint32_t kOwnerWrite = 0200;
// The POSIX file-type field of a mode and its regular-file value. Comparing mode & kTypeMask tells
// whether two entries are the same kind.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeRegular = 0100000;
// RetryingRemoveAt makes up to 5 attempts with 100 ms between them, so a busy entry is waited on
// for at most 400 ms before its error is returned.
constexpr int kDeleteAttempts = 5;
constexpr std::chrono::milliseconds kDeleteRetryDelay{100};
// The wiping deletion flushes once per batch of this many files or bytes.
constexpr size_t kWipeBatchFiles = 64;
// 64 << 20 = 67,108,864 bytes. A batch is flushed when its summed file sizes reach this, even with
// fewer than kWipeBatchFiles files.
constexpr uint64_t kWipeBatchBytes = uint64_t{64} << 20;
// The deletion hands its counters to the display every so many entries.
constexpr uint64_t kCounterBatch = 64;
// Upper bound on fresh random names tried by RenameForWipeAt while each one collides with an
// existing entry.
constexpr int kWipeNameAttempts = 100;

using DirPtr = std::shared_ptr<fs::Directory>;

// One engine per thread, seeded once from std::random_device, so concurrent wipes share no state.
// Yields 'A' to 'Z' uniformly.
char RandomLetter() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<char>('A' + std::uniform_int_distribution<int>(0, 25)(engine));
}

// The folder part of a relative path ("" at the top) and its last component.
std::string ParentOf(const std::string& relative) {
    // Example: "a/b/c.txt" gives folder "a/b" and leaf "c.txt". "c.txt" gives "" and "c.txt", and
    // CFolderChain::Open maps "" to its root.
    const size_t slash = relative.find_last_of('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}
std::string LeafOf(const std::string& relative) {
    const size_t slash = relative.find_last_of('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Only a busy file is worth another attempt; anything else stays as it is.
bool IsRetryable(int rc) { return rc == EBUSY || rc == ETXTBSY; }

// Removes a non-folder entry by name relative to `parent`. Returns 0 or the last error, retrying
// only on EBUSY or ETXTBSY.
int RetryingRemoveAt(const fs::Directory& parent, const std::string& name) {
    int result = 0;
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kDeleteRetryDelay);
        result = fs::RemoveFileAt(parent, name);
        if (result == 0 || !IsRetryable(result)) break;
    }
    return result;
}

// Whether `now` is still the entry the item was found as (an item without a
// recorded identity only has to be of the same kind).
bool IsSameEntry(const CFindItem& item, const fs::FileStatus& now) {
    // A recorded inode of 0 counts as unknown and skips the device and inode test. Then only the
    // file-type bits must match, and a recorded mode of 0 accepts any kind.
    if (item.m_nInode != 0 && (now.device != item.m_nDevice || now.inode != item.m_nInode)) return false;
    return (now.mode & kTypeMask) == (item.m_nMode & kTypeMask) || item.m_nMode == 0;
}

// Size is kept only for regular files, so folders, links and special files count 0 bytes in copy
// and deletion totals. Read-only comes from a missing owner-write bit, except for symlinks.
void FillItem(const std::string& path, const fs::FileStatus& status, CFindItem& item) {
    item.m_strPath = path;
    item.m_nMode = status.mode;
    item.m_dwAttributes = 0;
    item.m_nSize = 0;
    item.m_nDevice = status.device;
    item.m_nInode = status.inode;
    item.m_nLinks = status.links;
    item.m_nOwner = status.uid;
    if (status.type == fs::FileType::Directory) item.m_dwAttributes |= kAttributeDirectory;
    if (status.type == fs::FileType::Regular) item.m_nSize = status.size;
    if (status.type != fs::FileType::Symlink && (status.mode & kOwnerWrite) == 0) {
        item.m_dwAttributes |= kAttributeReadOnly;
    }
}

// Renames `name` in `parent` to a fresh wipe name; the new name, or empty
// with `error`.
std::string RenameForWipeAt(const fs::Directory& parent, const std::string& name, int& error) {
    // A clash with an existing name (EEXIST) draws a new random name. Any other error ends the
    // loop at once and is left in `error`. After 100 clashes `error` holds EEXIST and the result
    // is empty.
    for (int attempt = 0; attempt < kWipeNameAttempts; ++attempt) {
        // MakeWipeName keeps the name's length and its last dot. For example, "notes.txt" becomes
        // nine characters shaped like "QWERT.ABC".
        const std::string target = MakeWipeName(name, RandomLetter);
        error = fs::RenameAt(parent, name, parent, target, true);
        if (error == 0) return target;
        if (error != EEXIST) break;
    }
    return std::string();
}

// Opens a regular file for its overwrite, checked against what was found.
// `onlyUnlink` when it has a second link (the other name may be anywhere).
int OpenForWipe(const fs::Directory& parent, const std::string& name, const fs::FileStatus& found,
                fs::NativeHandle& out, bool& onlyUnlink) {
    // Reset first, so every early return leaves `out` invalid unless the open fully succeeded.
    out = fs::kInvalidHandle;
    // A link count above 1 from the earlier stat skips the open entirely: overwriting would change
    // the data seen through the other name.
    onlyUnlink = found.links > 1;
    if (onlyUnlink) return 0;
    int rc = fs::OpenAt(parent, name, fs::kOpenWrite, 0, out);
    // The mode change is tried only on EACCES for a file whose recorded owner is the current user.
    // SetModeChecked is given the found status so it acts on that file only.
    if (rc == EACCES && found.uid == fs::CurrentUserId()) {
        // A read-only file of the user's own: owner write on exactly that file.
        if (fs::SetModeChecked(parent, name, found, (found.mode & 07777) | kOwnerWrite) == 0) {
            rc = fs::OpenAt(parent, name, fs::kOpenWrite, 0, out);
        }
    }
    if (rc != 0) return rc;
    // The open handle is checked against the stat taken before. If the name now leads to another
    // file or a non-regular one, the result is ESTALE and nothing is written.
    fs::FileStatus now;
    rc = fs::StatHandle(out, now);
    if (rc == 0 && (!fs::SameFile(now, found) || now.type != fs::FileType::Regular)) rc = ESTALE;
    // A link added between the stat and the open also downgrades the file to unlink only.
    if (rc == 0 && now.links > 1) onlyUnlink = true;
    // On error or unlink-only the handle is closed here, so the caller owns `out` exactly when
    // this returns 0 with onlyUnlink false.
    if (rc != 0 || onlyUnlink) {
        fs::Close(out);
        out = fs::kInvalidHandle;
    }
    return rc;
}

// Writes zeros over the first `size` bytes in chunks.
void Overwrite(fs::NativeHandle handle, uint64_t size, const std::function<void(uint64_t)>& progress) {
    // One shared zero buffer of kWipeChunk bytes, built on first use.
    static const std::vector<char> zeros(kWipeChunk, '\0');
    uint64_t offset = 0;
    while (offset < size) {
        // Example: a size of 2.5 chunks gives writes of one chunk, one chunk and half a chunk, at
        // offsets 0, kWipeChunk and 2 * kWipeChunk.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - offset, kWipeChunk));
        // The first failed write ends the overwrite without an error. The file still goes through
        // FinishWipe, and progress covers only the bytes written.
        if (fs::WriteAt(handle, zeros.data(), chunk, offset) != 0) break;
        offset += chunk;
        if (progress) progress(chunk);
    }
}

// After the flush: length 0, the wipe times, a wipe name, removed. The handle
// is closed. 0 or the system error; `renamed` gets the wipe name (empty when
// the rename failed).
int FinishWipe(const fs::Directory& parent, const std::string& name, fs::NativeHandle handle, std::string& renamed) {
    renamed.clear();
    // With an invalid handle the length, times and close are skipped, and only the rename and
    // removal run.
    if (handle != fs::kInvalidHandle) {
        // Truncating before the rename means a file left behind by a failed rename or removal
        // holds no data. Errors of SetLength and SetHandleTimes are not checked.
        fs::SetLength(handle, 0);
        const fs::Timespec time{kWipeTimeSeconds, 0};
        fs::SetHandleTimes(handle, &time, &time);
        fs::Close(handle);
    }
    int rc = 0;
    // If no wipe name could be taken, the file keeps its own name and the rename error is returned
    // with `renamed` empty.
    renamed = RenameForWipeAt(parent, name, rc);
    if (renamed.empty()) return rc;
    // Removal goes by the wipe name, so a caller reporting a failure here can name the entry as it
    // now exists.
    return RetryingRemoveAt(parent, renamed);
}

// The wiping folder removal relative to the parent: times reset through the
// folder's own handle, renamed, removed; renamed back when it cannot go.
int WipeFolderAt(const fs::Directory& parent, const std::string& name, const fs::FileStatus& found,
                 std::string& renamed) {
    renamed.clear();
    {
        fs::Directory folder;
        // Opened relative to `parent` and checked against `found`, so the times are reset on the
        // folder that was stat'ed, not on whatever the name now leads to.
        if (int rc = fs::OpenDirectoryAtChecked(parent, name, found, folder); rc != 0) return rc;
        const fs::Timespec time{kWipeTimeSeconds, 0};
        fs::SetHandleTimes(folder.Get(), &time, &time);
    }
    int rc = 0;
    renamed = RenameForWipeAt(parent, name, rc);
    if (renamed.empty()) return rc;
    // Removal of a folder that still has entries fails. The folder is then given its own name
    // back.
    rc = fs::RemoveDirectoryAt(parent, renamed);
    // `renamed` is cleared only when renaming back worked. A non-empty `renamed` on return tells
    // the caller the folder now sits under the wipe name.
    if (rc != 0 && fs::RenameAt(parent, renamed, parent, name, true) == 0) renamed.clear();
    return rc;
}

// Opens the folder `path` by path and splits off the entry name of `entry`.
int OpenParentByPath(const std::string& entry, DirPtr& parent, std::string& name) {
    // Example: "/x/y/" becomes "/x/y", `name` is "y", and the folder opened is ParentPath("/x/y").
    // `parent` is set only on success.
    const std::string path = Path::RemoveTrailingSeparator(entry);
    const size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = fs::ParentPath(path);
    auto dir = std::make_shared<fs::Directory>();
    if (int rc = fs::OpenDirectory(folder, *dir); rc != 0) return rc;
    parent = std::move(dir);
    return 0;
}

// Folders below one root reached component by component, each checked
// against its recorded identity where one is known; the folders of the path
// last asked for stay open, so a walk in list order opens each folder once.
class CFolderChain {
public:
    // One opened folder: its path relative to the chain's root, its handle, and whether
    // EnsureWritable has already looked at it.
    struct Node {
        std::string relative;
        DirPtr dir;
        bool writableChecked = false;
    };

    // `known` maps relative folder paths to identities. It is not owned and must outlive the
    // chain. A null root handle is stored as given; CDeletion marks such a root bad so Open is not
    // reached.
    CFolderChain(DirPtr root, const std::unordered_map<std::string, CFileIdentity>* known) : m_pKnown(known) {
        m_Root.dir = std::move(root);
    }

    // The node of the folder `relative` ("" for the root).
    int Open(const std::string& relative, Node*& out) {
        out = nullptr;
        if (relative.empty()) {
            out = &m_Root;
            return 0;
        }
        // Splits on '/': "a/b/c" gives {"a", "b", "c"}.
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            const size_t slash = relative.find('/', start);
            parts.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // Keeps the longest matching prefix of already open nodes. Example: with "a", "a/b",
        // "a/b/c" open, a request for "a/d" keeps "a", drops the other two, and opens only "d"
        // from the handle of "a".
        size_t keep = 0;
        std::string prefix;
        for (; keep < parts.size() && keep < m_Chain.size(); ++keep) {
            const std::string next = prefix.empty() ? parts[keep] : prefix + "/" + parts[keep];
            if (m_Chain[keep].relative != next) break;
            prefix = next;
        }
        // Dropping nodes past the match closes their handles unless another DirPtr still holds
        // them, such as a queued wipe in CDeletion.
        m_Chain.resize(keep);
        for (size_t i = keep; i < parts.size(); ++i) {
            const std::string next = prefix.empty() ? parts[i] : prefix + "/" + parts[i];
            // Each component is opened relative to the handle of the one above, so no path is
            // resolved from the file system root.
            const fs::Directory& parent = i == 0 ? *m_Root.dir : *m_Chain.back().dir;
            auto dir = std::make_shared<fs::Directory>();
            int rc = 0;
            const auto known = m_pKnown != nullptr ? m_pKnown->find(next) : decltype(m_pKnown->end()){};
            // A folder with a recorded identity must still have that device and inode. Folders
            // without one, and all folders of a chain with no map, are opened unchecked.
            if (m_pKnown != nullptr && known != m_pKnown->end()) {
                fs::FileStatus expected;
                expected.device = known->second.m_nDevice;
                expected.inode = known->second.m_nInode;
                rc = fs::OpenDirectoryAtChecked(parent, parts[i], expected, *dir);
            } else {
                rc = fs::OpenDirectoryAt(parent, parts[i], *dir);
            }
            // On failure the nodes opened so far stay in the chain and `out` stays null.
            if (rc != 0) return rc;
            m_Chain.push_back(Node{next, std::move(dir), false});
            prefix = next;
        }
        // The pointer points into m_Chain. It becomes invalid on the next Open or Forget that
        // resizes or grows the vector.
        out = m_Chain.empty() ? &m_Root : &m_Chain.back();
        return 0;
    }

    // Closes the folder `relative` and everything below it.
    void Forget(const std::string& relative) {
        // Example: with "a", "a/b", "a/b/c" open, Forget("a/b") leaves only "a". A path not in the
        // chain changes nothing.
        for (size_t i = 0; i < m_Chain.size(); ++i) {
            if (m_Chain[i].relative == relative) {
                m_Chain.resize(i);
                return;
            }
        }
    }

private:
    // Not owned; null for a chain that checks no identities.
    const std::unordered_map<std::string, CFileIdentity>* m_pKnown;
    Node m_Root;
    // m_Chain[i] holds the first i+1 components of the path last opened.
    std::vector<Node> m_Chain;
};

// Copies one entry from `from`/name to `to`/name without replacing anything:
// a link as a link, a regular file with its permission bits (no set-ID or
// sticky bit) and times. Anything else is refused.
int CopyEntryAt(const fs::Directory& from, const fs::Directory& to, const std::string& name, const CFindItem& item) {
    fs::FileStatus status;
    if (int rc = fs::StatAt(from, name, status); rc != 0) return rc;
    // The name must still lead to the searched entry; otherwise ESTALE and nothing is created.
    if (!IsSameEntry(item, status)) return ESTALE;
    if (status.type == fs::FileType::Symlink) {
        std::string target;
        if (int rc = fs::ReadLinkAt(from, name, target); rc != 0) return rc;
        // A link is recreated with the same target text. The target itself is not read or checked.
        return fs::MakeSymlinkAt(target, to, name);
    }
    if (status.type != fs::FileType::Regular) return EOPNOTSUPP;
    fs::NativeHandle in = fs::kInvalidHandle;
    if (int rc = fs::OpenAt(from, name, fs::kOpenRead, 0, in); rc != 0) return rc;
    fs::FileStatus opened;
    // The opened handle must still be the file just stat'ed, so the content copied is from the
    // entry that passed IsSameEntry.
    if (int rc = fs::StatHandle(in, opened); rc != 0 || !fs::SameFile(opened, status)) {
        fs::Close(in);
        return rc != 0 ? rc : ESTALE;
    }
    fs::NativeHandle out = fs::kInvalidHandle;
    // Exclusive create gets EEXIST if the target name exists, so nothing is overwritten. 0600
    // keeps the partial copy private until its final mode is set.
    if (int rc = fs::OpenAt(to, name, fs::kOpenWrite | fs::kOpenCreate | fs::kOpenExclusive, 0600, out); rc != 0) {
        fs::Close(in);
        return rc;
    }
    int rc = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        size_t got = 0;
        rc = fs::Read(in, buffer.data(), buffer.size(), got);
        if (rc != 0 || got == 0) break;
        rc = fs::Write(out, buffer.data(), got);
        if (rc != 0) break;
        if (got < buffer.size()) break;
    }
    // Mode and times are set through the output handle after the data, so the writes do not
    // disturb the modify time set here.
    if (rc == 0) rc = fs::SetHandleMode(out, status.mode & 0777);
    if (rc == 0) rc = fs::SetHandleTimes(out, &status.access, &status.modify);
    fs::Close(in);
    if (int closed = fs::Close(out); rc == 0) rc = closed;
    // Any failure, including one on close, removes the partial target so it can be created again
    // later.
    if (rc != 0) fs::RemoveFileAt(to, name);
    return rc;
}

}  // namespace

// ---- finder ---------------------------------------------------------------------------

int CFileFindImpl::Open(const std::string& folder) {
    // Opening by path starts a top-level finder, so its relative path is empty.
    m_strFolder = folder;
    m_strRelative.clear();
    if (int rc = fs::OpenDirectory(folder, m_Dir); rc != 0) return rc;
    return m_Stream.Open(m_Dir);
}

// Opens a subfolder through the parent finder's handle, checked against the status the search
// took. `relative` is the subfolder's path from the search root and prefixes the relative path of
// each entry found in it.
int CFileFindImpl::OpenAt(const CFileFindImpl& parent, const std::string& name, const fs::FileStatus& expected,
                          const std::string& relative) {
    m_strFolder = Path::Combine(parent.Folder(), name);
    m_strRelative = relative;
    if (int rc = fs::OpenDirectoryAtChecked(parent.Handle(), name, expected, m_Dir); rc != 0) return rc;
    return m_Stream.Open(m_Dir);
}

int CFileFindImpl::Next(fs::DirEntry& entry, bool& end) { return m_Stream.Next(entry, end); }

// Builds an item from a single path, with no root and no relative path. CDeletion and CopyStep
// therefore reach such an item by path instead of through a folder chain.
bool ReadFindItem(const std::string& path, CFindItem& item, int& error) {
    fs::FileStatus status;
    error = fs::Stat(path, status);
    if (error != 0) return false;
    FillItem(path, status, item);
    item.m_pRoot.reset();
    item.m_strRelative.clear();
    if (status.type != fs::FileType::Symlink) {
        uint32_t dos = 0;
        // Only the hidden and system bits are taken. A failed query leaves the attributes FillItem
        // set.
        if (fs::GetDosAttributes(path, dos) == 0) item.m_dwAttributes |= dos & (kAttributeHidden | kAttributeSystem);
    }
    return true;
}

// ---- names of the wiping deletion ------------------------------------------------------

bool IsShortName(const std::string& name) {
    // Works on UTF-16 units. The name needs at most 12 units, at most one dot, a base of at most 8
    // and an extension of at most 3. Each unit must be a letter, digit or one of kSpecial, and no
    // part may mix upper and lower case. Example: "README.TXT" and "notes.txt" pass, "Readme.txt"
    // fails on mixed case, "a b.txt" on the space.
    const std::u16string units = TOLMLibV2::ToUtf16(TOLMLibV2::FromUtf8(name));
    if (units.size() > 12) return false;
    const size_t dots = static_cast<size_t>(std::count(units.begin(), units.end(), u'.'));
    if (dots > 1) return false;
    const size_t dot = units.find(u'.');
    const std::u16string base = dot == std::u16string::npos ? units : units.substr(0, dot);
    const std::u16string extension = dot == std::u16string::npos ? units : units.substr(dot + 1);
    if (base.size() > 8 || extension.size() > 3) return false;
    static const std::u16string kSpecial = u"$%'`-@{}~!#()&_^";
    for (const std::u16string* part : {&base, &extension}) {
        bool upper = false;
        bool lower = false;
        for (char16_t c : *part) {
            upper = upper || (c >= u'A' && c <= u'Z');
            lower = lower || (c >= u'a' && c <= u'z');
            const char16_t u = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
            const bool allowed =
                (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || kSpecial.find(u) != std::u16string::npos;
            if (!allowed) return false;
        }
        // Case is judged per part, so "readme.TXT" passes: each part has one case.
        if (upper && lower) return false;
    }
    return true;
}

int DirectoryEntryCount(const std::string& name) {
    // A short name counts 1. Any other counts its UTF-16 length / 13 + 2: 20 units give 3, 26
    // units give 4.
    if (IsShortName(name)) return 1;
    const size_t length = TOLMLibV2::ToUtf16(TOLMLibV2::FromUtf8(name)).size();
    return static_cast<int>(length / 13 + 2);
}

std::string MakeWipeName(const std::string& name, const std::function<char()>& letter) {
    const std::u16string units = TOLMLibV2::ToUtf16(TOLMLibV2::FromUtf8(name));
    // The last dot keeps its position, so the wipe name has the same extension length. With no
    // dot, npos matches no index and every character is a letter.
    const size_t dot = units.rfind(u'.');
    // One character per UTF-16 unit of the name, so the wipe name has the same length in units.
    std::string result(units.size(), ' ');
    for (size_t i = 0; i < result.size(); ++i) result[i] = i == dot ? '.' : letter();
    // A name that is not short gets '+' first, which is outside the short-name characters, so the
    // wipe name is not short either. A one-unit name gets a second letter, so "+" alone is never
    // produced.
    if (!IsShortName(name)) {
        if (!result.empty()) result[0] = '+';
        if (result.size() == 1) result += letter();
    }
    return result;
}

// ---- deletion primitives ----------------------------------------------------------------

int PlainDeleteFile(const std::string& path) {
    DirPtr parent;
    std::string name;
    // Opens the parent by path, then removes the entry through that handle with the busy retries
    // of RetryingRemoveAt.
    if (int rc = OpenParentByPath(path, parent, name); rc != 0) return rc;
    return RetryingRemoveAt(*parent, name);
}

// Wipes one file by path: stat relative to the opened parent, overwrite with zeros, flush, then
// FinishWipe. `renamedTo` gets the full wipe-name path whenever a rename happened, so a failure
// can be reported under the name the file now has.
int WipeDeleteFile(const std::string& path, const std::function<void(uint64_t)>& progress, std::string* renamedTo) {
    if (renamedTo != nullptr) renamedTo->clear();
    DirPtr parent;
    std::string name;
    if (int rc = OpenParentByPath(path, parent, name); rc != 0) return rc;
    fs::FileStatus status;
    if (int rc = fs::StatAt(*parent, name, status); rc != 0) return rc;
    // A link, pipe, socket or device is removed itself, never opened.
    if (status.type != fs::FileType::Regular) return RetryingRemoveAt(*parent, name);
    fs::NativeHandle handle = fs::kInvalidHandle;
    bool onlyUnlink = false;
    if (int rc = OpenForWipe(*parent, name, status, handle, onlyUnlink); rc != 0) return rc;
    // A file with another link, found before or after the open, only loses this name.
    if (onlyUnlink) return RetryingRemoveAt(*parent, name);
    Overwrite(handle, status.size, progress);
    // An empty file has nothing written to flush.
    if (status.size > 0) fs::DataSync(handle);
    std::string renamed;
    const int rc = FinishWipe(*parent, name, handle, renamed);
    if (renamedTo != nullptr && !renamed.empty()) *renamedTo = Path::Combine(parent->Path(), renamed);
    return rc;
}

// Wipes one folder by path. A non-folder is refused with kErrorNotFolder before anything changes.
int WipeRemoveFolder(const std::string& path, std::string* renamedTo) {
    if (renamedTo != nullptr) renamedTo->clear();
    DirPtr parent;
    std::string name;
    if (int rc = OpenParentByPath(path, parent, name); rc != 0) return rc;
    fs::FileStatus status;
    if (int rc = fs::StatAt(*parent, name, status); rc != 0) return rc;
    if (status.type != fs::FileType::Directory) return kErrorNotFolder;
    std::string renamed;
    const int rc = WipeFolderAt(*parent, name, status, renamed);
    if (renamedTo != nullptr && !renamed.empty()) *renamedTo = Path::Combine(parent->Path(), renamed);
    return rc;
}

// ---- the steps ---------------------------------------------------------------------------

void SearchStep::Run(const std::string& root, bool recurse, bool archiveTest, bool cancellable, bool failuresFail,
                     CFindList& found) {
    // The root path is shown before the search so the display has a detail while the first folder
    // is read.
    m_runner.UpdateProgress([&](ProgressCounters& counters) { counters.detailText = root; });
    m_runner.SendStep(m_startStep);
    try {
        m_finders.clear();
        found.clear();
        // Without a trailing separator, the stored root path compares equal to the `from` that
        // CopyStep builds the same way.
        const std::string top = Path::RemoveTrailingSeparator(root);
        auto findRoot = std::make_shared<CFindRoot>();
        findRoot->m_strPath = top;
        // The root keeps its own handle and status for later steps. The finder opened next must be
        // the same folder, otherwise the search ends with ESTALE.
        if (int rc = fs::OpenDirectory(top, findRoot->m_Dir); rc != 0) m_runner.FailWith(rc, top);
        if (int rc = fs::StatDirectory(findRoot->m_Dir, findRoot->m_Status); rc != 0) m_runner.FailWith(rc, top);
        {
            auto finder = std::make_unique<CFileFindImpl>();
            if (int rc = finder->Open(top); rc != 0) m_runner.FailWith(rc, top);
            fs::FileStatus opened;
            if (int rc = fs::StatDirectory(finder->Handle(), opened); rc != 0) m_runner.FailWith(rc, top);
            if (!fs::SameFile(opened, findRoot->m_Status)) m_runner.FailWith(ESTALE, top);
            // Marks the top folder's finder. In non-archive mode its entries take this value as
            // their flag.
            finder->m_bTopLevel = 1;
            m_finders.push_back(std::move(finder));
        }
        // Depth-first walk with a stack of finders. A folder pushes a finder for itself, so its
        // contents follow it in the list before its later siblings.
        while (!m_finders.empty()) {
            if (cancellable) m_runner.Check();
            CFileFindImpl& finder = *m_finders.back();
            fs::DirEntry entry;
            bool end = false;
            if (int rc = finder.Next(entry, end); rc != 0) m_runner.FailWith(rc, finder.Folder());
            if (end) {
                m_finders.pop_back();
                continue;
            }
            const std::string path = Path::Combine(finder.Folder(), entry.name);
            fs::FileStatus status;
            // Stat relative to the finder's handle. The identity taken here is what later steps
            // compare against.
            if (int rc = fs::StatAt(finder.Handle(), entry.name, status); rc != 0) m_runner.FailWith(rc, path);
            CFindItem item;
            FillItem(path, status, item);
            if (status.type != fs::FileType::Symlink) {
                uint32_t dos = 0;
                if (fs::GetDosAttributesAt(finder.Handle(), entry.name, dos) == 0)
                    item.m_dwAttributes |= dos & (kAttributeHidden | kAttributeSystem);
            }
            item.m_pRoot = findRoot;
            item.m_strRelative = finder.Relative().empty() ? entry.name : finder.Relative() + "/" + entry.name;
            // True only while reading the top folder itself, since the stack then holds only its
            // finder.
            const bool bottom = m_finders.size() == 1;
            if (item.IsFolder()) {
                // Folders get flag 0 in archive test mode; otherwise they take the top-level mark
                // of the finder that found them.
                item.m_nFlag = archiveTest ? 0 : finder.m_bTopLevel;
                // Recorded by relative path, so CFolderChain can check each folder by device and
                // inode when copy or deletion reopens it.
                findRoot->m_Folders[item.m_strRelative] = CFileIdentity{status.device, status.inode};
                found.push_back(item);
                if (recurse) {
                    auto child = std::make_unique<CFileFindImpl>();
                    // The child is opened through the parent's handle and checked against the
                    // status just taken, so a folder swapped since the stat is not entered.
                    if (int rc = child->OpenAt(finder, entry.name, status, item.m_strRelative); rc != 0)
                        m_runner.FailWith(rc, path);
                    m_finders.push_back(std::move(child));
                }
                continue;
            }
            // In archive test mode a file is flagged 1 only if it is a regular file in the top
            // folder and FindArchivePartW returns 1 for it. Its part number is then stored.
            // CopyStep's Unlock mode skips items flagged 1.
            if (archiveTest) {
                item.m_nFlag = 0;
                int part = 0;
                if (bottom && (item.m_nMode & kTypeMask) == kTypeRegular &&
                    TOLMLibV2::FindArchivePartW(TOLMLibV2::FromUtf8(path).c_str(), &part) == 1) {
                    item.m_nFlag = 1;
                    item.m_nPartNumber = part;
                }
            } else {
                item.m_nFlag = finder.m_bTopLevel;
            }
            found.push_back(std::move(item));
        }
        m_finders.clear();
        m_runner.SendStep(m_endStep);
    } catch (...) {
        m_finders.clear();
        found.clear();
        m_runner.SendStep(m_endStep);
        if (failuresFail) throw;
    }
}

// Raises the FreeSpace error if space cannot be read, else kErrorDiskFull when short: 100 bytes
// needed with 99 available fails, with 100 it passes.
void CheckFreeSpace(WorkflowRunner& runner, const std::string& folder, uint64_t needed) {
    uint64_t available = 0;
    if (int rc = fs::FreeSpace(folder, available); rc != 0) runner.FailWith(rc, folder);
    if (available >= needed) return;
    runner.FailWith(kErrorDiskFull, folder);
}

// Copies the listed entries from `source` to `destination` in list order, relying on each folder
// preceding its contents as the search lists them. Unlock leaves out flagged archive parts and
// checks free space first. Relocation shows each path and names it in errors.
void CopyStep::Run(const std::string& source, const std::string& destination, const CFindList& found) {
    const CopyMode mode = m_mode;
    const std::string from = Path::RemoveTrailingSeparator(source);
    const std::string to = Path::RemoveTrailingSeparator(destination);
    std::vector<const CFindItem*> entries;
    for (const auto& item : found) {
        if (mode == CopyMode::Unlock && item.m_nFlag == 1) continue;
        entries.push_back(&item);
    }
    if (mode == CopyMode::Unlock) {
        // Unlock with nothing left to copy returns before any step is sent.
        if (entries.empty()) return;
        uint64_t total = 0;
        // Sum of item sizes; folders, links and special files add 0.
        for (const auto* item : entries) total += item->m_nSize;
        CheckFreeSpace(m_runner, to, total);
    }
    const auto fail = [&](int rc, const std::string& path) {
        // The unlock names no path: the error path stays as it was.
        m_runner.SetError(rc, mode == CopyMode::Relocation ? path : m_runner.ErrorPath());
        WorkflowRunner::Fail();
    };
    try {
        m_runner.UpdateProgress([&](ProgressCounters& counters) {
            counters.detailText.clear();
            counters.itemsToCopy = entries.size();
            counters.itemsCopied = 0;
        });
        m_runner.SendStep(m_startStep);
        // The target is reached through the destination's handle only; its
        // folders are the ones this step made (checked by identity).
        auto target = std::make_shared<fs::Directory>();
        if (int rc = fs::OpenDirectory(to, *target); rc != 0) fail(rc, to);
        // Identities of folders made in the target, by relative path. Later items inside them are
        // opened only if the folder is still the one made.
        std::unordered_map<std::string, CFileIdentity> made;
        CFolderChain targets(target, &made);
        // The sources: through the handle their search kept, else by a
        // handle on `source` opened now.
        std::unordered_map<const CFindRoot*, std::unique_ptr<CFolderChain>> sources;
        std::unique_ptr<CFolderChain> byPath;
        for (const auto* item : entries) {
            m_runner.Check();
            if (mode == CopyMode::Relocation) {
                m_runner.UpdateProgress([&](ProgressCounters& counters) { counters.detailText = item->m_strPath; });
            }
            CFolderChain* chain = nullptr;
            std::string relative;
            // An item from a search of this same source, other than the root itself, reuses that
            // search's root handle and folder identities. Each CFindRoot gets one chain, kept for
            // the whole step.
            if (item->m_pRoot != nullptr && item->m_pRoot->m_strPath == from && !item->m_strRelative.empty()) {
                auto& slot = sources[item->m_pRoot.get()];
                if (!slot) {
                    auto root = std::make_shared<fs::Directory>();
                    // Reopened from the search's handle so the chain gets its own handle.
                    if (int rc = fs::ReopenDirectory(item->m_pRoot->m_Dir, *root); rc != 0) fail(rc, from);
                    slot = std::make_unique<CFolderChain>(root, &item->m_pRoot->m_Folders);
                }
                chain = slot.get();
                relative = item->m_strRelative;
            } else {
                // Otherwise the item's path must lie below `from`. Its relative part is then
                // opened in a chain started on `from` by path, whose folders are not checked by
                // identity.
                if (!fs::IsBelow(item->m_strPath, from, &relative)) fail(EINVAL, item->m_strPath);
                if (!byPath) {
                    auto root = std::make_shared<fs::Directory>();
                    if (int rc = fs::OpenDirectory(from, *root); rc != 0) fail(rc, from);
                    byPath = std::make_unique<CFolderChain>(root, nullptr);
                }
                chain = byPath.get();
            }
            const std::string folder = ParentOf(relative);
            const std::string name = LeafOf(relative);
            CFolderChain::Node* in = nullptr;
            // Source and target chains are opened to the same relative folder. The target folder
            // must already exist, which holds when that folder came earlier in the list.
            if (int rc = chain->Open(folder, in); rc != 0) fail(rc, item->m_strPath);
            CFolderChain::Node* out = nullptr;
            if (int rc = targets.Open(folder, out); rc != 0) fail(rc, item->m_strPath);
            int rc = 0;
            if (item->IsFolder()) {
                fs::FileStatus status;
                rc = fs::StatAt(*in->dir, name, status);
                if (rc == 0 && !IsSameEntry(*item, status)) rc = ESTALE;
                // Owner read, write and search are added so the copy can fill the new folder. The
                // other permission bits come from the source.
                if (rc == 0) rc = fs::MakeDirectoryAt(*out->dir, name, (item->m_nMode & 0777) | 0700);
                fs::FileStatus madeStatus;
                // The new folder's identity is recorded right after mkdir, so its entries are
                // placed only inside that folder.
                if (rc == 0) rc = fs::StatAt(*out->dir, name, madeStatus);
                if (rc == 0) made[relative] = CFileIdentity{madeStatus.device, madeStatus.inode};
            } else {
                rc = CopyEntryAt(*in->dir, *out->dir, name, *item);
            }
            if (rc != 0) fail(rc, item->m_strPath);
            m_runner.UpdateProgress([](ProgressCounters& counters) { ++counters.itemsCopied; });
        }
        m_runner.SendStep(m_endStep);
    } catch (...) {
        // The end step is sent on failure too, and the exception is rethrown in every case, unlike
        // the search and deletion steps.
        m_runner.SendStep(m_endStep);
        throw;
    }
}

namespace {

// The deletion of one list: entries reached through checked folder handles,
// regular files of the wiping method overwritten in batches, and every entry
// that stays recorded.
class CDeletion {
public:
    // `failed` gets a path and an error. The path is the wipe name when an entry was left renamed;
    // error 0 marks a folder kept because content inside remains. `progress` gets counts since the
    // last report and the last done path.
    struct Callbacks {
        std::function<void(const std::string& path, int32_t error)> failed;  // error 0: content remains
        std::function<void(uint64_t items, uint64_t bytes, const std::string& path)> progress;
    };

    // `wipe` selects overwriting for regular files and rename-then-remove for folders.
    CDeletion(bool wipe, Callbacks callbacks) : m_bWipe(wipe), m_Callbacks(std::move(callbacks)) {}
    // Finish runs again on destruction, so pending wipes complete and modes are restored when an
    // exception leaves the loop. After an explicit Finish the second call finds nothing and
    // reports nothing.
    ~CDeletion() { Finish(); }

    // Called in reverse list order, so a folder comes after its contents. A folder first flushes
    // the wipe batch, since queued files in it still hold names and handles there.
    void Process(const CFindItem& item) {
        if (item.IsFolder()) FlushBatch();
        CFolderChain::Node* node = nullptr;
        DirPtr parent;
        std::string name;
        if (int rc = Locate(item, node, parent, name); rc != 0) return Failed(item.m_strPath, rc);
        // A folder marked dirty by a failure inside is not attempted.
        if (item.IsFolder() && m_Dirty.count(item.m_strPath) != 0) {
            // Entries inside remain: the folder stays, with its mode as it was.
            RestoreMode(item.m_strPath);
            return Failed(item.m_strPath, 0);
        }
        // Only items reached through a chain have a node. Their parent folder gets owner write
        // once, if needed, before the entry goes.
        if (node != nullptr) EnsureWritable(*node, item.m_pRoot.get());
        fs::FileStatus status;
        if (int rc = fs::StatAt(*parent, name, status); rc != 0) return Failed(item.m_strPath, rc);
        if (!IsSameEntry(item, status)) return Failed(item.m_strPath, ESTALE);
        if (item.IsFolder()) {
            // Every handle of ours on the folder is closed first: on Windows a
            // folder with an open handle only goes when the last one closes.
            // Its mode comes back now; the removal does not need it.
            RestoreMode(Path::RemoveTrailingSeparator(item.m_strPath));
            Release(Path::RemoveTrailingSeparator(item.m_strPath));
            std::string renamed;
            const int rc =
                m_bWipe ? WipeFolderAt(*parent, name, status, renamed) : fs::RemoveDirectoryAt(*parent, name);
            // A failure after the rename is reported under the wipe name, since that is the name
            // the folder is left with.
            if (rc != 0) return Failed(renamed.empty() ? item.m_strPath : Path::Combine(parent->Path(), renamed), rc);
            // Folder sizes are 0 as FillItem sets them, so a folder adds to the item count only.
            return Done(item, item.m_nSize);
        }
        if (m_bWipe && status.type == fs::FileType::Regular) {
            fs::NativeHandle handle = fs::kInvalidHandle;
            bool onlyUnlink = false;
            const int rc = OpenForWipe(*parent, name, status, handle, onlyUnlink);
            // A file that changed since the search is left alone.
            if (rc == ESTALE) return Failed(item.m_strPath, rc);
            if (rc == 0 && !onlyUnlink) {
                // Bytes are counted as they are written, and the later Done adds 0, so wiped bytes
                // are not counted twice.
                Overwrite(handle, status.size, [this](uint64_t bytes) { m_nPendingBytes += bytes; });
                m_Batch.push_back(Pending{parent, name, &item, handle});
                m_nBatchBytes += status.size;
                // Example: the 64th queued file, or any file that brings the batch to 64 MiB,
                // flushes at once.
                if (m_Batch.size() >= kWipeBatchFiles || m_nBatchBytes >= kWipeBatchBytes) FlushBatch();
                return;
            }
            // A second link, or a file that cannot be opened for writing: the
            // name goes, the data is not ours to overwrite.
            const int removed = RetryingRemoveAt(*parent, name);
            if (removed != 0) return Failed(item.m_strPath, removed);
            return Done(item, item.m_nSize);
        }
        if (int rc = RetryingRemoveAt(*parent, name); rc != 0) return Failed(item.m_strPath, rc);
        // In wipe mode only non-regular entries reach here, and their size is 0, so 0 is added;
        // otherwise the recorded size is.
        Done(item, m_bWipe ? 0 : item.m_nSize);
    }

    // Completes the pending wipes and restores the modes of folders that stay.
    void Finish() {
        FlushBatch();
        // Recorded changes left here belong to folders not removed. Only those with content left
        // (dirty) get their old mode back.
        for (auto& [path, change] : m_ModeChanged) {
            if (m_Dirty.count(path) != 0) fs::SetHandleMode(change.dir->Get(), change.mode);
        }
        m_ModeChanged.clear();
        // Forced, so counts below kCounterBatch are still reported.
        Report(true);
    }

private:
    // A file overwritten but not yet flushed. `handle` stays open until FinishWipe closes it.
    // `item` points into the caller's list, which must outlive the batch.
    struct Pending {
        DirPtr parent;
        std::string name;
        const CFindItem* item;
        fs::NativeHandle handle;
    };
    // A folder's handle and its original permission bits, used to put back the mode EnsureWritable
    // changed.
    struct ModeChange {
        DirPtr dir;
        uint32_t mode;
    };

    // Closes the handles kept on the folder `path` and below it: the chains
    // that start there (and their search root's handle), the chain nodes on
    // it, the folder of entries read by path.
    void Release(const std::string& path) {
        for (auto it = m_Chains.begin(); it != m_Chains.end();) {
            CFindRoot* root = it->first;
            // A root at or below the removed folder loses its handle and is marked bad, so later
            // items of that root get EBADF from Locate. Example: root "/d/a" with path "/d".
            if (root->m_strPath == path || IsBelow(root->m_strPath, path)) {
                root->m_Dir = fs::Directory();
                m_BadRoots.insert(root);
                it = m_Chains.erase(it);
                continue;
            }
            // A root above the folder closes only the chain nodes from that folder down. Example:
            // root "/d" and path "/d/a/b" forgets "a/b".
            if (IsBelow(path, root->m_strPath)) it->second->Forget(path.substr(root->m_strPath.size() + 1));
            ++it;
        }
        // The by-path parent handle is dropped likewise, and Locate reopens it when needed.
        if (m_PathParent && (m_strPathParent == path || IsBelow(m_strPathParent, path))) m_PathParent.reset();
    }

    // Strictly below: "/d/a" is below "/d", but "/da" and "/d" itself are not.
    static bool IsBelow(const std::string& path, const std::string& folder) {
        return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
               path[folder.size()] == '/';
    }

    // A root's chain is made on first use from a reopened root handle. If the reopen fails, the
    // chain keeps a null root and the root is marked bad.
    CFolderChain& Chain(CFindRoot* root) {
        auto& slot = m_Chains[root];
        if (!slot) {
            auto dir = std::make_shared<fs::Directory>();
            if (fs::ReopenDirectory(root->m_Dir, *dir) != 0) dir.reset();
            slot = std::make_unique<CFolderChain>(dir, &root->m_Folders);
            if (!dir) m_BadRoots.insert(root);
        }
        return *slot;
    }

    int Locate(const CFindItem& item, CFolderChain::Node*& node, DirPtr& parent, std::string& name) {
        // Items of a search go through their root's chain and get a node. Items read by path get
        // only a parent handle, and node stays null.
        node = nullptr;
        if (item.m_pRoot != nullptr && !item.m_strRelative.empty()) {
            CFolderChain& chain = Chain(item.m_pRoot.get());
            // Checked after Chain, which may itself mark the root bad, so a null root handle is
            // never opened through.
            if (m_BadRoots.count(item.m_pRoot.get()) != 0) return EBADF;
            if (int rc = chain.Open(ParentOf(item.m_strRelative), node); rc != 0) return rc;
            parent = node->dir;
            name = LeafOf(item.m_strRelative);
            return 0;
        }
        // An entry read by path: its folder opened by path (a root the program
        // chose), the entry itself checked by identity before anything happens.
        const std::string path = Path::RemoveTrailingSeparator(item.m_strPath);
        const std::string folder = fs::ParentPath(path);
        // The by-path parent is reused while consecutive items share a folder, and reopened when
        // the folder changes.
        if (!m_PathParent || m_strPathParent != folder) {
            m_PathParent.reset();
            std::string ignored;
            if (int rc = OpenParentByPath(path, m_PathParent, ignored); rc != 0) return rc;
            m_strPathParent = folder;
        }
        parent = m_PathParent;
        name = Path::FileName(path);
        return 0;
    }

    // A read-only folder of the user's own gets owner write before its
    // entries go (through its own checked handle, never by name).
    void EnsureWritable(CFolderChain::Node& node, const CFindRoot* root) {
        // Each node is examined once. A folder that has owner write, belongs to another user, or
        // cannot be stat'ed is left as it is.
        if (node.writableChecked || !node.dir) return;
        node.writableChecked = true;
        fs::FileStatus status;
        if (fs::StatDirectory(*node.dir, status) != 0 || (status.mode & kOwnerWrite) != 0) return;
        if (status.uid != fs::CurrentUserId()) return;
        const std::string path =
            node.relative.empty() ? root->m_strPath : Path::Combine(root->m_strPath, node.relative);
        if (fs::SetHandleMode(node.dir->Get(), (status.mode & 07777) | kOwnerWrite) == 0) {
            // Recorded by full path with the old bits, and only when setting the mode worked.
            m_ModeChanged[path] = ModeChange{node.dir, status.mode & 07777};
        }
    }

    // Puts back the recorded mode of `path` and drops the record. A path without a record is
    // ignored.
    void RestoreMode(const std::string& path) {
        auto it = m_ModeChanged.find(path);
        if (it == m_ModeChanged.end()) return;
        fs::SetHandleMode(it->second.dir->Get(), it->second.mode);
        m_ModeChanged.erase(it);
    }

    void FlushBatch() {
        if (m_Batch.empty()) return;
        // One flush for the whole batch: syncfs per file system, fdatasync
        // for a batch of one.
        if (m_Batch.size() == 1) {
            fs::DataSync(m_Batch.front().handle);
        } else {
            // Example: a batch of 10 files on two devices runs two file-system syncs, each through
            // the parent handle of the first file seen on that device.
            std::set<uint64_t> devices;
            for (const auto& pending : m_Batch) {
                if (devices.insert(pending.item->m_nDevice).second) fs::SyncFileSystemOf(*pending.parent);
            }
        }
        std::vector<Pending> batch;
        // The batch is taken out and its byte count reset before the wipes finish, so m_Batch is
        // empty while the callbacks run.
        batch.swap(m_Batch);
        m_nBatchBytes = 0;
        for (auto& pending : batch) {
            std::string renamed;
            const int rc = FinishWipe(*pending.parent, pending.name, pending.handle, renamed);
            // FinishWipe has closed the handle; marking it invalid keeps it from being used again.
            pending.handle = fs::kInvalidHandle;
            if (rc != 0) {
                Failed(renamed.empty() ? pending.item->m_strPath : Path::Combine(pending.parent->Path(), renamed), rc);
                continue;
            }
            // Bytes were counted during the overwrite, so Done adds only the item.
            Done(*pending.item, 0);
        }
    }

    void Failed(const std::string& path, int32_t error) {
        // Every failure is passed on, not-found ones included.
        m_Callbacks.failed(path, error);
        // A missing entry is reported (as the first failure) but does not remain.
        if (error == kErrorNotFound) return;
        const std::string clean = Path::RemoveTrailingSeparator(path);
        // Both the entry and its parent are marked dirty, so the parent, which comes later in
        // reverse order, is kept. Example: a failure on "/d/a/f" marks "/d/a/f" and "/d/a".
        if (clean.find('/') != std::string::npos) m_Dirty.insert(fs::ParentPath(clean));
        m_Dirty.insert(clean);
    }

    void Done(const CFindItem& item, uint64_t bytes) {
        // Counts accumulate and are sent once kCounterBatch items are done.
        ++m_nPendingItems;
        m_nPendingBytes += bytes;
        m_strLast = item.m_strPath;
        Report(false);
    }

    void Report(bool force) {
        if (!force && m_nPendingItems < kCounterBatch) return;
        // Nothing is sent when nothing is pending.
        if (m_nPendingItems == 0 && m_nPendingBytes == 0) return;
        m_Callbacks.progress(m_nPendingItems, m_nPendingBytes, m_strLast);
        m_nPendingItems = 0;
        m_nPendingBytes = 0;
    }

    bool m_bWipe;
    Callbacks m_Callbacks;
    // Folder chain per search root, made on first use in Chain and trimmed by Release.
    std::unordered_map<CFindRoot*, std::unique_ptr<CFolderChain>> m_Chains;
    // Roots whose handle could not be reopened or was closed by Release.
    std::unordered_set<const CFindRoot*> m_BadRoots;
    // Parent handle for items reached by path; m_strPathParent holds its folder path.
    DirPtr m_PathParent;
    std::string m_strPathParent;
    std::unordered_set<std::string> m_Dirty;  // folders whose entries (partly) remain
    // Folders given owner write by EnsureWritable, by full path.
    std::unordered_map<std::string, ModeChange> m_ModeChanged;
    // Overwritten files waiting for their flush; m_nBatchBytes holds the sum of their sizes.
    std::vector<Pending> m_Batch;
    uint64_t m_nBatchBytes = 0;
    // Items and bytes done since the last Report. m_strLast is the last done path, shown with
    // them.
    uint64_t m_nPendingItems = 0;
    uint64_t m_nPendingBytes = 0;
    std::string m_strLast;
};

}  // namespace

// Deletes the listed entries, last first, and collects those that remain in m_leftOvers. The first
// error is kept in the runner and raised only after the whole list was tried.
void DeletionStep::Run(const CFindList& list, bool cancellable, bool failuresFail, bool showPaths) {
    // Error state and leftovers are reset even for an empty list, which returns without sending
    // any step.
    m_runner.SetError(0, {});
    m_leftOvers.clear();
    if (list.empty()) return;
    m_runner.UpdateProgress([&](ProgressCounters& counters) {
        counters.itemsToDelete = list.size();
        counters.bytesToDelete = 0;
        for (const auto& item : list) counters.bytesToDelete += item.m_nSize;
        counters.itemsDeleted = 0;
        counters.bytesDeleted = 0;
    });
    m_runner.SendStep(m_startStep);
    CDeletion::Callbacks callbacks;
    callbacks.failed = [&](const std::string& path, int32_t error) {
        // Not-found entries do not count as left over. Any other failure does, including error 0
        // for a kept folder.
        if (error != kErrorNotFound) m_leftOvers.push_back(LeftOver{path, error});
        // Only the first non-zero error is stored. Its path is blank when paths are not shown.
        if (error != 0 && m_runner.ErrorCode() == 0) m_runner.SetError(error, showPaths ? path : std::string());
    };
    callbacks.progress = [&](uint64_t items, uint64_t bytes, const std::string& path) {
        m_runner.UpdateProgress([&](ProgressCounters& counters) {
            counters.itemsDeleted += items;
            counters.bytesDeleted += bytes;
            counters.detailText = showPaths ? path : std::string();
        });
    };
    try {
        {
            // A fill-delete setting of 1 selects the wiping method.
            CDeletion deletion(m_runner.Settings().m_bUseFillDelete == 1, callbacks);
            // Reverse list order puts contents before their folders.
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                if (cancellable) m_runner.Check();
                deletion.Process(*it);
            }
            // Called inside the scope so pending wipes and mode restores finish while their errors
            // can still be recorded and checked below.
            deletion.Finish();
        }
        // Any recorded error fails the step once all items were tried.
        if (m_runner.ErrorCode() != 0) WorkflowRunner::Fail();
        m_runner.SendStep(m_endStep);
    } catch (...) {
        m_runner.SendStep(m_endStep);
        // With failuresFail clear the exception is swallowed, and the runner's error and
        // m_leftOvers still tell what remained.
        if (failuresFail) throw;
    }
}

}  // namespace KOVA

/*
 * Deletes plain copies whose bytes a source also holds, walking a folder by handles so each entry
 * is checked again just before it is removed. RemoveCopiesIn drives the walk: it keeps one state
 * per entered folder on a stack, removes matching files, can rename differing ones aside or clear
 * wipe residue, and removes a folder the source holds once nothing in it stays. RetireFolder wraps
 * that walk: it clears stale "desktop.ini" temporaries, then removes the folder only when just its
 * marker is left, otherwise strips the marker. Errors go to the shared log and mark leftovers;
 * they do not stop the walk.
 */
#include "workflows/RecoveryCopies.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/Messages.h"
#include "core/Path.h"
#include "platform/FileNames.h"
#include "platform/TreeWalk.h"
#include "workflows/RecoveryNames.h"
#include "workflows/RecoveryPlaces.h"

namespace KOVA::recovery {

namespace fs = kova::platform;

// Returns true only after removing a wipe-named regular file whose every read byte is zero, or a
// wipe-named empty folder. Callers treat false as a leftover.
bool CopyRemover::RemoveWipeResidue(const fs::Directory& dir, const std::string& name, const fs::FileStatus& st,
                                    const std::string& path) {
    if (!IsWipeName(name)) return false;
    if (st.type == fs::FileType::Regular) {
        fs::NativeHandle h = fs::kInvalidHandle;
        if (fs::OpenAt(dir, name, fs::kOpenRead, 0, h) != 0) return false;
        fs::FileStatus opened;
        // Comparing the opened handle with the walked status makes sure the bytes checked belong
        // to the entry about to be removed. A file swapped in meanwhile fails this check and
        // stays.
        bool zeros = fs::StatHandle(h, opened) == 0 && fs::SameFile(opened, st);
        std::vector<uint8_t> buffer(65536);
        while (zeros) {
            size_t got = 0;
            // A read error ends the check as not-zero. A zero-byte read is end of file, so an
            // empty file counts as all zeros and goes.
            if (fs::Read(h, buffer.data(), buffer.size(), got) != 0) zeros = false;
            if (got == 0) break;
            if (!std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                             [](uint8_t b) { return b == 0; }))
                zeros = false;
        }
        fs::Close(h);
        if (!zeros) return false;
    } else if (st.type == fs::FileType::Directory) {
        fs::Directory sub;
        if (fs::OpenDirectoryAtChecked(dir, name, st, sub) != 0 || !Names(sub).empty()) return false;
    } else {
        return false;
    }
    if (const int code = RecoveryPlaces::RemoveAt(dir, name, st.type == fs::FileType::Directory, &st); code != 0) {
        m_Log.Failed(path, code);
        return false;
    }
    m_Log.Add(IDS_RECOVERY_REMOVED_WIPE_RESIDUE, {Text(path)});
    return true;
}

Copies CopyRemover::RemoveCopiesIn(const std::string& folder, const CSource& source, const CopyOptions& options,
                                   const fs::FileStatus* expected) {
    Copies copies;
    fs::TreeWalk walk;
    if (const int rc = m_Places.OpenWalk(folder, walk, expected); rc != 0) {
        m_Log.Failed(folder, rc);
        copies.leftovers = true;
        return copies;
    }
    // One per folder entered below the root: what the source holds there,
    // and whether anything of it stays.
    struct Level {
        CSource::Kind kind = CSource::Kind::None;
        bool leftovers = false;
    };
    // FolderBefore pushes and FolderAfter pops, so levels.back() is always the innermost folder
    // still open.
    std::vector<Level> levels;
    // Marks the innermost open folder, or the root result at top level. A folder that is not
    // removed marks its parent in FolderAfter, so a single kept file keeps every folder above it.
    const auto leftover = [&]() -> bool& { return levels.empty() ? copies.leftovers : levels.back().leftovers; };
    fs::WalkEntry e;
    while (walk.Next(e)) {
        // Top-level names in skipTop, such as the marker or the archives, are skipped without
        // descending into them and do not count as leftovers.
        if (e.depth == 1 && options.skipTop.count(fs::NameKey(e.name)) != 0) {
            walk.Skip();
            continue;
        }
        switch (e.visit) {
        case fs::WalkVisit::Failure:
            // A folder found but not opened (or swapped meanwhile) is told;
            // an entry gone before its stat is only kept in mind.
            if (e.status.type == fs::FileType::Directory) m_Log.Failed(e.path, e.error);
            leftover() = true;
            continue;
        case fs::WalkVisit::FolderBefore:
            levels.push_back(Level{source.Lookup(e.relative), false});
            continue;
        case fs::WalkVisit::FolderAfter: {
            const Level inner = levels.back();
            levels.pop_back();
            const bool empty = Names(*e.folder).empty();
            // A folder the source holds as a folder goes only when it is empty and nothing in it
            // was kept. A folder the source does not hold goes only as wipe residue. Any other
            // folder marks its parent.
            if (inner.kind == CSource::Kind::Folder && !inner.leftovers && empty) {
                if (const int rc = RecoveryPlaces::RemoveAt(*e.parent, e.name, true, &e.status); rc != 0) {
                    m_Log.Failed(e.path, rc);
                    leftover() = true;
                }
            } else if (!(inner.kind == CSource::Kind::None && options.wipeResidue &&
                         RemoveWipeResidue(*e.parent, e.name, e.status, e.path))) {
                leftover() = true;
            }
            continue;
        }
        case fs::WalkVisit::Entry:
            break;
        }
        const fs::Directory& dir = *e.parent;
        const CSource::Kind kind = source.Lookup(e.relative);
        // Only a regular file that the source holds as a file is compared; every other entry stays
        // Different.
        Match match = Match::Different;
        if (e.status.type == fs::FileType::Regular && kind == CSource::Kind::File) {
            fs::NativeHandle h = fs::kInvalidHandle;
            if (fs::OpenAt(dir, e.name, fs::kOpenRead, 0, h) == 0) {
                fs::FileStatus opened;
                if (fs::StatHandle(h, opened) == 0 && fs::SameFile(opened, e.status))
                    match = source.Compare(e.relative, h, e.path);
                fs::Close(h);
            }
        }
        // With options.unfinished, a file that Compare reports as Unfinished is removed and logged
        // on its own line. Same removals are only counted here and summed up in one message at the
        // end.
        if (match == Match::Same || (match == Match::Unfinished && options.unfinished)) {
            if (const int code = RecoveryPlaces::RemoveAt(dir, e.name, false, &e.status); code != 0) {
                m_Log.Failed(e.path, code);
                leftover() = true;
            } else if (match == Match::Same) {
                ++copies.deleted;
            } else {
                m_Log.Add(IDS_RECOVERY_REMOVED_UNFINISHED_COPY, {Text(e.path)});
            }
            continue;
        }
        if (kind == CSource::Kind::None && options.wipeResidue && RemoveWipeResidue(dir, e.name, e.status, e.path))
            continue;
        leftover() = true;
        if (kind != CSource::Kind::None && options.renameAside) {
            // The unlock will write the archive's item here; keep this one beside it.
            std::string aside;
            // The suffix goes after the full name, so "a.txt" becomes "a.txt(1)", or "a.txt(2)"
            // when that exists. If all 9999 candidates exist, the failure is logged as EEXIST.
            for (int n = 1; n < 10000 && aside.empty(); ++n) {
                const std::string candidate = e.name + "(" + std::to_string(n) + ")";
                fs::FileStatus taken;
                if (fs::StatAt(dir, candidate, taken) == ENOENT) aside = candidate;
            }
            const int code = aside.empty() ? EEXIST : fs::RenameAt(dir, e.name, dir, aside, true);
            if (code != 0) {
                m_Log.Failed(e.path, code);
            } else {
                m_Log.Add(IDS_RECOVERY_RENAMED_DIFFERENT, {Text(e.path), Text(aside)});
            }
        }
    }
    if (copies.deleted > 0) {
        m_Log.Add(IDS_RECOVERY_REMOVED_PLAIN_COPIES, {Text(std::to_string(copies.deleted)), Text(folder)});
    }
    return copies;
}

void CopyRemover::RetireFolder(const std::string& folder, const CSource& source, CopyOptions options,
                               const fs::FileStatus* expected) {
    // options is a copy, so adding "desktop.ini" to skipTop leaves the caller's set unchanged. The
    // walk leaves the ini alone, and RemoveMarkedIfEmpty decides its fate.
    options.skipTop.insert(fs::NameKey(Path::kDesktopIniName));
    RemoveStaleIniTemps(folder);
    const Copies copies = RemoveCopiesIn(folder, source, options, expected);
    // Short-circuit: RemoveMarkedIfEmpty runs only when the walk kept nothing. If it fails, or
    // leftovers remain, a folder that still exists loses its marker and is reported as kept.
    if (copies.leftovers || !RemoveMarkedIfEmpty(folder)) {
        if (fs::Exists(folder)) {
            // Files the source does not hold stay in an ordinary folder.
            Path::RemoveKovaMarker(folder);
            m_Log.Add(IDS_RECOVERY_KEPT_PLAIN_FILES, {Text(folder)});
        }
    }
}

void CopyRemover::RemoveIfEmpty(const std::string& folder) {
    fs::FileStatus st;
    // An empty path, a failed stat, a non-folder or a non-empty folder return without a log entry;
    // only a failed removal is logged.
    if (folder.empty() || fs::Stat(folder, st) != 0 || st.type != fs::FileType::Directory) return;
    if (!List(folder).empty()) return;
    if (const int rc = m_Places.RemoveEntry(folder, true, &st); rc != 0) {
        m_Log.Failed(folder, rc);
    } else {
        m_Log.Add(IDS_RECOVERY_REMOVED_EMPTY_FOLDER, {Text(folder)});
    }
}

bool CopyRemover::RemoveMarkedIfEmpty(const std::string& folder) {
    // Stale ini temporaries are cleared first so they do not count as foreign entries in the check
    // below.
    RemoveStaleIniTemps(folder);
    for (const auto& e : List(folder))
        if (!IsDesktopIni(e.name)) return false;
    // The ini is removed before the folder, and a failure there keeps the folder and returns
    // false.
    const std::string ini = Path::DesktopIniPath(folder);
    if (fs::Exists(ini)) {
        if (const int rc = m_Places.RemoveEntry(ini, false); rc != 0) {
            m_Log.Failed(ini, rc);
            return false;
        }
    }
    if (const int rc = m_Places.RemoveEntry(folder, true); rc != 0) {
        m_Log.Failed(folder, rc);
        return false;
    }
    m_Log.Add(IDS_RECOVERY_REMOVED_EMPTY_FOLDER, {Text(folder)});
    return true;
}

void CopyRemover::RemoveStaleIniTemps(const std::string& folder, bool named) const {
    for (const auto& e : List(folder)) {
        if (e.type != fs::FileType::Regular || !IsMarkerTempName(e.name)) continue;
        // Errors are ignored, so a temporary that cannot be removed stays without any log entry.
        if (!named && !IsMarkerText(e.path)) continue;
        (void)m_Places.RemoveEntry(e.path, false);
    }
}

}  // namespace KOVA::recovery

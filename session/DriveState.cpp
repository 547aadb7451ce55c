/*
 * Keeps, for each drive, the record of which KOVA folder its unlock showed, in the records store
 * of the state directory, named by the drive's ID or, for a stick without one, by the device and
 * inode of its root. The constructor reads the identity, then Load takes the stored record only
 * when IsOwn accepts it. EnsureIdentity, Remember and Forget change the store and keep m_Record
 * and m_bKnown in step with it. RecordedFolder, OtherDriveClaim and ForeignDesktopFolders match
 * folders by device and inode, not by name.
 */
#include "session/DriveState.h"

#include "core/Path.h"
#include "platform/FileSystem.h"
#include "platform/InstanceLock.h"
#include "platform/UserDirs.h"
#include "workflows/NameChecks.h"

namespace KOVA {

namespace pf = kova::platform;

namespace {

// The name is not compared, so a folder the user renamed still matches its record.
bool SameFolder(const pf::FileStatus& status, const DriveRecord& record) {
    return status.type == pf::FileType::Directory && status.device == record.device && status.inode == record.inode;
}

// The name records of earlier versions had: the device and inode of the drive's root.
std::string LegacyRecordName(const std::string& drive) {
    std::string name;
    // A root whose identity cannot be read gives an empty name, which callers treat as having no
    // record name.
    if (pf::FolderIdentity(drive, name) != 0) name.clear();
    return name;
}

}  // namespace

CDriveState::CDriveState(const std::string& drive) : m_strDrive(drive), m_Records(pf::StateDirectory()) {
    // The identity is read before Load, because Load chooses the record name from it.
    ReadDriveIdentity(drive, m_Identity);
    Load();
}

void CDriveState::Load() {
    // A stick that carries no ID (a read-only one) goes by its place, as before.
    m_strDriveId = m_Identity.Known() ? m_Identity.id : LegacyRecordName(m_strDrive);
    // Cleared first, so that a missing or foreign record leaves the drive unknown, also when Load
    // runs again after EnsureIdentity.
    m_Record = {};
    m_bKnown = false;
    DriveRecord record;
    if (!m_strDriveId.empty() && m_Records.Load(m_strDriveId, record) == 0 && IsOwn(m_strDriveId, record)) {
        m_Record = record;
        m_bKnown = true;
    }
}

bool CDriveState::IsOwn(const std::string& key, const DriveRecord& record) const {
    // Records under other names in the store are never this drive's.
    if (key != m_strDriveId) return false;
    // A stick without an ID owns only a record that names no ID either.
    if (!m_Identity.Known()) return record.driveId.empty();
    // The ID file copied onto another volume does not make that volume this stick.
    return SameDrive({record.driveId, record.volume}, m_Identity);
}

int CDriveState::EnsureIdentity() {
    if (m_Identity.Known()) return 0;
    const std::string legacy = LegacyRecordName(m_strDrive);
    bool created = false;
    if (const int rc = EnsureDriveIdentity(m_strDrive, m_Identity, created); rc != 0) return rc;
    // The record moves only when the ID was just made and a legacy name exists. It is saved under
    // the new ID before the old one is removed, so a failed save leaves the old record in place.
    if (created && !legacy.empty()) {
        // The record an earlier version kept for this place is this stick's:
        // it had no ID until now.
        DriveRecord record;
        if (m_Records.Load(legacy, record) == 0 && record.driveId.empty()) {
            record.driveId = m_Identity.id;
            record.volume = m_Identity.volume;
            if (const int rc = m_Records.Save(m_Identity.id, record); rc != 0) return rc;
            m_Records.Remove(legacy);
        }
    }
    // Runs again so that the record name becomes the new ID and the moved record is read.
    Load();
    return 0;
}

std::optional<std::string> CDriveState::RecordedFolder(const std::string& root) const {
    if (!m_bKnown || root.empty()) return std::nullopt;
    const std::string base = Path::RemoveTrailingSeparator(root);
    pf::FileStatus status;
    // Example: root "/home/u/Desktop/" gives base "/home/u/Desktop". The recorded
    // "/home/u/Desktop/KOVA" combines back to itself, so it lies directly in root and only its
    // device and inode are checked.
    if (m_Record.folder == Path::Combine(base, Path::FileName(m_Record.folder)) &&
        pf::Stat(m_Record.folder, status) == 0 && SameFolder(status, m_Record)) {
        return m_Record.folder;
    }
    // Renamed by the user: the same folder under another name.
    pf::DirectoryStream stream;
    if (stream.Open(base) != 0) return std::nullopt;
    for (;;) {
        pf::DirEntry entry;
        bool end = false;
        // Returns the first matching folder in listing order. A folder that cannot be read, or a
        // listing that ends without a match, gives nullopt.
        if (stream.Next(entry, end) != 0 || end) return std::nullopt;
        if (entry.type != pf::FileType::Directory) continue;
        const std::string candidate = Path::Combine(base, entry.name);
        if (pf::Stat(candidate, status) == 0 && SameFolder(status, m_Record)) return candidate;
    }
}

int CDriveState::Remember(const std::string& folder, int32_t place) {
    // Without a record name nothing is saved, and the call counts as done.
    if (m_strDriveId.empty()) return 0;
    pf::FileStatus status;
    int rc = pf::Stat(folder, status);
    if (rc == 0) {
        DriveRecord record;
        record.runId = Path::GetRunID();
        record.place = place;
        record.folder = folder;
        record.device = status.device;
        record.inode = status.inode;
        record.driveId = m_Identity.id;
        record.volume = m_Identity.volume;
        rc = m_Records.Save(m_strDriveId, record);
        if (rc == 0) {
            // Memory changes only after a successful save, so a failed Remember keeps the earlier
            // record.
            m_Record = record;
            m_bKnown = true;
            return 0;
        }
    }
    return rc;
}

int CDriveState::Forget() {
    if (!m_bKnown) return 0;
    // When the removal fails, the drive stays known.
    if (const int rc = m_Records.Remove(m_strDriveId); rc != 0) return rc;
    m_bKnown = false;
    return 0;
}

std::string CDriveState::FailureText(int code) const {
    return m_Records.PathOf(m_strDriveId) + ": " + pf::ErrorText(code);
}

std::string CDriveState::LocalJournalPath() const {
    if (m_strDriveId.empty() || m_Records.Folder().empty()) return {};
    return Path::Combine(m_Records.Folder(), "journal-" + m_strDriveId);
}

// Only desktop records of other drives count; this drive's record is left out.
std::vector<UnlockToDesktop::FolderId> CDriveState::ForeignDesktopFolders() const {
    std::vector<UnlockToDesktop::FolderId> folders;
    for (const auto& [id, record] : m_Records.All()) {
        if (IsOwn(id, record) || record.place != PFL_DESKTOP) continue;
        folders.push_back({record.device, record.inode});
    }
    return folders;
}

std::optional<DriveRecord> CDriveState::OtherDriveClaim(const std::string& path) const {
    pf::FileStatus status;
    if (pf::Stat(path, status) != 0) return std::nullopt;
    for (const auto& [id, record] : m_Records.All()) {
        // The first matching record in the store's order is returned.
        if (IsOwn(id, record) || record.place != PFL_DESKTOP || !SameFolder(status, record)) continue;
        return record;
    }
    return std::nullopt;
}

std::vector<std::string> MarkedKovaFolders(const std::string& root) {
    std::vector<std::string> folders;
    pf::DirectoryStream stream;
    const std::string base = Path::RemoveTrailingSeparator(root);
    // An empty root, or one that cannot be opened, gives no folders; only directories directly in
    // root are looked at.
    if (base.empty() || stream.Open(base) != 0) return folders;
    for (;;) {
        pf::DirEntry entry;
        bool end = false;
        if (stream.Next(entry, end) != 0 || end) break;
        if (entry.type != pf::FileType::Directory) continue;
        const std::string candidate = Path::Combine(base, entry.name);
        if (Path::IsKovaFolder(candidate, false)) folders.push_back(candidate);
    }
    return folders;
}

}  // namespace KOVA

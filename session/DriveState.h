// What the program remembers of the drive between its runs (core/DriveRecord.h):
// which KOVA folder this drive's unlock showed, so that a later lock (another
// run, another edition) locks that folder and no other, a folder that lost
// its marker is still recognised, and a desktop folder another drive showed
// is never taken over. The drive is known by the identity it carries
// (core/DriveIdentity.h), never by where it is mounted: another stick put
// where this one was has records of its own, or none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/DriveIdentity.h"
#include "core/DriveRecord.h"
#include "workflows/UnlockWorkflow.h"

namespace KOVA {

class CDriveState {
public:
    // Reads the identity of the drive mounted at `drive` and its record.
    explicit CDriveState(const std::string& drive);

    // Gives the stick a drive ID when it carries none (its data folder must
    // exist); the record an earlier version kept for the drive under the
    // device and inode of its root then moves to the ID. 0 or the error.
    int EnsureIdentity();
    const DriveIdentity& Identity() const { return m_Identity; }

    bool Known() const { return m_bKnown; }
    const DriveRecord& Record() const { return m_Record; }

    // The folder the record names, when a folder directly in `root` still has
    // its device and inode (under the recorded name or another one).
    std::optional<std::string> RecordedFolder(const std::string& root) const;

    // Remembers `folder` as the KOVA folder shown at `place` by this run.
    // 0 or the system error (the folder is open all the same; the caller
    // tells the user with FailureText).
    int Remember(const std::string& folder, int32_t place);
    // Forgets the folder (after a lock). 0 or the system error.
    int Forget();
    // "<record file>: <system text>" for a failed Remember or Forget.
    std::string FailureText(int code) const;

    // Where this PC keeps its copy of the drive's journal: the state folder
    // + "/journal-" + the drive's identity; empty when the drive has none.
    std::string LocalJournalPath() const;

    // The desktop folders that other drives recorded.
    std::vector<UnlockToDesktop::FolderId> ForeignDesktopFolders() const;
    // The record of another drive that showed the desktop folder at `path`;
    // nullopt when none did (or the folder cannot be read).
    std::optional<DriveRecord> OtherDriveClaim(const std::string& path) const;

private:
    // Reads the record under m_strDriveId and whether it is this drive's.
    void Load();
    bool IsOwn(const std::string& key, const DriveRecord& record) const;

    std::string m_strDrive;
    CDriveRecords m_Records;
    DriveIdentity m_Identity;
    std::string m_strDriveId;  // the name of this drive's record: its ID, else the old device-inode name
    DriveRecord m_Record;
    bool m_bKnown = false;
};

// The folders directly in `root` whose marker makes them KOVA folders, in listing order.
std::vector<std::string> MarkedKovaFolders(const std::string& root);

}  // namespace KOVA

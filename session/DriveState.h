// What the program remembers of the drive between its runs (core/DriveRecord.h):
// which KOVA folder this drive's unlock showed, so that a later lock (another
// run, another edition) locks that folder and no other, a folder that lost
// its marker is still recognised, and a desktop folder another drive showed
// is never taken over.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/DriveRecord.h"
#include "workflows/ShowDirectory.h"

namespace KOVA {

class CDriveState {
public:
    // Reads the record of the drive mounted at `drive`.
    explicit CDriveState(const std::string& drive);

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
    std::vector<CShowDirectoryDesktopDlg::FolderId> ForeignDesktopFolders() const;

private:
    CDriveRecords m_Records;
    std::string m_strDriveId;
    DriveRecord m_Record;
    bool m_bKnown = false;
};

// The folders directly in `root` whose marker makes them KOVA folders, in listing order.
std::vector<std::string> MarkedKovaFolders(const std::string& root);

}  // namespace KOVA

// What kova-cli remembers of the drive between its commands (core/DriveRecord.h):
// which KOVA folder this drive's "open" showed, so that "close" locks that
// folder and no other, a folder that lost its marker is still recognised, and
// a desktop folder another drive showed is never taken over.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apps/kova-cli/Cli.h"
#include "core/DriveRecord.h"
#include "workflows/ShowDirectory.h"

namespace kova::kovacli {

class CDriveState {
public:
    // Reads the record of the context's drive (after Prepare).
    explicit CDriveState(CContext& context);

    bool Known() const { return m_bKnown; }
    const KOVA::DriveRecord& Record() const { return m_Record; }

    // The folder the record names, when a folder directly in `root` still has
    // its device and inode (under the recorded name or another one).
    std::optional<std::string> RecordedFolder(const std::string& root) const;

    // Remembers `folder` as the KOVA folder shown at `place` by this run. A
    // failure is shown as a notice (the folder is open all the same).
    void Remember(const std::string& folder, int32_t place);
    // Forgets the folder (after a lock). A failure is shown as a notice.
    void Forget();

    // The desktop folders that other drives recorded.
    std::vector<KOVA::CShowDirectoryDesktopDlg::FolderId> ForeignDesktopFolders() const;

private:
    CContext& m_context;
    KOVA::CDriveRecords m_Records;
    std::string m_strDriveId;
    KOVA::DriveRecord m_Record;
    bool m_bKnown = false;
};

// The folders directly in `root` whose marker makes them KOVA folders, in listing order.
std::vector<std::string> MarkedKovaFolders(const std::string& root);

}  // namespace kova::kovacli

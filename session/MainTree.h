// What the main window's tree shows: the program's USB device from its root
// down to the volume of the program's drive (other mounted volumes are left
// out with what lies below them), for the desktop place a desktop row after
// it, and the KOVA folder's row below the row of its place. Each row has its
// depth and its text (drive texts with control characters escaped). Each
// edition draws the rows with its own widgets; where the folder goes, and
// when the tree is to be drawn anew, is decided here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/Messages.h"

namespace KOVA {

class CAppSession;

enum class MainTreeRowKind {
    Device,   // a node of the USB device above the drive
    Drive,    // the volume of the program's drive: the KOVA folder's parent on the USB memory
    Desktop,  // the desktop: the KOVA folder's parent for the desktop place
};

struct MainTreeRow {
    size_t depth = 0;
    std::string text;
    MainTreeRowKind kind = MainTreeRowKind::Device;
};

// Depth first in stored order. Without a device record (a drive folder given
// by hand) one row names the drive folder itself.
std::vector<MainTreeRow> MainTreeRows(CAppSession& session);

class CMainTreeLayout {
public:
    // The rows as the session shows them now; the desktop row's text in
    // `language`.
    CMainTreeLayout(CAppSession& session, Language language);

    // What a look at the session again changed.
    enum class Change {
        None,
        Folder,  // only the folder's row: remove it and add it again
        Whole,   // the place changed: draw every row anew
    };
    Change Update();

    // Device and drive rows, then the desktop row for the desktop place.
    const std::vector<MainTreeRow>& Rows() const { return m_Rows; }
    // The KOVA folder's row: its text (shown as a path; empty when no folder
    // is open) and the index in Rows() of the row it goes below.
    const std::string& FolderText() const { return m_strFolderText; }
    size_t FolderParent() const { return m_nFolderParent; }

private:
    void Build();
    void PlaceFolder();

    CAppSession& m_session;
    Language m_Language;
    bool m_bDesktopPlace = false;
    std::vector<MainTreeRow> m_Rows;
    std::string m_strFolderText;
    size_t m_nFolderParent = 0;
};

}  // namespace KOVA

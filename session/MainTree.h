// What the main window's tree shows above the KOVA folder: the program's USB
// device from its root down to the volume of the program's drive (other
// mounted volumes are left out with what lies below them), each row with its
// depth and its text (drive texts with control characters escaped). Each
// edition draws the rows with its own widgets.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KOVA {

class CAppSession;

struct MainTreeRow {
    size_t depth = 0;
    std::string text;
    bool drive = false;  // the volume of the program's drive: the KOVA folder's parent on the USB memory
};

// Depth first in stored order. Without a device record (a drive folder given
// by hand) one row names the drive folder itself.
std::vector<MainTreeRow> MainTreeRows(CAppSession& session);

}  // namespace KOVA

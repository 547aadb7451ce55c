/*
 * Turns a stored place value into its folder through Path: the drive's root or the desktop.
 */
#include "session/Place.h"

#include "core/Path.h"
#include "core/SettingData.h"

namespace KOVA {

std::string PlaceRoot(const std::string& drive, int32_t place) {
    if (place == PFL_USBMEMORY) return Path::DriveRoot(drive);
    if (place == PFL_DESKTOP) return Path::DesktopPath();
    return {};
}

}  // namespace KOVA

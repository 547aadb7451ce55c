// The places a KOVA folder is shown at (PFL_USBMEMORY, PFL_DESKTOP) as
// folders.
#pragma once

#include <cstdint>
#include <string>

namespace KOVA {

// The folder a place stands for: the root of `drive` for the USB memory, the
// desktop for the desktop; empty for any other value.
std::string PlaceRoot(const std::string& drive, int32_t place);

}  // namespace KOVA

#include "platform/FileNames.h"

namespace kova::platform {

bool IsSingleName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Linux file systems compare names byte for byte (a FAT volume that does not
// shows itself when an entry is made: see the callers).
std::string NameKey(std::string_view name) { return std::string(name); }

}  // namespace kova::platform

// Windows parts of the tree walk, on the folder handles of Directory.cpp
// (reparse points are never followed there).
#include "platform/TreeWalk.h"

namespace kova::platform {

int walk_detail::StatEntry(const Directory& parent, const std::string& name, FileStatus& out) {
    return StatAt(parent, name, out);
}

int walk_detail::OpenChild(const Directory& parent, const std::string& name, const FileStatus& expected,
                           Directory& out) {
    return OpenDirectoryAtChecked(parent, name, expected, out);
}

}  // namespace kova::platform

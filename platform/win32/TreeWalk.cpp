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

int walk_detail::ListNames(const Directory& dir, std::vector<std::string>& names) {
    names.clear();
    DirectoryStream stream;
    if (const int code = stream.Open(dir); code != 0) return code;
    DirEntry e;
    bool end = false;
    for (;;) {
        if (const int code = stream.Next(e, end); code != 0) {
            names.clear();
            return code;
        }
        if (end) return 0;
        names.push_back(e.name);
    }
}

}  // namespace kova::platform

// A folder tree as exact text, for tests that must prove nothing changed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "platform/FileSystem.h"
#include "support/ScratchDir.h"
#include "core/DriveFixture.h"

namespace kova::test {

// Every entry below `root` with its mode, write time, size and content
// (links not followed): equal only when nothing was changed at all.
inline std::map<std::string, std::string> ExactTree(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(FsPath(root), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = Utf8Path(it->path());
        kova::platform::FileStatus st;
        if (kova::platform::Stat(path, st) != 0) continue;
        std::string value = std::to_string(st.mode) + " " + std::to_string(st.modify.sec) + "." +
                            std::to_string(st.modify.nsec) + " " + std::to_string(st.size) + " ";
        if (st.type == kova::platform::FileType::Regular) value += ReadBytes(path);
        out[path.substr(root.size())] = value;
    }
    return out;
}

}  // namespace kova::test

// Mount tables (the mountinfo text of Linux), parsed the same way on every
// system: recorded tables are read in tests and by the device reader.
#include "platform/Volumes.h"

#include <sstream>

namespace kova::platform {

namespace {

// Mount tables write blank, tab, newline and backslash as \ooo.
std::string DecodeMountText(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool IsFolderPrefix(std::string_view mount, std::string_view path) {
    if (mount == "/") return !path.empty() && path.front() == '/';
    if (path.substr(0, mount.size()) != mount) return false;
    return path.size() == mount.size() || path[mount.size()] == '/';
}

}  // namespace

std::vector<MountEntry> ParseMountTable(std::string_view mountInfo) {
    std::vector<MountEntry> entries;
    size_t start = 0;
    while (start < mountInfo.size()) {
        size_t end = mountInfo.find('\n', start);
        if (end == std::string_view::npos) end = mountInfo.size();
        const std::string line(mountInfo.substr(start, end - start));
        start = end + 1;
        // mount id, parent id, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        const size_t colon = device.find(':');
        if (colon == std::string::npos) continue;
        MountEntry entry;
        try {
            entry.major = static_cast<unsigned>(std::stoul(device.substr(0, colon)));
            entry.minor = static_cast<unsigned>(std::stoul(device.substr(colon + 1)));
        } catch (...) {
            continue;
        }
        entry.root = DecodeMountText(root);
        entry.mountPoint = DecodeMountText(mountPoint);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<MountEntry> MountOfPath(std::string_view mountInfo, std::string_view path) {
    std::optional<MountEntry> best;
    for (MountEntry& entry : ParseMountTable(mountInfo)) {
        if (!IsFolderPrefix(entry.mountPoint, path)) continue;
        // Later lines mount over earlier ones at the same point.
        if (!best || entry.mountPoint.size() >= best->mountPoint.size()) best = std::move(entry);
    }
    return best;
}

}  // namespace kova::platform

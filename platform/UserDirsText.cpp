// The user-dirs.dirs text of the desktop folder, parsed the same way on every system.
#include "platform/UserDirs.h"

namespace kova::platform {

namespace {

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> DesktopFromUserDirs(std::string_view text, const std::string& home) {
    std::optional<std::string> found;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = TrimBlanks(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || TrimBlanks(line.substr(0, eq)) != "XDG_DESKTOP_DIR") continue;
        std::string_view value = TrimBlanks(line.substr(eq + 1));
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped.push_back(value[i]);
        }
        std::string path;
        if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/')) {
            if (home.empty()) continue;
            path = home + unescaped.substr(5);
        } else if (!unescaped.empty() && unescaped.front() == '/') {
            path = unescaped;
        } else {
            continue;  // relative paths are not allowed in this file
        }
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        found = path;  // the last entry counts, as when the file is sourced by a shell
    }
    return found;
}

}  // namespace kova::platform

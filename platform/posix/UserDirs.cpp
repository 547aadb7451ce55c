/*
 * Finds the user's home, desktop and state folders from environment variables, the password
 * database and user-dirs.dirs, and makes a private folder. StateDirectory prefers a folder under
 * XDG_STATE_HOME only when it passes ownership and mode checks and reports a rejected one through
 * passedOver. PrepareOwnFolder creates missing components with mode 0700, then checks the final
 * folder.
 */
#include "platform/UserDirs.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace kova::platform {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// `path` may hold this program's state: missing, or a folder of the user's
// own without the `forbidden` mode bits.
bool UsableOwnFolder(const std::string& path, mode_t forbidden) {
    struct stat st {};
    // A missing path counts as usable while any other lstat failure does not; lstat judges a link
    // in its place as a link, which fails S_ISDIR.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & forbidden) == 0;
}

}  // namespace

std::string StateDirectory(std::string* passedOver) {
    if (passedOver != nullptr) passedOver->clear();
    const std::string xdg = Environment("XDG_STATE_HOME");
    // An empty or relative value is ignored.
    if (!xdg.empty() && xdg.front() == '/') {
        // Where others may add, rename or remove entries, they could swap the
        // records of the open folders for their own.
        const std::string folder = xdg + "/kova";
        // The base may be readable by others but not writable by group or others; the kova folder
        // may have no group or other bits at all, so a 0755 base passes but a 0750 kova folder
        // fails.
        if (UsableOwnFolder(xdg, S_IWGRP | S_IWOTH) && UsableOwnFolder(folder, 077)) return folder;
        if (passedOver != nullptr) *passedOver = folder;
    }
    const std::string home = HomeDirectory();
    if (home.empty()) return {};
    // The home fallback is returned without these checks.
    return home + "/.local/state/kova";
}

int PrepareOwnFolder(const std::string& path) {
    if (path.empty() || path.front() != '/') return EINVAL;
    // For "/a/b" this makes "/a", then "/a/b" (slash npos takes the whole path); existing parts
    // are tolerated through EEXIST.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    // An existing folder keeps its owner and mode, so only the final folder is checked for being
    // the user's own and private.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return EACCES;
    return 0;
}

std::string HomeDirectory() {
    std::string home = Environment("HOME");
    if (!home.empty()) return home;
    // sysconf returns -1 when there is no known limit; 16384 bytes is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384u);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when no entry exists.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return {};
}

std::string DesktopDirectory() {
    const std::string home = HomeDirectory();
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') {
        if (home.empty()) return {};
        config = home + "/.config";
    }
    std::ifstream file(config + "/user-dirs.dirs", std::ios::binary);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        // The home folder is passed along with the file's text; a missing file or no desktop entry
        // falls back to home + "/Desktop".
        if (auto desktop = DesktopFromUserDirs(text.str(), home)) return *desktop;
    }
    if (home.empty()) return {};
    return home + "/Desktop";
}

}  // namespace kova::platform

// The user's standard folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova::platform {

// The user's home folder: $HOME, else the password database (Windows: the
// profile folder); empty when unknown.
std::string HomeDirectory();

// The desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs in $XDG_CONFIG_HOME
// (default ~/.config), else ~/Desktop; empty when no home folder is known
// (Windows: the shell's desktop folder).
std::string DesktopDirectory();

// The folder for the user's own state of this program: $XDG_STATE_HOME/kova
// when XDG_STATE_HOME is an absolute path that is missing (it is made
// owner-only with the state folder) or a folder of the user's own that
// neither the group nor others may write, and its "kova" folder is missing
// or owner-only of the user; else ~/.local/state/kova (Windows: the local
// application data folder + "/kova"). Empty when no home folder is known.
// Nothing is created. A "$XDG_STATE_HOME/kova" passed over goes into
// `passedOver` when given, else it is left empty.
std::string StateDirectory(std::string* passedOver = nullptr);

// Makes `path` (and missing parents, owner-only) a folder of the user's own:
// 0, or EACCES when it is no folder of the user (a symbolic link, another
// owner) or others may enter it, or the system error. On Windows new
// folders get an access list of the user (and the system) only, and a
// reparse point or a folder of another owner is refused with EACCES.
int PrepareOwnFolder(const std::string& path);

// The XDG_DESKTOP_DIR entry of a user-dirs.dirs text ("$HOME/..." or an
// absolute path, in double quotes, with backslash escapes); nullopt when the
// text has no usable entry.
std::optional<std::string> DesktopFromUserDirs(std::string_view text, const std::string& home);

}  // namespace kova::platform

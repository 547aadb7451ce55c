// The user's standard folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova::platform {

// The user's home folder: $HOME, else the password database; empty when unknown.
std::string HomeDirectory();

// The desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs in $XDG_CONFIG_HOME
// (default ~/.config), else ~/Desktop; empty when no home folder is known.
std::string DesktopDirectory();

// The XDG_DESKTOP_DIR entry of a user-dirs.dirs text ("$HOME/..." or an
// absolute path, in double quotes, with backslash escapes); nullopt when the
// text has no usable entry.
std::optional<std::string> DesktopFromUserDirs(std::string_view text, const std::string& home);

}  // namespace kova::platform

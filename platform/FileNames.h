// Entry names as the file systems of this system take them.
#pragma once

#include <string>
#include <string_view>

namespace kova::platform {

// Whether `name` (UTF-8) names exactly one entry inside a folder: not empty,
// not "." or "..", no '/' and no NUL. On Windows also none of the characters
// a Windows name cannot hold ('\\', ':' (a drive or a stream), '*', '?', '"',
// '<', '>', '|', U+0001..U+001F), and no dot or space at its end, which the
// system would drop and so reach another entry.
bool IsSingleName(std::string_view name);

// The key under which this system's file systems take two names for one: on
// Windows the upper-case form by the file system's own case rules, so "A.txt"
// and "a.TXT" give one key; elsewhere the name itself.
std::string NameKey(std::string_view name);

// Whether two names (or two paths in the program's form) are one by NameKey.
inline bool SameName(std::string_view a, std::string_view b) { return NameKey(a) == NameKey(b); }

}  // namespace kova::platform

// What a lock left plain: after the deletion the locked folder may hold only
// the archive (its parts), "desktop.ini" and a ".hidden" of ours. Anything
// else (an entry the deletion could not remove, a file created in the folder
// while the lock ran, which is not in the archive) stays plain and is named
// to the user; it is never deleted here.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace KOVA {

// The entries of `folder` (recursively, never through a symbolic link) for
// which `isOwn` (given the top-level name) does not hold: files, links and
// other non-folders, and folders that hold nothing listed (or that cannot be
// listed), as paths relative to `folder`, folders with a final "/". Sorted.
// A missing folder gives an empty list.
std::vector<std::string> ListPlainLeftOvers(const std::string& folder,
                                            const std::function<bool(const std::string& name)>& isOwn);

// The lock's own top-level entries of a locked folder: "desktop.ini", a
// ".hidden" of ours, and the files the archive test takes for an archive or
// one of its numbered parts.
bool IsLockedFolderOwnEntry(const std::string& folder, const std::string& name);

}  // namespace KOVA

// Checks of the names a lock is about to store, before anything is written:
//
//   * two entries of one folder whose names become the same stored name
//     (stored names are NFC and carry the characters Windows cannot hold in
//     the private-use range, archive/NameMapping.h), or on Windows two names
//     that differ only in letter case: the second would overwrite the first
//     when the archive is extracted, so the lock refuses;
//   * names that will not come back whole on Windows: the lock warns and
//     goes on.
//
// Pure functions on relative paths ("a/b/c.txt", "/" between names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KOVA {

// One entry to store: its path relative to the KOVA folder.
struct NameEntry {
    std::string relative;
    bool symbolicLink = false;
};

// Two entries of one folder that would be stored under one name.
struct NameCollision {
    std::string first;   // relative path, the entry listed first
    std::string second;  // relative path, the entry that would overwrite it
};

// The first collision in `entries` (listing order), or nothing.
std::optional<NameCollision> FindStoredNameCollision(const std::vector<NameEntry>& entries);

enum class WindowsNameProblem : int32_t {
    LetterCase,          // equal to another name of the folder but for letter case
    ReservedName,        // CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also with an extension)
    TrailingDotOrSpace,  // the name ends in "." or " "
    LongPath,            // "X:\" + folder name + "\" + path longer than 259 UTF-16 units
    SymbolicLink,        // stored as a small file holding the link text
};

struct WindowsNameWarning {
    WindowsNameProblem problem;
    std::string relative;
};

// The longest path Windows opens without the long-path prefix: MAX_PATH (260)
// less the terminating NUL.
inline constexpr size_t kWindowsPathLimit = 259;

// Every problem of `entries` in listing order; `folderName` is the visible
// name of the KOVA folder the entries come back under ("X:\" + folderName
// + "\" + relative is measured). A letter-case pair is reported once, at
// its second name.
std::vector<WindowsNameWarning> FindWindowsNameProblems(const std::vector<NameEntry>& entries,
                                                        std::string_view folderName);

// A name is a reserved device name of Windows ("con", "Com1.txt", "NUL .x").
bool IsReservedWindowsName(std::string_view name);

}  // namespace KOVA

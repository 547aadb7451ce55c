// A checked walk through a folder tree that another user may change while it
// runs. The walk starts at a folder opened from a known root descriptor and
// compared (device and inode) with what the caller found earlier; every
// folder below is opened through its parent's descriptor and compared with
// the status its parent's listing gave, so a folder swapped for another or
// for a link between the two is reported, never entered. Symbolic links are
// never followed: a link is handed out as an entry of its own.
//
// Each folder is visited twice: before its entries (pre-order) and after them
// (post-order); a file, a link or anything else once. Each entry's status
// comes from one stat of the entry itself. A folder's names are read in one
// go when it is entered, so the caller may remove or rename entries of a
// folder (through `parent` and `name`) while the walk is inside it.
//
// A failure (an entry that cannot be stat'ed, a folder that cannot be opened
// or listed, a folder replaced between its listing and its opening) is
// handed out as an entry with the system error code and the path; the walk
// then goes on with the next entry.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Directory.h"
#include "platform/FileSystem.h"

namespace kova::platform {

// Opens the folder `relative` ("a/b", empty: `base` itself again) beneath
// `base`, never following a link, and refuses with ESTALE when `expected`
// is given and the folder opened is not the one it describes (device and
// inode). 0 or the system error code.
int OpenFolderChecked(const Directory& base, const std::string& relative, const FileStatus* expected, Directory& out);

enum class WalkVisit {
    Entry,         // a file, a link or any other entry that is no folder
    FolderBefore,  // a folder, before its entries
    FolderAfter,   // the same folder, after its entries (not after Skip)
    Failure,       // an entry that could not be stat'ed, opened or listed
};

struct WalkEntry {
    WalkVisit visit = WalkVisit::Entry;
    std::string name;      // the entry's own name
    std::string relative;  // below the walk's root: "a/b/name"
    std::string path;      // the root's path joined with `relative`; for messages only
    size_t depth = 1;      // 1 for the root's own entries
    // The entry itself (a link is a link). For a Failure: what the parent's
    // stat found, or type Other when the stat itself failed.
    FileStatus status;
    int error = 0;  // Failure: the system error code
    // The open folder holding the entry, and (FolderBefore, FolderAfter) the
    // folder itself, opened and checked. Valid until the next call of Next.
    const Directory* parent = nullptr;
    const Directory* folder = nullptr;
};

class TreeWalk {
public:
    TreeWalk();
    ~TreeWalk();
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // Starts a walk of the folder `relative` beneath `base`, opened with
    // OpenFolderChecked. The root itself is not handed out. 0 or the system
    // error code (the walk then has nothing to hand out).
    int Open(const Directory& base, const std::string& relative, const FileStatus* expected = nullptr);

    // The next entry; false at the end of the walk or once it is cancelled.
    bool Next(WalkEntry& entry);

    // After a FolderBefore: its entries and its FolderAfter are left out.
    void Skip();

    // Ends the walk before the next entry; `check`, when set, is asked
    // before each entry and ends the walk when it returns true.
    void Cancel();
    void SetCancelCheck(std::function<bool()> check);
    bool Cancelled() const;

    // The walk's root folder (open after a successful Open).
    const Directory& Root() const;

private:
    struct Level;
    std::vector<std::unique_ptr<Level>> levels_;
    Directory root_;
    std::function<bool()> cancelCheck_;
    bool cancelled_ = false;
    bool skipPending_ = false;
    bool skipAllowed_ = false;
    bool popPending_ = false;  // the last FolderAfter's level is left on the next call
};

namespace walk_detail {
// The system parts of the walk, one implementation per system.
// Status of `name` in `parent` (the entry itself).
int StatEntry(const Directory& parent, const std::string& name, FileStatus& out);
// Opens the folder `name` of `parent`, refused with ESTALE when it is not
// the file `expected` describes.
int OpenChild(const Directory& parent, const std::string& name, const FileStatus& expected, Directory& out);
// Every name in `dir` (without "." and "..").
int ListNames(const Directory& dir, std::vector<std::string>& names);
}  // namespace walk_detail

}  // namespace kova::platform

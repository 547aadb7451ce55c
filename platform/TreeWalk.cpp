// The order of the walk; the system calls are in posix/ and win32/.
#include "platform/TreeWalk.h"

#include <utility>

namespace kova::platform {

// Opens first and then stats the opened descriptor, so the device and inode compared belong to the
// folder actually held; `out` is assigned only on success.
int OpenFolderChecked(const Directory& base, const std::string& relative, const FileStatus* expected, Directory& out) {
    Directory dir;
    if (const int code = OpenDirectoryBeneath(base, relative, dir); code != 0) return code;
    if (expected != nullptr) {
        FileStatus st;
        if (const int code = StatDirectory(dir, st); code != 0) return code;
        if (!SameFile(st, *expected)) return ESTALE;
    }
    out = std::move(dir);
    return 0;
}

// One open folder of the walk and where its listing stands.
struct TreeWalk::Level {
    Directory own;                   // empty for the root level (the walk's root_)
    // Points at `own` or at the walk's root_; each Level sits behind a unique_ptr, so this address
    // stays put when levels_ grows.
    const Directory* dir = nullptr;  // the folder itself
    std::vector<std::string> names;
    size_t next = 0;
    WalkEntry self;  // how the folder was handed out before its entries
};

TreeWalk::TreeWalk() = default;
TreeWalk::~TreeWalk() = default;

// Drops any earlier walk and its flags first, so a failed Open leaves nothing to hand out.
int TreeWalk::Open(const Directory& base, const std::string& relative, const FileStatus* expected) {
    levels_.clear();
    root_.Close();
    cancelled_ = false;
    skipPending_ = false;
    skipAllowed_ = false;
    popPending_ = false;
    if (const int code = OpenFolderChecked(base, relative, expected, root_); code != 0) return code;
    auto level = std::make_unique<Level>();
    level->dir = &root_;
    level->self.depth = 0;
    level->self.path = root_.Path();
    // A root that cannot be listed is closed again, so Root() is closed after any failure.
    if (const int code = walk_detail::ListNames(root_, level->names); code != 0) {
        root_.Close();
        return code;
    }
    levels_.push_back(std::move(level));
    return 0;
}

// Honored only right after a FolderBefore: Next sets skipAllowed_ there and clears it on every
// call.
void TreeWalk::Skip() {
    if (skipAllowed_) skipPending_ = true;
}

void TreeWalk::Cancel() { cancelled_ = true; }

void TreeWalk::SetCancelCheck(std::function<bool()> check) { cancelCheck_ = std::move(check); }

bool TreeWalk::Cancelled() const { return cancelled_; }

const Directory& TreeWalk::Root() const { return root_; }

bool TreeWalk::Next(WalkEntry& entry) {
    // The folder handed out last is left: after its FolderAfter, or at once
    // when the caller skipped it.
    if (skipPending_ || popPending_) levels_.pop_back();
    skipPending_ = false;
    popPending_ = false;
    skipAllowed_ = false;
    if (cancelled_) return false;
    if (cancelCheck_ && cancelCheck_()) {
        cancelled_ = true;
        return false;
    }
    if (levels_.empty()) return false;
    Level& top = *levels_.back();
    if (top.next == top.names.size()) {
        if (levels_.size() == 1) {
            levels_.clear();  // the root itself is not handed out
            return false;
        }
        // A used-up level below the root yields its FolderAfter from the copy saved at
        // FolderBefore; the level is popped only on the next call, so `folder` stays valid until
        // then.
        entry = top.self;
        entry.visit = WalkVisit::FolderAfter;
        entry.parent = levels_[levels_.size() - 2]->dir;
        entry.folder = top.dir;
        popPending_ = true;
        return true;
    }
    entry = WalkEntry{};
    entry.name = top.names[top.next++];
    // Example: name "c" under a folder whose relative is "a/b" gives "a/b/c"; at the root level it
    // is just "c".
    entry.relative = top.self.relative.empty() ? entry.name : top.self.relative + "/" + entry.name;
    const std::string& rootPath = root_.Path();
    entry.path =
        rootPath.empty() || rootPath.back() == '/' ? rootPath + entry.relative : rootPath + "/" + entry.relative;
    entry.depth = top.self.depth + 1;
    entry.parent = top.dir;
    // next was already advanced, so after this Failure the walk goes on with the following name.
    if (const int code = walk_detail::StatEntry(*top.dir, entry.name, entry.status); code != 0) {
        entry.status = FileStatus{};
        entry.visit = WalkVisit::Failure;
        entry.error = code;
        return true;
    }
    if (entry.status.type != FileType::Directory) {
        entry.visit = WalkVisit::Entry;
        return true;
    }
    auto level = std::make_unique<Level>();
    // OpenChild compares with the status just stat'ed, so a folder replaced after the stat gives
    // ESTALE; on any failure the new level is dropped and the folder is reported, never entered.
    int code = walk_detail::OpenChild(*top.dir, entry.name, entry.status, level->own);
    if (code == 0) code = walk_detail::ListNames(level->own, level->names);
    if (code != 0) {
        entry.visit = WalkVisit::Failure;
        entry.error = code;
        return true;
    }
    level->dir = &level->own;
    entry.visit = WalkVisit::FolderBefore;
    entry.folder = level->dir;
    // The pointers are cleared because the FolderAfter fills them afresh.
    level->self = entry;
    level->self.folder = nullptr;
    level->self.parent = nullptr;
    levels_.push_back(std::move(level));
    skipAllowed_ = true;
    return true;
}

// On a read error partway through, the names gathered so far are dropped, so no level works from a
// partial listing.
int walk_detail::ListNames(const Directory& dir, std::vector<std::string>& names) {
    names.clear();
    DirectoryStream stream;
    if (const int code = stream.Open(dir); code != 0) return code;
    DirEntry e;
    bool end = false;
    for (;;) {
        if (const int code = stream.Next(e, end); code != 0) {
            names.clear();
            return code;
        }
        if (end) return 0;
        names.push_back(e.name);
    }
}

}  // namespace kova::platform

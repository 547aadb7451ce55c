// Folders held open as descriptors, and every file operation relative to
// one. A tree another user can write to is walked from a known root down,
// one component at a time, never through a symbolic link; an entry is acted
// on through its parent's handle and its own name, so a folder swapped for a
// link after it was found cannot redirect the operation elsewhere.
//
// Every function returns 0 or the system error code, never throws and never
// follows a symbolic link. A `name` is one path component (no "/", not empty,
// not "." or ".."); anything else is refused with EINVAL. Every mutating
// function calls fault::CountMutation() first.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace kova::platform {

// An open folder (a descriptor opened with O_DIRECTORY|O_NOFOLLOW); closed
// when the object goes. Move-only.
class Directory {
public:
    Directory() = default;
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;

    NativeHandle Get() const { return handle_; }
    bool IsOpen() const { return handle_ != kInvalidHandle; }
    void Close();
    // The path the folder was reached by; for messages only, never to act on.
    const std::string& Path() const { return path_; }

    // Takes over an open folder descriptor (used by the functions below).
    void Reset(NativeHandle handle, std::string path);

private:
    NativeHandle handle_ = kInvalidHandle;
    std::string path_;
};

// Opens a folder by path; the last component is never followed (ELOOP or
// ENOTDIR on a link). Earlier components are resolved by the system: use it
// for roots the program itself chose.
int OpenDirectory(const std::string& path, Directory& out);
// Opens the folder `name` inside `parent`.
int OpenDirectoryAt(const Directory& parent, const std::string& name, Directory& out);
// The same, refusing with ESTALE when the opened folder is not the one
// `expected` describes (device and inode differ).
int OpenDirectoryAtChecked(const Directory& parent, const std::string& name, const FileStatus& expected,
                           Directory& out);
// A second handle on the same folder (its own listing position).
int ReopenDirectory(const Directory& dir, Directory& out);

// Status of the entry `name` itself (a link is reported as a link).
int StatAt(const Directory& parent, const std::string& name, FileStatus& out);
int StatDirectory(const Directory& dir, FileStatus& out);
// Opens `name` inside `parent` with OpenFlag flags; O_NOFOLLOW always, and
// O_NONBLOCK so a FIFO or device in the tree never blocks the open (regular
// files are unaffected). New files get `mode` as narrowed by the umask.
int OpenAt(const Directory& parent, const std::string& name, unsigned flags, unsigned mode, NativeHandle& out);
int MakeDirectoryAt(const Directory& parent, const std::string& name, unsigned mode);
// Removes a file or a link itself (never what it points at).
int RemoveFileAt(const Directory& parent, const std::string& name);
// Removes an empty folder.
int RemoveDirectoryAt(const Directory& parent, const std::string& name);
// Moves an entry; with noReplace an existing target fails with EEXIST.
int RenameAt(const Directory& from, const std::string& fromName, const Directory& to, const std::string& toName,
             bool noReplace);
// Sets the permission bits of `name`; a link is left as it is (0: Linux
// links have no mode of their own).
int SetModeAt(const Directory& parent, const std::string& name, uint32_t mode);
// Sets the permission bits of `name` only when it is still the file
// `expected` describes (ESTALE otherwise, ELOOP for a link): the check and
// the change act on one open reference, so nothing swapped in between gets
// the mode.
int SetModeChecked(const Directory& parent, const std::string& name, const FileStatus& expected, uint32_t mode);
// Access and write times of the entry itself; a null pointer leaves that time.
int SetTimesAt(const Directory& parent, const std::string& name, const Timespec* access, const Timespec* modify);
int ReadLinkAt(const Directory& parent, const std::string& name, std::string& target);
int MakeSymlinkAt(const std::string& target, const Directory& parent, const std::string& name);
// DOS attributes with the semantics of GetDosAttributes/SetDosAttributes.
int GetDosAttributesAt(const Directory& parent, const std::string& name, uint32_t& attributes);
int SetDosAttributesAt(const Directory& parent, const std::string& name, uint32_t attributes);
// The same on an open file or folder (exactly the file behind the handle).
int SetHandleDosAttributes(NativeHandle handle, uint32_t attributes);
// Owner and group of the entry itself (a link's own owner, never its target's).
int SetOwnerAt(const Directory& parent, const std::string& name, uint32_t uid, uint32_t gid);
// Flushes the whole file system holding the folder (one call for a batch of
// files instead of one flush per file).
int SyncFileSystemOf(const Directory& dir);
// Flushes the folder itself (its entries).
int SyncDirectory(const Directory& dir);

// Opens `relative` ("a/b/c.txt": no leading "/", no "." or "..", no empty
// component) beneath `root`, never leaving it and never following a link in
// any component: openat2(RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS) where the
// kernel has it, a component-wise O_NOFOLLOW walk otherwise. Flags as OpenAt.
int OpenBeneath(const Directory& root, const std::string& relative, unsigned flags, unsigned mode, NativeHandle& out);
// Opens the folder `relative` beneath `root` the same way; an empty
// `relative` opens `root` itself again.
int OpenDirectoryBeneath(const Directory& root, const std::string& relative, Directory& out);

// The effective user ID of the process (owner checks before a mode change).
uint32_t CurrentUserId();

// Whether two statuses name the same file (device and inode).
bool SameFile(const FileStatus& a, const FileStatus& b);

namespace detail {
// Tests: makes OpenBeneath use the component walk even where openat2 exists.
void ForceComponentWalk(bool on);
}  // namespace detail

}  // namespace kova::platform

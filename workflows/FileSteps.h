// The steps that walk and move the KOVA folder's files: the search with its
// finder stack, the free-space check, the copy step and the deletion step with its plain and wiping methods.
//
// A workflow makes these step objects with its runner and runs them on the
// worker thread. A step that fails records what the user is to be told (error
// code and path) in the runner and throws the failure value 1;
// WorkflowRunner::Cancel leaves a cancellable step on a cancel request.
//
// Linux forms:
//   * Attributes of a found item: the DOS bits the file system keeps (hidden,
//     system), 0x10 for a folder, and read-only (0x01) when the owner may not
//     write the entry. Clearing read-only gives the owner write permission.
//   * The tree may change under us (another user can write to a USB memory).
//     The search opens its root folder once and descends through folder
//     handles, recording every entry's device and inode. The copy and the
//     deletion reach an entry through its parent folder, opened again from
//     the root down with every folder checked against the search's record,
//     and act on the name relative to that handle. An entry that is not the
//     one found (swapped for a link or another file) is never acted on; it
//     is left over and reported. Nothing follows a symbolic link: a link is
//     an entry of its own, removed itself, never descended into.
//   * A file with a second hard link is only unlinked, never overwritten,
//     cut or renamed: the other name may be outside the folder.
//   * A read-only folder of the user's own gets owner write permission before
//     its entries are removed (and its mode back when something remains).
//   * Special files (pipes, sockets, devices) are removed without being opened.
//   * The wiping deletion overwrites a batch of files, flushes the file system
//     once for the batch (the zeros have to reach the device), then cuts each
//     file to length 0, renames it and removes it. Flash memories remap
//     blocks, so overwriting is best effort on USB memories.
//   * The deletion does not stop at the first entry that cannot be removed:
//     it removes what it can and lists what remains (LeftOvers()).
//   * A folder that cannot be listed fails the search with the system error
//     and its path instead of being passed over.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "workflows/WorkflowRunner.h"

namespace KOVA {

// Attribute bits of a found item.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeHidden = 0x02;
inline constexpr uint32_t kAttributeSystem = 0x04;
inline constexpr uint32_t kAttributeDirectory = 0x10;

// Device and inode of a found entry.
struct CFileIdentity {
    uint64_t m_nDevice = 0;
    uint64_t m_nInode = 0;
};

// The folder a search started in: held open for the later steps, with the
// identity of every folder found below it (by path relative to the root).
// The deletion closes the handle when it removes the folder itself: on
// Windows a folder stays (pending deletion) while any handle of it is open.
struct CFindRoot {
    std::string m_strPath;  // for messages
    kova::platform::Directory m_Dir;
    kova::platform::FileStatus m_Status;
    std::unordered_map<std::string, CFileIdentity> m_Folders;
};

// One found file or folder.
class CFindItem {
public:
    CFindItem() = default;
    virtual ~CFindItem() = default;
    CFindItem(const CFindItem&) = default;
    CFindItem& operator=(const CFindItem&) = default;
    CFindItem(CFindItem&&) = default;
    CFindItem& operator=(CFindItem&&) = default;

    bool IsFolder() const { return (m_dwAttributes & kAttributeDirectory) != 0; }

    std::string m_strPath;        // full path
    uint32_t m_dwAttributes = 0;  // attributes as found
    uint64_t m_nSize = 0;         // file size; 0 for a folder or a link
    int32_t m_nFlag = 0;          // lock: 1 top level; unlock: 1 archive (or a part of one)
    int32_t m_nPartNumber = 0;    // unlock: the part number of an archive file
    uint32_t m_nMode = 0;         // st_mode as found (type and permissions)
    uint64_t m_nDevice = 0;       // identity as found
    uint64_t m_nInode = 0;
    uint64_t m_nLinks = 0;  // hard link count as found
    uint32_t m_nOwner = 0;  // uid as found
    // The search the item came from, and its path below that search's root
    // ("a/b.txt"); null and empty for an item read by path (ReadFindItem).
    std::shared_ptr<CFindRoot> m_pRoot;
    std::string m_strRelative;
};

// An entry the deletion could not remove: its path and the system error
// (0 for a folder that stays because entries inside it remain).
struct LeftOver {
    std::string m_strPath;
    int32_t m_nError = 0;
};

using CFindList = std::list<CFindItem>;

// One open directory enumeration of the finder stack.
class CFileFindImpl {
public:
    // Opens the listing of `folder` (never through a link); 0 or the system error.
    int Open(const std::string& folder);
    // Opens the listing of the folder `name` in `parent`, checked against
    // `expected` (device and inode); `relative` is its path below the root.
    int OpenAt(const CFileFindImpl& parent, const std::string& name, const kova::platform::FileStatus& expected,
               const std::string& relative);
    // The next entry (without "." and ".."); `end` when none is left.
    int Next(kova::platform::DirEntry& entry, bool& end);
    const std::string& Folder() const { return m_strFolder; }
    const std::string& Relative() const { return m_strRelative; }
    const kova::platform::Directory& Handle() const { return m_Dir; }

    int32_t m_bTopLevel = 0;

private:
    kova::platform::Directory m_Dir;
    kova::platform::DirectoryStream m_Stream;
    std::string m_strFolder;
    std::string m_strRelative;
};

// The item for `path` as it is now (attributes and size); false with the
// system error in `error` when it cannot be read.
bool ReadFindItem(const std::string& path, CFindItem& item, int& error);

// The rename of the wiping deletion. A name counts as an MS-DOS short name by
// the rules of its 8.3 form (lengths in UTF-16 units).
bool IsShortName(const std::string& name);
// 1 for a short name, else length / 13 + 2.
int DirectoryEntryCount(const std::string& name);
// A new random name of the same length and kind (see FileSteps.cpp); `letter`
// draws one random letter "A"-"Z".
std::string MakeWipeName(const std::string& name, const std::function<char()>& letter);

// The times a wiped entry gets: 1980-01-01 00:00:00.000 UTC.
inline constexpr int64_t kWipeTimeSeconds = 315532800;
// Overwrite chunk of the wiping deletion.
inline constexpr size_t kWipeChunk = 102400;

// The plain file deletion: retried (at most five attempts 100 ms apart) only
// while the file is busy. 0 deleted, else the system error.
int PlainDeleteFile(const std::string& path);
// The wiping file deletion; `progress` receives the bytes of each chunk
// written. 0 deleted, else the system error. `renamedTo` (may be null)
// receives the path the file had when it was deleted (empty when the rename
// failed).
int WipeDeleteFile(const std::string& path, const std::function<void(uint64_t)>& progress,
                   std::string* renamedTo = nullptr);
// The wiping folder removal: rename, times reset, remove. 0 or the system error.
int WipeRemoveFolder(const std::string& path, std::string* renamedTo = nullptr);

// Returns when `folder`'s volume has `needed` bytes free for us; else records
// 28 (no space) or the system error with the folder and fails the run.
void CheckFreeSpace(WorkflowRunner& runner, const std::string& folder, uint64_t needed);

// The search: lists `root` (recursively when `recurse`) in pre-order into
// `found`, with the step codes `startStep` and `endStep` around it. With
// `archiveTest`, top-level files that are archives or their parts get flag 1
// and their part number; otherwise the flag is the top-level flag. Returns
// normally with an empty list after a failure when !failuresFail.
class SearchStep {
public:
    SearchStep(WorkflowRunner& runner, int32_t startStep, int32_t endStep)
        : m_runner(runner), m_startStep(startStep), m_endStep(endStep) {}
    void Run(const std::string& root, bool recurse, bool archiveTest, bool cancellable, bool failuresFail,
             CFindList& found);

private:
    WorkflowRunner& m_runner;
    int32_t m_startStep;
    int32_t m_endStep;
    // The finder stack: push and pop at the back.
    std::vector<std::unique_ptr<CFileFindImpl>> m_finders;
};

// The copy from `source` to `destination`. Unlock: the entries without the
// archive flag, after a free-space check, no paths shown. Relocation: all
// entries, paths shown.
enum class CopyMode { Unlock, Relocation };
class CopyStep {
public:
    CopyStep(WorkflowRunner& runner, CopyMode mode, int32_t startStep = 5, int32_t endStep = 6)
        : m_runner(runner), m_mode(mode), m_startStep(startStep), m_endStep(endStep) {}
    void Run(const std::string& source, const std::string& destination, const CFindList& found);

private:
    WorkflowRunner& m_runner;
    CopyMode m_mode;
    int32_t m_startStep;
    int32_t m_endStep;
};

// The deletion: from the last entry to the first. An entry that cannot be
// removed does not stop it; the first failure is recorded as error code and
// path, every entry that remains in LeftOvers().
class DeletionStep {
public:
    DeletionStep(WorkflowRunner& runner, int32_t startStep, int32_t endStep)
        : m_runner(runner), m_startStep(startStep), m_endStep(endStep) {}
    void Run(const CFindList& list, bool cancellable, bool failuresFail, bool showPaths);
    // The entries that remained (full paths, in the order met).
    const std::vector<LeftOver>& LeftOvers() const { return m_leftOvers; }

private:
    WorkflowRunner& m_runner;
    int32_t m_startStep;
    int32_t m_endStep;
    std::vector<LeftOver> m_leftOvers;
};

}  // namespace KOVA

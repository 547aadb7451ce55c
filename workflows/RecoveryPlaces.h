// The recovery's access to the drive and the desktop: every folder is
// opened from one of the two roots down, through descriptors, never through
// a link; every removal and move acts on an entry through its parent's
// handle after checking its kind (and, where known, its device and inode).
// What was done or failed is written to one RecoveryLog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Messages.h"
#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "platform/TreeWalk.h"
#include "workflows/Journal.h"
#include "workflows/Recovery.h"

namespace KOVA::recovery {

MessageArgument Text(std::string text);

// The actions of one recovery, and whether any of them failed (then the
// journal stays for the next start).
class RecoveryLog {
public:
    void Add(int32_t id, std::vector<MessageArgument> args, bool failure = false);
    // Something left as it was: the path and the system error's text.
    void Failed(const std::string& path, int code);
    // A failure that has its own message.
    void FailedWith(int32_t id, std::vector<MessageArgument> args);
    bool AnyFailed() const { return m_bFailed; }
    RecoveryResult Take() { return std::move(m_Result); }

private:
    RecoveryResult m_Result;
    bool m_bFailed = false;
};

struct Entry {
    std::string name;
    std::string path;
    kova::platform::FileType type = kova::platform::FileType::Other;
};

// The entries of a folder (links and other entries as they are, never followed).
std::vector<Entry> List(const std::string& folder);
// The names in an open folder.
std::vector<std::string> Names(const kova::platform::Directory& dir);
// A folder (not a link) at `path` with the recorded device and inode.
bool IsFolder(const std::string& path, const JournalId& id);
// The status a recorded identity stands for (device and inode only).
kova::platform::FileStatus StatusOf(const JournalId& id);

class RecoveryPlaces {
public:
    RecoveryPlaces(std::string drive, std::string desktop)
        : m_strDrive(std::move(drive)), m_strDesktop(std::move(desktop)) {}
    const std::string& Drive() const { return m_strDrive; }
    const std::string& Desktop() const { return m_strDesktop; }

    std::string Resolve(const JournalPlace& place) const {
        return ResolveJournalPlace(place, m_strDrive, m_strDesktop);
    }

    // Opens `path`, the drive root, the desktop or a folder below one of
    // them, from that root down without following a link in any component;
    // with `expected`, ESTALE when the folder is another one.
    int OpenFolder(const std::string& path, kova::platform::Directory& out,
                   const kova::platform::FileStatus* expected = nullptr) const;
    // Starts a walk of `path`, opened the same way.
    int OpenWalk(const std::string& path, kova::platform::TreeWalk& walk,
                 const kova::platform::FileStatus* expected = nullptr) const;
    // `path` opened as a folder (not open when that fails: then it holds nothing).
    kova::platform::Directory OpenedFolder(const std::string& path) const;
    // The parent folder of `path` opened as above, and the entry's name.
    int OpenParent(const std::string& path, kova::platform::Directory& parent, std::string& name) const;

    // The status of `name` in `dir` when it is of `type` (and, when given,
    // the file `expected` names); else an error.
    static int Expect(const kova::platform::Directory& dir, const std::string& name, kova::platform::FileType type,
                      const kova::platform::FileStatus* expected, kova::platform::FileStatus& st);
    // Removes the file (or, with `folder`, the empty folder) `name` of `dir`,
    // checked to be of that kind and, when given, the file `expected` names.
    static int RemoveAt(const kova::platform::Directory& dir, const std::string& name, bool folder,
                        const kova::platform::FileStatus* expected = nullptr);
    int RemoveEntry(const std::string& path, bool folder, const kova::platform::FileStatus* expected = nullptr) const;
    // Moves the folder `from` (checked against `id` when known) to `to`, never replacing.
    int MoveFolder(const std::string& from, const std::string& to, const JournalId& id) const;

private:
    std::string m_strDrive;
    std::string m_strDesktop;
};

}  // namespace KOVA::recovery

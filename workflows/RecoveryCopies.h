// Deleting plain copies that another place holds with the same bytes: the
// plain files a lock left beside its checked archive, what an unlock wrote,
// either copy of a relocation. The folder is walked from its root handle
// (platform/TreeWalk.h): each entry is compared and removed through its
// parent's handle, checked to be the entry that was compared; a folder goes
// after its entries when nothing is left in it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/Directory.h"
#include "workflows/RecoverySources.h"

namespace KOVA::recovery {

class RecoveryLog;
class RecoveryPlaces;

struct CopyOptions {
    bool renameAside = false;       // a differing file of an archived path moves aside
    bool unfinished = false;        // a file the source holds in part (and zeros elsewhere) goes
    bool wipeResidue = false;       // zero-filled files and empty folders under wipe names go
    std::set<std::string> skipTop;  // NameKey of the top-level names left alone (the marker, the archives)
};

struct Copies {
    uint64_t deleted = 0;
    bool leftovers = false;
};

class CopyRemover {
public:
    CopyRemover(const RecoveryPlaces& places, RecoveryLog& log) : m_Places(places), m_Log(log) {}

    // Deletes the plain files below `folder` (the folder `expected` names,
    // when given) that `source` holds at the same relative path with the
    // same bytes (or in part, with options.unfinished), and the folders that
    // become empty and are in the source.
    Copies RemoveCopiesIn(const std::string& folder, const CSource& source, const CopyOptions& options,
                          const kova::platform::FileStatus* expected = nullptr);

    // A copy that is no longer needed: emptied of what `source` holds, then
    // removed when nothing else is left, else kept as an ordinary folder.
    void RetireFolder(const std::string& folder, const CSource& source, CopyOptions options,
                      const kova::platform::FileStatus* expected = nullptr);

    // Removes `folder` when it is an empty folder (nothing is lost).
    void RemoveIfEmpty(const std::string& folder);
    // Removes a folder that holds nothing but its "desktop.ini" (and the
    // temporary files of a "desktop.ini" write); true when it is gone.
    bool RemoveMarkedIfEmpty(const std::string& folder);
    // Temporary files of a "desktop.ini" write that stopped before its
    // rename, in a folder the journal names. Outside the folders a journal
    // names (`named` false) only a file that is empty or holds INI text goes.
    void RemoveStaleIniTemps(const std::string& folder, bool named = true) const;

    // What an interrupted overwrite-and-delete left in `dir`: a file under a
    // wipe name holding only zeros, an empty folder under a wipe name.
    bool RemoveWipeResidue(const kova::platform::Directory& dir, const std::string& name,
                           const kova::platform::FileStatus& st, const std::string& path);

private:
    const RecoveryPlaces& m_Places;
    RecoveryLog& m_Log;
};

}  // namespace KOVA::recovery

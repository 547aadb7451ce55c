// The journal of a running workflow: a small text file "KOVA.journal" in the
// data folder that says what the workflow is about to do, written before it
// creates a work or temporary folder, moves the KOVA folder or starts
// deleting, rewritten at each later stage and removed at the end (success or
// a completed rollback). The recovery at start acts only on what a journal
// names (see Recovery.h).
//
// Format: UTF-8 lines "key=value", "\n" after each line, in this order:
//   kova-journal=1
//   kind=lock-usb | lock-desktop | unlock-usb | unlock-desktop | relocate
//   stage=in-use | prepare | encrypt | delete | bring-out | make-folder |
//         extract | delete-archive | copy | save | delete-old
// then any of these, each at most once:
//   folder=<place>      the KOVA folder the workflow works on
//   temp=<place>        the in-use test's temporary folder
//   work=<place>        the work folder in the drive root
//   hidden=<place>      the hidden KOVA folder before it was brought out
//   target=<place>      the folder the workflow makes (unlock, relocation)
//   folder-id, work-id, hidden-id, target-id = <device>:<inode> (decimal)
//   name=<text>         the visible name of the locked folder
//   wipe=0 | 1          the deletion overwrites before deleting
//   run=<decimal>       the run ID of the writing process (it marks the KOVA
//                       folders it shows or locks), may be negative
// and up to kJournalMaxArchives lines
//   archive=<size> <md5> <name>   an archive file of the workflow ("-" for
//                       the size and the MD5 before it exists); md5 is 32
//                       upper-case hexadecimal characters of the MD5 of its
//                       first kJournalHeadBytes bytes.
// A <place> is "drive:" or "desktop:" and a relative path ("a/b") below the
// drive root or the desktop: no empty, "." or ".." component, no control
// characters. The file is read from the USB memory, which is untrusted: the
// reader refuses a file that is not a regular file, is larger than
// kJournalMaxBytes or has any line it does not know, twice, or out of place.
//
// The file name is a plain file of the data folder: the searches by markers
// (of every edition) look at folders and at "KOVA.dat" only.
//
// The local copy: anyone who can write the drive can write its journal, so
// the journal alone never makes the recovery touch the desktop. Before each
// stage whose journal names a desktop place the writer puts the same text
// into a file of this PC's per-user state folder (one per drive, owner-only,
// mode 0600, replaced by a rename), and removes it after the drive's journal.
// The recovery acts on the desktop only when both agree (LocalJournalAgrees).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KOVA {

inline constexpr std::string_view kJournalFileName = "KOVA.journal";
// The name it is written under before the rename into place.
inline constexpr std::string_view kJournalTempName = "KOVA.journal.tmp";
inline constexpr size_t kJournalMaxBytes = 64 * 1024;
inline constexpr size_t kJournalMaxArchives = 64;
inline constexpr size_t kJournalHeadBytes = 64 * 1024;

enum class JournalKind { LockUsb, LockDesktop, UnlockUsb, UnlockDesktop, Relocate };

enum class JournalStage {
    InUse,          // the in-use test moves the KOVA folder into `temp` and back
    Prepare,        // the lock marks its folder / makes its work folder
    Encrypt,        // the archive (named, not yet identified) is being made
    Delete,         // the lock deletes the plain files (the archive is complete)
    BringOut,       // the unlock moves the hidden folder out
    MakeFolder,     // the unlock or relocation makes `target`
    Extract,        // the unlock decrypts (desktop: copies and decrypts) into its folder
    DeleteArchive,  // the unlock deletes the archive (the plain files are complete)
    Copy,           // the relocation copies into `target`
    Save,           // the relocation saves the settings naming the new place
    DeleteOld,      // the relocation deletes the old folder
};

struct JournalPlace {
    enum class Base { Drive, Desktop };
    Base base = Base::Drive;
    std::string relative;  // empty: not given
    bool Given() const { return !relative.empty(); }
};

struct JournalId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool known = false;
};

struct JournalArchive {
    std::string name;  // file name in the folder that holds it
    bool identified = false;
    uint64_t size = 0;    // of the archive file (part 0)
    std::string headMd5;  // 32 upper-case hexadecimal characters
};

struct CJournal {
    JournalKind kind = JournalKind::LockUsb;
    JournalStage stage = JournalStage::InUse;
    JournalPlace folder, temp, work, hidden, target;
    JournalId folderId, workId, hiddenId, targetId;
    std::string name;
    bool wipe = false;
    int32_t runId = 0;
    bool runKnown = false;
    std::vector<JournalArchive> archives;
};

// Whether any place of the journal lies on the desktop.
bool HasDesktopPlace(const CJournal& journal);
// The position of `stage` among the stages a workflow of `kind` writes, in
// their order; -1 when that workflow never writes it.
int JournalStageOrder(JournalKind kind, JournalStage stage);
// Whether this PC's local copy confirms the drive's journal: the same kind,
// run ID, name and wipe choice; every place and id the drive's journal gives
// given alike in the local copy; and the same stage or a later one of that
// kind (the local copy is written first, so a run stopped between the two
// writes leaves it one write ahead, possibly with a place or an id the
// drive's journal does not have yet; a stage may be skipped, as the lock of
// an empty folder skips "encrypt"). The archives are not compared: the
// recovery checks them by their content.
bool LocalJournalAgrees(const CJournal& drive, const CJournal& local);

// The text form; "" when a value cannot be written (a place or name with a
// control character or a bad component, too many archives).
std::string FormatJournal(const CJournal& journal);
// Parses the text form strictly; false (with a short reason) for anything odd.
bool ParseJournal(std::string_view text, CJournal& out, std::string& reason);

// The place of `path` below the drive root or the desktop; false when it is
// below neither (or is one of them).
bool MakeJournalPlace(const std::string& path, const std::string& driveRoot, const std::string& desktop,
                      JournalPlace& out);
// The full path of a place; "" when its base is unknown (no desktop).
std::string ResolveJournalPlace(const JournalPlace& place, const std::string& driveRoot, const std::string& desktop);

// Device and inode of the entry at `path` (not followed); unknown on failure.
JournalId JournalIdOf(const std::string& path);
// The identity of the archive file at `path`; false with the system error.
bool IdentifyArchive(const std::string& path, JournalArchive& out, int& error);

// Writes the journal into `dataFolder`: under the temporary name, flushed,
// renamed over "KOVA.journal", the folder flushed. 0 or the system error.
int WriteJournal(const std::string& dataFolder, const CJournal& journal);
// Reads the journal of `dataFolder`. 0 with `present` false when there is
// none; EINVAL with `reason` when it is not one this program would write;
// else 0 or the system error.
int ReadJournal(const std::string& dataFolder, CJournal& out, bool& present, std::string& reason);
// Removes the journal (and a temporary one) and flushes the folder; a missing
// journal is no error. 0 or the system error.
int RemoveJournal(const std::string& dataFolder);
// Whether `dataFolder` holds a journal (or its temporary form).
bool JournalPresent(const std::string& dataFolder);

// The local copy at `path` (a file of the per-user state folder): written
// as the journal is, after the folder is made owner-only (PrepareOwnFolder);
// read and removed as the journal is. The same return values.
int WriteLocalJournal(const std::string& path, const CJournal& journal);
int ReadLocalJournal(const std::string& path, CJournal& out, bool& present, std::string& reason);
int RemoveLocalJournal(const std::string& path);

// The workflows' side: the journal of one run, rewritten at each stage.
class CJournalWriter {
public:
    // Where the journal goes and the bases of its places.
    void Bind(std::string dataFolder, std::string driveRoot, std::string desktop);
    // Where this PC's local copy goes (see above); empty: none is written,
    // and the recovery will not act on the desktop for this run.
    void SetLocalCopy(std::string path) { m_strLocal = std::move(path); }
    bool Bound() const { return !m_strDataFolder.empty(); }
    // Whether this run has written a journal that is still in place.
    bool Active() const { return m_bActive; }
    CJournal& Data() { return m_Journal; }
    // A place for a full path; false when the path is below neither base.
    bool Place(const std::string& path, JournalPlace& out) const;
    // Writes the journal at `stage` (with the run ID), the local copy first
    // when a place is on the desktop. The first write of a run refuses
    // (EEXIST) when a journal of another run is still there: that run's
    // leftovers are for the recovery. 0 or the system error (FailedPath).
    int Write(JournalStage stage);
    // Removes the journal of this run, then its local copy. 0 or the system
    // error (FailedPath).
    int Remove();
    const std::string& DataFolder() const { return m_strDataFolder; }
    std::string JournalPath() const;
    // The file the last failed Write or Remove was about.
    const std::string& FailedPath() const { return m_strFailed; }

private:
    std::string m_strDataFolder;
    std::string m_strDrive;
    std::string m_strDesktop;
    std::string m_strLocal;
    std::string m_strFailed;
    CJournal m_Journal;
    bool m_bActive = false;
    bool m_bLocalWritten = false;
};

}  // namespace KOVA

// The recovery at start: finishes or undoes what an interrupted lock, unlock
// or relocation (process killed, power lost, USB memory pulled) left behind,
// before the next workflow runs. It acts only on what the journal of the
// interrupted run names (Journal.h): each workflow writes it into the data
// folder before it creates a work or temporary folder, moves the KOVA folder
// or starts deleting, and removes it at the end.
//
// With a journal, by its stage:
//   * in-use test: the KOVA folder (same device and inode) moves back out of
//     the temporary folder; an empty temporary folder goes;
//   * lock before its deletion: the archive the journal names goes when its
//     creation had not finished (its head still zeros) or when it is complete
//     and checked; the desktop lock's work folder goes when only its marker is
//     left; the KOVA folder loses the hidden state the lock gave it;
//   * lock during its deletion: the plain files that the journal's archive
//     (same size and head digest, full check of every item against its
//     content digests) holds with the same bytes go, and the folder with the
//     archive moves into the container; a differing file of an archived path
//     is renamed aside, files the archive does not hold stay;
//   * unlock: the folder brought out goes back into the container; what the
//     decryption (and the desktop copy) wrote goes when the archive or the
//     work folder holds the same bytes; after a complete decryption only the
//     journal's archive files go;
//   * relocation: before the settings name the new place the copy goes (only
//     files the old folder holds), after it the old folder goes (only files
//     the new folder holds).
// A journal that does not parse is renamed aside and reported. Whatever is
// left to do after a failure keeps the journal for the next start.
//
// Anyone who can write the USB memory can write a journal, so a journal that
// names a place on the desktop is acted on only when this PC's local copy
// of it (Journal.h) agrees with it and the desktop KOVA folder concerned
// carries the marker with the run ID the copy records. Otherwise the
// desktop places it names are reported, nothing is changed, and the journal
// stays for the PC that ran the work. The local copy goes with the journal.
//
// Without a journal nothing is deleted or moved: temporary folders in the
// drive root or on the desktop that hold a KOVA folder or an archive, and
// folders in the container holding an archive without a KOVA marker, are
// reported as left over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Messages.h"
#include "core/SettingData.h"
#include "workflows/ProgressHost.h"

namespace KOVA {

// One thing the recovery did (or could not do), as a message of the string
// table with its values.
struct RecoveryAction {
    int32_t stringId = 0;
    std::vector<MessageArgument> arguments;
    bool failure = false;  // something was left as it was because of an error
};

struct RecoveryResult {
    std::vector<RecoveryAction> actions;
    bool Nothing() const { return actions.empty(); }
    bool AnyFailure() const;
    // The lines to show: string 4000 and then one line per action; empty
    // when nothing was done.
    std::vector<std::string> Lines(Language language) const;
};

// The text of one action.
std::string RecoveryActionText(const RecoveryAction& action, Language language);

// Recovers the USB memory mounted at `driveRoot` (and the KOVA folders on
// `desktop`, which may be empty) with the archive password of `settings`.
// `localJournal` is this PC's copy of the drive's journal (the drive state's
// LocalJournalPath; empty: none). Never throws.
RecoveryResult RecoverInterruptedWork(const std::string& driveRoot, const std::string& desktop,
                                      const std::string& localJournal, const CKOVASettingDataV2& settings);

// Whether a file looks like an archive whose creation stopped before its
// header was written: a name of 8 characters "0"-"9"/"A"-"Z" (or a numbered
// part of one), not readable as an archive, empty or beginning with zeros.
// Used only to report leftovers; the recovery removes such a file only when
// a journal names it.
bool IsUnfinishedArchive(const std::string& path);

}  // namespace KOVA

// The recovery at start: finds what an interrupted lock or unlock (process
// killed, power lost, USB memory pulled) left behind and puts it back where
// the unlock finds it, before the unlock runs.
//
// States it recovers:
//   * a temporary folder "KOVA" + 4 characters (drive root or desktop)
//     holding a KOVA folder (the in-use test stopped between its two moves):
//     the folder moves back beside it;
//   * a work folder "KOVA" + 4 characters in the drive root holding an
//     archive (desktop lock before its final move, desktop unlock after
//     bringing the folder out): plain copies of the archive's items in the
//     desktop's KOVA folders are deleted, and the work folder goes back into
//     the container under the name of the desktop folder;
//   * a visible KOVA folder in the drive root holding an archive next to
//     plain files (USB lock during its deletion, USB unlock during its
//     decryption): the plain copies are deleted, a plain file that differs
//     from the archive's item of the same path is renamed aside, and the
//     folder goes back into the container;
//   * a hidden folder in the container holding an archive but without its
//     KOVA marker (the final move stopped before the marking): marked;
//   * an unfinished archive (the creation stopped: the file does not yet
//     read as an archive and its head is still zeros), an empty temporary
//     folder, a KOVA folder left system and hidden by a lock: removed or
//     reset.
//
// The rules: a plain file is deleted only when an archive that passed the
// full check (every item decoded against its content digests) holds an
// item of the same relative path with identical bytes, or with bytes of
// which the file holds a part and zeros elsewhere (an extraction that
// stopped); an archive that does not pass is never used and never deleted;
// nothing is overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Messages.h"
#include "core/SettingData.h"
#include "workflows/ProgressBase.h"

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
// Never throws.
RecoveryResult RecoverInterruptedWork(const std::string& driveRoot, const std::string& desktop,
                                      const CKOVASettingDataV2& settings);

// An archive file whose creation stopped before its header was written: a
// name of 8 characters "0"-"9"/"A"-"Z" (or a numbered part of one), not
// readable as an archive, empty or beginning with zeros.
bool IsUnfinishedArchive(const std::string& path);

}  // namespace KOVA

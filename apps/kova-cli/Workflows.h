// The workflows as kova-cli runs them: with the terminal as their window.
#pragma once

#include <string>
#include <vector>

#include "apps/kova-cli/Cli.h"
#include "core/SettingData.h"
#include "workflows/ShowDirectory.h"

namespace kova::kovacli {

struct WorkflowOutcome {
    bool succeeded = false;
    bool cancelled = false;
    std::string folder;  // the KOVA folder's path after a success
    // Lock: what stayed plain after a completed lock (not fully locked when not empty).
    std::vector<std::string> leftOvers;
};

// The recovery of work an interrupted lock or unlock left behind, with the
// archive password of the core's settings; shows what it did. What it could
// not recover stays as it was (and is shown); the unlock goes on.
int RunRecovery(CContext& context);
// The same with the archive password of `settings` (a command that reads the
// settings without the core).
int RunRecovery(CContext& context, const KOVA::CKOVASettingDataV2& settings);

// The unlock workflow of the place in `data` (the core's live settings);
// `foreign`: desktop KOVA folders of other drives, never adopted.
WorkflowOutcome RunUnlock(CContext& context, const KOVA::CKOVASettingDataV2& data,
                          std::vector<KOVA::CShowDirectoryDesktopDlg::FolderId> foreign = {});
// The lock workflow of the place, both display options on, verification
// unless --no-verify; `folder` (may be empty) is the KOVA folder to lock
// instead of the one the markers name.
WorkflowOutcome RunLock(CContext& context, const KOVA::CKOVASettingDataV2& data, const std::string& folder = {});
// Moves the unlocked KOVA folder from the old place to the new one and saves
// the new settings.
WorkflowOutcome RunRelocation(CContext& context, const KOVA::CKOVASettingDataV2& newData,
                              const KOVA::CKOVASettingDataV2& oldData);

}  // namespace kova::kovacli

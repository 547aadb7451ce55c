// The workflows as kova-cli runs them: with the terminal as their window.
#pragma once

#include <string>

#include "apps/kova-cli/Cli.h"
#include "core/SettingData.h"

namespace kova::kovacli {

struct WorkflowOutcome {
    bool succeeded = false;
    bool cancelled = false;
    std::string folder;  // the KOVA folder's path after a success
};

// The recovery of work an interrupted lock or unlock left behind, with the
// archive password of the core's settings; shows what it did. What it could
// not recover stays as it was (and is shown); the unlock goes on.
int RunRecovery(CContext& context);

// The unlock workflow of the place in `data` (the core's live settings).
WorkflowOutcome RunUnlock(CContext& context, const KOVA::CKOVASettingDataV2& data);
// The lock workflow of the place, both display options on, verification
// unless --no-verify.
WorkflowOutcome RunLock(CContext& context, const KOVA::CKOVASettingDataV2& data);
// Moves the unlocked KOVA folder from the old place to the new one and saves
// the new settings.
WorkflowOutcome RunRelocation(CContext& context, const KOVA::CKOVASettingDataV2& newData,
                              const KOVA::CKOVASettingDataV2& oldData);

}  // namespace kova::kovacli

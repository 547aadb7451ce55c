// The recovery as kova-cli runs it.
#pragma once

#include "apps/kova-cli/Cli.h"
#include "core/SettingData.h"

namespace kova::kovacli {

// The recovery of work an interrupted lock or unlock left behind, with the
// archive password of the core's settings; shows what it did. What it could
// not recover stays as it was (and is shown); the unlock goes on.
int RunRecovery(CContext& context);
// The same with the archive password of `settings` (a command that reads the
// settings without the core).
int RunRecovery(CContext& context, const KOVA::CKOVASettingDataV2& settings);

}  // namespace kova::kovacli

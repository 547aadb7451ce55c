#include "apps/kova-cli/Workflows.h"

#include "core/MultiCharCode.h"
#include "core/Path.h"
#include "session/DriveState.h"
#include "workflows/Recovery.h"

namespace kova::kovacli {

int RunRecovery(CContext& context) { return RunRecovery(context, context.Core().GetSettingData()); }

int RunRecovery(CContext& context, const KOVA::CKOVASettingDataV2& settings) {
    const KOVA::RecoveryResult result =
        KOVA::RecoverInterruptedWork(context.Core().GetDriveRoot(), Path::DesktopPath(),
                                     KOVA::CDriveState(context.Core().GetDriveRoot()).LocalJournalPath(), settings);
    if (result.Nothing()) return EXIT_DONE;
    std::string text;
    // One line per entry; the texts of the entries have no line break of
    // their own, so whatever control character is in a line came from the
    // drive (a name) and is escaped.
    for (const std::string& line : result.Lines(context.Lang())) {
        text += (text.empty() ? "" : "\n") + MultiCharCode::EscapeControls(line);
    }
    context.Show(result.AnyFailure() ? MessageKind::Error : MessageKind::Information, text);
    return EXIT_DONE;
}

}  // namespace kova::kovacli

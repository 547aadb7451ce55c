#include "apps/kova-cli/Workflows.h"

#include "apps/kova-cli/ProgressView.h"
#include "core/MultiCharCode.h"
#include "core/Path.h"
#include "session/DriveState.h"
#include "workflows/HideDirectory.h"
#include "workflows/Recovery.h"
#include "workflows/RelocateFolder.h"
#include "workflows/ShowDirectory.h"

namespace kova::kovacli {

namespace {

WorkflowOutcome OutcomeOf(const KOVA::CProgressBaseDlg& workflow) {
    WorkflowOutcome outcome;
    outcome.succeeded = workflow.Succeeded() != 0;
    outcome.cancelled = workflow.Cancelled() != 0;
    outcome.folder = workflow.ResultFolder();
    return outcome;
}

}  // namespace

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

WorkflowOutcome RunUnlock(CContext& context, const KOVA::CKOVASettingDataV2& data,
                          std::vector<KOVA::CShowDirectoryDesktopDlg::FolderId> foreign) {
    CTerminalProgressHost host(context);
    const std::string drive = context.Core().GetDriveRoot();
    if (data.m_pfl == KOVA::PFL_USBMEMORY) {
        KOVA::CShowDirectoryUSBDlg workflow(data, host, drive);
        workflow.SetLocalJournal(KOVA::CDriveState(drive).LocalJournalPath());
        RunWithTerminal(context, workflow, host);
        return OutcomeOf(workflow);
    }
    if (data.m_pfl == KOVA::PFL_DESKTOP) {
        KOVA::CShowDirectoryDesktopDlg workflow(data, host, drive);
        workflow.SetForeignFolders(std::move(foreign));
        workflow.SetLocalJournal(KOVA::CDriveState(drive).LocalJournalPath());
        RunWithTerminal(context, workflow, host);
        return OutcomeOf(workflow);
    }
    return {};
}

WorkflowOutcome RunLock(CContext& context, const KOVA::CKOVASettingDataV2& data, const std::string& folder) {
    CTerminalProgressHost host(context);
    auto run = [&](KOVA::CHideDirectoryDlg& workflow) {
        workflow.m_nDisplayOption1 = 1;
        workflow.m_nDisplayOption2 = 1;
        workflow.m_bVerifyArchive = !context.Options().noVerify;
        if (!folder.empty()) workflow.ChooseFolder(folder);
        workflow.SetLocalJournal(KOVA::CDriveState(context.Core().GetDriveRoot()).LocalJournalPath());
        RunWithTerminal(context, workflow, host);
        WorkflowOutcome outcome = OutcomeOf(workflow);
        outcome.leftOvers = workflow.PlainLeftOvers();
        return outcome;
    };
    if (data.m_pfl == KOVA::PFL_USBMEMORY) {
        KOVA::CHideDirectoryUSBDlg workflow(data, context.Core(), host);
        return run(workflow);
    }
    if (data.m_pfl == KOVA::PFL_DESKTOP) {
        KOVA::CHideDirectoryDesktopDlg workflow(data, context.Core(), host);
        return run(workflow);
    }
    return {};
}

WorkflowOutcome RunRelocation(CContext& context, const KOVA::CKOVASettingDataV2& newData,
                              const KOVA::CKOVASettingDataV2& oldData) {
    // Each kova-cli command is a run of its own, so the folder that an earlier
    // "open" marked carries that run's ID: adopt it for this run, as the lock
    // does, before the workflow looks for the folder of this run.
    const std::string oldPlace = KOVA::CUpdateSettingChangeKovaFolderLocationDlg::FolderPlace(oldData, context.Core());
    std::string folder;
    if (!oldPlace.empty() && !Path::FindKovaFolder(oldPlace, true, folder) &&
        Path::FindKovaFolder(oldPlace, false, folder)) {
        Path::MarkKovaFolder(folder);
    }
    CTerminalProgressHost host(context);
    // Copies: the save in the workflow replaces the core's live settings.
    const KOVA::CKOVASettingDataV2 next = newData;
    const KOVA::CKOVASettingDataV2 old = oldData;
    KOVA::CUpdateSettingChangeKovaFolderLocationDlg workflow(next, old, context.Core(), host);
    workflow.SetLocalJournal(KOVA::CDriveState(context.Core().GetDriveRoot()).LocalJournalPath());
    RunWithTerminal(context, workflow, host);
    return OutcomeOf(workflow);
}

}  // namespace kova::kovacli

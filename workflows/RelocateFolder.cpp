/*
 * Moves the KOVA folder between the USB drive and the desktop. Steps works in order: find the old
 * folder, write a journal into the data folder, test whether the folder is in use, search it,
 * check free space, clear stale markers at the new place, make and fill a uniquely named copy,
 * mark it, save the new settings, and delete the old folder. Each stage is written to the journal
 * before its work, so the recovery can tell how far a stopped run got. Rollback deletes a copy the
 * settings do not yet name. m_oldFolder, m_newFolder and m_keptFolder carry the state from Steps
 * to Rollback.
 */
#include "workflows/RelocateFolder.h"

#include <cerrno>
#include <thread>
#include <vector>

#include "core/Path.h"
#include "platform/FileSystem.h"
#include "platform/Processes.h"
#include "workflows/JournalStep.h"

namespace KOVA {

namespace fs = kova::platform;

RelocateFolder::RelocateFolder(const CKOVASettingDataV2& newData, const CKOVASettingDataV2& oldData, ICore& core,
                               IProgressHost& host)
    : m_runner(newData, host, WorkflowKind::Relocation, *this), m_newData(newData), m_oldData(oldData), m_core(core) {
    using namespace WorkflowText;
    // The texts follow the old place; for any other place they keep their defaults.
    if (m_oldData.m_pfl == PFL_USBMEMORY) {
        m_searchText = IDS_SEARCHING_USB;
        m_copyText = IDS_COPYING_USB_DESKTOP;
        m_deleteText = IDS_DELETING_COPIED_USB;
        m_rollbackSearchText = IDS_SEARCHING_DESKTOP;
        m_rollbackDeleteText = IDS_DELETING_TEMP_DESKTOP;
    } else if (m_oldData.m_pfl == PFL_DESKTOP) {
        m_searchText = IDS_SEARCHING_DESKTOP;
        m_copyText = IDS_COPYING_DESKTOP_USB;
        m_deleteText = IDS_DELETING_COPIED_DESKTOP;
        m_rollbackSearchText = IDS_SEARCHING_USB;
        m_rollbackDeleteText = IDS_DELETING_TEMP_USB;
    }
    // Maps each step ID the runner sends to its display action, text and counter.
    m_table = {
        {STEP_SEARCH, StepAction::Busy, m_searchText},
        {STEP_COPY, StepAction::PercentageWithRefresh, m_copyText, CounterKind::Copy},
        {STEP_COPY_END, StepAction::CopyEnd},
        {STEP_DELETE, StepAction::Uncancellable, m_deleteText, CounterKind::Deletion},
        {STEP_DELETE_END, StepAction::DeletionEnd},
        {STEP_ROLLBACK_DELETE_END, StepAction::DeletionEnd},
        {STEP_DISABLE_CANCEL, StepAction::DisableCancel},
        {STEP_ROLLBACK_SEARCH, StepAction::Busy, m_rollbackSearchText},
        {STEP_ROLLBACK_DELETE, StepAction::Uncancellable, m_rollbackDeleteText, CounterKind::Deletion},
    };
}

RelocateFolder::~RelocateFolder() = default;

std::string RelocateFolder::FolderPlace(const CKOVASettingDataV2& data, ICore& core) {
    if (data.m_pfl == PFL_USBMEMORY) return Path::DriveRoot(core.GetDriveRoot());
    if (data.m_pfl == PFL_DESKTOP) return Path::DesktopPath();
    // Any other place gives an empty path, which makes Steps fail.
    return {};
}

bool RelocateFolder::ReportError() {
    // Success or cancellation shows nothing.
    if (m_runner.Succeeded() || m_runner.Cancelled()) return true;
    // A busy folder with a known user gets the folder-in-use message, not a generic error.
    if (m_runner.ErrorCode() == kErrorBusy && m_runner.FolderInUseBy()) {
        m_runner.ShowMessage(FormatFolderInUse(*m_runner.FolderInUseBy(), false));
        return true;
    }
    if (m_runner.ErrorCode() != 0) {
        // No special text for a lack of space here: the path of the new place
        // and the system's text say it.
        m_runner.ShowMessage(FormatFileAccessError(m_runner.ErrorCode(), m_runner.ErrorPath(), MessageIcon::Error));
        return true;
    }
    MessageRequest request;
    request.stringId = 106;  // the settings file was not saved
    request.icon = MessageIcon::Error;
    m_runner.ShowMessage(request);
    return true;
}

void RelocateFolder::Closing() {
    if (!m_core.GetDriveRoot().empty()) Path::FlushVolume(m_core.GetDriveRoot());
}

int RelocateFolder::InUseTest(const std::string& folder, const std::string& temporary) {
    // Moving a folder away and back succeeds on Linux while files inside are
    // open, so the processes' open files and folders are asked first.
    std::vector<fs::PathUser> users;
    // Any process using the folder makes it busy, and the error names the path that process uses.
    if (fs::FindPathUsers(folder, users) == 0 && !users.empty()) {
        const FolderUser user = ChooseFolderUser(users);
        m_runner.SetFolderUser(user);
        m_runner.SetError(m_runner.ErrorCode(), user.path);
        return kErrorBusy;
    }
    // Without a temporary name the move test cannot run, so it reports the folder as not found.
    if (temporary.empty()) {
        m_runner.SetError(m_runner.ErrorCode(), folder);
        return kErrorNotFound;
    }
    // A folder that cannot be moved away is held by something; the rename's error is returned.
    if (const int rc = fs::Rename(folder, temporary, true); rc != 0) {
        m_runner.SetError(m_runner.ErrorCode(), folder);
        return rc;
    }
    int rc = 0;
    // Moving back is tried up to 5 times, 100 ms apart, about half a second in all.
    for (int attempt = 0; attempt < 5; ++attempt) {
        rc = fs::Rename(temporary, folder, true);
        if (rc == 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The folder could not be put back: name where it is now.
    m_runner.SetError(m_runner.ErrorCode(), temporary);
    return rc;
}

void RelocateFolder::Steps() {
    m_runner.Check();
    const std::string newPlace = FolderPlace(m_newData, m_core);
    const std::string oldPlace = FolderPlace(m_oldData, m_core);
    // An unknown place, or the same place on both sides, stops the run.
    if (newPlace.empty() || oldPlace.empty()) WorkflowRunner::Fail();
    if (Path::RemoveTrailingSeparator(newPlace) == Path::RemoveTrailingSeparator(oldPlace)) WorkflowRunner::Fail();

    std::string folder;
    if (!Path::FindKovaFolder(oldPlace, true, folder)) WorkflowRunner::Fail();
    folder.clear();
    // Both lookups must succeed; the folder found by the second one is the one moved.
    if (!Path::FindKovaFolder(oldPlace, false, folder)) WorkflowRunner::Fail();
    folder = Path::RemoveTrailingSeparator(folder);
    const std::string name = Path::FileName(folder);
    if (name.empty()) WorkflowRunner::Fail();
    m_oldFolder = folder;

    // The journal goes into the data folder (made by saving the settings in
    // force when it is missing) before the folder moves.
    m_runner.Check();
    const std::string drive = m_core.GetDriveRoot();
    std::string dataFolder;
    // A missing data folder is made by saving the settings in force, and is then looked up again.
    if (!Path::FindDataFolder(drive, dataFolder)) {
        if (!m_core.SaveSettings(m_oldData) || !Path::FindDataFolder(drive, dataFolder)) WorkflowRunner::Fail();
    }
    m_journal.Bind(dataFolder, drive, Path::DesktopPath());
    CJournal& journal = m_journal.Data();
    journal.kind = JournalKind::Relocate;
    PlaceInJournal(m_runner, m_journal, folder, journal.folder);
    journal.folderId = JournalIdOf(folder);
    journal.name = name;
    journal.wipe = m_newData.m_bUseFillDelete != 0;
    // "KOVA" plus 4 random characters under the old place, the shape IsTempFolderName accepts. It
    // is empty when no name could be made; InUseTest then fails with kErrorNotFound.
    const std::string temporary = Path::MakeRandomName(oldPlace, "KOVA", 4, "");
    if (!temporary.empty()) PlaceInJournal(m_runner, m_journal, temporary, journal.temp);
    // Written before the folder is moved away, so the recovery knows it may sit at the temporary
    // name.
    WriteJournalStage(m_runner, m_journal, JournalStage::InUse);

    m_runner.Check();
    if (const int rc = InUseTest(folder, temporary); rc != 0) {
        m_runner.SetError(rc, m_runner.ErrorPath());
        WorkflowRunner::Fail();
    }

    m_runner.Check();
    SearchStep(m_runner, STEP_SEARCH, STEP_SEARCH_END).Run(folder, true, false, true, true, m_found);

    m_runner.Check();
    uint64_t total = 0;
    // The found items' sizes added together are the space the new place must offer.
    for (const CFindItem& item : m_found) total += item.m_nSize;
    CheckFreeSpace(m_runner, newPlace, total);

    m_runner.Check();
    std::string stale;
    while (Path::FindKovaFolder(newPlace, true, stale) && Path::RemoveKovaMarker(stale)) stale.clear();

    m_runner.Check();
    const std::string newFolder = Path::MakeUniqueName(newPlace, name);
    // The target goes into the journal before the folder exists, so the recovery knows of a folder
    // left half made.
    PlaceInJournal(m_runner, m_journal, newFolder, journal.target);
    WriteJournalStage(m_runner, m_journal, JournalStage::MakeFolder);
    // Mode 0700 limits the new folder to its owner.
    if (const int rc = fs::MakeDirectory(newFolder, 0700); rc != 0) m_runner.FailWith(rc, newFolder);
    m_newFolder = newFolder;
    // The identity can be read only after the folder exists; the recovery compares against it.
    journal.targetId = JournalIdOf(newFolder);
    WriteJournalStage(m_runner, m_journal, JournalStage::Copy);
    CopyStep(m_runner, CopyMode::Relocation, STEP_COPY, STEP_COPY_END).Run(folder, newFolder, m_found);
    CFindItem self;
    int error = 0;
    if (!ReadFindItem(folder, self, error)) m_runner.FailWith(error, folder);
    // The old folder itself is added in front, with size 0, so the deletion removes it after its
    // contents.
    self.m_nSize = 0;
    m_found.push_front(self);
    // The marker goes on only after the copy is complete.
    if (!Path::MarkKovaFolder(newFolder)) m_runner.FailWith(Path::LastFailure().code, Path::LastFailure().path);

    m_runner.Check();
    WriteJournalStage(m_runner, m_journal, JournalStage::Save);
    if (!m_core.SaveSettings(m_newData)) WorkflowRunner::Fail();
    // The settings name the copy now: it stays whatever happens.
    m_keptFolder = newFolder;
    m_newFolder.clear();

    m_runner.Check();
    WriteJournalStage(m_runner, m_journal, JournalStage::DeleteOld);
    // Only after the settings name the copy is the old folder deleted.
    DeletionStep(m_runner, STEP_DELETE, STEP_DELETE_END).Run(m_found, false, false, true);
    m_runner.MarkSucceeded();
    // A journal that cannot be removed is finished by the next recovery.
    (void)m_journal.Remove();
}

void RelocateFolder::Rollback() {
    m_runner.SendStep(STEP_DISABLE_CANCEL);
    // The journal goes once the old folder is at its place and the copy gone;
    // otherwise the recovery finishes what it names.
    // (A copy the settings name already stays beside the untouched old folder.)
    const auto endJournal = [this] {
        const bool oldThere = !m_oldFolder.empty() && fs::Exists(m_oldFolder);
        const bool copyGone = m_newFolder.empty() || !fs::Exists(m_newFolder);
        // During DeleteOld the old folder may be partly deleted, so the journal stays for the
        // recovery to finish.
        if (oldThere && (copyGone || !m_keptFolder.empty()) && m_journal.Data().stage != JournalStage::DeleteOld)
            (void)m_journal.Remove();
    };
    // With no copy to remove, only the journal is handled.
    if (m_newFolder.empty()) {
        endJournal();
        m_runner.SendStep(STEP_ROLLBACK_END);
        return;
    }
    try {
        CFindList list;
        SearchStep(m_runner, STEP_ROLLBACK_SEARCH, STEP_ROLLBACK_SEARCH_END)
            .Run(m_newFolder, true, false, false, true, list);
        CFindItem self;
        int error = 0;
        // If the copy's own entry cannot be read, its contents are still deleted and the folder
        // itself stays.
        if (ReadFindItem(m_newFolder, self, error)) {
            self.m_nSize = 0;
            list.push_front(self);
        }
        DeletionStep(m_runner, STEP_ROLLBACK_DELETE, STEP_ROLLBACK_DELETE_END).Run(list, false, false, true);
        endJournal();
    } catch (...) {
    }
    m_runner.SendStep(STEP_ROLLBACK_END);
}

}  // namespace KOVA

#include "workflows/RelocateFolder.h"

#include <cerrno>
#include <thread>
#include <vector>

#include "core/Path.h"
#include "platform/FileSystem.h"
#include "platform/Processes.h"

namespace KOVA {

namespace fs = kova::platform;

CUpdateSettingChangeKovaFolderLocationDlg::CUpdateSettingChangeKovaFolderLocationDlg(const CKOVASettingDataV2& newData,
                                                                                     const CKOVASettingDataV2& oldData,
                                                                                     ICore& core, IProgressHost& host)
    : CFileStepsDlg(newData, host, WorkflowKind::Relocation), m_NewData(newData), m_OldData(oldData), m_Core(core) {
    using namespace WorkflowText;
    if (m_OldData.m_pfl == PFL_USBMEMORY) {
        m_nSearchText = IDS_SEARCHING_USB;
        m_nCopyText = IDS_COPYING_USB_DESKTOP;
        m_nDeleteText = IDS_DELETING_COPIED_USB;
        m_nRollbackSearchText = IDS_SEARCHING_DESKTOP;
        m_nRollbackDeleteText = IDS_DELETING_TEMP_DESKTOP;
    } else if (m_OldData.m_pfl == PFL_DESKTOP) {
        m_nSearchText = IDS_SEARCHING_DESKTOP;
        m_nCopyText = IDS_COPYING_DESKTOP_USB;
        m_nDeleteText = IDS_DELETING_COPIED_DESKTOP;
        m_nRollbackSearchText = IDS_SEARCHING_USB;
        m_nRollbackDeleteText = IDS_DELETING_TEMP_USB;
    }
}

CUpdateSettingChangeKovaFolderLocationDlg::~CUpdateSettingChangeKovaFolderLocationDlg() = default;

std::string CUpdateSettingChangeKovaFolderLocationDlg::FolderPlace(const CKOVASettingDataV2& data, ICore& core) {
    if (data.m_pfl == PFL_USBMEMORY) return Path::DriveRoot(core.GetDriveRoot());
    if (data.m_pfl == PFL_DESKTOP) return Path::DesktopPath();
    return {};
}

void CUpdateSettingChangeKovaFolderLocationDlg::OnStep(int32_t code) {
    switch (code) {
    case STEP_ERROR_REPORT:
        ErrorReport();
        break;
    case STEP_SEARCH:
        BusyStep(m_nSearchText);
        break;
    case STEP_COPY:
        PercentageStep(m_nCopyText);
        StartRefreshTimer();
        break;
    case STEP_COPY_END:
        CopyEnd();
        break;
    case STEP_DELETE:
        UncancellableStep(m_nDeleteText);
        break;
    case STEP_DELETE_END:
    case STEP_ROLLBACK_DELETE_END:
        DeletionEnd();
        break;
    case STEP_DISABLE_CANCEL:
        DisableCancel();
        break;
    case STEP_ROLLBACK_SEARCH:
        BusyStep(m_nRollbackSearchText);
        break;
    case STEP_ROLLBACK_DELETE:
        UncancellableStep(m_nRollbackDeleteText);
        break;
    case STEP_COMPLETION:
        PostEnd(1);
        break;  // no completion box
    default:
        break;
    }
}

void CUpdateSettingChangeKovaFolderLocationDlg::OnRefreshTimer() {
    switch (m_nCurrentStep) {
    case STEP_COPY:
        RefreshFrom(CounterKind::Copy);
        break;
    case STEP_DELETE:
    case STEP_ROLLBACK_DELETE:
        RefreshFrom(CounterKind::Deletion);
        break;
    default:
        break;
    }
}

void CUpdateSettingChangeKovaFolderLocationDlg::ErrorReport() {
    if (m_nSucceeded != 0 || m_nCancelled != 0) return;
    if (m_nErrorCode == kErrorBusy && m_FolderUser) {
        ShowMessage(FormatFolderInUse(*m_FolderUser, false));
        return;
    }
    if (m_nErrorCode != 0) {
        // No special text for a lack of space here: the path of the new place
        // and the system's text say it.
        ShowMessage(FormatFileAccessError(m_nErrorCode, m_strErrorPath, MessageIcon::Error));
        return;
    }
    MessageRequest request;
    request.stringId = 106;  // the settings file was not saved
    request.icon = MessageIcon::Error;
    ShowMessage(request);
}

void CUpdateSettingChangeKovaFolderLocationDlg::Run() {
    RunShape([this] { Steps(); }, [this] { Rollback(); },
             [this] {
                 if (!m_Core.GetDriveRoot().empty()) Path::FlushVolume(m_Core.GetDriveRoot());
             },
             [this] { return m_strKeptFolder; });
}

int CUpdateSettingChangeKovaFolderLocationDlg::InUseTest(const std::string& folder, const std::string& temporary) {
    // Moving a folder away and back succeeds on Linux while files inside are
    // open, so the processes' open files and folders are asked first.
    std::vector<fs::PathUser> users;
    if (fs::FindPathUsers(folder, users) == 0 && !users.empty()) {
        m_FolderUser = ChooseFolderUser(users);
        m_strErrorPath = m_FolderUser->path;
        return kErrorBusy;
    }
    if (temporary.empty()) {
        m_strErrorPath = folder;
        return kErrorNotFound;
    }
    if (const int rc = fs::Rename(folder, temporary, true); rc != 0) {
        m_strErrorPath = folder;
        return rc;
    }
    int rc = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        rc = fs::Rename(temporary, folder, true);
        if (rc == 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The folder could not be put back: name where it is now.
    m_strErrorPath = temporary;
    return rc;
}

void CUpdateSettingChangeKovaFolderLocationDlg::JournalPlaceOf(const std::string& path, JournalPlace& place) {
    if (!m_Journal.Place(path, place)) FailWith(EINVAL, path);
}

void CUpdateSettingChangeKovaFolderLocationDlg::WriteJournalStage(JournalStage stage) {
    if (const int rc = m_Journal.Write(stage); rc != 0) FailWith(rc, m_Journal.FailedPath());
}

void CUpdateSettingChangeKovaFolderLocationDlg::Steps() {
    Check();
    const std::string newPlace = FolderPlace(m_NewData, m_Core);
    const std::string oldPlace = FolderPlace(m_OldData, m_Core);
    if (newPlace.empty() || oldPlace.empty()) Fail();
    if (Path::RemoveTrailingBackslash(newPlace) == Path::RemoveTrailingBackslash(oldPlace)) Fail();

    std::string folder;
    if (!Path::FindKovaFolder(oldPlace, true, folder)) Fail();
    folder.clear();
    if (!Path::FindKovaFolder(oldPlace, false, folder)) Fail();
    folder = Path::RemoveTrailingBackslash(folder);
    const std::string name = Path::FileName(folder);
    if (name.empty()) Fail();
    m_strOldFolder = folder;

    // The journal goes into the data folder (made by saving the settings in
    // force when it is missing) before the folder moves.
    Check();
    const std::string drive = m_Core.GetDriveRoot();
    std::string dataFolder;
    if (!Path::FindDataFolder(drive, dataFolder)) {
        if (!m_Core.SaveSettings(m_OldData) || !Path::FindDataFolder(drive, dataFolder)) Fail();
    }
    m_Journal.Bind(dataFolder, drive, Path::DesktopPath());
    CJournal& journal = m_Journal.Data();
    journal.kind = JournalKind::Relocate;
    JournalPlaceOf(folder, journal.folder);
    journal.folderId = JournalIdOf(folder);
    journal.name = name;
    journal.wipe = m_NewData.m_bUseFillDelete != 0;
    const std::string temporary = Path::MakeRandomName(oldPlace, "KOVA", 4, "");
    if (!temporary.empty()) JournalPlaceOf(temporary, journal.temp);
    WriteJournalStage(JournalStage::InUse);

    Check();
    if (const int rc = InUseTest(folder, temporary); rc != 0) {
        m_nErrorCode = rc;
        Fail();
    }

    Check();
    Search(folder, true, false, true, true, STEP_SEARCH, STEP_SEARCH_END, m_Found);

    Check();
    uint64_t total = 0;
    for (const CFindItem& item : m_Found) total += item.m_nSize;
    uint64_t available = 0;
    if (const int rc = fs::FreeSpace(newPlace, available); rc != 0) FailWith(rc, newPlace);
    if (available < total) FailWith(kErrorDiskFull, newPlace);

    Check();
    std::string stale;
    while (Path::FindKovaFolder(newPlace, true, stale) && Path::RemoveKovaMarker(stale)) stale.clear();

    Check();
    const std::string newFolder = Path::MakeUniqueName(newPlace, name);
    JournalPlaceOf(newFolder, journal.target);
    WriteJournalStage(JournalStage::MakeFolder);
    if (const int rc = fs::MakeDirectory(newFolder, 0700); rc != 0) FailWith(rc, newFolder);
    m_strNewFolder = newFolder;
    journal.targetId = JournalIdOf(newFolder);
    WriteJournalStage(JournalStage::Copy);
    CopyStep(folder, newFolder, m_Found, CopyMode::Relocation, STEP_COPY, STEP_COPY_END);
    CFindItem self;
    int error = 0;
    if (!ReadFindItem(folder, self, error)) FailWith(error, folder);
    self.m_nSize = 0;
    m_Found.push_front(self);
    if (!Path::MarkKovaFolder(newFolder)) FailWith(Path::LastFailure().code, Path::LastFailure().path);

    Check();
    WriteJournalStage(JournalStage::Save);
    if (!m_Core.SaveSettings(m_NewData)) Fail();
    // The settings name the copy now: it stays whatever happens.
    m_strKeptFolder = newFolder;
    m_strNewFolder.clear();

    Check();
    WriteJournalStage(JournalStage::DeleteOld);
    DeletionStep(m_Found, false, false, true, STEP_DELETE, STEP_DELETE_END);
    m_nSucceeded = 1;
    // A journal that cannot be removed is finished by the next recovery.
    (void)m_Journal.Remove();
}

void CUpdateSettingChangeKovaFolderLocationDlg::Rollback() {
    m_nCancelRequest = 0;
    SendStep(STEP_DISABLE_CANCEL);
    // The journal goes once the old folder is at its place and the copy gone;
    // otherwise the recovery finishes what it names.
    // (A copy the settings name already stays beside the untouched old folder.)
    const auto endJournal = [this] {
        const bool oldThere = !m_strOldFolder.empty() && fs::Exists(m_strOldFolder);
        const bool copyGone = m_strNewFolder.empty() || !fs::Exists(m_strNewFolder);
        if (oldThere && (copyGone || !m_strKeptFolder.empty()) && m_Journal.Data().stage != JournalStage::DeleteOld)
            (void)m_Journal.Remove();
    };
    if (m_strNewFolder.empty()) {
        endJournal();
        SendStep(STEP_ROLLBACK_END);
        return;
    }
    try {
        CFindList list;
        Search(m_strNewFolder, true, false, false, true, STEP_ROLLBACK_SEARCH, STEP_ROLLBACK_SEARCH_END, list);
        CFindItem self;
        int error = 0;
        if (ReadFindItem(m_strNewFolder, self, error)) {
            self.m_nSize = 0;
            list.push_front(self);
        }
        DeletionStep(list, false, false, true, STEP_ROLLBACK_DELETE, STEP_ROLLBACK_DELETE_END);
        endJournal();
    } catch (...) {
    }
    SendStep(STEP_ROLLBACK_END);
}

}  // namespace KOVA

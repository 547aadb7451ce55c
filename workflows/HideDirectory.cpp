/*
 * Locks a KOVA folder: it finds the folder, checks that it is not in use, walks its tree, checks
 * the names, encrypts the tree into an archive, flushes and identifies that archive, deletes the
 * plain files, hides the result and reports any leftovers. The USB form writes the archive into
 * the folder and hides the folder in place. The desktop form writes the archive into a work folder
 * in the drive root, deletes the desktop folder itself, and hides the work folder under the old
 * name. Before each phase, a journal stage is written: Prepare, then Encrypt, then Delete. Once
 * m_bDeletionBegun is set, rollback keeps the journal so the next start can finish the lock.
 */
#include "workflows/HideDirectory.h"

#include <cerrno>
#include <set>

#include "archive/SplitFile.h"
#include "archive/WideText.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "platform/Processes.h"
#include "workflows/LockOutcome.h"
#include "platform/PathText.h"
#include "platform/FileNames.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

// Only ASCII 'A'-'Z' are folded to lower case; any other bytes of a UTF-8 name are compared as
// they are.
bool IsDesktopIniName(const std::string& path) {
    std::string name = Path::FileName(path);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == Path::kDesktopIniName;
}

// The top-level entry of the found list of `folder` named `name` (flag 1).
bool IsTopLevelNamed(const CFindItem& item, const std::string& folder, std::string_view name) {
    // The path must match exactly, so a name that differs only in letter case is not treated as
    // this entry.
    return item.m_nFlag == 1 && item.m_strPath == Path::Combine(folder, name);
}

// Maps each name problem to its message id. A value the switch does not list gives 0.
int32_t ProblemText(WindowsNameProblem problem) {
    switch (problem) {
    case WindowsNameProblem::LetterCase:
        return IDS_NAME_LETTER_CASE;
    case WindowsNameProblem::ReservedName:
        return IDS_NAME_RESERVED;
    case WindowsNameProblem::TrailingDotOrSpace:
        return IDS_NAME_TRAILING_DOT;
    case WindowsNameProblem::LongPath:
        return IDS_NAME_LONG_PATH;
    case WindowsNameProblem::SymbolicLink:
        return IDS_NAME_SYMBOLIC_LINK;
    }
    return 0;
}

// Where the folder `path` stood before is now: the wiping deletion renames a
// folder before it removes it, so one it could not remove keeps another name
// beside the old one. The old path when the folder is gone.
std::string FolderNow(const std::string& path, const fs::FileStatus& before) {
    fs::FileStatus status;
    // Fast path: the old path still leads to the same device and inode, so the folder kept its
    // name.
    if (fs::Stat(path, status) == 0 && status.device == before.device && status.inode == before.inode) return path;
    const std::string parent = fs::ParentPath(path);
    fs::DirectoryStream stream;
    // If there is no parent, or the parent cannot be listed, the old path is returned.
    if (parent.empty() || stream.Open(parent) != 0) return path;
    for (;;) {
        fs::DirEntry entry;
        bool end = false;
        // A listing error, or reaching the end without a match, gives the old path. This is also
        // the result when the folder is gone.
        if (stream.Next(entry, end) != 0 || end) return path;
        if (entry.type != fs::FileType::Directory) continue;
        const std::string candidate = Path::Combine(parent, entry.name);
        // A directory entry is accepted only if its device and inode match the folder as it was
        // before the deletion.
        if (fs::Stat(candidate, status) == 0 && status.device == before.device && status.inode == before.inode) {
            return candidate;
        }
    }
}

// Joins the lines with "\n" and no trailing newline: {"a", "b"} gives "a\nb".
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

}  // namespace

CHideDirectoryDlg::CHideDirectoryDlg(const CKOVASettingDataV2& settings, ICore& core, IProgressHost& host)
    : CFileStepsDlg(settings, host, WorkflowKind::Lock), m_Core(core) {}

// The collision message replaces the normal report only when nothing succeeded, nothing was
// cancelled, and CheckNames found a collision. The two names in the pair are its arguments.
void CHideDirectoryDlg::ErrorReport() {
    if (m_nSucceeded == 0 && m_nCancelled == 0 && m_Collision) {
        MessageRequest request;
        request.stringId = IDS_LOCK_NAME_COLLISION;
        request.arguments.push_back({0, m_Collision->first});
        request.arguments.push_back({0, m_Collision->second});
        request.icon = MessageIcon::Error;
        ShowMessage(request);
        return;
    }
    CFileStepsDlg::ErrorReport();
}

bool CHideDirectoryDlg::SelectFolder(const std::function<bool(std::string&)>& find, std::string& folder) {
    // If no folder was chosen in advance, `find` locates it, and its false result ends the run
    // quietly.
    if (m_strChosenFolder.empty()) return find(folder);
    folder = m_strChosenFolder;
    // A folder that lost its "desktop.ini" is still the one this drive opened.
    if (!Path::IsKovaFolder(folder, true) && !Path::MarkKovaFolder(folder)) {
        FailWith(Path::LastFailure().code, Path::LastFailure().path);
    }
    return true;
}

// Builds the relative name of every found entry, marking symbolic links, and uses them to look for
// stored-name collisions and name problems.
void CHideDirectoryDlg::CheckNames(const std::string& folder) {
    std::vector<NameEntry> entries;
    const bool ownHidden = Path::IsOwnHiddenList(folder);
    for (const CFindItem& item : m_FoundList) {
        if (item.m_nFlag == 1 && IsDesktopIniName(item.m_strPath)) continue;
        if (ownHidden && IsTopLevelNamed(item, folder, Path::kHiddenListName)) continue;
        // This skips the root and anything not below it. The substr removes the folder and its
        // separator: folder "/d/K" and item "/d/K/a/b" give "a/b".
        if (item.m_strPath.size() <= folder.size() + 1) continue;
        constexpr uint32_t kTypeMask = 0170000;
        // st_mode type bits: S_IFMT is 0170000 and S_IFLNK is 0120000.
        constexpr uint32_t kTypeLink = 0120000;
        entries.push_back({item.m_strPath.substr(folder.size() + 1), (item.m_nMode & kTypeMask) == kTypeLink});
    }
    // The collision is kept in m_Collision so that ErrorReport can name both entries.
    if ((m_Collision = FindStoredNameCollision(entries))) Fail();
    m_NameWarnings = FindWindowsNameProblems(entries, Path::FileName(folder));
    if (m_NameWarnings.empty()) return;
    std::vector<std::string> lines;
    for (const WindowsNameWarning& warning : m_NameWarnings) {
        lines.push_back(std::string(MessageText(ProblemText(warning.problem))) + ": " + warning.relative);
    }
    MessageRequest request;
    request.stringId = IDS_LOCK_WINDOWS_NAMES;
    request.arguments.push_back({0, Lines(lines)});
    request.icon = MessageIcon::Warning;
    // The request is captured by value because it is shown later on the window's thread. The
    // warning does not stop the lock.
    SendToWindow([this, request] { ShowMessage(request); });
}

void CHideDirectoryDlg::DropOwnHiddenList(const std::string& folder, CFindList& list) const {
    if (!Path::IsOwnHiddenList(folder)) return;
    // Our own top-level hidden list stays in the folder, so it is kept out of the found list.
    list.remove_if([&](const CFindItem& item) { return IsTopLevelNamed(item, folder, Path::kHiddenListName); });
}

// Lists what is left in `folder` apart from our own files: desktop.ini, our own hidden list, and,
// when `holdsArchive`, the archive's parts.
void CHideDirectoryDlg::CollectLeftOvers(const std::string& folder, bool holdsArchive) {
    // The archive moved with its folder: its parts are looked for there.
    std::set<std::string> archive;
    if (holdsArchive && !m_strArchivePath.empty()) {
        const std::wstring wide = TOLMLibV2::FromUtf8(Path::Combine(folder, Path::FileName(m_strArchivePath)));
        for (size_t index = 0;; ++index) {
            const std::string part = TOLMLibV2::ToUtf8(TOLMLibV2::SplitPartPath(wide, index));
            // Part 0 is always counted; later parts are counted until the first one that is
            // missing. With parts 0, 1 and 2 present and part 3 missing, three names are
            // collected.
            if (index > 0 && !fs::Exists(part)) break;
            archive.insert(Path::FileName(part));
        }
    }
    const auto own = [&](const std::string& name) {
        // Names as the file system compares them ("Desktop.ini" on Windows).
        if (fs::SameName(name, Path::kDesktopIniName)) return true;
        if (fs::SameName(name, Path::kHiddenListName)) return Path::IsOwnHiddenList(folder);
        return archive.count(name) != 0;
    };
    for (const std::string& relative : ListPlainLeftOvers(folder, own)) {
        // The lists add up: the desktop lock calls this for both the old folder and the hidden
        // folder.
        m_LeftOvers.push_back(Path::Combine(folder, relative));
    }
}

void CHideDirectoryDlg::CompletionBox() {
    // Leftovers after a success take precedence over the success message and use the error icon.
    if (m_nSucceeded == 1 && !m_LeftOvers.empty()) {
        // Shown whatever the display options say: the user must not miss it.
        std::vector<std::string> lines;
        for (const std::string& path : m_LeftOvers) lines.push_back(path);
        MessageRequest request;
        request.stringId = IDS_LOCK_PLAIN_LEFT;
        request.arguments.push_back({0, Lines(lines)});
        request.icon = MessageIcon::Error;
        ShowMessage(request);
        return;
    }
    // The success message appears only after a success, and only when display option 2 is 1.
    if (m_nSucceeded != 1 || m_nDisplayOption2 != 1) return;
    MessageRequest request;
    request.stringId = WorkflowText::IDS_SUCCESS_ENC;
    request.arguments.push_back(
        {m_SettingData.m_pfl == PFL_DESKTOP ? WorkflowText::IDS_LOCATION_DESKTOP : WorkflowText::IDS_LOCATION_USB, {}});
    request.arguments.push_back({0, Path::FileName(m_strResultFolder)});
    request.icon = MessageIcon::Information;
    ShowMessage(request);
}

void CHideDirectoryDlg::InUseTest(const std::string& folder, const std::string& tempFolder) {
    // Moving a folder away and back succeeds on Linux while files inside are
    // open, so the processes' open files and folders are asked first.
    std::vector<fs::PathUser> users;
    // Processes that hold files or folders inside the tree fail the run as in use before anything
    // is moved.
    if (fs::FindPathUsers(folder, users) == 0 && !users.empty()) FailInUse(ChooseFolderUser(users));
    // An empty temp path means no free name was produced. The drive root is named with
    // kErrorNotFound unless Path recorded that same failure.
    if (tempFolder.empty()) FailWithLastFailure(kErrorNotFound, Path::DriveRoot(m_strDrive));
    if (int rc = fs::MakeDirectory(tempFolder, 0700); rc != 0) FailWith(rc, tempFolder);
    const std::string moved = Path::Combine(tempFolder, Path::FileName(folder));
    // If the move away fails, the empty temp folder is removed first, so no trace is left.
    if (int rc = fs::Rename(folder, moved, true); rc != 0) {
        fs::RemoveDirectory(tempFolder);
        FailWith(rc, folder);
    }
    // The folder stays where the failed move back left it: that path is named.
    if (int rc = fs::Rename(moved, folder, true); rc != 0) FailWith(rc, moved);
    fs::RemoveDirectory(tempFolder);
}

// Prefers Path's recorded failure when it has a code and `code` is 0 or the same. Otherwise `code`
// is used, or EIO when it is 0. Example: code 0 with a recorded EACCES on "/x" reports EACCES for
// "/x".
void CHideDirectoryDlg::FailWithLastFailure(int32_t code, const std::string& path) {
    const Path::Failure& failure = Path::LastFailure();
    if (failure.code != 0 && (code == 0 || failure.code == code)) {
        FailWith(failure.code, failure.path.empty() ? path : failure.path);
    }
    FailWith(code != 0 ? code : EIO, path);
}

// Returns the existing data folder. Otherwise it saves the settings and looks again.
std::string CHideDirectoryDlg::EnsureDataFolder(const std::string& drive) {
    std::string dataFolder;
    if (Path::FindDataFolder(drive, dataFolder)) return dataFolder;
    if (!m_Core.SaveSettings(m_SettingData)) {
        const auto& result = m_Core.GetLastSettingsResult();
        // A positive settings result is reported with its own path, or with the drive when that
        // path is empty.
        if (result.code > 0) FailWith(result.code, result.path.empty() ? drive : result.path);
        FailWithLastFailure(0, drive);
    }
    if (!Path::FindDataFolder(drive, dataFolder)) FailWithLastFailure(0, drive);
    return dataFolder;
}

// Flushes every archive part and then its folder's entry, so the archive is on the device before
// any plain file is deleted. On any failure the archive files are deleted and the failure is
// rethrown.
void CHideDirectoryDlg::SecureArchive() {
    const std::wstring wide = TOLMLibV2::FromUtf8(m_strArchivePath);
    try {
        for (size_t index = 0;; ++index) {
            const std::string part = TOLMLibV2::ToUtf8(TOLMLibV2::SplitPartPath(wide, index));
            if (index > 0 && !fs::Exists(part)) break;
            fs::NativeHandle handle = fs::kInvalidHandle;
            // kOpenRegularOnly stops the sync from opening a part that is not a regular file.
            if (int rc = fs::Open(part, fs::kOpenRead | fs::kOpenRegularOnly, 0, handle); rc != 0) FailWith(rc, part);
            const int rc = fs::Sync(handle);
            fs::Close(handle);
            if (rc != 0) FailWith(rc, part);
        }
        const std::string folder = fs::ParentPath(m_strArchivePath);
        fs::NativeHandle handle = fs::kInvalidHandle;
        if (int rc = fs::Open(folder, fs::kOpenRead | fs::kOpenDirectory, 0, handle); rc != 0) FailWith(rc, folder);
        const int rc = fs::Sync(handle);
        fs::Close(handle);
        if (rc != 0) FailWith(rc, folder);
    } catch (...) {
        TOLMLibV2::DeleteArchiveFilesW(wide.c_str());
        throw;
    }
}

void CHideDirectoryDlg::BeginJournal(JournalKind kind, const std::string& folder) {
    // Resets the journal data for a new lock. Nothing is written until WriteJournalStage.
    m_Journal.Bind(m_strDataFolder, m_strDrive, Path::DesktopPath());
    CJournal& journal = m_Journal.Data();
    journal = CJournal{};
    journal.kind = kind;
    JournalPlaceOf(folder, journal.folder);
    journal.folderId = JournalIdOf(folder);
    journal.name = Path::FileName(folder);
    journal.wipe = m_SettingData.m_bUseFillDelete != 0;
}

void CHideDirectoryDlg::JournalInUseTest(JournalKind kind, const std::string& folder, const std::string& temp) {
    // Named in the journal when the data folder is there already (a drive
    // whose data folder is made only now holds nothing of an earlier lock).
    if (!Path::FindDataFolder(m_strDrive, m_strDataFolder)) {
        m_strDataFolder.clear();
        return;
    }
    BeginJournal(kind, folder);
    // The temp folder's place is recorded so that a folder stranded by the in-use test can be
    // found again.
    if (!temp.empty()) JournalPlaceOf(temp, m_Journal.Data().temp);
    WriteJournalStage(JournalStage::InUse);
}

void CHideDirectoryDlg::JournalPlaceOf(const std::string& path, JournalPlace& place) {
    // A path the journal cannot place fails the run with EINVAL.
    if (!m_Journal.Place(path, place)) FailWith(EINVAL, path);
}

void CHideDirectoryDlg::WriteJournalStage(JournalStage stage) {
    if (const int rc = m_Journal.Write(stage); rc != 0) FailWith(rc, m_Journal.FailedPath());
}

void CHideDirectoryDlg::BeforeArchiveCreated(const std::string& archivePath) {
    CJournal& journal = m_Journal.Data();
    JournalArchive archive;
    archive.name = Path::FileName(archivePath);
    // Only the archive's name is known before encryption. EncryptAndVerify replaces it with the
    // full identity.
    journal.archives = {archive};
    WriteJournalStage(JournalStage::Encrypt);
}

void CHideDirectoryDlg::EndJournalAfterRollback() {
    // Once the deletion has begun the archive may hold the only copy of some
    // files: the journal stays, and the next start finishes the lock.
    if (!m_Journal.Active() || m_bDeletionBegun || m_strFolder.empty() || !fs::Exists(m_strFolder)) return;
    (void)m_Journal.Remove();
}

// Encrypts, flushes, verifies when asked, and then identifies the archive. Its result is false
// only when EncryptionStep returns false.
bool CHideDirectoryDlg::EncryptAndVerify(const std::string& destination) {
    if (!EncryptionStep(m_FoundList, destination, HIDE_STEP_ENCRYPT, HIDE_STEP_ENCRYPT_END)) return false;
    SecureArchive();
    if (m_bVerifyArchive) {
        SendStep(HIDE_STEP_VERIFY);
        RunVerifyJob(m_strArchivePath, HIDE_STEP_VERIFY_END);
        SendStep(HIDE_STEP_VERIFY_END);
    }
    // The journal identifies the complete archive before any plain file goes.
    JournalArchive identity;
    int error = 0;
    // If the archive cannot be identified, the run fails with its path before the Delete stage is
    // written.
    if (!IdentifyArchive(m_strArchivePath, identity, error)) FailWith(error, m_strArchivePath);
    m_Journal.Data().archives = {identity};
    return true;
}

// ---- lock of a KOVA folder on the USB memory -------------------------------------------------

void CHideDirectoryUSBDlg::OnStep(int32_t code) {
    // Maps step codes to progress displays. Deletion cannot be cancelled, and rollback turns
    // cancel off.
    switch (code) {
    case STEP_ERROR_REPORT:
        ErrorReport();
        break;
    case HIDE_STEP_SEARCH:
        BusyStep(WorkflowText::IDS_SEARCHING_USB);
        break;
    case HIDE_STEP_ENCRYPT:
        PercentageStep(WorkflowText::IDS_ENCRYPTING_USB);
        break;
    case HIDE_STEP_VERIFY:
        PercentageStep(WorkflowText::IDS_VERIFYING);
        break;
    case HIDE_STEP_DELETE:
        UncancellableStep(WorkflowText::IDS_DELETING_ENC_USB);
        break;
    case HIDE_STEP_DELETE_END:
        DeletionEnd();
        break;
    case HIDE_STEP_ROLLBACK:
        DisableCancel();
        break;
    case STEP_COMPLETION:
        Completion();
        break;
    default:
        break;
    }
}

void CHideDirectoryUSBDlg::OnRefreshTimer() {
    // The deletion counters are refreshed only while the delete step is current.
    if (m_nCurrentStep == HIDE_STEP_DELETE) RefreshFrom(CounterKind::Deletion);
}

void CHideDirectoryUSBDlg::Run() {
    RunShape([this] { Steps(); }, [this] { Rollback(); }, [this] { Closing(); }, [this] { return m_strFolder; });
}

void CHideDirectoryUSBDlg::Steps() {
    Check();
    m_strDrive = m_Core.GetDriveRoot();
    Check();
    std::string folder;
    // If no folder was chosen, the KOVA folder on the drive is adopted. If none is found, the run
    // returns without failing.
    if (!SelectFolder([this](std::string& found) { return Path::AdoptKovaFolder(m_strDrive, found); }, folder)) {
        return;
    }
    m_strFolder = folder;
    Check();
    const std::string temp = Path::NewTempFolderPath(m_strDrive);
    // The journal is bound before the in-use test, when the data folder already exists, so that a
    // folder stranded in the temp folder is recorded.
    JournalInUseTest(JournalKind::LockUsb, folder, temp);
    InUseTest(folder, temp);
    Check();
    m_strDataFolder = EnsureDataFolder(m_strDrive);
    // A data folder created only now gets its journal here.
    if (!m_Journal.Bound()) BeginJournal(JournalKind::LockUsb, folder);
    Check();
    WriteJournalStage(JournalStage::Prepare);
    // The folder is marked system and hidden, with a shell CLSID, while the lock runs. This is
    // undone after the deletion or by Rollback.
    fs::SetDosAttributes(folder, kAttributeSystem | kAttributeHidden);
    Path::AddShellClsid(folder);
    Check();
    // Recursive, no archive test, cancellable, and failures fail.
    Search(folder, true, false, true, true, HIDE_STEP_SEARCH, HIDE_STEP_SEARCH_END, m_FoundList);
    CheckNames(folder);
    // The hidden list was already checked by CheckNames, and it is dropped before archiving.
    DropOwnHiddenList(folder, m_FoundList);  // kept in the folder like "desktop.ini"
    Check();
    // The archive is written into the folder being locked.
    EncryptAndVerify(folder);

    CFindList deletion;
    for (const auto& item : m_FoundList) {
        // A top-level desktop.ini is kept out of the deletion list, so it stays in the folder, as
        // does our hidden list.
        if (item.m_nFlag == 1 && IsDesktopIniName(item.m_strPath)) continue;
        deletion.push_back(item);
    }
    // The Delete stage is written before m_bDeletionBegun is set. From then on, rollback keeps the
    // journal.
    WriteJournalStage(JournalStage::Delete);
    m_bDeletionBegun = true;
    // Not cancellable, failures do not fail, and paths are shown: entries that cannot be removed
    // become leftovers.
    DeletionStep(deletion, false, false, true, HIDE_STEP_DELETE, HIDE_STEP_DELETE_END);

    Path::RemoveShellClsid(folder);
    fs::SetDosAttributes(folder, 0);
    if (int rc = Path::HideKovaFolder(folder, m_strDataFolder, "", m_strHiddenPath); rc != 0) {
        FailWithLastFailure(rc, folder);
    }
    // Leftovers are read from the hidden path, with the archive parts not counted.
    CollectLeftOvers(m_strHiddenPath, true);
    m_nSucceeded = 1;
    // A journal that cannot be removed is finished by the next recovery.
    (void)m_Journal.Remove();
}

void CHideDirectoryUSBDlg::Rollback() {
    // The cancel request is cleared so that the rollback steps themselves are not cancelled.
    m_nCancelRequest = 0;
    if (m_strFolder.empty()) return;
    // Any exception is swallowed, so HIDE_STEP_ROLLBACK_END is always sent.
    try {
        SendStep(HIDE_STEP_ROLLBACK);
        // The KOVA folder stays where it is, visible again; after a failed
        // final move the journal tells the next start to finish the lock.
        Path::RemoveShellClsid(m_strFolder);
        fs::SetDosAttributes(m_strFolder, 0);
        EndJournalAfterRollback();
        SendStep(HIDE_STEP_ROLLBACK_END);
    } catch (...) {
        SendStep(HIDE_STEP_ROLLBACK_END);
    }
}

void CHideDirectoryUSBDlg::Closing() {
    if (!m_strDrive.empty()) Path::FlushVolume(m_strDrive);
}

// ---- lock of a KOVA folder on the desktop ---------------------------------------------------

void CHideDirectoryDesktopDlg::OnStep(int32_t code) {
    // The same mapping as the USB form, plus the temp search and delete steps that the rollback
    // uses.
    switch (code) {
    case STEP_ERROR_REPORT:
        ErrorReport();
        break;
    case HIDE_STEP_SEARCH:
        BusyStep(WorkflowText::IDS_SEARCHING_DESKTOP);
        break;
    case HIDE_STEP_ENCRYPT:
        PercentageStep(WorkflowText::IDS_ENCRYPTING_DESKTOP);
        break;
    case HIDE_STEP_VERIFY:
        PercentageStep(WorkflowText::IDS_VERIFYING);
        break;
    case HIDE_STEP_DELETE:
        UncancellableStep(WorkflowText::IDS_DELETING_ENC_DESKTOP);
        break;
    case HIDE_STEP_DELETE_END:
        DeletionEnd();
        break;
    case HIDE_STEP_ROLLBACK:
        DisableCancel();
        break;
    case HIDE_STEP_TEMP_SEARCH:
        BusyStep(WorkflowText::IDS_SEARCHING_USB);
        break;
    case HIDE_STEP_TEMP_DELETE:
        UncancellableStep(WorkflowText::IDS_DELETING_TEMP_USB);
        break;
    case HIDE_STEP_TEMP_DELETE_END:
        DeletionEnd();
        break;
    case STEP_COMPLETION:
        Completion();
        break;
    default:
        break;
    }
}

void CHideDirectoryDesktopDlg::OnRefreshTimer() {
    // Both deletions, of the folder and of the work folder, refresh the counters.
    if (m_nCurrentStep == HIDE_STEP_DELETE || m_nCurrentStep == HIDE_STEP_TEMP_DELETE) {
        RefreshFrom(CounterKind::Deletion);
    }
}

void CHideDirectoryDesktopDlg::Run() {
    RunShape([this] { Steps(); }, [this] { Rollback(); }, [this] { Closing(); }, [this] { return m_strFolder; });
}

void CHideDirectoryDesktopDlg::Steps() {
    Check();
    m_strDrive = m_Core.GetDriveRoot();
    const std::string desktop = Path::DesktopPath();
    // From here on, Closing flushes the volume.
    m_bClosing = true;
    Check();
    std::string folder;
    // A marked folder is preferred. An unmarked one is marked, and the result of marking is not
    // checked.
    const auto find = [&desktop](std::string& found) {
        if (Path::FindKovaFolder(desktop, true, found)) return true;
        if (!Path::FindKovaFolder(desktop, false, found)) return false;
        Path::MarkKovaFolder(found);
        return true;
    };
    if (!SelectFolder(find, folder)) return;
    m_strFolder = folder;
    Check();
    const std::string name = Path::FileName(folder);
    Check();
    const std::string temp = Path::MakeRandomName(desktop, Path::kTempFolderPrefix, 4, "");
    JournalInUseTest(JournalKind::LockDesktop, folder, temp);
    InUseTest(folder, temp);
    Check();
    m_strDataFolder = EnsureDataFolder(m_strDrive);
    if (!m_Journal.Bound()) BeginJournal(JournalKind::LockDesktop, folder);
    Check();
    // The work folder counts as chosen once it exists, so that the rollback
    // never reports a folder it could not have made.
    const std::string work = Path::NewTempFolderPath(m_strDrive);
    if (work.empty()) FailWithLastFailure(kErrorNotFound, Path::DriveRoot(m_strDrive));
    JournalPlaceOf(work, m_Journal.Data().work);
    WriteJournalStage(JournalStage::Prepare);
    if (int rc = fs::MakeDirectory(work, 0700); rc != 0) FailWith(rc, work);
    m_strWorkFolder = work;
    m_Journal.Data().workId = JournalIdOf(work);  // written with the next stage
    // The work folder's DOS attributes are saved here and restored before it is hidden.
    uint32_t savedAttributes = 0;
    fs::GetDosAttributes(m_strWorkFolder, savedAttributes);
    fs::SetDosAttributes(m_strWorkFolder, savedAttributes | kAttributeSystem | kAttributeHidden);
    Path::AddShellClsid(m_strWorkFolder);
    Check();
    Search(folder, true, false, true, true, HIDE_STEP_SEARCH, HIDE_STEP_SEARCH_END, m_FoundList);
    CheckNames(folder);
    // The deletion list keeps our hidden list, so it goes with the folder, while m_FoundList is
    // used for the archive.
    CFindList deletion = m_FoundList;        // a ".hidden" of ours goes with the folder,
    DropOwnHiddenList(folder, m_FoundList);  // but is never archived
    Check();
    EncryptAndVerify(m_strWorkFolder);

    CFindItem self;
    int error = 0;
    // The folder itself is placed first with flag 1 and size 0. The deletion runs from last to
    // first, so the folder is removed only after its contents.
    if (ReadFindItem(folder, self, error)) {
        self.m_nSize = 0;
        self.m_nFlag = 1;
        deletion.push_front(self);
    }
    WriteJournalStage(JournalStage::Delete);
    m_bDeletionBegun = true;
    fs::FileStatus before;
    // The identity is taken before deleting, so that FolderNow can find the folder if the wiping
    // deletion renamed it but could not remove it.
    const bool identified = fs::Stat(folder, before) == 0;
    DeletionStep(deletion, false, false, true, HIDE_STEP_DELETE, HIDE_STEP_DELETE_END);

    Path::RemoveShellClsid(m_strWorkFolder);
    fs::SetDosAttributes(m_strWorkFolder, savedAttributes);
    // The work folder is hidden under the desktop folder's name.
    if (int rc = Path::HideAndMarkKovaFolder(m_strWorkFolder, m_strDataFolder, name, m_strHiddenPath); rc != 0) {
        FailWithLastFailure(rc, m_strWorkFolder);
    }
    // What the deletion left of the desktop folder, and anything put into the
    // work folder meanwhile.
    CollectLeftOvers(identified ? FolderNow(folder, before) : folder, false);
    CollectLeftOvers(m_strHiddenPath, true);
    m_nSucceeded = 1;
    // A journal that cannot be removed is finished by the next recovery.
    (void)m_Journal.Remove();
}

void CHideDirectoryDesktopDlg::Rollback() {
    m_nCancelRequest = 0;
    // Once the deletion has begun the work folder may hold the only copy of
    // the data: it stays in the drive root, and the journal tells the next
    // start what to finish.
    if (m_bDeletionBegun) return;
    if (m_strWorkFolder.empty()) {
        EndJournalAfterRollback();
        return;
    }
    try {
        SendStep(HIDE_STEP_ROLLBACK);
        CFindList found;
        // Not cancellable, and failures do not fail, so the rollback removes as much as it can.
        Search(m_strWorkFolder, true, false, false, false, HIDE_STEP_TEMP_SEARCH, HIDE_STEP_TEMP_SEARCH_END, found);
        CFindItem self;
        int error = 0;
        if (ReadFindItem(m_strWorkFolder, self, error)) {
            self.m_nSize = 0;
            // The work folder itself goes first, so it is removed last.
            found.push_front(self);
        }
        DeletionStep(found, false, false, false, HIDE_STEP_TEMP_DELETE, HIDE_STEP_TEMP_DELETE_END);
        // The journal is ended only when the work folder is really gone.
        if (!fs::Exists(m_strWorkFolder)) EndJournalAfterRollback();
        SendStep(HIDE_STEP_ROLLBACK_END);
    } catch (...) {
        SendStep(HIDE_STEP_ROLLBACK_END);
    }
}

void CHideDirectoryDesktopDlg::Closing() {
    // Nothing is flushed if the run stopped before the drive and the desktop were read.
    if (!m_bClosing) return;
    if (!m_strDrive.empty()) Path::FlushVolume(m_strDrive);
}

}  // namespace KOVA

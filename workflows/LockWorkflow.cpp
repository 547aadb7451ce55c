/*
 * Runs the lock of a KOVA folder, either in place on the USB drive or from the desktop into a work
 * folder in the drive root. LockSteps holds the state of one run: the chosen folder, the data
 * folder, the journal writer, the found list, whether the deletion has begun, and the plain
 * leftovers. Each workflow's Steps calls it in one order: select, in-use test, data folder and
 * journal, search, encrypt and verify, delete, hide, collect leftovers, succeed. The journal is
 * written before each stage that changes the drive; once deletion has begun, a rollback keeps the
 * journal and the archive for the next start's recovery.
 */
#include "workflows/LockWorkflow.h"

#include <cerrno>
#include <set>

#include "archive/SplitFile.h"
#include "archive/WideText.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "platform/FileNames.h"
#include "platform/PathText.h"
#include "platform/Processes.h"
#include "workflows/ArchiveStep.h"
#include "workflows/JournalStep.h"
#include "workflows/LockOutcome.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

// Only ASCII letters are lowered before the comparison, so "Desktop.INI" matches while other
// letters stay as they are.
bool IsDesktopIniName(const std::string& path) {
    std::string name = Path::FileName(path);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == Path::kDesktopIniName;
}

// The top-level entry of the found list of `folder` named `name` (flag 1).
bool IsTopLevelNamed(const CFindItem& item, const std::string& folder, std::string_view name) {
    // The path comparison is exact, so a top-level name that differs only in letter case does not
    // match.
    return item.m_nFlag == 1 && item.m_strPath == Path::Combine(folder, name);
}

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
    // Reached only for a value outside the enumeration; 0 then stands for no message.
    return 0;
}

// Where the folder `path` stood before is now: the wiping deletion renames a
// folder before it removes it, so one it could not remove keeps another name
// beside the old one. The old path when the folder is gone.
std::string FolderNow(const std::string& path, const fs::FileStatus& before) {
    fs::FileStatus status;
    // Same device and inode at the old path: the folder was not renamed.
    if (fs::Stat(path, status) == 0 && status.device == before.device && status.inode == before.inode) return path;
    const std::string parent = fs::ParentPath(path);
    fs::DirectoryStream stream;
    // Without a parent or a listing of it, nothing can be found, and the old path is returned.
    if (parent.empty() || stream.Open(parent) != 0) return path;
    for (;;) {
        fs::DirEntry entry;
        bool end = false;
        // A listing error or the end without a match both give the old path. Example: a wipe that
        // renamed "K" to "X" and then failed to remove it leaves "X" beside where "K" stood, with
        // K's device and inode, so parent/X is returned.
        if (stream.Next(entry, end) != 0 || end) return path;
        if (entry.type != fs::FileType::Directory) continue;
        const std::string candidate = Path::Combine(parent, entry.name);
        if (fs::Stat(candidate, status) == 0 && status.device == before.device && status.inode == before.inode) {
            return candidate;
        }
    }
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    // Joins with "\n" between lines and none after the last: {"a","b"} gives "a\nb", and an empty
    // list gives "".
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// The found item of `folder` itself, put in front of a deletion list.
void PutFolderInFront(const std::string& folder, int32_t flag, CFindList& list) {
    CFindItem self;
    int error = 0;
    // A folder that cannot be read leaves the list unchanged, without an error.
    if (!ReadFindItem(folder, self, error)) return;
    self.m_nSize = 0;
    // Flag 0 keeps the flag that ReadFindItem set.
    if (flag != 0) self.m_nFlag = flag;
    list.push_front(self);
}

}  // namespace

// ---- the shared steps -------------------------------------------------------------------

bool LockSteps::SelectFolder(const std::function<bool(std::string&)>& find) {
    std::string folder;
    // The search callback runs only when no folder was chosen beforehand; its false lets the
    // caller stop without a failure of its own.
    if (m_chosenFolder.empty()) {
        if (!find(folder)) return false;
    } else {
        folder = m_chosenFolder;
        // A folder that lost its "desktop.ini" is still the one this drive opened.
        if (!Path::IsKovaFolder(folder, true) && !Path::MarkKovaFolder(folder)) {
            m_runner.FailWith(Path::LastFailure().code, Path::LastFailure().path);
        }
    }
    m_folder = folder;
    return true;
}

void LockSteps::InUseTest(JournalKind kind, const std::string& tempFolder) {
    // Named in the journal when the data folder is there already (a drive
    // whose data folder is made only now holds nothing of an earlier lock).
    if (Path::FindDataFolder(m_drive, m_dataFolder)) {
        BeginJournal(kind);
        if (!tempFolder.empty()) PlaceInJournal(m_runner, m_journal, tempFolder, m_journal.Data().temp);
        // The InUse stage reaches the drive before the temporary folder is made, so a run stopped
        // during the move leaves a journal that names that folder.
        WriteJournalStage(m_runner, m_journal, JournalStage::InUse);
    } else {
        m_dataFolder.clear();
    }
    // Moving a folder away and back succeeds on Linux while files inside are
    // open, so the processes' open files and folders are asked first.
    std::vector<fs::PathUser> users;
    // A failed search for open files skips this check; only users that were actually found end the
    // run.
    if (fs::FindPathUsers(m_folder, users) == 0 && !users.empty()) m_runner.FailInUse(ChooseFolderUser(users));
    // An empty path means no temporary folder name could be made on the drive; FailWith and the
    // helpers below end the run, so the steps after them run only on success.
    if (tempFolder.empty()) FailWithLastFailure(kErrorNotFound, Path::DriveRoot(m_drive));
    if (int rc = fs::MakeDirectory(tempFolder, 0700); rc != 0) m_runner.FailWith(rc, tempFolder);
    const std::string moved = Path::Combine(tempFolder, Path::FileName(m_folder));
    // When the move away fails the folder has not moved, so only the new temporary folder is
    // removed.
    if (int rc = fs::Rename(m_folder, moved, true); rc != 0) {
        fs::RemoveDirectory(tempFolder);
        m_runner.FailWith(rc, m_folder);
    }
    // The folder stays where the failed move back left it: that path is named.
    if (int rc = fs::Rename(moved, m_folder, true); rc != 0) m_runner.FailWith(rc, moved);
    // Its removal result is ignored; the KOVA folder is already back in place.
    fs::RemoveDirectory(tempFolder);
}

void LockSteps::PrepareDataFolder(JournalKind kind) {
    std::string dataFolder;
    if (!Path::FindDataFolder(m_drive, dataFolder)) {
        // Saving the settings is the step expected to create the data folder; the second search
        // below checks that it did.
        if (!m_core.SaveSettings(m_runner.Settings())) {
            const auto& result = m_core.GetLastSettingsResult();
            // A positive settings error is reported with its own path, or with the drive when it
            // gives none; otherwise the last Path failure is used.
            if (result.code > 0) m_runner.FailWith(result.code, result.path.empty() ? m_drive : result.path);
            FailWithLastFailure(0, m_drive);
        }
        if (!Path::FindDataFolder(m_drive, dataFolder)) FailWithLastFailure(0, m_drive);
    }
    m_dataFolder = dataFolder;
    // Bound only when the in-use test found no data folder and so began no journal.
    if (!m_journal.Bound()) BeginJournal(kind);
}

void LockSteps::SearchFolder() {
    // The found list fills m_found, which later feeds the encryption and, in the workflows, the
    // deletion.
    SearchStep(m_runner, LOCK_STEP_SEARCH, LOCK_STEP_SEARCH_END).Run(m_folder, true, false, true, true, m_found);
    // The name checks of the found list.
    std::vector<NameEntry> entries;
    const bool ownHidden = Path::IsOwnHiddenList(m_folder);
    for (const CFindItem& item : m_found) {
        // The top-level "desktop.ini" and a ".hidden" of ours stay out of the name checks, as they
        // are kept out of the archive.
        if (item.m_nFlag == 1 && IsDesktopIniName(item.m_strPath)) continue;
        if (ownHidden && IsTopLevelNamed(item, m_folder, Path::kHiddenListName)) continue;
        // Skips the folder itself, whose path is not longer than the folder plus a separator.
        if (item.m_strPath.size() <= m_folder.size() + 1) continue;
        // The POSIX file-type bits of the mode: 0170000 masks the type, and 0120000 marks a
        // symbolic link.
        constexpr uint32_t kTypeMask = 0170000;
        constexpr uint32_t kTypeLink = 0120000;
        entries.push_back({item.m_strPath.substr(m_folder.size() + 1), (item.m_nMode & kTypeMask) == kTypeLink});
    }
    // A collision of stored names ends the run at once; the pair stays in m_collision for
    // ReportError.
    if ((m_collision = FindStoredNameCollision(entries))) WorkflowRunner::Fail();
    // Windows name problems are only warnings: the lock goes on, and the list goes to the window
    // as one message.
    m_nameWarnings = FindWindowsNameProblems(entries, Path::FileName(m_folder));
    if (m_nameWarnings.empty()) return;
    std::vector<std::string> lines;
    for (const WindowsNameWarning& warning : m_nameWarnings) {
        lines.push_back(std::string(MessageText(ProblemText(warning.problem))) + ": " + warning.relative);
    }
    MessageRequest request;
    request.stringId = IDS_LOCK_WINDOWS_NAMES;
    request.arguments.push_back({0, Lines(lines)});
    request.icon = MessageIcon::Warning;
    // The request is captured by copy, so the message does not depend on this function's locals.
    m_runner.SendToWindow([this, request] { m_runner.ShowMessage(request); });
}

void LockSteps::DropOwnHiddenList(CFindList& list) const {
    if (!Path::IsOwnHiddenList(m_folder)) return;
    // Removes only the top-level entry, and only when Path accepts the folder's ".hidden" as ours.
    list.remove_if([&](const CFindItem& item) { return IsTopLevelNamed(item, m_folder, Path::kHiddenListName); });
}

void LockSteps::EncryptAndVerify(const std::string& destination) {
    ArchiveStep archive(m_runner);
    // When Encrypt returns false, nothing is synced, verified or identified, and the journal's
    // archive list stays as it was.
    if (!archive.Encrypt(m_found, destination, LOCK_STEP_ENCRYPT, LOCK_STEP_ENCRYPT_END)) return;
    // The parts reach the disk before verification and before the identity below is taken.
    SecureArchive();
    if (m_options.verifyArchive) {
        m_runner.SendStep(LOCK_STEP_VERIFY);
        archive.RunVerifyJob(m_runner.ArchivePath(), LOCK_STEP_VERIFY_END);
        m_runner.SendStep(LOCK_STEP_VERIFY_END);
    }
    // The journal identifies the complete archive before any plain file goes.
    JournalArchive identity;
    int error = 0;
    if (!IdentifyArchive(m_runner.ArchivePath(), identity, error)) m_runner.FailWith(error, m_runner.ArchivePath());
    // Replaces the named, unidentified entry with the identified one; it reaches the file with the
    // Delete stage write.
    m_journal.Data().archives = {identity};
}

void LockSteps::SecureArchive() {
    const std::string& archivePath = m_runner.ArchivePath();
    const std::wstring wide = TOLMLibV2::FromUtf8(archivePath);
    try {
        // Part 0 is always opened; later parts are taken in index order until the first missing
        // one. Example: parts 0, 1 and 2 are synced, then index 3 does not exist and the loop
        // ends.
        for (size_t index = 0;; ++index) {
            const std::string part = TOLMLibV2::ToUtf8(TOLMLibV2::SplitPartPath(wide, index));
            if (index > 0 && !fs::Exists(part)) break;
            fs::NativeHandle handle = fs::kInvalidHandle;
            if (int rc = fs::Open(part, fs::kOpenRead | fs::kOpenRegularOnly, 0, handle); rc != 0) {
                m_runner.FailWith(rc, part);
            }
            // The handle is closed before any failure is raised, so it does not stay open.
            const int rc = fs::Sync(handle);
            fs::Close(handle);
            if (rc != 0) m_runner.FailWith(rc, part);
        }
        // Flushing the holding folder makes the entries of the new part files durable as well.
        const std::string folder = fs::ParentPath(archivePath);
        fs::NativeHandle handle = fs::kInvalidHandle;
        if (int rc = fs::Open(folder, fs::kOpenRead | fs::kOpenDirectory, 0, handle); rc != 0) {
            m_runner.FailWith(rc, folder);
        }
        const int rc = fs::Sync(handle);
        fs::Close(handle);
        if (rc != 0) m_runner.FailWith(rc, folder);
    } catch (...) {
        TOLMLibV2::DeleteArchiveFilesW(wide.c_str());
        throw;
    }
}

void LockSteps::DeletePlainFiles(const CFindList& list) {
    // The Delete stage, with the identified archive, is written before any plain file is removed;
    // a failed write ends the run before the deletion.
    WriteJournalStage(m_runner, m_journal, JournalStage::Delete);
    // Set before the deletion runs, so a failure inside it still makes the rollbacks keep the
    // journal and the archive.
    m_deletionBegun = true;
    DeletionStep deletion(m_runner, LOCK_STEP_DELETE, LOCK_STEP_DELETE_END);
    deletion.Run(list, false, false, true);
    m_deletionLeftOvers = deletion.LeftOvers();
}

void LockSteps::CollectLeftOvers(const std::string& folder, bool holdsArchive) {
    // The archive moved with its folder: its parts are looked for there.
    std::set<std::string> archive;
    // The archive's parts are looked for under their file names in `folder`, where the archive now
    // lies after its folder was moved.
    if (holdsArchive && !m_runner.ArchivePath().empty()) {
        const std::wstring wide = TOLMLibV2::FromUtf8(Path::Combine(folder, Path::FileName(m_runner.ArchivePath())));
        for (size_t index = 0;; ++index) {
            const std::string part = TOLMLibV2::ToUtf8(TOLMLibV2::SplitPartPath(wide, index));
            if (index > 0 && !fs::Exists(part)) break;
            archive.insert(Path::FileName(part));
        }
    }
    // Like IsLockedFolderOwnEntry, but archive parts are matched by the exact names found above
    // instead of by the archive test.
    const auto own = [&](const std::string& name) {
        // Names as the file system compares them ("Desktop.ini" on Windows).
        if (fs::SameName(name, Path::kDesktopIniName)) return true;
        if (fs::SameName(name, Path::kHiddenListName)) return Path::IsOwnHiddenList(folder);
        return archive.count(name) != 0;
    };
    for (const std::string& relative : ListPlainLeftOvers(folder, own)) {
        // Leftovers are kept as full paths for the completion message.
        m_plainLeftOvers.push_back(Path::Combine(folder, relative));
    }
}

void LockSteps::Succeed() {
    // Marked first, so a journal that cannot be removed never turns the run into a failure.
    m_runner.MarkSucceeded();
    // A journal that cannot be removed is finished by the next recovery.
    (void)m_journal.Remove();
}

void LockSteps::FailWithLastFailure(int32_t code, const std::string& path) {
    const Path::Failure& failure = Path::LastFailure();
    // The last Path failure is used when it has a code and either no code was given or it is the
    // same one. Example: code kErrorNotFound with a last failure EACCES reports kErrorNotFound
    // with `path`; code 0 with no last failure gives EIO.
    if (failure.code != 0 && (code == 0 || failure.code == code)) {
        m_runner.FailWith(failure.code, failure.path.empty() ? path : failure.path);
    }
    m_runner.FailWith(code != 0 ? code : EIO, path);
}

void LockSteps::BeginJournal(JournalKind kind) {
    m_journal.Bind(m_dataFolder, m_drive, Path::DesktopPath());
    CJournal& journal = m_journal.Data();
    // Resets every field, so nothing of an earlier journal of this writer survives.
    journal = CJournal{};
    journal.kind = kind;
    // A folder below neither the drive root nor the desktop ends the run with EINVAL.
    PlaceInJournal(m_runner, m_journal, m_folder, journal.folder);
    // The id stays unknown when the entry cannot be examined.
    journal.folderId = JournalIdOf(m_folder);
    journal.name = Path::FileName(m_folder);
    journal.wipe = m_runner.Settings().m_bUseFillDelete != 0;
}

void LockSteps::JournalArchiveCreated(const std::string& archivePath) {
    CJournal& journal = m_journal.Data();
    JournalArchive archive;
    archive.name = Path::FileName(archivePath);
    // The archive is named but not identified, so the journal carries "-" for its size and MD5
    // until the Delete stage.
    journal.archives = {archive};
    WriteJournalStage(m_runner, m_journal, JournalStage::Encrypt);
}

void LockSteps::EndJournalAfterRollback() {
    // Once the deletion has begun the archive may hold the only copy of some
    // files: the journal stays, and the next start finishes the lock.
    if (!m_journal.Active() || m_deletionBegun || m_folder.empty() || !fs::Exists(m_folder)) return;
    (void)m_journal.Remove();
}

bool LockSteps::ReportError() {
    // Only a failed, not cancelled run with a name collision is reported here; true tells the
    // caller that a message was shown.
    if (m_runner.Succeeded() || m_runner.Cancelled() || !m_collision) return false;
    MessageRequest request;
    request.stringId = IDS_LOCK_NAME_COLLISION;
    request.arguments.push_back({0, m_collision->first});
    request.arguments.push_back({0, m_collision->second});
    request.icon = MessageIcon::Error;
    m_runner.ShowMessage(request);
    return true;
}

void LockSteps::CompletionBox() {
    // Plain leftovers after a success take the place of the completion message.
    if (m_runner.Succeeded() && !m_plainLeftOvers.empty()) {
        // Shown whatever the display options say: the user must not miss it.
        MessageRequest request;
        request.stringId = IDS_LOCK_PLAIN_LEFT;
        request.arguments.push_back({0, Lines(m_plainLeftOvers)});
        request.icon = MessageIcon::Error;
        m_runner.ShowMessage(request);
        return;
    }
    if (!m_runner.Succeeded() || !m_options.showCompletion) return;
    MessageRequest request;
    request.stringId = WorkflowText::IDS_SUCCESS_ENC;
    // The location text follows the settings' place (PFL_DESKTOP or the USB drive); the second
    // argument is the result folder's name.
    request.arguments.push_back(
        {m_runner.Settings().m_pfl == PFL_DESKTOP ? WorkflowText::IDS_LOCATION_DESKTOP : WorkflowText::IDS_LOCATION_USB,
         {}});
    request.arguments.push_back({0, Path::FileName(m_runner.ResultFolder())});
    request.icon = MessageIcon::Information;
    m_runner.ShowMessage(request);
}

// ---- the lock of a KOVA folder on the USB memory -------------------------------------------

LockToUsb::LockToUsb(const CKOVASettingDataV2& settings, ICore& core, IProgressHost& host)
    : m_runner(settings, host, WorkflowKind::Lock, *this), m_lock(m_runner, core) {}

const StepTable& LockToUsb::Table() const {
    // Built once on first use; the delete steps cannot be cancelled.
    static const StepTable table = {
        {LOCK_STEP_SEARCH, StepAction::Busy, WorkflowText::IDS_SEARCHING_USB},
        {LOCK_STEP_ENCRYPT, StepAction::Percentage, WorkflowText::IDS_ENCRYPTING_USB},
        {LOCK_STEP_VERIFY, StepAction::Percentage, WorkflowText::IDS_VERIFYING},
        {LOCK_STEP_DELETE, StepAction::Uncancellable, WorkflowText::IDS_DELETING_ENC_USB, CounterKind::Deletion},
        {LOCK_STEP_DELETE_END, StepAction::DeletionEnd},
        {LOCK_STEP_ROLLBACK, StepAction::DisableCancel},
    };
    return table;
}

void LockToUsb::Steps() {
    m_runner.Check();
    m_lock.TakeDrive();
    m_runner.Check();
    const std::string drive = m_lock.Drive();
    // A false from the selection ends the steps without a failure of their own.
    if (!m_lock.SelectFolder([&drive](std::string& found) { return Path::AdoptKovaFolder(drive, found); })) return;
    const std::string folder = m_lock.KovaFolder();
    m_runner.Check();
    // The in-use test moves the folder into a temporary folder on the drive; an empty path makes
    // the test fail.
    m_lock.InUseTest(JournalKind::LockUsb, Path::NewTempFolderPath(drive));
    m_runner.Check();
    m_lock.PrepareDataFolder(JournalKind::LockUsb);
    m_runner.Check();
    // The Prepare stage is written before the folder's attributes and shell class ID change, which
    // the rollback undoes.
    WriteJournalStage(m_runner, m_lock.Journal(), JournalStage::Prepare);
    fs::SetDosAttributes(folder, kAttributeSystem | kAttributeHidden);
    Path::AddShellClsid(folder);
    m_runner.Check();
    m_lock.SearchFolder();
    // The ".hidden" of ours leaves the found list, so it is neither archived nor deleted.
    m_lock.DropOwnHiddenList(m_lock.Found());  // kept in the folder like "desktop.ini"
    m_runner.Check();
    // The archive is made inside the KOVA folder itself, so it is not in the found list and is not
    // deleted with the plain files.
    m_lock.EncryptAndVerify(folder);

    CFindList deletion;
    // The top-level "desktop.ini" stays in the folder; every other found entry is deleted.
    for (const auto& item : m_lock.Found()) {
        if (item.m_nFlag == 1 && IsDesktopIniName(item.m_strPath)) continue;
        deletion.push_back(item);
    }
    m_lock.DeletePlainFiles(deletion);

    Path::RemoveShellClsid(folder);
    fs::SetDosAttributes(folder, 0);
    // The empty name argument is passed as is; the hidden folder's path goes to HiddenPathOut for
    // the leftover search.
    if (int rc = Path::HideKovaFolder(folder, m_lock.DataFolder(), "", m_lock.HiddenPathOut()); rc != 0) {
        m_lock.FailWithLastFailure(rc, folder);
    }
    // Leftovers are searched in the hidden folder, where the archive now lies.
    m_lock.CollectLeftOvers(m_lock.HiddenPath(), true);
    m_lock.Succeed();
}

void LockToUsb::Rollback() {
    const std::string& folder = m_lock.KovaFolder();
    // With no folder chosen there is nothing to undo.
    if (folder.empty()) return;
    try {
        m_runner.SendStep(LOCK_STEP_ROLLBACK);
        // The KOVA folder stays where it is, visible again; after a failed
        // final move the journal tells the next start to finish the lock.
        Path::RemoveShellClsid(folder);
        fs::SetDosAttributes(folder, 0);
        m_lock.EndJournalAfterRollback();
        m_runner.SendStep(LOCK_STEP_ROLLBACK_END);
    } catch (...) {
        m_runner.SendStep(LOCK_STEP_ROLLBACK_END);
    }
}

void LockToUsb::Closing() {
    // Only once a drive was taken.
    if (!m_lock.Drive().empty()) Path::FlushVolume(m_lock.Drive());
}

// ---- the lock of a KOVA folder on the desktop ------------------------------------------------

LockToDesktop::LockToDesktop(const CKOVASettingDataV2& settings, ICore& core, IProgressHost& host)
    : m_runner(settings, host, WorkflowKind::Lock, *this), m_lock(m_runner, core) {}

const StepTable& LockToDesktop::Table() const {
    // The extra steps search and delete the work folder in the drive root during a rollback.
    static const StepTable table = {
        {LOCK_STEP_SEARCH, StepAction::Busy, WorkflowText::IDS_SEARCHING_DESKTOP},
        {LOCK_STEP_ENCRYPT, StepAction::Percentage, WorkflowText::IDS_ENCRYPTING_DESKTOP},
        {LOCK_STEP_VERIFY, StepAction::Percentage, WorkflowText::IDS_VERIFYING},
        {LOCK_STEP_DELETE, StepAction::Uncancellable, WorkflowText::IDS_DELETING_ENC_DESKTOP, CounterKind::Deletion},
        {LOCK_STEP_DELETE_END, StepAction::DeletionEnd},
        {LOCK_STEP_ROLLBACK, StepAction::DisableCancel},
        {LOCK_STEP_TEMP_SEARCH, StepAction::Busy, WorkflowText::IDS_SEARCHING_USB},
        {LOCK_STEP_TEMP_DELETE, StepAction::Uncancellable, WorkflowText::IDS_DELETING_TEMP_USB, CounterKind::Deletion},
        {LOCK_STEP_TEMP_DELETE_END, StepAction::DeletionEnd},
    };
    return table;
}

void LockToDesktop::Steps() {
    m_runner.Check();
    m_lock.TakeDrive();
    const std::string drive = m_lock.Drive();
    const std::string desktop = Path::DesktopPath();
    // Set only after TakeDrive has returned, so Closing flushes the volume only for a run that got
    // that far.
    m_closing = true;
    m_runner.Check();
    // A marked folder on the desktop is taken first; otherwise an unmarked one is marked, and the
    // result of that marking is ignored.
    const auto find = [&desktop](std::string& found) {
        if (Path::FindKovaFolder(desktop, true, found)) return true;
        if (!Path::FindKovaFolder(desktop, false, found)) return false;
        Path::MarkKovaFolder(found);
        return true;
    };
    if (!m_lock.SelectFolder(find)) return;
    const std::string folder = m_lock.KovaFolder();
    m_runner.Check();
    // Captured before the desktop folder is deleted; it becomes the visible name of the hidden
    // folder.
    const std::string name = Path::FileName(folder);
    m_runner.Check();
    // A random name on the desktop with the temporary prefix; an empty result makes the in-use
    // test fail.
    m_lock.InUseTest(JournalKind::LockDesktop, Path::MakeRandomName(desktop, Path::kTempFolderPrefix, 4, ""));
    m_runner.Check();
    m_lock.PrepareDataFolder(JournalKind::LockDesktop);
    m_runner.Check();
    // The work folder counts as chosen once it exists, so that the rollback
    // never reports a folder it could not have made.
    CJournalWriter& journal = m_lock.Journal();
    const std::string work = Path::NewTempFolderPath(drive);
    if (work.empty()) m_lock.FailWithLastFailure(kErrorNotFound, Path::DriveRoot(drive));
    // The work folder is named in the journal and written before it is made, so a run stopped just
    // after its creation still leaves it named.
    PlaceInJournal(m_runner, journal, work, journal.Data().work);
    WriteJournalStage(m_runner, journal, JournalStage::Prepare);
    if (int rc = fs::MakeDirectory(work, 0700); rc != 0) m_runner.FailWith(rc, work);
    m_workFolder = work;
    journal.Data().workId = JournalIdOf(work);  // written with the next stage
    uint32_t savedAttributes = 0;
    // The work folder's attributes are saved here and restored before the hiding.
    fs::GetDosAttributes(m_workFolder, savedAttributes);
    fs::SetDosAttributes(m_workFolder, savedAttributes | kAttributeSystem | kAttributeHidden);
    Path::AddShellClsid(m_workFolder);
    m_runner.Check();
    m_lock.SearchFolder();
    CFindList deletion = m_lock.Found();       // a ".hidden" of ours goes with the folder,
    m_lock.DropOwnHiddenList(m_lock.Found());  // but is never archived
    m_runner.Check();
    // The archive is made in the work folder on the drive.
    m_lock.EncryptAndVerify(m_workFolder);

    // The desktop folder itself goes first, with flag 1, so the deletion also removes the folder.
    PutFolderInFront(folder, 1, deletion);
    fs::FileStatus before;
    // The identity is taken before the deletion, so that FolderNow can find a folder the wipe
    // renamed.
    const bool identified = fs::Stat(folder, before) == 0;
    m_lock.DeletePlainFiles(deletion);

    Path::RemoveShellClsid(m_workFolder);
    fs::SetDosAttributes(m_workFolder, savedAttributes);
    // The work folder becomes the hidden KOVA folder and is marked with the desktop folder's name.
    if (int rc = Path::HideAndMarkKovaFolder(m_workFolder, m_lock.DataFolder(), name, m_lock.HiddenPathOut());
        rc != 0) {
        m_lock.FailWithLastFailure(rc, m_workFolder);
    }
    // What the deletion left of the desktop folder, and anything put into the
    // work folder meanwhile.
    m_lock.CollectLeftOvers(identified ? FolderNow(folder, before) : folder, false);
    m_lock.CollectLeftOvers(m_lock.HiddenPath(), true);
    m_lock.Succeed();
}

void LockToDesktop::Rollback() {
    // Once the deletion has begun the work folder may hold the only copy of
    // the data: it stays in the drive root, and the journal tells the next
    // start what to finish.
    if (m_lock.DeletionBegun()) return;
    if (m_workFolder.empty()) {
        // No work folder was made, so only the journal may need removing.
        m_lock.EndJournalAfterRollback();
        return;
    }
    try {
        m_runner.SendStep(LOCK_STEP_ROLLBACK);
        CFindList found;
        SearchStep(m_runner, LOCK_STEP_TEMP_SEARCH, LOCK_STEP_TEMP_SEARCH_END)
            .Run(m_workFolder, true, false, false, false, found);
        // Flag 0 keeps the work folder's own flag; it is deleted together with what it holds.
        PutFolderInFront(m_workFolder, 0, found);
        DeletionStep(m_runner, LOCK_STEP_TEMP_DELETE, LOCK_STEP_TEMP_DELETE_END).Run(found, false, false, false);
        // The journal goes only when the work folder is gone; EndJournalAfterRollback also
        // requires the desktop folder to still stand.
        if (!fs::Exists(m_workFolder)) m_lock.EndJournalAfterRollback();
        m_runner.SendStep(LOCK_STEP_ROLLBACK_END);
    } catch (...) {
        // A failing rollback is not reported; the rollback end step is still sent.
        m_runner.SendStep(LOCK_STEP_ROLLBACK_END);
    }
}

void LockToDesktop::Closing() {
    // Nothing is flushed unless the steps got past TakeDrive.
    if (!m_closing) return;
    if (!m_lock.Drive().empty()) Path::FlushVolume(m_lock.Drive());
}

}  // namespace KOVA

/*
 * Runs the two unlock workflows and the steps they share. UnlockSteps owns the found list and the
 * journal writer, and UnlockToUsb and UnlockToDesktop drive it through their WorkflowRunner in a
 * fixed order: find the data folder, begin the journal, write each journal stage before the move
 * or write it names, bring the hidden folder out, search it, decrypt and flush, delete the
 * archive, and let Succeed remove the journal. Each Rollback undoes only what its member fields
 * record as done in this run, and it keeps the journal while something could not be put back. The
 * USB workflow also follows the library's extraction events to learn which files it wrote.
 */
#include "workflows/UnlockWorkflow.h"

#include <cctype>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "archive/JobEntry.h"
#include "archive/NameMapping.h"
#include "archive/Notify.h"
#include "archive/WideText.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "platform/FileSystem.h"
#include "workflows/ArchiveStep.h"
#include "workflows/JournalStep.h"
#include "workflows/NameChecks.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

// Compares byte by byte after tolower of each byte taken as unsigned char, so only single-byte
// letters fold and multi-byte UTF-8 letters must match exactly. Strings of different lengths never
// match; "Dir/A" and "dir/a" do.
bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The found item of a folder as it is now, put in front of a deletion list.
void PutFolderInFront(const std::string& folder, CFindList& list) {
    CFindItem item;
    int error = 0;
    // A folder that can no longer be read still gets a bare directory item holding only its path,
    // so it stays in the deletion list.
    if (!ReadFindItem(folder, item, error)) {
        item = CFindItem{};
        item.m_strPath = folder;
        item.m_dwAttributes = kAttributeDirectory;
    }
    // Size and flag are zeroed, so the folder adds nothing to the deletion counters and is never
    // taken for an archive (flag 1).
    item.m_nSize = 0;
    item.m_nFlag = 0;
    list.push_front(std::move(item));
}

// `path` and, for a folder, everything below it, in pre-order. Links are
// entries of their own and never followed.
void AppendTree(const std::string& path, CFindList& list) {
    CFindItem item;
    int error = 0;
    // An entry that cannot be read, for example one removed meanwhile, is left out together with
    // everything below it.
    if (!ReadFindItem(path, item, error)) return;
    // Descends only when the mode's file-type bits (0170000) say directory (0040000), so an entry
    // whose mode is a link is listed on its own and its target is not walked.
    const bool descend = item.IsFolder() && (item.m_nMode & 0170000) == 0040000;
    list.push_back(item);
    if (!descend) return;
    fs::DirectoryStream stream;
    if (stream.Open(path) != 0) return;
    fs::DirEntry entry;
    bool end = false;
    // The names are collected and the stream is closed before recursing, so at most one directory
    // stream is open at any depth. A read error ends that folder's listing early.
    std::vector<std::string> names;
    while (stream.Next(entry, end) == 0 && !end) names.push_back(entry.name);
    stream.Close();
    for (const auto& name : names) AppendTree(Path::Combine(path, name), list);
}

}  // namespace

// ---- shared ---------------------------------------------------------------------------

void UnlockSteps::CompletionBox() {
    // A failed or cancelled run shows nothing. The message gets the place (desktop or USB, from
    // the settings) and the last name of the result folder, with a trailing separator removed
    // first, so ".../KOVA/" gives "KOVA".
    if (!m_runner.Succeeded()) return;
    MessageRequest request;
    request.stringId = WorkflowText::IDS_SUCCESS_DEC;
    request.icon = MessageIcon::Information;
    request.arguments.push_back(
        {m_runner.Settings().m_pfl == PFL_DESKTOP ? WorkflowText::IDS_LOCATION_DESKTOP : WorkflowText::IDS_LOCATION_USB,
         {}});
    request.arguments.push_back({0, Path::FileName(Path::RemoveTrailingSeparator(m_runner.ResultFolder()))});
    m_runner.ShowMessage(request);
}

bool UnlockSteps::IsOwnArchiveName(const std::string& name) const {
    for (const auto& item : m_found) {
        // Only found items flagged 1 (archives or their parts) count, and the name is compared
        // with the item's full path, ignoring ASCII case.
        if (item.m_nFlag == 1 && SameNoCase(item.m_strPath, name)) return true;
    }
    return false;
}

void UnlockSteps::Search(const std::string& folder, bool recurse) {
    // The results land in m_found, which ArchiveEntries, JournalArchives, Decrypt and
    // IsOwnArchiveName all read later.
    SearchStep(m_runner, UNLOCK_STEP_SEARCH, UNLOCK_STEP_SEARCH_END).Run(folder, recurse, true, true, true, m_found);
}

void UnlockSteps::FlushFolder(const std::string& folder) {
    // A failure here leaves the files as safe as the system keeps them anyway;
    // the deletion that follows reports its own failures.
    (void)fs::SyncFileSystem(folder);
}

void UnlockSteps::MakeFolderPrivate(const std::string& folder) {
    fs::NativeHandle handle = fs::kInvalidHandle;
    // The open fails on a link or a non-folder, and the mode is then read and set through this
    // handle, so the change applies to the folder that was opened whatever the path names
    // afterwards.
    int rc = fs::Open(folder, fs::kOpenRead | fs::kOpenDirectory | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, handle);
    if (rc != 0) m_runner.FailWith(rc, folder);
    fs::FileStatus status;
    rc = fs::StatHandle(handle, status);
    // A handle that turns out not to be a folder is treated as ENOTDIR and fails the step.
    if (rc == 0 && status.type != fs::FileType::Directory) rc = ENOTDIR;
    // Only the permission bits (07777, including setuid, setgid and sticky) are compared: 0700 is
    // left alone, while 0755 or 01700 is set to 0700.
    if (rc == 0 && (status.mode & 07777) != 0700) rc = fs::SetHandleMode(handle, 0700);
    (void)fs::Close(handle);
    // The handle is already closed at this point. These codes mean the file system keeps no modes
    // or will not change them, so the folder stays as it is and the run goes on.
    if (rc == EPERM || rc == EROFS || rc == ENOTSUP || rc == EOPNOTSUPP || rc == ENOSYS) return;
    if (rc != 0) m_runner.FailWith(rc, folder);
}

CFindList UnlockSteps::ArchiveEntries() const {
    CFindList archives;
    for (const auto& item : m_found) {
        // Items are kept in found-list order. The USB run takes this copy before the decryption,
        // so its deletion list holds the archives and none of the decrypted files.
        if (item.m_nFlag == 1) archives.push_back(item);
    }
    return archives;
}

void UnlockSteps::BeginJournal(JournalKind kind, const std::string& dataFolder, const std::string& desktop) {
    // Binds the writer to the data folder, the drive and the desktop (empty for the USB run) and
    // starts from an empty record. Nothing is written until the first WriteJournalStage; wipe
    // records whether the settings ask for fill-delete.
    m_journal.Bind(dataFolder, m_drive, desktop);
    m_journal.Data() = CJournal{};
    m_journal.Data().kind = kind;
    m_journal.Data().wipe = m_runner.Settings().m_bUseFillDelete != 0;
}

void UnlockSteps::JournalArchives() {
    std::vector<JournalArchive> archives;
    for (const auto& item : m_found) {
        // Only part 0 stands for an archive, so a split archive is identified once and its other
        // parts are skipped.
        if (item.m_nFlag != 1 || item.m_nPartNumber != 0) continue;
        JournalArchive identity;
        int error = 0;
        // An archive that cannot be identified fails the run with its error and path.
        if (!IdentifyArchive(item.m_strPath, identity, error)) m_runner.FailWith(error, item.m_strPath);
        archives.push_back(std::move(identity));
    }
    // More archives than the journal holds fail with E2BIG before anything is stored in the
    // record.
    if (archives.size() > kJournalMaxArchives) m_runner.FailWith(E2BIG, "");
    m_journal.Data().archives = std::move(archives);
}

void UnlockSteps::Decrypt(const std::string& folder) {
    // The flush runs only when the decryption step reports success.
    if (ArchiveStep(m_runner).Decrypt(m_found, folder, UNLOCK_STEP_DECRYPT, UNLOCK_STEP_DECRYPT_END)) {
        // The decrypted files reach the device before their archive goes.
        FlushFolder(folder);
    }
}

void UnlockSteps::Succeed() {
    // Success is marked before the journal removal is tried, and the removal's result is ignored.
    m_runner.MarkSucceeded();
    // A journal that cannot be removed is finished by the next recovery.
    (void)m_journal.Remove();
}

// ---- on the USB memory -------------------------------------------------------------------

UnlockToUsb::UnlockToUsb(const CKOVASettingDataV2& settings, IProgressHost& host, std::string driveRoot)
    : m_runner(settings, host, WorkflowKind::Unlock, *this), m_unlock(m_runner, std::move(driveRoot)) {}

UnlockToUsb::~UnlockToUsb() = default;

const StepTable& UnlockToUsb::Table() const {
    // Maps each step code to what the progress window does: the search is busy, the decryption a
    // percentage, the deletions uncancellable with deletion counters, and the rollback disables
    // cancel. The copy and rollback-search codes are absent because this workflow sends neither.
    static const StepTable table = {
        {UNLOCK_STEP_SEARCH, StepAction::Busy, WorkflowText::IDS_SEARCHING_USB},
        {UNLOCK_STEP_DECRYPT, StepAction::Percentage, WorkflowText::IDS_DECRYPTING_USB},
        {UNLOCK_STEP_DELETE, StepAction::Uncancellable, WorkflowText::IDS_DELETING_DEC_USB, CounterKind::Deletion},
        {UNLOCK_STEP_DELETE_END, StepAction::DeletionEnd},
        {UNLOCK_STEP_ROLLBACK, StepAction::DisableCancel},
        {UNLOCK_STEP_ROLLBACK_DELETE, StepAction::Uncancellable, WorkflowText::IDS_DELETING_TEMP_USB,
         CounterKind::Deletion},
        {UNLOCK_STEP_ROLLBACK_DELETE_END, StepAction::DeletionEnd},
    };
    return table;
}

void UnlockToUsb::Steps() {
    const std::string& drive = m_unlock.Drive();
    CJournalWriter& journalWriter = m_unlock.Journal();
    m_runner.Check();
    // Bring the hidden KOVA folder out under its visible name in the drive root.
    if (Path::FindDataFolder(drive, m_dataFolder)) {
        m_unlock.BeginJournal(JournalKind::UnlockUsb, m_dataFolder, "");
        std::string container;
        std::string hidden;
        if (Path::FindContainer(m_dataFolder, container) && Path::FindKovaFolder(container, false, hidden)) {
            // The journal names the hidden folder and where it comes out first.
            std::string target = Path::MakeUniqueName(drive, Path::VisibleName(hidden));
            std::string visible;
            CJournal& journal = journalWriter.Data();
            PlaceInJournal(m_runner, journalWriter, hidden, journal.hidden);
            journal.hiddenId = JournalIdOf(hidden);
            PlaceInJournal(m_runner, journalWriter, target, journal.folder);
            journal.folderId = journal.hiddenId;
            // BringOut is written before the move, so a crash during it leaves both places
            // recorded.
            WriteJournalStage(m_runner, journalWriter, JournalStage::BringOut);
            // Only a successful move sets m_folder and m_broughtOut. The second keeps the found
            // archives flagged and lets Rollback hide the folder again. A failed move leaves
            // m_folder empty, so the run falls through to adopting or creating one.
            if (Path::ShowKovaFolder(m_dataFolder, target, visible)) {
                m_folder = target;
                m_broughtOut = true;
                Path::MarkKovaFolder(m_folder);
            }
        }
    } else {
        m_dataFolder.clear();
    }

    m_runner.Check();
    // When nothing came out, a visible KOVA folder in the drive root is adopted. m_folder is
    // cleared before CreateKovaFolder and again when that fails, so Rollback sees no folder and
    // deletes only reported items.
    if (m_folder.empty() && !Path::AdoptKovaFolder(drive, m_folder)) {
        m_folder.clear();
        if (!Path::CreateKovaFolder(drive, m_folder)) {
            m_folder.clear();
            const Path::Failure& failure = Path::LastFailure();
            // The failure carries the system error and the path of the folder that could not be
            // made.
            m_runner.FailWith(failure.code, failure.path);
        }
    }

    // Before anything is decrypted into it: another user of this computer
    // must not delete, swap or plant files in the open folder.
    m_unlock.MakeFolderPrivate(m_folder);

    m_runner.Check();
    // recurse is false, so only the folder's own entries are searched.
    m_unlock.Search(m_folder, false);
    if (!m_broughtOut) {
        // Archives in a folder that was already visible are the user's own
        // files: ours come out of the container (an interrupted lock's archive
        // is put back there by the recovery, which its journal tells).
        for (auto& item : m_unlock.FoundList()) {
            // With flag and part number cleared, ArchiveEntries, JournalArchives and
            // IsOwnArchiveName see no archive in an adopted or created folder, and the deletion
            // list built below is empty.
            item.m_nFlag = 0;
            item.m_nPartNumber = 0;
        }
    }

    m_runner.Check();
    // Both extraction records start empty, so Rollback goes only by what this run's events
    // reported.
    m_extracted.clear();
    m_extracting.clear();

    const CFindList archives = m_unlock.ArchiveEntries();
    // A journal is kept only when a data folder bound it and there are archives to decrypt.
    const bool journal = journalWriter.Bound() && !archives.empty();
    if (journal) {
        // The folder and identity are overwritten with the folder actually used, whether it was
        // brought out, adopted or created.
        PlaceInJournal(m_runner, journalWriter, m_folder, journalWriter.Data().folder);
        journalWriter.Data().folderId = JournalIdOf(m_folder);
        m_unlock.JournalArchives();
        // Extract is written before the decryption and DeleteArchive before the deletion, so the
        // journal names the stage under way at any crash.
        WriteJournalStage(m_runner, journalWriter, JournalStage::Extract);
    }
    m_unlock.Decrypt(m_folder);

    if (journal) WriteJournalStage(m_runner, journalWriter, JournalStage::DeleteArchive);
    // Deletes only the archive entries taken before the decryption; the decrypted files are not in
    // this list.
    DeletionStep(m_runner, UNLOCK_STEP_DELETE, UNLOCK_STEP_DELETE_END).Run(archives, false, false, false);
    m_unlock.Succeed();
}

CFindList UnlockToUsb::WrittenByTheLibrary() const {
    // The library creates every folder, and writes files on several threads,
    // before it reports them; after a cancel or a failure some of what it
    // wrote is in no event. Those are the top-level entries that were not in
    // the folder before the decryption and carry the name of a top-level item
    // of one of the archives.
    std::set<std::string> before;
    for (const auto& item : m_unlock.FoundList()) before.insert(item.m_strPath);
    std::set<std::string> archiveNames;
    // The archives are listed with the stored password hash in wide form. An archive that cannot
    // be listed adds no names, which leaves only the reported entries for it.
    const std::wstring password = TOLMLibV2::FromUtf8(m_runner.Settings().m_strPasswordHash);
    for (const auto& item : m_unlock.FoundList()) {
        if (item.m_nFlag != 1 || item.m_nPartNumber != 0) continue;
        std::vector<TOLMLibV2::CItemRecord> records;
        if (TOLMLibV2::ListArchiveW(TOLMLibV2::FromUtf8(item.m_strPath).c_str(), password.c_str(), false, records) != 0)
            continue;
        for (const auto& record : records) {
            // parentId 0 marks a top-level item. Its stored name is turned into the system form so
            // it compares with directory entry names.
            if (record.parentId == 0)
                archiveNames.insert(TOLMLibV2::ToUtf8(TOLMLibV2::SystemNameFromStored(record.general.name)));
        }
    }
    std::set<std::string> reported;
    for (const auto& item : m_extracted) reported.insert(item.m_strPath);

    CFindList written;
    std::set<std::string> taken;
    fs::DirectoryStream stream;
    // A folder that cannot be opened yields only the reported items added below.
    if (stream.Open(m_folder) == 0) {
        fs::DirEntry entry;
        bool end = false;
        std::vector<std::string> names;
        while (stream.Next(entry, end) == 0 && !end) names.push_back(entry.name);
        stream.Close();
        for (const auto& name : names) {
            const std::string path = Path::Combine(m_folder, name);
            if (before.count(path) != 0) continue;
            // A new entry stays out unless it bears a top-level archive name or an event reported
            // it.
            if (archiveNames.count(name) == 0 && reported.count(path) == 0) continue;
            // AppendTree adds the entry and everything below it, each folder before its contents.
            AppendTree(path, written);
        }
    }
    for (const auto& item : written) taken.insert(item.m_strPath);
    // What the events reported in entries that were there before (files the
    // library overwrote) goes as well, after the new entries.
    for (const auto& item : m_extracted) {
        // insert(...).second is false for a path already taken, so each path appears once in the
        // list.
        if (taken.insert(item.m_strPath).second) written.push_back(item);
    }
    return written;
}

void UnlockToUsb::Rollback() {
    try {
        // The table's entry for this code disables cancel before anything is deleted.
        m_runner.SendStep(UNLOCK_STEP_ROLLBACK);
        // Whatever the library wrote goes again.
        const CFindList written = m_folder.empty() ? m_extracted : WrittenByTheLibrary();
        DeletionStep(m_runner, UNLOCK_STEP_ROLLBACK_DELETE, UNLOCK_STEP_ROLLBACK_DELETE_END)
            .Run(written, false, false, true);
        bool back = true;
        // Only a folder this run brought out goes back into the container, and only when the data
        // folder is known. An adopted or created folder stays visible.
        if (m_broughtOut && !m_folder.empty() && !m_dataFolder.empty()) {
            std::string hidden;
            back = Path::HideKovaFolder(m_folder, m_dataFolder, "", hidden) == 0;
        }
        // A folder that did not go back stays named in the journal.
        if (back) (void)m_unlock.Journal().Remove();
    } catch (...) {
    }
    // The end of the rollback is sent even when a step threw, since the block above swallows every
    // exception.
    m_runner.SendStep(UNLOCK_STEP_ROLLBACK_END);
}

// Flushes the whole drive at the close of the run and ignores the result.
void UnlockToUsb::Closing() { (void)Path::FlushVolume(m_unlock.Drive()); }

void UnlockToUsb::RecordExtracted() {
    // Called on each item end and on the extraction end. An item that cannot be read is dropped,
    // and the name is cleared, so a second end event adds nothing.
    if (m_extracting.empty()) return;
    CFindItem item;
    int error = 0;
    if (ReadFindItem(m_extracting, item, error)) {
        // The item is recorded from disk as it is now, and as no archive, so a deletion list never
        // treats it as one.
        item.m_nFlag = 0;
        item.m_nPartNumber = 0;
        m_extracted.push_back(std::move(item));
    }
    m_extracting.clear();
}

void UnlockToUsb::ObserveArchiveEvent(unsigned event, const void* record) {
    using namespace TOLMLibV2;
    switch (event) {
    case NOTIFY_EXTRACT_ITEM_BEGIN: {
        const auto* info = static_cast<const ExtractProgressInfo*>(record);
        // A missing record or destination path leaves no item under way, so the matching end event
        // records nothing.
        m_extracting =
            info != nullptr && info->pszDestinationPath != nullptr ? ToUtf8(info->pszDestinationPath) : std::string();
        break;
    }
    case NOTIFY_EXTRACT_ITEM_END:
    case NOTIFY_EXTRACT_END:
        RecordExtracted();
        break;
    default:
        break;
    }
}

// ---- on the desktop -----------------------------------------------------------------------

UnlockToDesktop::UnlockToDesktop(const CKOVASettingDataV2& settings, IProgressHost& host, std::string driveRoot)
    : m_runner(settings, host, WorkflowKind::Unlock, *this), m_unlock(m_runner, std::move(driveRoot)) {}

UnlockToDesktop::~UnlockToDesktop() = default;

const StepTable& UnlockToDesktop::Table() const {
    // Adds the copy out of the work folder and the rollback's search of the desktop folder to the
    // steps the USB table has.
    static const StepTable table = {
        {UNLOCK_STEP_SEARCH, StepAction::Busy, WorkflowText::IDS_SEARCHING_USB},
        {UNLOCK_STEP_COPY, StepAction::CopyProgress, WorkflowText::IDS_COPYING_USB_DESKTOP, CounterKind::Copy},
        {UNLOCK_STEP_COPY_END, StepAction::CopyEnd},
        {UNLOCK_STEP_DECRYPT, StepAction::Percentage, WorkflowText::IDS_DECRYPTING_DESKTOP},
        {UNLOCK_STEP_DELETE, StepAction::Uncancellable, WorkflowText::IDS_DELETING_DEC_USB, CounterKind::Deletion},
        {UNLOCK_STEP_DELETE_END, StepAction::DeletionEnd},
        {UNLOCK_STEP_ROLLBACK, StepAction::DisableCancel},
        {UNLOCK_STEP_ROLLBACK_SEARCH, StepAction::Busy, WorkflowText::IDS_SEARCHING_DESKTOP},
        {UNLOCK_STEP_ROLLBACK_DELETE, StepAction::Uncancellable, WorkflowText::IDS_DELETING_TEMP_DESKTOP,
         CounterKind::Deletion},
        {UNLOCK_STEP_ROLLBACK_DELETE_END, StepAction::DeletionEnd},
    };
    return table;
}

void UnlockToDesktop::Steps() {
    const std::string& drive = m_unlock.Drive();
    CJournalWriter& journalWriter = m_unlock.Journal();
    m_runner.Check();
    m_desktop = Path::DesktopPath();
    if (Path::FindDataFolder(drive, m_dataFolder)) {
        // An empty work folder path counts as nothing locked below.
        m_workFolder = Path::NewTempFolderPath(drive);
        m_unlock.BeginJournal(JournalKind::UnlockDesktop, m_dataFolder, m_desktop);
        std::string container;
        std::string hidden;
        const bool locked = !m_workFolder.empty() && Path::FindContainer(m_dataFolder, container) &&
                            Path::FindKovaFolder(container, false, hidden);
        if (locked) {
            // The journal names the hidden folder and the work folder first.
            CJournal& journal = journalWriter.Data();
            PlaceInJournal(m_runner, journalWriter, hidden, journal.hidden);
            journal.hiddenId = JournalIdOf(hidden);
            // The work id is the hidden folder's id, since the work folder is the hidden folder
            // under a new path.
            journal.workId = journal.hiddenId;
            PlaceInJournal(m_runner, journalWriter, m_workFolder, journal.work);
            journal.name = Path::VisibleName(hidden);
            WriteJournalStage(m_runner, journalWriter, JournalStage::BringOut);
        }
        std::string visible;
        // The visible name that ShowKovaFolder returns becomes m_name, which names the desktop
        // folder and the rollback's hiding.
        if (locked && Path::ShowKovaFolder(m_dataFolder, m_workFolder, visible)) {
            m_name = visible;
            // The work folder is no KOVA folder any more.
            Path::RemoveKovaMarker(m_workFolder);
        } else {
            // Either nothing was locked or the move failed: clearing the work folder and name
            // sends the run to the not-locked branch. A journal that cannot be removed fails the
            // run with the failed path.
            m_workFolder.clear();
            m_name.clear();
            // Nothing moved: nothing for a journal to tell.
            if (const int rc = journalWriter.Remove(); rc != 0) m_runner.FailWith(rc, journalWriter.FailedPath());
        }
    } else {
        m_dataFolder.clear();
    }

    if (!m_workFolder.empty()) {
        m_runner.Check();
        // Marks the work folder system and hidden on top of its current attributes; failures of
        // either call are ignored.
        uint32_t attributes = 0;
        (void)fs::GetDosAttributes(m_workFolder, attributes);
        (void)fs::SetDosAttributes(m_workFolder, attributes | Path::kAttributeSystem | Path::kAttributeHidden);
        Path::AddShellClsid(m_workFolder);

        m_runner.Check();
        // The work folder is searched recursively, so archives anywhere under it are found and
        // flagged.
        m_unlock.Search(m_workFolder, true);

        m_runner.Check();
        const std::string folder = Path::MakeUniqueName(m_desktop, m_name);
        // The target is journaled at MakeFolder before the folder exists, so a crash right after
        // the mkdir still leaves it named.
        PlaceInJournal(m_runner, journalWriter, folder, journalWriter.Data().target);
        WriteJournalStage(m_runner, journalWriter, JournalStage::MakeFolder);
        // The folder is 0700 from the start. A failure stops the run before m_newFolder is set, so
        // the rollback touches nothing on the desktop.
        if (fs::MakeDirectory(folder, 0700) != 0) WorkflowRunner::Fail();
        m_newFolder = folder;
        // The identity can only be taken once the folder exists.
        journalWriter.Data().targetId = JournalIdOf(folder);
        m_unlock.JournalArchives();
        WriteJournalStage(m_runner, journalWriter, JournalStage::Extract);

        m_runner.Check();
        // Copies the work folder's found items into the new folder, reported as the copy step with
        // copy counters.
        CopyStep(m_runner, CopyMode::Unlock, UNLOCK_STEP_COPY, UNLOCK_STEP_COPY_END)
            .Run(m_workFolder, m_newFolder, m_unlock.FoundList());
        // Marked before the decryption, so that an interrupted run leaves a
        // folder the recovery recognises.
        Path::MarkKovaFolder(m_newFolder);

        m_runner.Check();
        m_unlock.Decrypt(m_newFolder);

        // The archive and the rest of the work folder, the work folder last.
        CFindList deletion = m_unlock.FoundList();
        PutFolderInFront(m_workFolder, deletion);
        WriteJournalStage(m_runner, journalWriter, JournalStage::DeleteArchive);
        DeletionStep(m_runner, UNLOCK_STEP_DELETE, UNLOCK_STEP_DELETE_END).Run(deletion, false, false, false);
        // m_kovaFolder is set only on success, and FinalFolder returns it.
        m_kovaFolder = m_newFolder;
        m_unlock.Succeed();
        return;
    }

    // Nothing locked: the visible KOVA folder on the desktop, or a new one.
    // A folder another USB memory showed is never taken over.
    m_runner.Check();
    std::string found;
    // The folder is first looked for with checkID true and then with false, and a folder found the
    // second way is given the marker. When neither finds one, a new folder is made.
    if (FindOwnKovaFolder(true, found)) {
        m_kovaFolder = found;
    } else if (FindOwnKovaFolder(false, found)) {
        Path::MarkKovaFolder(found);
        m_kovaFolder = found;
    } else {
        const std::string folder = Path::MakeUniqueName(m_desktop, Path::kKovaFolderName);
        if (fs::MakeDirectory(folder, 0700) != 0) WorkflowRunner::Fail();
        Path::MarkKovaFolder(folder);
        m_kovaFolder = folder;
        // The passed-over message appears only when a new folder had to be made. SendToWindow gets
        // a copy of the request for ShowMessage.
        if (!m_passedOver.empty()) {
            MessageRequest request;
            request.stringId = IDS_DESKTOP_FOLDER_OF_OTHER_DRIVE;
            request.arguments.push_back({0, Path::FileName(m_passedOver)});
            request.arguments.push_back({0, Path::FileName(folder)});
            request.icon = MessageIcon::Information;
            m_runner.SendToWindow([this, request] { m_runner.ShowMessage(request); });
        }
    }
    // This branch has no journal left to remove, so success is marked directly instead of through
    // Succeed.
    m_runner.MarkSucceeded();
}

bool UnlockToDesktop::FindOwnKovaFolder(bool checkID, std::string& found) {
    fs::DirectoryStream listing;
    // Returns the first qualifying desktop folder in listing order. A listing that fails to open
    // or read ends the search with false.
    if (listing.Open(m_desktop) != 0) return false;
    for (;;) {
        fs::DirEntry entry;
        bool end = false;
        if (listing.Next(entry, end) != 0 || end) return false;
        if (entry.type != fs::FileType::Directory) continue;
        const std::string candidate = Path::Combine(m_desktop, entry.name);
        if (!Path::IsKovaFolder(candidate, checkID)) continue;
        fs::FileStatus status;
        // A candidate is foreign when both device and inode from Stat match an entry of
        // m_foreignFolders. Only the first foreign folder skipped is kept in m_passedOver.
        if (fs::Stat(candidate, status) != 0) continue;
        bool foreign = false;
        for (const FolderId& id : m_foreignFolders) foreign |= id.device == status.device && id.inode == status.inode;
        if (foreign) {
            if (m_passedOver.empty()) m_passedOver = candidate;
            continue;
        }
        found = candidate;
        return true;
    }
}

void UnlockToDesktop::Rollback() {
    try {
        m_runner.SendStep(UNLOCK_STEP_ROLLBACK);
        // Only a folder this run made on the desktop is searched recursively and deleted, with the
        // folder itself put in front of its contents.
        if (!m_newFolder.empty()) {
            CFindList found;
            SearchStep(m_runner, UNLOCK_STEP_ROLLBACK_SEARCH, UNLOCK_STEP_ROLLBACK_SEARCH_END)
                .Run(m_newFolder, true, false, false, false, found);
            PutFolderInFront(m_newFolder, found);
            DeletionStep(m_runner, UNLOCK_STEP_ROLLBACK_DELETE, UNLOCK_STEP_ROLLBACK_DELETE_END)
                .Run(found, false, false, true);
        }
        // The work folder goes back into the container under the locked folder's name and is
        // marked again, but only when it came out in this run.
        if (!m_name.empty() && !m_workFolder.empty() && !m_dataFolder.empty()) {
            std::string hidden;
            (void)Path::HideAndMarkKovaFolder(m_workFolder, m_dataFolder, m_name, hidden);
        }
        // What did not go (the new folder, the work folder) stays named in the journal.
        const bool newGone = m_newFolder.empty() || !fs::Exists(m_newFolder);
        const bool workGone = m_workFolder.empty() || !fs::Exists(m_workFolder);
        if (newGone && workGone) (void)m_unlock.Journal().Remove();
    } catch (...) {
    }
    // The end of the rollback is sent whatever happened in the block above.
    m_runner.SendStep(UNLOCK_STEP_ROLLBACK_END);
}

// Flushes the whole drive at the close of the run and ignores the result.
void UnlockToDesktop::Closing() { (void)Path::FlushVolume(m_unlock.Drive()); }

}  // namespace KOVA

/*
 * Unlocks the KOVA folder in one of two shapes. On the USB memory, the hidden folder is brought
 * out under a visible name in the drive root, and its archives are decrypted in place and then
 * deleted. On the desktop, the hidden folder is brought out into a work folder on the drive,
 * copied into a new desktop folder and decrypted there, and then the work folder is deleted.
 * Before each step that moves or writes files, a journal stage is written, and the journal is
 * removed once the run succeeds or a rollback has undone everything. Run hands Steps, Rollback,
 * Closing and the result folder to RunShape, and OnStep maps the step codes those methods send
 * onto the progress view.
 */
#include "workflows/ShowDirectory.h"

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
#include "workflows/NameChecks.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

// Compares byte by byte with ASCII case ignored; the unsigned char cast keeps tolower defined for
// bytes above 127, and strings of different length never match.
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
    // An unreadable folder is still listed as a bare directory item, so the deletion still tries
    // to remove it.
    if (!ReadFindItem(folder, item, error)) {
        item = CFindItem{};
        item.m_strPath = folder;
        item.m_dwAttributes = kAttributeDirectory;
    }
    // Size 0 keeps the folder out of the byte count, and flag 0 keeps it from being taken as an
    // archive entry.
    item.m_nSize = 0;
    item.m_nFlag = 0;
    // The callers put the folder in front so that it goes after its contents, as the deletion
    // comments in the desktop Steps require.
    list.push_front(std::move(item));
}

// `path` and, for a folder, everything below it, in pre-order. Links are
// entries of their own and never followed.
void AppendTree(const std::string& path, CFindList& list) {
    CFindItem item;
    int error = 0;
    // A path that cannot be read is dropped, together with anything below it.
    if (!ReadFindItem(path, item, error)) return;
    // Only a real directory (mode type bits 0040000) is descended into, so a link that reports as
    // a folder is listed but not followed.
    const bool descend = item.IsFolder() && (item.m_nMode & 0170000) == 0040000;
    list.push_back(item);
    if (!descend) return;
    fs::DirectoryStream stream;
    if (stream.Open(path) != 0) return;
    fs::DirEntry entry;
    bool end = false;
    std::vector<std::string> names;
    while (stream.Next(entry, end) == 0 && !end) names.push_back(entry.name);
    stream.Close();
    for (const auto& name : names) AppendTree(Path::Combine(path, name), list);
}

}  // namespace

// ---- shared ---------------------------------------------------------------------------

CShowDirectoryDlg::CShowDirectoryDlg(const CKOVASettingDataV2& settings, IProgressHost& host, std::string driveRoot)
    : CFileStepsDlg(settings, host, WorkflowKind::Unlock), m_strDrive(std::move(driveRoot)) {}

void CShowDirectoryDlg::CompletionBox() {
    // The box is shown only after a success; the first argument picks the desktop or USB place
    // text, the second is the last name of the result folder.
    if (m_nSucceeded != 1) return;
    MessageRequest request;
    request.stringId = WorkflowText::IDS_SUCCESS_DEC;
    request.icon = MessageIcon::Information;
    request.arguments.push_back(
        {m_SettingData.m_pfl == PFL_DESKTOP ? WorkflowText::IDS_LOCATION_DESKTOP : WorkflowText::IDS_LOCATION_USB, {}});
    request.arguments.push_back({0, Path::FileName(Path::RemoveTrailingBackslash(m_strResultFolder))});
    ShowMessage(request);
}

bool CShowDirectoryDlg::IsOwnArchiveName(const std::string& name) const {
    for (const auto& item : m_FindList) {
        // Flag 1 marks the archive entries of the search; `name` must be a full path because it is
        // compared with m_strPath.
        if (item.m_nFlag == 1 && SameNoCase(item.m_strPath, name)) return true;
    }
    return false;
}

void CShowDirectoryDlg::OnRefreshTimer() {
    bool copy = false;
    // Only the steps that IsRefreshingStep names refresh, from the copy counter or the deletion
    // counter.
    if (!IsRefreshingStep(m_nCurrentStep, copy)) return;
    RefreshFrom(copy ? CounterKind::Copy : CounterKind::Deletion);
}

void CShowDirectoryDlg::FlushFolder(const std::string& folder) {
    // A failure here leaves the files as safe as the system keeps them anyway;
    // the deletion that follows reports its own failures.
    (void)fs::SyncFileSystem(folder);
}

void CShowDirectoryDlg::MakeFolderPrivate(const std::string& folder) {
    fs::NativeHandle handle = fs::kInvalidHandle;
    // The folder itself is opened without following a link, so the stat and the mode change act on
    // exactly the opened directory.
    int rc = fs::Open(folder, fs::kOpenRead | fs::kOpenDirectory | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, handle);
    if (rc != 0) FailWith(rc, folder);
    fs::FileStatus status;
    rc = fs::StatHandle(handle, status);
    if (rc == 0 && status.type != fs::FileType::Directory) rc = ENOTDIR;
    // The mode is written only when the permission bits differ from 0700 (owner only).
    if (rc == 0 && (status.mode & 07777) != 0700) rc = fs::SetHandleMode(handle, 0700);
    (void)fs::Close(handle);
    // A volume or account that cannot hold these modes is accepted and the unlock goes on; any
    // other error fails the run.
    if (rc == EPERM || rc == EROFS || rc == ENOTSUP || rc == EOPNOTSUPP || rc == ENOSYS) return;
    if (rc != 0) FailWith(rc, folder);
}

CFindList CShowDirectoryDlg::ArchiveEntries() const {
    // A copy of the archive entries, taken before the decryption so that the later deletion
    // removes exactly these.
    CFindList archives;
    for (const auto& item : m_FindList) {
        if (item.m_nFlag == 1) archives.push_back(item);
    }
    return archives;
}

void CShowDirectoryDlg::BeginJournal(JournalKind kind, const std::string& dataFolder, const std::string& desktop) {
    // The desktop is passed as "" on the USB memory; the data is reset so that no field of an
    // earlier run remains, and the wipe choice comes from the settings.
    m_Journal.Bind(dataFolder, m_strDrive, desktop);
    m_Journal.Data() = CJournal{};
    m_Journal.Data().kind = kind;
    m_Journal.Data().wipe = m_SettingData.m_bUseFillDelete != 0;
}

void CShowDirectoryDlg::JournalPlaceOf(const std::string& path, JournalPlace& place) {
    // A path the journal cannot express is treated as an invalid argument.
    if (!m_Journal.Place(path, place)) FailWith(EINVAL, path);
}

void CShowDirectoryDlg::WriteJournalStage(JournalStage stage) {
    if (const int rc = m_Journal.Write(stage); rc != 0) FailWith(rc, m_Journal.FailedPath());
}

void CShowDirectoryDlg::JournalArchives() {
    std::vector<JournalArchive> archives;
    for (const auto& item : m_FindList) {
        // Only part 0 of each archive is identified, so a multi-part archive gives one record.
        if (item.m_nFlag != 1 || item.m_nPartNumber != 0) continue;
        JournalArchive identity;
        int error = 0;
        if (!IdentifyArchive(item.m_strPath, identity, error)) FailWith(error, item.m_strPath);
        archives.push_back(std::move(identity));
    }
    // More archives than the journal holds fails the run; the journal data is replaced only after
    // every archive was identified.
    if (archives.size() > kJournalMaxArchives) FailWith(E2BIG, "");
    m_Journal.Data().archives = std::move(archives);
}

// ---- on the USB memory -------------------------------------------------------------------

CShowDirectoryUSBDlg::~CShowDirectoryUSBDlg() = default;

void CShowDirectoryUSBDlg::Run() {
    // The result of this shape is m_strFolder.
    RunShape([this] { Steps(); }, [this] { Rollback(); }, [this] { Closing(); }, [this] { return m_strFolder; });
}

void CShowDirectoryUSBDlg::Steps() {
    Check();
    // Bring the hidden KOVA folder out under its visible name in the drive root.
    if (Path::FindDataFolder(m_strDrive, m_strDataFolder)) {
        BeginJournal(JournalKind::UnlockUsb, m_strDataFolder, "");
        std::string container;
        std::string hidden;
        if (Path::FindContainer(m_strDataFolder, container) && Path::FindKovaFolder(container, false, hidden)) {
            // The journal names the hidden folder and where it comes out first.
            std::string target = Path::MakeUniqueName(m_strDrive, Path::VisibleName(hidden));
            std::string visible;
            CJournal& journal = m_Journal.Data();
            JournalPlaceOf(hidden, journal.hidden);
            journal.hiddenId = JournalIdOf(hidden);
            JournalPlaceOf(target, journal.folder);
            // The visible folder is the hidden one moved, so it shares the hidden folder's id.
            journal.folderId = journal.hiddenId;
            // Written before the move, so that an interruption during ShowKovaFolder still leaves
            // a record.
            WriteJournalStage(JournalStage::BringOut);
            // Only a successful move sets m_bBroughtOut; otherwise the code below adopts or
            // creates a folder.
            if (Path::ShowKovaFolder(m_strDataFolder, target, visible)) {
                m_strFolder = target;
                m_bBroughtOut = true;
                Path::MarkKovaFolder(m_strFolder);
            }
        }
    } else {
        m_strDataFolder.clear();
    }

    Check();
    // An existing visible KOVA folder is adopted first; only if that fails is a new one created,
    // whose failure is reported with Path's last failure.
    if (m_strFolder.empty() && !Path::AdoptKovaFolder(m_strDrive, m_strFolder)) {
        m_strFolder.clear();
        if (!Path::CreateKovaFolder(m_strDrive, m_strFolder)) {
            m_strFolder.clear();
            const Path::Failure& failure = Path::LastFailure();
            FailWith(failure.code, failure.path);
        }
    }

    // Before anything is decrypted into it: another user of this computer
    // must not delete, swap or plant files in the open folder.
    MakeFolderPrivate(m_strFolder);

    Check();
    Search(m_strFolder, false, true, true, true, SHOW_STEP_SEARCH, SHOW_STEP_SEARCH_END, m_FindList);
    if (!m_bBroughtOut) {
        // Archives in a folder that was already visible are the user's own
        // files: ours come out of the container (an interrupted lock's archive
        // is put back there by the recovery, which its journal tells).
        for (auto& item : m_FindList) {
            // With flags cleared, ArchiveEntries finds nothing, so neither the journal nor the
            // archive deletion happens for these files.
            item.m_nFlag = 0;
            item.m_nPartNumber = 0;
        }
    }

    Check();
    // Cleared so that the rollback sees only what this run extracted.
    m_ExtractedList.clear();
    m_strExtracting.clear();

    const CFindList archives = ArchiveEntries();
    // A journal is kept only when a data folder was bound and there are archives to remove.
    const bool journal = m_Journal.Bound() && !archives.empty();
    if (journal) {
        // The folder is recorded again because it may have been adopted or created instead of
        // brought out.
        JournalPlaceOf(m_strFolder, m_Journal.Data().folder);
        m_Journal.Data().folderId = JournalIdOf(m_strFolder);
        JournalArchives();
        WriteJournalStage(JournalStage::Extract);
    }
    if (DecryptionStep(m_FindList, m_strFolder, SHOW_STEP_DECRYPT, SHOW_STEP_DECRYPT_END)) {
        // The decrypted files reach the device before their archive goes.
        FlushFolder(m_strFolder);
    }

    // This stage marks that the extraction finished before any archive is deleted.
    if (journal) WriteJournalStage(JournalStage::DeleteArchive);
    DeletionStep(archives, false, false, false, SHOW_STEP_DELETE, SHOW_STEP_DELETE_END);
    // Success is set before the journal goes, so a failed removal does not undo the unlock.
    m_nSucceeded = 1;
    // A journal that cannot be removed is finished by the next recovery.
    (void)m_Journal.Remove();
}

CFindList CShowDirectoryUSBDlg::WrittenByTheLibrary() const {
    // The library creates every folder, and writes files on several threads,
    // before it reports them; after a cancel or a failure some of what it
    // wrote is in no event. Those are the top-level entries that were not in
    // the folder before the decryption and carry the name of a top-level item
    // of one of the archives.
    std::set<std::string> before;
    // Everything the search found, that is, what was in the folder before the decryption.
    for (const auto& item : m_FindList) before.insert(item.m_strPath);
    std::set<std::string> archiveNames;
    // The stored password hash is what opens the archives for listing.
    const std::wstring password = TOLMLibV2::FromUtf8(m_SettingData.m_strPasswordHash);
    for (const auto& item : m_FindList) {
        if (item.m_nFlag != 1 || item.m_nPartNumber != 0) continue;
        std::vector<TOLMLibV2::CItemRecord> records;
        // An archive that cannot be listed adds no names; its items are then found only through
        // the extraction events.
        if (TOLMLibV2::ListArchiveW(TOLMLibV2::FromUtf8(item.m_strPath).c_str(), password.c_str(), false, records) != 0)
            continue;
        for (const auto& record : records) {
            // Records with parent 0 are top-level items; their stored names are turned into system
            // names so that they match the directory entries.
            if (record.parentId == 0)
                archiveNames.insert(TOLMLibV2::ToUtf8(TOLMLibV2::SystemNameFromStored(record.general.name)));
        }
    }
    std::set<std::string> reported;
    for (const auto& item : m_ExtractedList) reported.insert(item.m_strPath);

    CFindList written;
    std::set<std::string> taken;
    fs::DirectoryStream stream;
    if (stream.Open(m_strFolder) == 0) {
        fs::DirEntry entry;
        bool end = false;
        std::vector<std::string> names;
        while (stream.Next(entry, end) == 0 && !end) names.push_back(entry.name);
        stream.Close();
        for (const auto& name : names) {
            const std::string path = Path::Combine(m_strFolder, name);
            // Entries that were there before are never removed here.
            if (before.count(path) != 0) continue;
            // A new entry is taken only if it carries a top-level archive name or was reported by
            // an event; e.g. a new "docs" from an archive is taken together with its subtree.
            if (archiveNames.count(name) == 0 && reported.count(path) == 0) continue;
            AppendTree(path, written);
        }
    }
    for (const auto& item : written) taken.insert(item.m_strPath);
    // What the events reported in entries that were there before (files the
    // library overwrote) goes as well, after the new entries.
    for (const auto& item : m_ExtractedList) {
        // insert reports true only for a path not yet taken, so an event already covered by a
        // subtree is not listed twice.
        if (taken.insert(item.m_strPath).second) written.push_back(item);
    }
    return written;
}

void CShowDirectoryUSBDlg::Rollback() {
    // Cleared so that the rollback's own steps are not cut short by the cancel that may have led
    // here.
    m_nCancelRequest = 0;
    try {
        SendStep(SHOW_STEP_ROLLBACK);
        // Whatever the library wrote goes again.
        const CFindList written = m_strFolder.empty() ? m_ExtractedList : WrittenByTheLibrary();
        DeletionStep(written, false, false, true, SHOW_STEP_ROLLBACK_DELETE, SHOW_STEP_ROLLBACK_DELETE_END);
        bool back = true;
        // The folder is hidden again only if this run brought it out and both places are known.
        if (m_bBroughtOut && !m_strFolder.empty() && !m_strDataFolder.empty()) {
            std::string hidden;
            back = Path::HideKovaFolder(m_strFolder, m_strDataFolder, "", hidden) == 0;
        }
        // A folder that did not go back stays named in the journal.
        if (back) (void)m_Journal.Remove();
    } catch (...) {
    }
    SendStep(SHOW_STEP_ROLLBACK_END);
}

// Flushes the drive's volume; its result is ignored.
void CShowDirectoryUSBDlg::Closing() { (void)Path::FlushVolume(m_strDrive); }

void CShowDirectoryUSBDlg::RecordExtracted() {
    // Nothing is recorded unless a begin event named a destination; clearing it at the end keeps a
    // second end event from recording the item twice.
    if (m_strExtracting.empty()) return;
    CFindItem item;
    int error = 0;
    if (ReadFindItem(m_strExtracting, item, error)) {
        // Extracted items are never archives for the later steps.
        item.m_nFlag = 0;
        item.m_nPartNumber = 0;
        m_ExtractedList.push_back(std::move(item));
    }
    m_strExtracting.clear();
}

intptr_t CShowDirectoryUSBDlg::OnArchiveEvent(unsigned event, void* record) {
    using namespace TOLMLibV2;
    switch (event) {
    case NOTIFY_EXTRACT_ITEM_BEGIN: {
        const auto* info = static_cast<const ExtractProgressInfo*>(record);
        // A missing record or path leaves the name empty, so the matching end records nothing.
        m_strExtracting =
            info != nullptr && info->pszDestinationPath != nullptr ? ToUtf8(info->pszDestinationPath) : std::string();
        break;
    }
    case NOTIFY_EXTRACT_ITEM_END:
    // The end of the whole extraction also records the last item in case it had no item-end event.
    case NOTIFY_EXTRACT_END:
        RecordExtracted();
        break;
    default:
        break;
    }
    // Every event also reaches the base handler, whatever was recorded here.
    return CFileStepsDlg::OnArchiveEvent(event, record);
}

void CShowDirectoryUSBDlg::OnStep(int32_t code) {
    switch (code) {
    case STEP_ERROR_REPORT:
        ErrorReport();
        break;
    case SHOW_STEP_SEARCH:
        BusyStep(WorkflowText::IDS_SEARCHING_USB);
        break;
    case SHOW_STEP_DECRYPT:
        PercentageStep(WorkflowText::IDS_DECRYPTING_USB);
        break;
    case SHOW_STEP_DELETE:
        UncancellableStep(WorkflowText::IDS_DELETING_DEC_USB);
        break;
    case SHOW_STEP_DELETE_END:
        DeletionEnd();
        break;
    case SHOW_STEP_ROLLBACK:
        DisableCancel();
        break;
    case SHOW_STEP_ROLLBACK_DELETE:
        UncancellableStep(WorkflowText::IDS_DELETING_TEMP_USB);
        break;
    case SHOW_STEP_ROLLBACK_DELETE_END:
        DeletionEnd();
        break;
    case STEP_COMPLETION:
        Completion();
        break;
    default:
        break;  // the ends of the search, of the decryption and of the rollback
    }
}

bool CShowDirectoryUSBDlg::IsRefreshingStep(int32_t code, bool& copy) const {
    // The USB shape has no copy step, so the deletion counter is always the one used.
    copy = false;
    return code == SHOW_STEP_DELETE || code == SHOW_STEP_ROLLBACK_DELETE;
}

// ---- on the desktop -----------------------------------------------------------------------

CShowDirectoryDesktopDlg::~CShowDirectoryDesktopDlg() = default;

void CShowDirectoryDesktopDlg::Run() {
    // The result of this shape is m_strKovaFolder.
    RunShape([this] { Steps(); }, [this] { Rollback(); }, [this] { Closing(); }, [this] { return m_strKovaFolder; });
}

void CShowDirectoryDesktopDlg::Steps() {
    Check();
    m_strDesktop = Path::DesktopPath();
    if (Path::FindDataFolder(m_strDrive, m_strDataFolder)) {
        // The work folder is a new path on the drive; an empty path later counts as not locked.
        m_strWorkFolder = Path::NewTempFolderPath(m_strDrive);
        BeginJournal(JournalKind::UnlockDesktop, m_strDataFolder, m_strDesktop);
        std::string container;
        std::string hidden;
        const bool locked = !m_strWorkFolder.empty() && Path::FindContainer(m_strDataFolder, container) &&
                            Path::FindKovaFolder(container, false, hidden);
        if (locked) {
            // The journal names the hidden folder and the work folder first.
            CJournal& journal = m_Journal.Data();
            JournalPlaceOf(hidden, journal.hidden);
            journal.hiddenId = JournalIdOf(hidden);
            // The work folder is the hidden folder moved, so it shares its id.
            journal.workId = journal.hiddenId;
            JournalPlaceOf(m_strWorkFolder, journal.work);
            // The visible name is recorded so that the recovery can hide the folder under it
            // again.
            journal.name = Path::VisibleName(hidden);
            WriteJournalStage(JournalStage::BringOut);
        }
        std::string visible;
        if (locked && Path::ShowKovaFolder(m_strDataFolder, m_strWorkFolder, visible)) {
            // The visible name becomes the base name of the desktop folder.
            m_strName = visible;
            // The work folder is no KOVA folder any more.
            Path::RemoveKovaMarker(m_strWorkFolder);
        } else {
            m_strWorkFolder.clear();
            m_strName.clear();
            // Nothing moved: nothing for a journal to tell.
            if (const int rc = m_Journal.Remove(); rc != 0) FailWith(rc, m_Journal.FailedPath());
        }
    } else {
        m_strDataFolder.clear();
    }

    if (!m_strWorkFolder.empty()) {
        Check();
        uint32_t attributes = 0;
        (void)fs::GetDosAttributes(m_strWorkFolder, attributes);
        (void)fs::SetDosAttributes(m_strWorkFolder, attributes | Path::kAttributeSystem | Path::kAttributeHidden);
        Path::AddShellClsid(m_strWorkFolder);

        Check();
        Search(m_strWorkFolder, true, true, true, true, SHOW_STEP_SEARCH, SHOW_STEP_SEARCH_END, m_FindList);

        Check();
        // A unique name keeps an existing desktop entry from being taken.
        const std::string folder = Path::MakeUniqueName(m_strDesktop, m_strName);
        JournalPlaceOf(folder, m_Journal.Data().target);
        // Written before the folder exists, so that an interruption right after the mkdir still
        // names it.
        WriteJournalStage(JournalStage::MakeFolder);
        if (fs::MakeDirectory(folder, 0700) != 0) Fail();
        // Set only after the creation, so that the rollback deletes only a folder this run made.
        m_strNewFolder = folder;
        // The id can be read only once the folder exists.
        m_Journal.Data().targetId = JournalIdOf(folder);
        JournalArchives();
        WriteJournalStage(JournalStage::Extract);

        Check();
        CopyStep(m_strWorkFolder, m_strNewFolder, m_FindList, CopyMode::Unlock);
        // Marked before the decryption, so that an interrupted run leaves a
        // folder the recovery recognises.
        Path::MarkKovaFolder(m_strNewFolder);

        Check();
        if (DecryptionStep(m_FindList, m_strNewFolder, SHOW_STEP_DECRYPT, SHOW_STEP_DECRYPT_END)) {
            FlushFolder(m_strNewFolder);
        }

        // The archive and the rest of the work folder, the work folder last.
        CFindList deletion = m_FindList;
        PutFolderInFront(m_strWorkFolder, deletion);
        WriteJournalStage(JournalStage::DeleteArchive);
        DeletionStep(deletion, false, false, false, SHOW_STEP_DELETE, SHOW_STEP_DELETE_END);
        // The result folder is named only after the work folder was deleted.
        m_strKovaFolder = m_strNewFolder;
        m_nSucceeded = 1;
        // A journal that cannot be removed is finished by the next recovery.
        (void)m_Journal.Remove();
        return;
    }

    // Nothing locked: the visible KOVA folder on the desktop, or a new one.
    // A folder another USB memory showed is never taken over.
    Check();
    std::string found;
    // The first pass wants a KOVA folder with a matching ID; the second takes any KOVA folder and
    // marks it as this drive's.
    if (FindOwnKovaFolder(true, found)) {
        m_strKovaFolder = found;
    } else if (FindOwnKovaFolder(false, found)) {
        Path::MarkKovaFolder(found);
        m_strKovaFolder = found;
    } else {
        const std::string folder = Path::MakeUniqueName(m_strDesktop, Path::kKovaFolderName);
        if (fs::MakeDirectory(folder, 0700) != 0) Fail();
        Path::MarkKovaFolder(folder);
        m_strKovaFolder = folder;
        // A new folder was made although another drive's folder was passed over; the message goes
        // to the window with a copy of the request.
        if (!m_strPassedOver.empty()) {
            MessageRequest request;
            request.stringId = IDS_DESKTOP_FOLDER_OF_OTHER_DRIVE;
            request.arguments.push_back({0, Path::FileName(m_strPassedOver)});
            request.arguments.push_back({0, Path::FileName(folder)});
            request.icon = MessageIcon::Information;
            SendToWindow([this, request] { ShowMessage(request); });
        }
    }
    m_nSucceeded = 1;
}

bool CShowDirectoryDesktopDlg::FindOwnKovaFolder(bool checkID, std::string& found) {
    // Returns the first match in listing order; candidates are compared by device and inode with
    // m_ForeignFolders.
    fs::DirectoryStream listing;
    if (listing.Open(m_strDesktop) != 0) return false;
    for (;;) {
        fs::DirEntry entry;
        bool end = false;
        // A read error ends the search as if nothing were found.
        if (listing.Next(entry, end) != 0 || end) return false;
        if (entry.type != fs::FileType::Directory) continue;
        const std::string candidate = Path::Combine(m_strDesktop, entry.name);
        if (!Path::IsKovaFolder(candidate, checkID)) continue;
        fs::FileStatus status;
        if (fs::Stat(candidate, status) != 0) continue;
        bool foreign = false;
        for (const FolderId& id : m_ForeignFolders) foreign |= id.device == status.device && id.inode == status.inode;
        if (foreign) {
            // Only the first foreign folder met is remembered for the message.
            if (m_strPassedOver.empty()) m_strPassedOver = candidate;
            continue;
        }
        found = candidate;
        return true;
    }
}

void CShowDirectoryDesktopDlg::Rollback() {
    m_nCancelRequest = 0;
    try {
        SendStep(SHOW_STEP_ROLLBACK);
        if (!m_strNewFolder.empty()) {
            CFindList found;
            // The new folder is searched anew, because the copy and the decryption may have put
            // anything in it.
            Search(m_strNewFolder, true, false, false, false, SHOW_STEP_ROLLBACK_SEARCH, SHOW_STEP_ROLLBACK_SEARCH_END,
                   found);
            PutFolderInFront(m_strNewFolder, found);
            DeletionStep(found, false, false, true, SHOW_STEP_ROLLBACK_DELETE, SHOW_STEP_ROLLBACK_DELETE_END);
        }
        if (!m_strName.empty() && !m_strWorkFolder.empty() && !m_strDataFolder.empty()) {
            std::string hidden;
            (void)Path::HideAndMarkKovaFolder(m_strWorkFolder, m_strDataFolder, m_strName, hidden);
        }
        // What did not go (the new folder, the work folder) stays named in the journal.
        const bool newGone = m_strNewFolder.empty() || !fs::Exists(m_strNewFolder);
        const bool workGone = m_strWorkFolder.empty() || !fs::Exists(m_strWorkFolder);
        // The journal is removed only when neither folder is left for a recovery to handle.
        if (newGone && workGone) (void)m_Journal.Remove();
    } catch (...) {
    }
    SendStep(SHOW_STEP_ROLLBACK_END);
}

void CShowDirectoryDesktopDlg::Closing() { (void)Path::FlushVolume(m_strDrive); }

void CShowDirectoryDesktopDlg::OnStep(int32_t code) {
    switch (code) {
    case STEP_ERROR_REPORT:
        ErrorReport();
        break;
    case SHOW_STEP_SEARCH:
        BusyStep(WorkflowText::IDS_SEARCHING_USB);
        break;
    case SHOW_STEP_COPY:
        SetPercentageMode();
        m_View.stepTextId = WorkflowText::IDS_COPYING_USB_DESKTOP;
        StartRefreshTimer();
        break;
    case SHOW_STEP_COPY_END:
        CopyEnd();
        break;
    case SHOW_STEP_DECRYPT:
        PercentageStep(WorkflowText::IDS_DECRYPTING_DESKTOP);
        break;
    case SHOW_STEP_DELETE:
        UncancellableStep(WorkflowText::IDS_DELETING_DEC_USB);
        break;
    case SHOW_STEP_DELETE_END:
        DeletionEnd();
        break;
    case SHOW_STEP_ROLLBACK:
        DisableCancel();
        break;
    case SHOW_STEP_ROLLBACK_SEARCH:
        BusyStep(WorkflowText::IDS_SEARCHING_DESKTOP);
        break;
    case SHOW_STEP_ROLLBACK_DELETE:
        UncancellableStep(WorkflowText::IDS_DELETING_TEMP_DESKTOP);
        break;
    case SHOW_STEP_ROLLBACK_DELETE_END:
        DeletionEnd();
        break;
    case STEP_COMPLETION:
        Completion();
        break;
    default:
        break;
    }
}

bool CShowDirectoryDesktopDlg::IsRefreshingStep(int32_t code, bool& copy) const {
    // The copy step refreshes from the copy counter, and the deletion steps from the deletion
    // counter.
    copy = code == SHOW_STEP_COPY;
    return code == SHOW_STEP_COPY || code == SHOW_STEP_DELETE || code == SHOW_STEP_ROLLBACK_DELETE;
}

}  // namespace KOVA

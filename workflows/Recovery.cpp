#include "workflows/Recovery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/WideText.h"
#include "core/Path.h"
#include "platform/Directory.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"
#include "workflows/Journal.h"
#include "workflows/RecoveryCopies.h"
#include "workflows/RecoveryNames.h"
#include "workflows/RecoveryPlaces.h"
#include "workflows/RecoverySources.h"
#include "workflows/RecoveryTrust.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

using namespace recovery;

constexpr uint32_t kHiddenSystem = Path::kAttributeHidden | Path::kAttributeSystem;

// One recovery: the journal read and checked, then the actions of its stage.
class CRecovery {
public:
    CRecovery(std::string drive, std::string desktop, std::string local, const CKOVASettingDataV2& settings)
        : m_Places(std::move(drive), std::move(desktop)), m_strLocal(std::move(local)), m_Settings(settings) {}

    RecoveryResult Run() {
        if (!Path::FindDataFolder(m_Places.Drive(), m_strDataFolder)) m_strDataFolder.clear();
        if (!m_strDataFolder.empty()) Journal();
        ReportLeftovers();
        return m_Log.Take();
    }

private:
    void Add(int32_t id, std::vector<MessageArgument> args, bool failure = false) {
        m_Log.Add(id, std::move(args), failure);
    }
    void Failed(const std::string& path, int code) { m_Log.Failed(path, code); }
    std::string Resolve(const JournalPlace& place) const { return m_Places.Resolve(place); }

    // ---- the journal ------------------------------------------------------------------

    // The folder holding the journal: the data folder, or (when its settings
    // file was lost and a new data folder made) another folder of the drive
    // root marked as data folder that holds one.
    std::string JournalFolder() const {
        if (JournalPresent(m_strDataFolder)) return m_strDataFolder;
        for (const auto& e : List(m_Places.Drive())) {
            if (e.type != fs::FileType::Directory || e.path == m_strDataFolder) continue;
            if (Path::IsFolderOfType(e.path, Path::TYPE_DATAFOLDER) && JournalPresent(e.path)) return e.path;
        }
        return m_strDataFolder;
    }

    void Journal() {
        CJournal journal;
        bool present = false;
        std::string reason;
        const std::string folder = JournalFolder();
        const std::string path = Path::Combine(folder, kJournalFileName);
        const int rc = ReadJournal(folder, journal, present, reason);
        if (!present) {
            // A journal whose first write stopped before its rename: the
            // stage it announced had not begun.
            const std::string temp = Path::Combine(folder, kJournalTempName);
            fs::FileStatus st;
            if (fs::Stat(temp, st) == 0 && st.type == fs::FileType::Regular)
                (void)m_Places.RemoveEntry(temp, false, &st);
            // A local copy without the drive's journal tells of nothing (a run
            // stopped before its drive write, or after its journal went).
            RemoveLocalCopy();
            return;
        }
        if (rc == EINVAL) {
            // Not one this program writes: set aside, so that it is told once.
            const std::string aside = Path::MakeUniqueName(
                folder, std::string(kJournalFileName) + ".invalid-" + std::to_string(std::time(nullptr)));
            fs::Directory data;
            int moved = m_Places.OpenFolder(folder, data);
            if (moved == 0)
                moved = fs::RenameAt(data, std::string(kJournalFileName), data, Path::FileName(aside), true);
            if (moved != 0) {
                Failed(path, moved);
            } else {
                Add(IDS_RECOVERY_JOURNAL_INVALID, {Text(path), Text(reason), Text(Path::FileName(aside))}, true);
            }
            return;
        }
        if (rc != 0) {
            Failed(path, rc);
            return;
        }
        if (HasDesktopPlace(journal) && !JournalConfirmed(journal, m_strLocal, m_Places)) {
            Unconfirmed(journal, path);
            return;  // the journal stays for the PC that ran the work
        }
        m_Journal = journal;
        // The data folder and the container are the program's own; a marker
        // write of the run may have stopped in them.
        m_Copies.RemoveStaleIniTemps(m_strDataFolder);
        if (std::string container; Path::FindContainer(m_strDataFolder, container))
            m_Copies.RemoveStaleIniTemps(container);
        Act();
        if (m_Log.AnyFailed()) return;  // the journal stays for the next start
        if (const int removed = RemoveJournal(folder); removed != 0) {
            Failed(path, removed);
            return;
        }
        RemoveLocalCopy();
    }

    void RemoveLocalCopy() {
        if (m_strLocal.empty()) return;
        if (const int rc = RemoveLocalJournal(m_strLocal); rc != 0) Failed(m_strLocal, rc);
    }

    // A journal naming desktop places without this PC's record of its run:
    // what it names there is reported, nothing is changed.
    void Unconfirmed(const CJournal& j, const std::string& path) {
        m_Log.FailedWith(IDS_RECOVERY_DESKTOP_UNCONFIRMED, {Text(path)});
        for (const JournalPlace* place : {&j.folder, &j.temp, &j.work, &j.hidden, &j.target}) {
            if (!place->Given() || place->base != JournalPlace::Base::Desktop) continue;
            const std::string resolved = Resolve(*place);
            fs::FileStatus st;
            if (!resolved.empty() && fs::Stat(resolved, st) == 0) Add(IDS_RECOVERY_LEFT_OVER, {Text(resolved)});
        }
    }

    // A folder the overwrite-and-delete renamed before removing it: found
    // beside its old path by its device and inode, removed when empty.
    void RemoveRenamedFolder(const std::string& oldPath, const JournalId& id) {
        if (!m_Journal.wipe || !id.known || oldPath.empty()) return;
        const std::string parent = fs::ParentPath(oldPath);
        for (const auto& e : List(parent)) {
            if (e.type != fs::FileType::Directory || !IsWipeName(e.name) || !IsFolder(e.path, id)) continue;
            m_Copies.RemoveMarkedIfEmpty(e.path);
            return;
        }
    }

    // The folder of the container with the recorded device and inode, or "".
    std::string InContainer(const JournalId& id) const {
        std::string container;
        if (!id.known || !Path::FindContainer(m_strDataFolder, container)) return {};
        for (const auto& e : List(container)) {
            if (e.type == fs::FileType::Directory && IsFolder(e.path, id)) return e.path;
        }
        return {};
    }

    void Act() {
        const CJournal& j = m_Journal;
        switch (j.stage) {
        case JournalStage::InUse:
            InUse();
            break;
        case JournalStage::Prepare:
        case JournalStage::Encrypt:
            LockBeforeDeletion();
            break;
        case JournalStage::Delete:
            LockDeletion();
            break;
        case JournalStage::BringOut:
            BringBack();
            break;
        case JournalStage::MakeFolder:
            m_Copies.RemoveIfEmpty(Resolve(j.target));
            if (j.kind == JournalKind::UnlockDesktop) BringBack();
            break;
        case JournalStage::Extract:
            Extraction();
            break;
        case JournalStage::DeleteArchive:
            ArchiveDeletion();
            break;
        case JournalStage::Copy:
            UndoCopy();
            break;
        case JournalStage::Save: {
            // The saved settings tell which copy counts.
            const bool toDesktop = j.target.base == JournalPlace::Base::Desktop;
            const bool saved = m_Settings.m_pfl == (toDesktop ? PFL_DESKTOP : PFL_USBMEMORY);
            if (saved) {
                FinishRelocation();
            } else {
                UndoCopy();
            }
            break;
        }
        case JournalStage::DeleteOld:
            FinishRelocation();
            break;
        }
    }

    // The in-use test moved the KOVA folder into the temporary folder (or, for
    // the relocation, renamed it to the temporary name) and did not move it back.
    void InUse() {
        const CJournal& j = m_Journal;
        const std::string folder = Resolve(j.folder);
        const std::string temp = Resolve(j.temp);
        if (folder.empty()) return;
        if (!fs::Exists(folder) && !temp.empty()) {
            const std::string moved =
                j.kind == JournalKind::Relocate ? temp : Path::Combine(temp, Path::FileName(folder));
            if (!IsFolder(moved, j.folderId)) {
                Failed(folder, ENOENT);
                return;
            }
            if (const int rc = m_Places.MoveFolder(moved, folder, j.folderId); rc != 0) {
                Failed(moved, rc);
                return;
            }
            Add(IDS_RECOVERY_MOVED_BACK, {Text(folder)});
        }
        if (j.kind != JournalKind::Relocate) m_Copies.RemoveIfEmpty(temp);
    }
    // ---- archives ---------------------------------------------------------------------

    // The full check of an archive with the settings' password (cached).
    bool Verified(const std::string& archive) {
        auto it = m_Verified.find(archive);
        if (it != m_Verified.end()) return it->second;
        const std::wstring path = TOLMLibV2::FromUtf8(archive);
        const std::wstring password = TOLMLibV2::FromUtf8(m_Settings.m_strPasswordHash);
        TOLMLibV2::ResetNotifyWindow();
        const int result = TOLMLibV2::TestArchiveW(path.c_str(), password.c_str(), false);
        const bool ok = result == 0 && TOLMLibV2::GetErrorData().nKind == TOLMLibV2::ERRORKIND_NONE;
        m_Verified[archive] = ok;
        return ok;
    }

    // The archive file and its numbered parts directly in `folder`.
    static std::vector<std::string> ArchiveFiles(const std::string& folder, const std::string& name) {
        std::vector<std::string> files;
        for (const auto& e : List(folder)) {
            if (e.type == fs::FileType::Regular && IsPartOf(e.name, name)) files.push_back(e.path);
        }
        return files;
    }

    // Makes sure the archive (every part) and its folder are on the device
    // before any plain copy goes.
    bool Secure(const std::string& folder, const std::string& name) {
        for (const auto& file : ArchiveFiles(folder, name)) {
            fs::NativeHandle h = fs::kInvalidHandle;
            int code = fs::Open(file, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, h);
            if (code == 0) {
                code = fs::Sync(h);
                fs::Close(h);
            }
            if (code != 0) {
                Failed(file, code);
                return false;
            }
        }
        fs::NativeHandle h = fs::kInvalidHandle;
        if (fs::Open(folder, fs::kOpenRead | fs::kOpenDirectory | fs::kOpenNoFollow, 0, h) == 0) {
            (void)fs::Sync(h);
            fs::Close(h);
        }
        return true;
    }

    // The archive the journal identified, as it is in `folder`.
    static bool SameIdentity(const std::string& folder, const JournalArchive& recorded) {
        if (!recorded.identified) return false;
        JournalArchive found;
        int error = 0;
        return IdentifyArchive(Path::Combine(folder, recorded.name), found, error) && found.size == recorded.size &&
               found.headMd5 == recorded.headMd5;
    }

    // The journal's archives in `folder`, each identical to the journal's
    // record, passing the full check and flushed; false (reported) otherwise.
    bool CheckedArchives(const std::string& folder, std::vector<std::unique_ptr<CArchiveItems>>& items) {
        for (const auto& recorded : m_Journal.archives) {
            const std::string path = Path::Combine(folder, recorded.name);
            if (!SameIdentity(folder, recorded) || !Verified(path)) {
                m_Log.FailedWith(IDS_RECOVERY_UNVERIFIED, {Text(path)});
                return false;
            }
            if (!Secure(folder, recorded.name)) return false;
            auto archive = std::make_unique<CArchiveItems>();
            if (!archive->Open(path, m_Settings.m_strPasswordHash)) {
                m_Log.FailedWith(IDS_RECOVERY_UNVERIFIED, {Text(path)});
                return false;
            }
            items.push_back(std::move(archive));
        }
        return true;
    }

    void RemoveFiles(const std::vector<std::string>& files) {
        for (const auto& file : files) {
            if (const int rc = m_Places.RemoveEntry(file, false); rc != 0) {
                Failed(file, rc);
            } else {
                Add(IDS_RECOVERY_REMOVED_ARCHIVE, {Text(file)});
            }
        }
    }

    // The archive the lock was making when it stopped (the deletion had not
    // begun): it goes when its creation had not finished (its head still
    // zeros) or when it is complete and passes the full check.
    void RemoveArchiveInTheMaking(const std::string& folder) {
        for (const auto& recorded : m_Journal.archives) {
            const std::string path = Path::Combine(folder, recorded.name);
            const std::vector<std::string> files = ArchiveFiles(folder, recorded.name);
            if (files.empty()) continue;
            const bool hasMain = fs::Exists(path);
            if (!hasMain || HasZeroHead(path)) {
                for (const auto& file : files) {
                    if (const int rc = m_Places.RemoveEntry(file, false); rc != 0) {
                        Failed(file, rc);
                    } else {
                        Add(IDS_RECOVERY_REMOVED_PARTIAL_ARCHIVE, {Text(file)});
                    }
                }
            } else if (Verified(path)) {
                RemoveFiles(files);
            } else {
                m_Log.FailedWith(IDS_RECOVERY_UNVERIFIED, {Text(path)});
            }
        }
    }

    CopyOptions SkipOurs(CopyOptions options) const {
        options.skipTop.insert(fs::NameKey(Path::kDesktopIniName));
        for (const auto& a : m_Journal.archives) options.skipTop.insert(fs::NameKey(a.name));
        return options;
    }
    void ReturnToContainer(const std::string& folder, const std::string& name, int32_t id) {
        m_Copies.RemoveStaleIniTemps(folder);
        std::string hidden;
        Path::RemoveShellClsid(folder);
        const int code = name.empty() ? Path::HideKovaFolder(folder, m_strDataFolder, "", hidden)
                                      : Path::HideAndMarkKovaFolder(folder, m_strDataFolder, name, hidden);
        if (code != 0) {
            Failed(folder, code);
            return;
        }
        Add(id, {Text(folder)});
    }

    // A folder that reached the container but may lack its marker.
    void MarkInContainer(const std::string& hidden) {
        m_Copies.RemoveStaleIniTemps(hidden);
        if (Path::IsKovaFolder(hidden, false)) return;
        if (Path::MarkKovaFolder(hidden)) {
            Add(IDS_RECOVERY_MARKED_HIDDEN, {Text(Path::VisibleName(hidden))});
        } else {
            Failed(hidden, Path::LastFailure().code);
        }
    }

    // ---- the stages ---------------------------------------------------------------

    // A lock that stopped before its deletion: the plain files are all there;
    // the archive in the making and the work folder go, the folder is reset.
    void LockBeforeDeletion() {
        const CJournal& j = m_Journal;
        const std::string folder = Resolve(j.folder);
        if (j.kind == JournalKind::LockUsb) {
            if (!IsFolder(folder, j.folderId)) {
                Failed(folder, ENOENT);
                return;
            }
            RemoveArchiveInTheMaking(folder);
            m_Copies.RemoveStaleIniTemps(folder);
            uint32_t attributes = 0;
            if (fs::GetDosAttributes(folder, attributes) == 0 && (attributes & kHiddenSystem) != 0) {
                Path::RemoveShellClsid(folder);
                (void)fs::SetDosAttributes(folder, 0);
                Add(IDS_RECOVERY_RESET_FOLDER, {Text(folder)});
            }
            return;
        }
        if (j.kind != JournalKind::LockDesktop) return;
        const std::string work = Resolve(j.work);
        if (work.empty() || !fs::Exists(work)) return;
        // The work folder was made after the journal named it; before its
        // identity was written only an empty one is taken.
        if (!j.workId.known) {
            m_Copies.RemoveMarkedIfEmpty(work);
            return;
        }
        if (!IsFolder(work, j.workId)) {
            Add(IDS_RECOVERY_LEFT_OVER, {Text(work)});
            return;
        }
        RemoveArchiveInTheMaking(work);
        if (!m_Log.AnyFailed() && !m_Copies.RemoveMarkedIfEmpty(work)) Add(IDS_RECOVERY_LEFT_OVER, {Text(work)});
    }

    // A lock that stopped while deleting the plain files (or moving the
    // folder into the container): finished.
    void LockDeletion() {
        const CJournal& j = m_Journal;
        const std::string folder = Resolve(j.folder);
        if (j.kind == JournalKind::LockUsb) {
            if (!IsFolder(folder, j.folderId)) {
                const std::string hidden = InContainer(j.folderId);
                if (hidden.empty()) {
                    Failed(folder, ENOENT);
                } else {
                    MarkInContainer(hidden);
                }
                return;
            }
            std::vector<std::unique_ptr<CArchiveItems>> items;
            if (!CheckedArchives(folder, items)) return;
            CSources sources;
            for (const auto& a : items) sources.Add(a.get());
            CopyOptions options;
            options.renameAside = true;
            options.unfinished = true;
            options.wipeResidue = j.wipe;
            m_Copies.RemoveStaleIniTemps(folder);
            const fs::FileStatus expected = StatusOf(j.folderId);
            m_Copies.RemoveCopiesIn(folder, sources, SkipOurs(options), &expected);
            if (m_Log.AnyFailed()) return;
            (void)fs::SetDosAttributes(folder, 0);
            ReturnToContainer(folder, "", IDS_RECOVERY_RETURNED_KOVA_FOLDER);
            return;
        }
        if (j.kind != JournalKind::LockDesktop) return;
        const std::string work = Resolve(j.work);
        if (!IsFolder(work, j.workId)) {
            const std::string hidden = InContainer(j.workId);
            if (hidden.empty()) {
                Failed(work, ENOENT);
            } else {
                MarkInContainer(hidden);
            }
            return;
        }
        std::vector<std::unique_ptr<CArchiveItems>> items;
        if (!CheckedArchives(work, items)) return;
        if (IsFolder(folder, j.folderId)) {
            CSources sources;
            for (const auto& a : items) sources.Add(a.get());
            CopyOptions options;
            options.unfinished = true;
            options.wipeResidue = j.wipe;
            const fs::FileStatus expected = StatusOf(j.folderId);
            m_Copies.RetireFolder(folder, sources, options, &expected);
        } else {
            RemoveRenamedFolder(folder, j.folderId);
        }
        if (m_Log.AnyFailed()) return;
        m_Copies.RemoveStaleIniTemps(work);
        ReturnToContainer(work, j.name.empty() ? std::string(Path::kKovaFolderName) : j.name,
                          IDS_RECOVERY_RETURNED_WORK_FOLDER);
    }

    // An unlock that stopped before its decryption: the folder goes back.
    void BringBack() {
        const CJournal& j = m_Journal;
        if (j.kind == JournalKind::UnlockUsb) {
            const std::string folder = Resolve(j.folder);
            if (IsFolder(folder, j.hiddenId)) {
                (void)fs::SetDosAttributes(folder, 0);
                ReturnToContainer(folder, "", IDS_RECOVERY_RETURNED_KOVA_FOLDER);
            } else if (const std::string hidden = InContainer(j.hiddenId); !hidden.empty()) {
                MarkInContainer(hidden);
            } else {
                Failed(folder, ENOENT);
            }
            return;
        }
        if (j.kind != JournalKind::UnlockDesktop) return;
        const std::string work = Resolve(j.work);
        if (IsFolder(work, j.workId)) {
            ReturnToContainer(work, j.name.empty() ? std::string(Path::kKovaFolderName) : j.name,
                              IDS_RECOVERY_RETURNED_WORK_FOLDER);
        } else {
            const std::string hidden = InContainer(j.workId);
            if (hidden.empty()) {
                Failed(work, ENOENT);
            } else {
                MarkInContainer(hidden);
            }
        }
    }

    // An unlock that stopped while decrypting: what it wrote goes (only what
    // the checked archives hold), and the folder goes back.
    void Extraction() {
        const CJournal& j = m_Journal;
        if (j.kind == JournalKind::UnlockUsb) {
            const std::string folder = Resolve(j.folder);
            if (!IsFolder(folder, j.folderId)) {
                if (const std::string hidden = InContainer(j.folderId); !hidden.empty()) {
                    MarkInContainer(hidden);
                } else {
                    Failed(folder, ENOENT);
                }
                return;
            }
            std::vector<std::unique_ptr<CArchiveItems>> items;
            if (!CheckedArchives(folder, items)) return;
            CSources sources;
            for (const auto& a : items) sources.Add(a.get());
            CopyOptions options;
            options.renameAside = true;
            options.unfinished = true;
            m_Copies.RemoveStaleIniTemps(folder);
            const fs::FileStatus expected = StatusOf(j.folderId);
            m_Copies.RemoveCopiesIn(folder, sources, SkipOurs(options), &expected);
            // A folder that this run brought out goes back; an adopted one
            // stays visible with its archive for the next unlock.
            if (m_Log.AnyFailed() || !j.hidden.Given()) return;
            (void)fs::SetDosAttributes(folder, 0);
            ReturnToContainer(folder, "", IDS_RECOVERY_RETURNED_KOVA_FOLDER);
            return;
        }
        if (j.kind != JournalKind::UnlockDesktop) return;
        const std::string work = Resolve(j.work);
        const std::string target = Resolve(j.target);
        if (IsFolder(target, j.targetId)) {
            if (!IsFolder(work, j.workId)) {
                Failed(work, ENOENT);
                return;
            }
            std::vector<std::unique_ptr<CArchiveItems>> items;
            if (!CheckedArchives(work, items)) return;
            CSources sources;
            for (const auto& a : items) sources.Add(a.get());
            CFolderSource copied(m_Places.OpenedFolder(work));  // the entries the copy step took from the work folder
            sources.Add(&copied);
            CopyOptions options;
            options.unfinished = true;
            const fs::FileStatus expected = StatusOf(j.targetId);
            m_Copies.RetireFolder(target, sources, options, &expected);
        }
        if (!m_Log.AnyFailed()) BringBack();
    }

    // The journal's archive file as the overwrite-and-delete leaves it on its
    // way: cut to length 0, or of its recorded size with zeros in front.
    bool BeingWiped(const std::string& path, const JournalArchive& recorded) const {
        if (!m_Journal.wipe) return false;
        fs::FileStatus st;
        if (fs::Stat(path, st) != 0 || st.type != fs::FileType::Regular) return false;
        return st.size == 0 || (recorded.identified && st.size == recorded.size && HasZeroHead(path));
    }

    // An archive file the overwrite-and-delete had cut to length 0 and renamed
    // (capitals, the length of the name it had) when it stopped: an empty
    // file directly in the archive's folder.
    void RemoveRenamedArchiveResidue(const std::string& folder) {
        std::set<size_t> lengths;
        for (const auto& e : List(folder)) {
            for (const auto& a : m_Journal.archives)
                if (IsPartOf(e.name, a.name)) lengths.insert(e.name.size());
        }
        for (const auto& a : m_Journal.archives) lengths.insert(a.name.size());
        for (const auto& e : List(folder)) {
            if (e.type != fs::FileType::Regular || !IsWipeName(e.name) || lengths.count(e.name.size()) == 0) continue;
            fs::FileStatus st;
            if (fs::Stat(e.path, st) != 0 || st.size != 0) continue;
            if (const int rc = m_Places.RemoveEntry(e.path, false, &st); rc != 0) {
                Failed(e.path, rc);
            } else {
                Add(IDS_RECOVERY_REMOVED_WIPE_RESIDUE, {Text(e.path)});
            }
        }
    }

    // An unlock that stopped while deleting its archive: the plain files are
    // complete, the rest of the archive goes.
    void ArchiveDeletion() {
        const CJournal& j = m_Journal;
        const std::string folder = Resolve(j.kind == JournalKind::UnlockDesktop ? j.work : j.folder);
        const JournalId& id = j.kind == JournalKind::UnlockDesktop ? j.workId : j.folderId;
        if (!IsFolder(folder, id)) {
            if (j.kind != JournalKind::UnlockDesktop) Failed(folder, ENOENT);
            RemoveRenamedFolder(folder, id);
            return;  // the work folder is gone already
        }
        for (const auto& recorded : j.archives) {
            std::vector<std::string> files = ArchiveFiles(folder, recorded.name);
            const std::string main = Path::Combine(folder, recorded.name);
            if (fs::Exists(main) && !SameIdentity(folder, recorded) && !BeingWiped(main, recorded)) {
                Add(IDS_RECOVERY_LEFT_OVER, {Text(main)});
                continue;
            }
            RemoveFiles(files);
        }
        if (j.wipe) RemoveRenamedArchiveResidue(folder);
        if (j.kind != JournalKind::UnlockDesktop || m_Log.AnyFailed()) return;
        // The rest of the work folder: what the copy step copied to the new folder.
        const std::string target = Resolve(j.target);
        if (IsFolder(target, j.targetId)) {
            CFolderSource copies(m_Places.OpenedFolder(target));
            CopyOptions options;
            options.skipTop.insert(fs::NameKey(Path::kDesktopIniName));
            options.wipeResidue = j.wipe;
            const fs::FileStatus expected = StatusOf(id);
            m_Copies.RemoveCopiesIn(folder, copies, options, &expected);
        }
        if (!m_Copies.RemoveMarkedIfEmpty(folder)) Add(IDS_RECOVERY_LEFT_OVER, {Text(folder)});
    }

    // A relocation that stopped before the settings named the new place: the
    // copy goes.
    void UndoCopy() {
        const CJournal& j = m_Journal;
        const std::string target = Resolve(j.target);
        const std::string folder = Resolve(j.folder);
        if (!IsFolder(target, j.targetId)) return;
        if (!IsFolder(folder, j.folderId)) {
            Failed(folder, ENOENT);
            return;
        }
        CFolderSource source(m_Places.OpenedFolder(folder));
        CopyOptions options;
        options.unfinished = true;  // a file whose copy stopped
        const fs::FileStatus expected = StatusOf(j.targetId);
        m_Copies.RetireFolder(target, source, options, &expected);
    }

    // A relocation that stopped after the settings named the new place: the
    // old folder goes (only what the new one holds).
    void FinishRelocation() {
        const CJournal& j = m_Journal;
        const std::string target = Resolve(j.target);
        const std::string folder = Resolve(j.folder);
        if (!IsFolder(folder, j.folderId)) {
            RemoveRenamedFolder(folder, j.folderId);
            return;  // gone already
        }
        if (!IsFolder(target, j.targetId)) {
            Failed(target, ENOENT);
            return;
        }
        CFolderSource source(m_Places.OpenedFolder(target));
        CopyOptions options;
        options.unfinished = j.wipe;  // a file whose overwrite stopped
        options.wipeResidue = j.wipe;
        const fs::FileStatus expected = StatusOf(j.folderId);
        m_Copies.RetireFolder(folder, source, options, &expected);
    }

    // ---- without a journal: reported, never changed ------------------------------------

    void ReportLeftovers() {
        for (const std::string& place : {m_Places.Drive(), m_Places.Desktop()}) {
            if (place.empty()) continue;
            for (const auto& e : List(place)) {
                // A marker write that stopped before its rename (the re-marking
                // of a KOVA folder of an earlier run comes before any journal)
                // leaves its temporary copy of the folder's own "desktop.ini".
                if (e.type == fs::FileType::Directory && Path::IsKovaFolder(e.path, false))
                    m_Copies.RemoveStaleIniTemps(e.path, false);
                if (e.type != fs::FileType::Directory || !IsTempFolderName(e.name)) continue;
                bool ours = false;
                for (const auto& inner : List(e.path)) {
                    if ((inner.type == fs::FileType::Directory && Path::IsKovaFolder(inner.path, false)) ||
                        (inner.type == fs::FileType::Regular &&
                         (ArchiveKind(inner.path) != 0 || IsUnfinishedArchive(inner.path))))
                        ours = true;
                }
                if (ours) Add(IDS_RECOVERY_LEFT_OVER, {Text(e.path)});
            }
        }
        if (m_strDataFolder.empty()) return;
        std::string container;
        if (!Path::FindContainer(m_strDataFolder, container)) return;
        for (const auto& e : List(container)) {
            if (e.type != fs::FileType::Directory || Path::IsKovaFolder(e.path, false)) continue;
            for (const auto& f : List(e.path)) {
                if (f.type == fs::FileType::Regular && ArchiveKind(f.path) == 1) {
                    Add(IDS_RECOVERY_LEFT_OVER, {Text(e.path)});
                    break;
                }
            }
        }
    }

    RecoveryPlaces m_Places;
    RecoveryLog m_Log;
    CopyRemover m_Copies{m_Places, m_Log};
    std::string m_strLocal;
    const CKOVASettingDataV2& m_Settings;
    std::string m_strDataFolder;
    CJournal m_Journal;
    std::map<std::string, bool> m_Verified;
};

}  // namespace

bool RecoveryResult::AnyFailure() const {
    return std::any_of(actions.begin(), actions.end(), [](const RecoveryAction& a) { return a.failure; });
}

std::string RecoveryActionText(const RecoveryAction& action, Language language) {
    std::vector<std::string> values;
    for (const auto& arg : action.arguments) {
        if (arg.stringId != 0) {
            const char* text = MessageText(arg.stringId, language);
            values.emplace_back(text != nullptr ? text : "");
        } else {
            values.push_back(arg.text);
        }
    }
    // The recovery texts take texts only (numbers come as decimal text).
    std::string out = MessageText(action.stringId, language) != nullptr ? MessageText(action.stringId, language) : "";
    std::string result;
    size_t next = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '%' && i + 1 < out.size() && (out[i + 1] == 's' || out[i + 1] == 'd')) {
            result += next < values.size() ? values[next] : std::string("%") + out[i + 1];
            ++next;
            ++i;
        } else {
            result += out[i];
        }
    }
    return result;
}

std::vector<std::string> RecoveryResult::Lines(Language language) const {
    std::vector<std::string> lines;
    if (actions.empty()) return lines;
    lines.emplace_back(MessageText(IDS_RECOVERY_DONE, language));
    for (const auto& action : actions) lines.push_back(RecoveryActionText(action, language));
    return lines;
}

RecoveryResult RecoverInterruptedWork(const std::string& driveRoot, const std::string& desktop,
                                      const std::string& localJournal, const CKOVASettingDataV2& settings) {
    try {
        CRecovery recovery(Path::RemoveTrailingSeparator(driveRoot),
                           desktop.empty() ? desktop : Path::RemoveTrailingSeparator(desktop), localJournal, settings);
        return recovery.Run();
    } catch (...) {
        RecoveryResult result;
        result.actions.push_back(RecoveryAction{IDS_RECOVERY_FAILED, {Text(driveRoot), Text("")}, true});
        return result;
    }
}

}  // namespace KOVA

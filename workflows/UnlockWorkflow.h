// The unlock workflows ("show"): bring the hidden KOVA folder out of the data
// folder's container, decrypt its archive into a visible KOVA folder and
// delete the archive; when nothing is locked, adopt or create a visible KOVA
// folder. Two workflows by the folder's place: UnlockToUsb (drive root of the
// USB memory) and UnlockToDesktop; UnlockSteps holds what they share.
//
// Linux forms and mends:
//   * The USB memory is named by its mount path (the drive root).
//   * Before the archive is deleted, the decrypted files are flushed to the
//     device (the file system holding them is synced), so that a power loss
//     right after the deletion cannot take the only copy.
//   * The desktop unlock marks its new KOVA folder before the decryption
//     rather than after it, so that the recovery at the next start finds the
//     folder when the unlock is interrupted halfway.
//   * The rollback of the USB unlock moves a folder back into the container
//     only when this run brought it out; an adopted visible folder (for
//     example one holding an archive left by an interrupted lock) stays where
//     the user can see it.
//   * The library writes files ahead of its item events and creates all
//     folders first, so the rollback of the USB unlock also removes the new
//     top-level entries that bear the name of a top-level archive item.
//   * Creating a KOVA folder that fails is reported with the system error and
//     the path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SettingData.h"
#include "workflows/FileSteps.h"
#include "workflows/Journal.h"
#include "workflows/WorkflowRunner.h"

namespace KOVA {

// Step codes of the unlock.
enum : int32_t {
    UNLOCK_STEP_SEARCH = 3,
    UNLOCK_STEP_SEARCH_END = 4,
    UNLOCK_STEP_COPY = 5,
    UNLOCK_STEP_COPY_END = 6,
    UNLOCK_STEP_DECRYPT = 7,
    UNLOCK_STEP_DECRYPT_END = 8,
    UNLOCK_STEP_DELETE = 9,
    UNLOCK_STEP_DELETE_END = 10,
    UNLOCK_STEP_ROLLBACK = 100,
    UNLOCK_STEP_ROLLBACK_END = 101,
    UNLOCK_STEP_ROLLBACK_SEARCH = 102,
    UNLOCK_STEP_ROLLBACK_SEARCH_END = 103,
    UNLOCK_STEP_ROLLBACK_DELETE = 104,
    UNLOCK_STEP_ROLLBACK_DELETE_END = 105,
};

// What both unlock workflows share.
class UnlockSteps {
public:
    // `driveRoot` is the mount path of the program's USB memory.
    UnlockSteps(WorkflowRunner& runner, std::string driveRoot) : m_runner(runner), m_drive(std::move(driveRoot)) {}

    // This PC's record of the run's journal (the drive's journal alone never
    // lets the recovery touch the desktop); empty: none is kept.
    void SetLocalJournal(std::string path) { m_journal.SetLocalCopy(std::move(path)); }
    // What the search found (archives flagged), kept until the end.
    const CFindList& FoundList() const { return m_found; }
    CFindList& FoundList() { return m_found; }
    const std::string& Drive() const { return m_drive; }
    CJournalWriter& Journal() { return m_journal; }

    // The search of `folder` (archives flagged) into the found list.
    void Search(const std::string& folder, bool recurse);
    // Writes out what the file system holding `folder` has cached.
    static void FlushFolder(const std::string& folder);
    // The entries of the found list that are archives or parts of one.
    CFindList ArchiveEntries() const;
    // Only the user may enter, list or change the open folder (mode 0700),
    // whatever mode the drive gave it: set through the folder's own handle,
    // never through a link. A file system that keeps no modes (FAT) or
    // refuses the change (EPERM, EROFS, not supported) leaves it as it is;
    // any other failure fails the step.
    void MakeFolderPrivate(const std::string& folder);
    // The journal of this run (in the data folder); a write that fails fails.
    void BeginJournal(JournalKind kind, const std::string& dataFolder, const std::string& desktop);
    // The identities of the archives of the found list (part 0 of each).
    void JournalArchives();
    // The decryption of the found list's archives into `folder`, flushed to
    // the device before anything is deleted.
    void Decrypt(const std::string& folder);
    // The run succeeded: the journal goes (one that cannot be removed is
    // finished by the next recovery).
    void Succeed();

    // ---- window thread ---------------------------------------------------------------
    void CompletionBox();
    bool IsOwnArchiveName(const std::string& name) const;

private:
    WorkflowRunner& m_runner;
    std::string m_drive;
    CFindList m_found;
    CJournalWriter m_journal;
};

// The unlock into a KOVA folder in the drive root of the USB memory.
class UnlockToUsb final : public Workflow {
public:
    UnlockToUsb(const CKOVASettingDataV2& settings, IProgressHost& host, std::string driveRoot);
    ~UnlockToUsb() override;
    WorkflowRunner& Runner() { return m_runner; }
    const WorkflowRunner& Runner() const { return m_runner; }
    UnlockSteps& Unlock() { return m_unlock; }
    const UnlockSteps& Unlock() const { return m_unlock; }
    void SetLocalJournal(std::string path) { m_unlock.SetLocalJournal(std::move(path)); }
    // What the library has written so far (after the run: what it wrote).
    const CFindList& ExtractedList() const { return m_extracted; }

    void Steps() override;
    void Rollback() override;
    void Closing() override;
    std::string FinalFolder() const override { return m_folder; }
    const StepTable& Table() const override;
    void CompletionBox() override { m_unlock.CompletionBox(); }
    bool IsOwnArchiveName(const std::string& name) const override { return m_unlock.IsOwnArchiveName(name); }
    void ObserveArchiveEvent(unsigned event, const void* record) override;

private:
    void RecordExtracted();
    // The rollback's deletion list: the extracted list and what the library
    // wrote without reporting it.
    CFindList WrittenByTheLibrary() const;

    WorkflowRunner m_runner;
    UnlockSteps m_unlock;
    std::string m_dataFolder;
    std::string m_folder;
    bool m_broughtOut = false;  // the folder came out of the container in this run
    CFindList m_extracted;
    std::string m_extracting;  // the item the library is writing, or empty
};

// The unlock into a KOVA folder on the desktop: the hidden folder comes out
// as a work folder in the drive root, and its archive is decrypted into a
// new folder on the desktop.
class UnlockToDesktop final : public Workflow {
public:
    UnlockToDesktop(const CKOVASettingDataV2& settings, IProgressHost& host, std::string driveRoot);
    ~UnlockToDesktop() override;
    WorkflowRunner& Runner() { return m_runner; }
    const WorkflowRunner& Runner() const { return m_runner; }
    UnlockSteps& Unlock() { return m_unlock; }
    const UnlockSteps& Unlock() const { return m_unlock; }
    void SetLocalJournal(std::string path) { m_unlock.SetLocalJournal(std::move(path)); }

    // A folder by its device and inode.
    struct FolderId {
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    // The desktop KOVA folders that other USB memories showed: never adopted.
    // When one is passed over and a new folder is made, message 4108 says so.
    void SetForeignFolders(std::vector<FolderId> folders) { m_foreignFolders = std::move(folders); }
    // The other drive's folder that was passed over (empty when none).
    const std::string& PassedOver() const { return m_passedOver; }

    void Steps() override;
    void Rollback() override;
    void Closing() override;
    std::string FinalFolder() const override { return m_kovaFolder; }
    const StepTable& Table() const override;
    void CompletionBox() override { m_unlock.CompletionBox(); }
    bool IsOwnArchiveName(const std::string& name) const override { return m_unlock.IsOwnArchiveName(name); }

private:
    // FindKovaFolder on the desktop without the foreign folders.
    bool FindOwnKovaFolder(bool checkID, std::string& found);

    WorkflowRunner m_runner;
    UnlockSteps m_unlock;
    std::string m_desktop;
    std::string m_dataFolder;
    std::string m_workFolder;
    std::string m_name;        // the visible name of the locked folder
    std::string m_newFolder;   // the new KOVA folder on the desktop, once created
    std::string m_kovaFolder;  // the KOVA folder of a successful run
    std::vector<FolderId> m_foreignFolders;
    std::string m_passedOver;
};

}  // namespace KOVA

// The lock workflows ("hide"): the KOVA folder's entries are encrypted into
// one archive, the archive is flushed to the device and verified, the plain
// files are deleted, and what remains is moved into the hidden container of
// the data folder. Two workflows by the place of the KOVA folder: LockToUsb
// (drive root) and LockToDesktop (desktop); LockSteps holds what they share.
//
// Step codes (the host sees them in this order on success):
//   1 start, 3/4 search, 5/6 encryption, 9/10 verification, 7/8 deletion,
//   2 error report, 200 completion; the rollback sends 101 ... 102 (the
//   desktop lock with 103/104 search and 105/106 deletion in between).
//
// States a lock can leave behind when it stops half-way:
//   * desktop: a hidden work folder "KOVA" + 4 characters in the drive root
//     holding the archive (the plain files on the desktop are gone or going);
//   * USB memory: the KOVA folder holding plain files and the archive.
// The archive of either is complete and verified before the first plain file
// is deleted; a final move that fails leaves these states in place (never
// deleting the archive) and reports the system's error with the path.
//
// Before anything is encrypted the found names are checked: two entries of
// one folder that would be stored under one name fail the lock (message
// 4101, nothing deleted); names that will not come back whole on Windows are
// listed (message 4102) and the lock goes on.
//
// After the deletion the hidden folder may hold only the archive (its
// parts), "desktop.ini" and a ".hidden" of ours, and a desktop KOVA folder
// must be gone. Anything else stays plain: the lock keeps the archive, rolls
// nothing back and deletes none of it, but it is not fully locked
// (FullyLocked() false, PlainLeftOvers() names them, message 4100 instead of
// the completion box).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Core.h"
#include "workflows/FileSteps.h"
#include "workflows/Journal.h"
#include "workflows/NameChecks.h"
#include "workflows/WorkflowRunner.h"

namespace KOVA {

// Step codes of the lock.
enum : int32_t {
    LOCK_STEP_SEARCH = 3,
    LOCK_STEP_SEARCH_END = 4,
    LOCK_STEP_ENCRYPT = 5,
    LOCK_STEP_ENCRYPT_END = 6,
    LOCK_STEP_DELETE = 7,
    LOCK_STEP_DELETE_END = 8,
    LOCK_STEP_VERIFY = 9,
    LOCK_STEP_VERIFY_END = 10,
    LOCK_STEP_ROLLBACK = 101,
    LOCK_STEP_ROLLBACK_END = 102,
    LOCK_STEP_TEMP_SEARCH = 103,
    LOCK_STEP_TEMP_SEARCH_END = 104,
    LOCK_STEP_TEMP_DELETE = 105,
    LOCK_STEP_TEMP_DELETE_END = 106,
};

struct LockOptions {
    bool showDeletionErrors = true;  // the box of a deletion error
    bool showCompletion = true;      // the completion box
    // Read the archive back and check it before any plain file is deleted.
    bool verifyArchive = true;
};

// What both lock workflows share: the run's state, its options and results,
// and the steps they both take.
class LockSteps {
public:
    // `core` gives the USB memory (its mount path) and saves the settings when
    // the data folder is missing.
    LockSteps(WorkflowRunner& runner, ICore& core) : m_runner(runner), m_core(core) {}

    LockOptions& Options() { return m_options; }
    const LockOptions& Options() const { return m_options; }
    // The KOVA folder to lock, as the caller established it (the folder this
    // drive's unlock showed): the search by markers is skipped, and the folder
    // is marked again when its marker is gone.
    void ChooseFolder(std::string folder) { m_chosenFolder = std::move(folder); }
    // This PC's record of the run's journal (the drive's journal alone never
    // lets the recovery touch the desktop); empty: none is kept.
    void SetLocalJournal(std::string path) { m_journal.SetLocalCopy(std::move(path)); }

    // The lock completed and nothing plain is left.
    bool FullyLocked() const { return m_runner.Succeeded() && m_plainLeftOvers.empty(); }
    // After a completed lock: the full paths of what stayed plain (files,
    // and folders with a final "/"); empty when fully locked.
    const std::vector<std::string>& PlainLeftOvers() const { return m_plainLeftOvers; }
    // What the deletion of the plain files could not remove (it may have
    // gone since; PlainLeftOvers() is what stays).
    const std::vector<LeftOver>& DeletionLeftOvers() const { return m_deletionLeftOvers; }
    // The names that fail the lock, and those that will not come back whole on Windows.
    const std::optional<NameCollision>& Collision() const { return m_collision; }
    const std::vector<WindowsNameWarning>& NameWarnings() const { return m_nameWarnings; }
    // Where the locked folder went (its hidden path in the container).
    const std::string& HiddenPath() const { return m_hiddenPath; }
    // The KOVA folder the lock worked on (empty when none was found).
    const std::string& KovaFolder() const { return m_folder; }

    // ---- the steps both workflows take (worker thread) -------------------------------
    // The drive: the core's mount path of the USB memory.
    void TakeDrive() { m_drive = m_core.GetDriveRoot(); }
    // The folder to lock: the chosen one (marked again when needed), else
    // `find` (the search by markers). False when there is none.
    bool SelectFolder(const std::function<bool(std::string&)>& find);
    // The journal before the in-use test (when the data folder exists), then
    // the in-use test: refused (error 16 naming the process and the file)
    // while any process uses the folder, then the folder is moved into
    // `tempFolder` and back (a failure names the path concerned).
    void InUseTest(JournalKind kind, const std::string& tempFolder);
    // The data folder, made by saving the settings when it is missing, and the
    // journal begun in it when the in-use test could not.
    void PrepareDataFolder(JournalKind kind);
    // The search of the folder with the name checks (fails on a collision,
    // shows the Windows warnings).
    void SearchFolder();
    // Takes a top-level ".hidden" of ours out of `list` (a marker file:
    // never archived).
    void DropOwnHiddenList(CFindList& list) const;
    // The encryption step into `destination`, the archive flushed to the
    // device with its folder, then (when on) the verification with steps 9 and
    // 10; the journal identifies the archive.
    void EncryptAndVerify(const std::string& destination);
    // The journal's Delete stage, then the deletion of `list` (steps 7 and 8,
    // or `startStep`/`endStep`).
    void DeletePlainFiles(const CFindList& list);
    // What `folder` holds besides "desktop.ini", a ".hidden" of ours and,
    // when it `holdsArchive`, the archive (its parts), added to the plain
    // left-overs as full paths.
    void CollectLeftOvers(const std::string& folder, bool holdsArchive);
    // The run succeeded: the journal goes (one that cannot be removed is
    // finished by the next recovery).
    void Succeed();
    // Fails with the last failure of the path functions when it is `code`
    // (any code for 0), with its path (else `path`); otherwise with `code`
    // and `path`.
    [[noreturn]] void FailWithLastFailure(int32_t code, const std::string& path);
    // Removes the journal when the KOVA folder is back at its own path (a
    // rollback that left something for the recovery keeps it).
    void EndJournalAfterRollback();
    // The journal's Encrypt stage, naming the archive about to be made.
    void JournalArchiveCreated(const std::string& archivePath);

    // ---- window thread ---------------------------------------------------------------
    bool ReportError();
    void CompletionBox();

    WorkflowRunner& Runner() { return m_runner; }
    CJournalWriter& Journal() { return m_journal; }
    const std::string& Drive() const { return m_drive; }
    const std::string& DataFolder() const { return m_dataFolder; }
    const CFindList& Found() const { return m_found; }
    CFindList& Found() { return m_found; }
    bool DeletionBegun() const { return m_deletionBegun; }
    std::string& HiddenPathOut() { return m_hiddenPath; }

private:
    void BeginJournal(JournalKind kind);
    void SecureArchive();

    WorkflowRunner& m_runner;
    ICore& m_core;
    LockOptions m_options;
    CFindList m_found;
    std::string m_drive;
    std::string m_folder;
    std::string m_dataFolder;
    std::string m_hiddenPath;
    std::string m_chosenFolder;
    bool m_deletionBegun = false;
    CJournalWriter m_journal;
    std::optional<NameCollision> m_collision;
    std::vector<WindowsNameWarning> m_nameWarnings;
    std::vector<std::string> m_plainLeftOvers;
    std::vector<LeftOver> m_deletionLeftOvers;
};

// The lock of a KOVA folder in the drive root of the USB memory.
class LockToUsb final : public Workflow {
public:
    LockToUsb(const CKOVASettingDataV2& settings, ICore& core, IProgressHost& host);
    WorkflowRunner& Runner() { return m_runner; }
    const WorkflowRunner& Runner() const { return m_runner; }
    LockSteps& Lock() { return m_lock; }
    const LockSteps& Lock() const { return m_lock; }
    void SetLocalJournal(std::string path) { m_lock.SetLocalJournal(std::move(path)); }

    void Steps() override;
    void Rollback() override;
    void Closing() override;
    std::string FinalFolder() const override { return m_lock.KovaFolder(); }
    const StepTable& Table() const override;
    bool ReportError() override { return m_lock.ReportError(); }
    void CompletionBox() override { m_lock.CompletionBox(); }
    bool ShowDeletionErrors() const override { return m_lock.Options().showDeletionErrors; }
    void BeforeArchiveCreated(const std::string& archivePath) override { m_lock.JournalArchiveCreated(archivePath); }

private:
    WorkflowRunner m_runner;
    LockSteps m_lock;
};

// The lock of a KOVA folder on the desktop: the archive is made in a work
// folder in the drive root, which becomes the hidden folder.
class LockToDesktop final : public Workflow {
public:
    LockToDesktop(const CKOVASettingDataV2& settings, ICore& core, IProgressHost& host);
    WorkflowRunner& Runner() { return m_runner; }
    const WorkflowRunner& Runner() const { return m_runner; }
    LockSteps& Lock() { return m_lock; }
    const LockSteps& Lock() const { return m_lock; }
    void SetLocalJournal(std::string path) { m_lock.SetLocalJournal(std::move(path)); }
    // The work folder in the drive root (empty until one was chosen).
    const std::string& WorkFolder() const { return m_workFolder; }

    void Steps() override;
    void Rollback() override;
    void Closing() override;
    std::string FinalFolder() const override { return m_lock.KovaFolder(); }
    const StepTable& Table() const override;
    bool ReportError() override { return m_lock.ReportError(); }
    void CompletionBox() override { m_lock.CompletionBox(); }
    bool ShowDeletionErrors() const override { return m_lock.Options().showDeletionErrors; }
    void BeforeArchiveCreated(const std::string& archivePath) override { m_lock.JournalArchiveCreated(archivePath); }

private:
    WorkflowRunner m_runner;
    LockSteps m_lock;
    std::string m_workFolder;
    bool m_closing = false;
};

}  // namespace KOVA

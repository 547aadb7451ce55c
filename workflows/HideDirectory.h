// The lock workflow ("hide"): the KOVA folder's entries are encrypted into one
// archive, the archive is flushed to the device and verified, the plain files
// are deleted, and what remains is moved into the hidden container of the
// data folder. Two variants by the place of the KOVA folder:
// CHideDirectoryUSBDlg (drive root) and CHideDirectoryDesktopDlg (desktop).
//
// Step codes sent by Run (the host sees them in this order on success):
//   1 start, 3/4 search, 5/6 encryption, 9/10 verification, 7/8 deletion,
//   2 error report, 200 completion; the rollback sends 101 ... 102 (the
//   desktop variant with 103/104 search and 105/106 deletion in between).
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

namespace KOVA {

// Step codes of the lock.
enum : int32_t {
    HIDE_STEP_SEARCH = 3,
    HIDE_STEP_SEARCH_END = 4,
    HIDE_STEP_ENCRYPT = 5,
    HIDE_STEP_ENCRYPT_END = 6,
    HIDE_STEP_DELETE = 7,
    HIDE_STEP_DELETE_END = 8,
    HIDE_STEP_VERIFY = 9,
    HIDE_STEP_VERIFY_END = 10,
    HIDE_STEP_ROLLBACK = 101,
    HIDE_STEP_ROLLBACK_END = 102,
    HIDE_STEP_TEMP_SEARCH = 103,
    HIDE_STEP_TEMP_SEARCH_END = 104,
    HIDE_STEP_TEMP_DELETE = 105,
    HIDE_STEP_TEMP_DELETE_END = 106,
};

class CHideDirectoryDlg : public CFileStepsDlg {
public:
    using CFindItem = KOVA::CFindItem;
    using CFileFindImpl = KOVA::CFileFindImpl;

    // `core` gives the USB memory (its mount path) and saves the settings when
    // the data folder is missing; `settings` are the settings the lock uses.
    CHideDirectoryDlg(const CKOVASettingDataV2& settings, ICore& core, IProgressHost& host);

    // 1: show the deletion-error box; 1: show the completion box.
    int32_t m_nDisplayOption1 = 1;
    int32_t m_nDisplayOption2 = 1;
    // Read the archive back and check it before any plain file is deleted.
    bool m_bVerifyArchive = true;

    // The KOVA folder to lock, as the caller established it (the folder this
    // drive's unlock showed): the search by markers is skipped, and the folder
    // is marked again when its marker is gone.
    void ChooseFolder(std::string folder) { m_strChosenFolder = std::move(folder); }

    // This PC's record of the run's journal (the drive's journal alone never
    // lets the recovery touch the desktop); empty: none is kept.
    void SetLocalJournal(std::string path) { m_Journal.SetLocalCopy(std::move(path)); }

    // The lock completed and nothing plain is left.
    bool FullyLocked() const { return m_nSucceeded == 1 && m_LeftOvers.empty(); }
    // After a completed lock: the full paths of what stayed plain (files,
    // and folders with a final "/"); empty when fully locked.
    const std::vector<std::string>& PlainLeftOvers() const { return m_LeftOvers; }
    // The names that fail the lock, and those that will not come back whole on Windows.
    const std::optional<NameCollision>& Collision() const { return m_Collision; }
    const std::vector<WindowsNameWarning>& NameWarnings() const { return m_NameWarnings; }

    // Where the locked folder went (its hidden path in the container).
    const std::string& HiddenPath() const { return m_strHiddenPath; }
    // The KOVA folder the lock worked on (empty when none was found).
    const std::string& KovaFolder() const { return m_strFolder; }

protected:
    void CompletionBox() override;
    void ErrorReport() override;
    bool ShowDeletionErrors() const override { return m_nDisplayOption1 == 1; }

    // The folder to lock: the chosen one (marked again when needed), else
    // `find` (the search by markers). False when there is none.
    bool SelectFolder(const std::function<bool(std::string&)>& find, std::string& folder);
    // The name checks of the found list of `folder`: fails on a collision,
    // shows the Windows warnings.
    void CheckNames(const std::string& folder);
    // Takes a top-level ".hidden" of ours out of the found list (it is a
    // marker file: never archived).
    void DropOwnHiddenList(const std::string& folder, CFindList& list) const;
    // What `folder` holds besides "desktop.ini", a ".hidden" of ours and,
    // when it `holdsArchive`, the archive (its parts), added to the
    // left-overs as full paths.
    void CollectLeftOvers(const std::string& folder, bool holdsArchive);

    // The in-use test: refused (error 16 naming the process and the file)
    // while any process uses the folder, then the folder is moved into
    // `tempFolder` and back (a failure names the path concerned).
    void InUseTest(const std::string& folder, const std::string& tempFolder);
    // Fails with the last failure of the path functions when it is `code`
    // (any code for 0), with its path (else `path`); otherwise with `code`
    // and `path`.
    [[noreturn]] void FailWithLastFailure(int32_t code, const std::string& path);
    // The data folder, made by saving the settings when it is missing.
    std::string EnsureDataFolder(const std::string& drive);
    // The encryption step, then the archive flushed to the device with its
    // folder, then (when on) the verification with steps 9 and 10.
    bool EncryptAndVerify(const std::string& destination);
    // Flushes the archive (every part) and its folder; failures fail.
    void SecureArchive();
    // The journal of this run (in the data folder): begun for `folder`,
    // written at `stage`, removed at the end; a write that fails fails.
    void BeginJournal(JournalKind kind, const std::string& folder);
    // The journal before the in-use test, when the data folder exists.
    void JournalInUseTest(JournalKind kind, const std::string& folder, const std::string& temp);
    void JournalPlaceOf(const std::string& path, JournalPlace& place);
    void WriteJournalStage(JournalStage stage);
    void BeforeArchiveCreated(const std::string& archivePath) override;
    // Removes the journal when the KOVA folder is back at its own path (a
    // rollback that left something for the recovery keeps it).
    void EndJournalAfterRollback();

    ICore& m_Core;
    CFindList m_FoundList;
    std::string m_strDrive;
    std::string m_strFolder;
    std::string m_strDataFolder;
    std::string m_strHiddenPath;
    std::string m_strChosenFolder;
    bool m_bDeletionBegun = false;
    CJournalWriter m_Journal;
    std::optional<NameCollision> m_Collision;
    std::vector<WindowsNameWarning> m_NameWarnings;
    std::vector<std::string> m_LeftOvers;
};

class CHideDirectoryUSBDlg : public CHideDirectoryDlg {
public:
    using CHideDirectoryDlg::CHideDirectoryDlg;

protected:
    void Run() override;
    void OnStep(int32_t code) override;
    void OnRefreshTimer() override;

private:
    void Steps();
    void Rollback();
    void Closing();
};

class CHideDirectoryDesktopDlg : public CHideDirectoryDlg {
public:
    using CHideDirectoryDlg::CHideDirectoryDlg;

    // The work folder in the drive root (empty until one was chosen).
    const std::string& WorkFolder() const { return m_strWorkFolder; }

protected:
    void Run() override;
    void OnStep(int32_t code) override;
    void OnRefreshTimer() override;

private:
    void Steps();
    void Rollback();
    void Closing();

    std::string m_strWorkFolder;
    bool m_bClosing = false;
};

}  // namespace KOVA

// The unlock workflow ("show"): brings the hidden KOVA folder out of the data
// folder's container, decrypts its archive into a visible KOVA folder and
// deletes the archive; when nothing is locked it adopts or creates a visible
// KOVA folder. Two variants by the folder's place: on the USB memory
// (CShowDirectoryUSBDlg) and on the desktop (CShowDirectoryDesktopDlg).
//
// Linux forms and mends:
//   * The USB memory is named by its mount path (the drive root).
//   * Before the archive is deleted, the decrypted files are flushed to the
//     device (the file system holding them is synced), so that a power loss
//     right after the deletion cannot take the only copy.
//   * The desktop variant marks its new KOVA folder before the decryption
//     rather than after it, so that the recovery at the next start finds the
//     folder when the unlock is interrupted halfway.
//   * The rollback of the USB variant moves a folder back into the container
//     only when this run brought it out; an adopted visible folder (for
//     example one holding an archive left by an interrupted lock) stays where
//     the user can see it.
//   * The library writes files ahead of its item events and creates all
//     folders first, so the rollback of the USB variant also removes the new
//     top-level entries that bear the name of a top-level archive item.
//   * Creating a KOVA folder that fails is reported with the system error and
//     the path.
#pragma once

#include <cstdint>
#include <string>

#include "core/SettingData.h"
#include "workflows/FileSteps.h"
#include "workflows/Journal.h"

namespace KOVA {

// Step codes of the unlock.
enum : int32_t {
    SHOW_STEP_SEARCH = 3,
    SHOW_STEP_SEARCH_END = 4,
    SHOW_STEP_COPY = 5,
    SHOW_STEP_COPY_END = 6,
    SHOW_STEP_DECRYPT = 7,
    SHOW_STEP_DECRYPT_END = 8,
    SHOW_STEP_DELETE = 9,
    SHOW_STEP_DELETE_END = 10,
    SHOW_STEP_ROLLBACK = 100,
    SHOW_STEP_ROLLBACK_END = 101,
    SHOW_STEP_ROLLBACK_SEARCH = 102,
    SHOW_STEP_ROLLBACK_SEARCH_END = 103,
    SHOW_STEP_ROLLBACK_DELETE = 104,
    SHOW_STEP_ROLLBACK_DELETE_END = 105,
};

class CShowDirectoryDlg : public CFileStepsDlg {
public:
    // `driveRoot` is the mount path of the program's USB memory.
    CShowDirectoryDlg(const CKOVASettingDataV2& settings, IProgressHost& host, std::string driveRoot);

    // This PC's record of the run's journal (the drive's journal alone never
    // lets the recovery touch the desktop); empty: none is kept.
    void SetLocalJournal(std::string path) { m_Journal.SetLocalCopy(std::move(path)); }

    // What the search found (archives flagged), kept until the end.
    const CFindList& FoundList() const { return m_FindList; }

protected:
    void CompletionBox() override;
    bool IsOwnArchiveName(const std::string& name) const override;
    // True when `code` is one of the variant's refreshing steps; `copy` tells
    // whether it shows the copy counters.
    virtual bool IsRefreshingStep(int32_t code, bool& copy) const = 0;
    void OnRefreshTimer() override;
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
    void JournalPlaceOf(const std::string& path, JournalPlace& place);
    void WriteJournalStage(JournalStage stage);
    // The identities of the archives of the found list (part 0 of each).
    void JournalArchives();

    std::string m_strDrive;
    CFindList m_FindList;
    CJournalWriter m_Journal;
};

class CShowDirectoryUSBDlg : public CShowDirectoryDlg {
public:
    using CShowDirectoryDlg::CShowDirectoryDlg;
    ~CShowDirectoryUSBDlg() override;

    // What the library has written so far (after the run: what it wrote).
    const CFindList& ExtractedList() const { return m_ExtractedList; }

protected:
    void Run() override;
    void OnStep(int32_t code) override;
    intptr_t OnArchiveEvent(unsigned event, void* record) override;
    bool IsRefreshingStep(int32_t code, bool& copy) const override;

private:
    void Steps();
    void Rollback();
    void Closing();
    void RecordExtracted();
    // The rollback's deletion list: the extracted list and what the library
    // wrote without reporting it.
    CFindList WrittenByTheLibrary() const;

    std::string m_strDataFolder;
    std::string m_strFolder;
    bool m_bBroughtOut = false;  // the folder came out of the container in this run
    CFindList m_ExtractedList;
    std::string m_strExtracting;  // the item the library is writing, or empty
};

class CShowDirectoryDesktopDlg : public CShowDirectoryDlg {
public:
    using CShowDirectoryDlg::CShowDirectoryDlg;
    ~CShowDirectoryDesktopDlg() override;

    // A folder by its device and inode.
    struct FolderId {
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    // The desktop KOVA folders that other USB memories showed: never adopted.
    // When one is passed over and a new folder is made, message 4108 says so.
    void SetForeignFolders(std::vector<FolderId> folders) { m_ForeignFolders = std::move(folders); }
    // The other drive's folder that was passed over (empty when none).
    const std::string& PassedOver() const { return m_strPassedOver; }

protected:
    void Run() override;
    void OnStep(int32_t code) override;
    bool IsRefreshingStep(int32_t code, bool& copy) const override;

private:
    void Steps();
    void Rollback();
    void Closing();

    std::string m_strDesktop;
    std::string m_strDataFolder;
    std::string m_strWorkFolder;
    std::string m_strName;        // the visible name of the locked folder
    std::string m_strNewFolder;   // the new KOVA folder on the desktop, once created
    std::string m_strKovaFolder;  // the KOVA folder of a successful run
    std::vector<FolderId> m_ForeignFolders;
    std::string m_strPassedOver;

    // FindKovaFolder on the desktop without the foreign folders.
    bool FindOwnKovaFolder(bool checkID, std::string& found);
};

}  // namespace KOVA

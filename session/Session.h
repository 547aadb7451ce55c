// The application session every edition runs: start-up (the program's drive,
// one instance per drive), the log-in (password, a registered PC, first-run
// set-up, the mend of a damaged settings file), the unlock, and then the
// running state of the tray window without the tray: the unlocked and hiding
// flags, the KOVA folder's path from the folder watch, the present flag from
// the device monitor, hide and exit, the end of the user's session and the
// folder disappearing. The edition is an ISessionView and feeds the session
// the notices of its queue on its user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Core.h"
#include "core/DriveIdentity.h"
#include "core/DriveRecord.h"
#include "core/SettingData.h"
#include "core/SettingsCipher.h"
#include "platform/InstanceLock.h"
#include "session/NoticeQueue.h"
#include "session/SessionView.h"

namespace KOVA {

// The folder watch as the session uses it: started on a watch root with one
// listener, asked for the folder it last found, stopped.
class IFolderWatch {
public:
    virtual ~IFolderWatch() = default;
    // Finds the folder at once, then watches; `listener` hears `notice`
    // after every change that moved, renamed or removed the folder.
    virtual void Start(const std::string& watchRoot, std::weak_ptr<kova::platform::INoticeTarget> listener,
                       SessionNotice notice) = 0;
    // The KOVA folder's path as last found; empty when none was found.
    virtual std::string CurrentFolder() = 0;
    virtual void Stop() = 0;
};
std::unique_ptr<IFolderWatch> MakeFolderWatch();

struct SessionOptions {
    // The USB memory's mount point; empty: the removable volume the program
    // lies on, else the attached removable volumes holding a data folder.
    std::string drive;
    // When set (and no drive is given), the drive is the one this gives, the
    // drive the program lies on ("E:/"; nullopt when the program's path has
    // no drive letter), whatever its type, and it is taken only when the USB
    // device tree holds its volume; no other volume is ever looked for.
    std::function<std::optional<std::string>()> programDrive;
    std::string desktop;  // overrides the desktop folder
    SettingsKey key = SettingsKey::Default();
    std::string runtimeDir;  // instance locks and channels ("" : the user's runtime folder)
    bool verifyArchive = true;
    // Where attached removable volumes are mounted (tests give their own).
    std::function<std::vector<std::string>()> removableMounts;
    std::function<std::unique_ptr<IFolderWatch>()> makeFolderWatch = MakeFolderWatch;
    // Where the USB devices and the mounts are read (tests give a fake tree).
    DeviceSources devices;
    // The core for a drive (tests and other device sources give their own).
    std::function<Object::CRelease<ICore>(const std::string& drive, const SettingsKey& key)> makeCore;
};

enum class StartResult {
    Running,     // the KOVA folder is open
    HandedOver,  // another instance runs for the drive and was asked to show its window
    Cancelled,   // the user cancelled a question or the unlock
    Failed,      // a failure, already shown
};

enum class LockResult {
    Locked,            // the folder is hidden; the program may end
    NotFullyLocked,    // the archive is made but plain files remain (shown); the program may end
    EndedWithoutLock,  // the drive is absent and the user agreed to end
    Stayed,            // refused, cancelled or failed: the program keeps running
};

class CSettingSheet;
class CNewPasswordCheck;

class CAppSession {
public:
    CAppSession(ISessionView& view, SessionOptions options);
    ~CAppSession();
    CAppSession(const CAppSession&) = delete;
    CAppSession& operator=(const CAppSession&) = delete;

    // ---- start-up -------------------------------------------------------------
    // Chooses the drive, takes the drive's instance lock and makes the core.
    // When another instance holds the lock it is asked to show its main
    // window: HandedOver. `exclusive` false takes no lock (read-only use).
    StartResult Prepare(bool exclusive = true);
    // Prepare (when not done), the drive, the log-in and the unlock; with
    // `resident` the device monitor and the folder watch start, the instance
    // answers later starts, and the main window opens when the settings say so.
    StartResult Start(bool resident);
    // Asks for the password of the loaded settings (with their hint) under
    // message `messageId`: 0 for the log-in (with the unpack place), 113
    // before the settings; true once it was typed right.
    bool Authenticate(int32_t messageId);
    // LoadSettings with the failure shown; true when the settings are loaded.
    bool LoadSettingsOrShow();

    // ---- the running state ----------------------------------------------------
    const std::string& Drive() const { return m_strDrive; }
    ICore& Core() { return *m_core; }
    bool Unlocked() const { return m_bUnlocked; }
    bool Hiding() const { return m_bHiding; }
    bool Present() const;
    // The KOVA folder as the folder watch last reported it.
    const std::string& FolderPath() const { return m_strFolderPath; }
    // Present: the drive is there and is the stick the folder was opened
    // from (another stick in its place counts as absent).
    // The status line: 114 while the drive is present, 115 after it was
    // removed (shown in red).
    int32_t StatusTextId() const;
    // The session has ended (the view was told to quit).
    bool Ended() const { return m_bEnded; }
    // What the last lock did (for the exit status of a command-line run).
    LockResult LastLock() const { return m_LastLock; }

    std::shared_ptr<CNoticeQueue> Queue() { return m_queue; }
    // Handles one notice on the user-interface thread.
    void Dispatch(const Notice& notice);

    // The Open command: the main window opens or comes forward.
    void OpenCommand();
    // The hide-and-exit command (tray menu, main window button, a command
    // line's close): locks when the drive is present, else asks whether to
    // end without locking; on success the session ends.
    LockResult HideAndExitCommand();
    // The end of the user's session (logout, shutdown, SIGTERM): locks
    // without boxes; false when the end must be refused (the drive is absent
    // and the user wants to stay).
    bool EndOfSession();
    // The main window was opened: its status and, for `reason` 1 with the
    // drive absent, box 116 (at most one at a time).
    void MainWindowDeviceNotice(intptr_t reason);

    // For a lock in a run that did not unlock the folder itself (a
    // command-line close): after LoadSettingsOrShow and the recovery, takes
    // the folder this drive's unlock showed (by the record of the drive) or
    // the one marked folder at the place as the open folder. `marked` lists
    // the marked folders when there is no record. OtherDrive: the only KOVA
    // folder at the place is one another stick showed (never locked here).
    enum class FolderFound { Recorded, Marked, None, Several, OtherDrive };
    FolderFound AdoptOpenFolder(std::vector<std::string>& marked);
    // A command-line close: with the drive absent asks whether to end
    // without locking; else loads the settings, runs the recovery, adopts
    // the open folder (`found`, `marked` as AdoptOpenFolder gives them; with
    // several marked folders nothing is locked) and hides and exits.
    LockResult CloseCommand(FolderFound& found, std::vector<std::string>& marked);
    // Takes the drive's instance lock after a Prepare(false) when no other
    // instance holds it; false otherwise, nothing shown.
    bool TryTakeInstance();
    // What an interrupted lock or unlock left goes back where the unlock
    // finds it; what was done is shown. The archive password is that of the
    // core's settings, or of `settings` (read without the core).
    void RunRecovery();
    void RunRecovery(const CKOVASettingDataV2& settings);
    // Commits settings the sheet applied: saved as they are, or, when the
    // place changed, by the relocation workflow (the folder watch is stopped
    // around it). False on failure (already shown).
    bool CommitSettings(const CKOVASettingDataV2& next, const CKOVASettingDataV2& previous);

private:
    StartResult ChooseDrive();
    // Once per run: the runtime or state folder the environment named was
    // passed over for a private one (others could change it).
    void NoticePassedOverFolders();
    StartResult TakeInstance();
    // The instance lock's and channel's path for the drive ("" when the
    // runtime folder is unusable, with `code`).
    std::string InstancePath(const std::string& suffix, int& code) const;
    // The log-in: settings, password or registered PC, or the first run.
    StartResult LogIn();
    StartResult FirstRun();
    int32_t CheckFirstRun(const FirstRunAnswers& answers, CNewPasswordCheck& rules, std::string& hash) const;
    StartResult Unlock();
    // Later starts of the program for this drive ask this one to show itself.
    void ListenForLaterStarts();
    // What the session shows and does once the folder is open.
    void BeginRunning();

    // The KOVA folder this drive opened at `place`: by the drive's record,
    // else the one marked folder that no other stick's record claims.
    FolderFound FindOpenFolder(int32_t place, std::string& folder, std::vector<std::string>& marked);
    // Box 4230: `folder` is the desktop folder another stick opened.
    void RefuseOtherDrivesFolder(const std::string& folder);
    bool HideAndExit(bool displayBoxes);
    bool ConfirmExitWithoutDevice();
    // Whether the stick at `root` carries the identity of the stick the
    // folder was opened from (true when that one carried none).
    bool IsOpenedDrive(const std::string& root, DriveIdentity& current) const;
    // Before a lock: the drive is present and is the opened stick; another
    // stick in its place is named (box 4231) and counts as absent.
    bool PresentForLock();
    void StartFolderWatch();
    // After a lock that did not end the program: the drive looked at again,
    // the folder watch back while the drive is there.
    void ResumeAfterLock();
    void StopFolderWatch();
    void OnDeviceNotice();
    void OnFolderWatchNotice();
    void End();

    MessageAnswer Box(int32_t id, MessageIcon icon, bool yesNo = false, std::vector<MessageArgument> args = {});
    std::string PlaceRoot(int32_t place) const;

    ISessionView& m_view;
    SessionOptions m_options;
    std::string m_strDrive;
    bool m_bDriveGiven = false;
    Object::CRelease<ICore> m_core;
    kova::platform::CInstanceMutex m_driveMutex;  // Windows: one program per drive letter
    kova::platform::CFileLock m_instanceLock;
    std::unique_ptr<kova::platform::CInstanceChannel> m_channel;
    std::shared_ptr<CNoticeQueue> m_queue;
    std::unique_ptr<IFolderWatch> m_watch;
    bool m_bPrepared = false;
    bool m_bDesktopOverride = false;
    bool m_bAsking = false;  // a log-in question is open
    bool m_bUnlocked = false;
    bool m_bHiding = false;
    bool m_bEnded = false;
    bool m_bRemovalBoxShown = false;
    int32_t m_nRunPlace = 0;        // the place the folder was opened at
    DriveIdentity m_OpenedDrive;    // the stick the folder was opened from
    bool m_bOtherDrive = false;     // another stick sits where that one was
    DriveRecord m_OtherDriveClaim;  // the record of the stick whose folder a close found
    std::string m_strFolderPath;
    LockResult m_LastLock = LockResult::Stayed;
};

}  // namespace KOVA

#include "session/Session.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include "core/Messages.h"
#include "core/MultiCharCode.h"
#include "core/Path.h"
#include "core/SettingFile.h"
#include "platform/FileSystem.h"
#include "platform/Terminal.h"
#include "platform/Volumes.h"
#include "session/DriveState.h"
#include "session/LockedArchives.h"
#include "session/NewPassword.h"
#include "session/Place.h"
#include "session/ThisPC.h"
#include "platform/UserDirs.h"
#include "workflows/LockWorkflow.h"
#include "workflows/Recovery.h"
#include "workflows/RelocateFolder.h"
#include "workflows/UnlockWorkflow.h"
#include "platform/PathText.h"

namespace KOVA {

namespace pf = kova::platform;

namespace {

std::string AbsoluteFolder(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(pf::FsPath(path), error);
    if (error) return path;
    return pf::WithoutTrailingSlashes(pf::PathText(absolute.lexically_normal()));
}

bool IsFolder(const std::string& path) {
    pf::FileStatus status;
    return !path.empty() && pf::StatFollow(path, status) == 0 && status.type == pf::FileType::Directory;
}

MessageArgument Text(std::string text) { return {0, std::move(text)}; }

// Clears the typed passwords of the first-run answers when it goes.
struct ClearAnswers {
    FirstRunAnswers& answers;
    ~ClearAnswers() {
        pf::ClearSecret(answers.password);
        pf::ClearSecret(answers.confirmation);
    }
};

}  // namespace

CAppSession::CAppSession(ISessionView& view, SessionOptions options)
    : m_view(view), m_options(std::move(options)), m_queue(std::make_shared<CNoticeQueue>()) {
    if (!m_options.removableMounts) m_options.removableMounts = [] { return pf::RemovableMounts(); };
    if (!m_options.makeFolderWatch) m_options.makeFolderWatch = MakeFolderWatch;
    if (!m_options.makeCore) {
        m_options.makeCore = [sources = m_options.devices](const std::string& drive, const SettingsKey& key) {
            return CreateCore(drive, key, sources);
        };
    }
}

CAppSession::~CAppSession() {
    StopFolderWatch();
    m_channel.reset();
    m_queue->Close();
    if (m_core) m_core->StopDeviceMonitor();
    if (m_bDesktopOverride) Path::SetDesktopPathOverride(std::nullopt);
}

MessageAnswer CAppSession::Box(int32_t id, MessageIcon icon, bool yesNo, std::vector<MessageArgument> args) {
    MessageRequest request;
    request.stringId = id;
    request.arguments = std::move(args);
    request.icon = icon;
    request.yesNo = yesNo;
    return m_view.ShowMessage(request);
}

std::string CAppSession::PlaceRoot(int32_t place) const { return KOVA::PlaceRoot(m_strDrive, place); }

bool CAppSession::Present() const { return m_core && m_core->GetPresentFlag().load() == 1 && !m_bOtherDrive; }

bool CAppSession::IsOpenedDrive(const std::string& root, DriveIdentity& current) const {
    if (!m_OpenedDrive.Known()) return true;
    ReadDriveIdentity(root, current);
    return SameDrive(m_OpenedDrive, current);
}

bool CAppSession::PresentForLock() {
    if (!Present()) return false;
    DriveIdentity current;
    if (IsOpenedDrive(m_strDrive, current)) return true;
    m_bOtherDrive = true;
    StopFolderWatch();
    m_view.Refresh();
    Box(IDS_NOT_THE_OPENED_DRIVE, MessageIcon::Error, false,
        {Text(MultiCharCode::EscapeControls(m_strDrive)), Text(current.Text()), Text(m_OpenedDrive.Text())});
    return false;
}

int32_t CAppSession::StatusTextId() const { return Present() ? IDS_STATE_VISIBLE : IDS_STATE_REMOVED_UNHIDDEN; }

// ---- start-up ---------------------------------------------------------------------

StartResult CAppSession::ChooseDrive() {
    if (!m_options.drive.empty()) {
        m_strDrive = AbsoluteFolder(m_options.drive);
        m_bDriveGiven = true;
        return StartResult::Running;
    }
    if (m_options.programDrive) {
        // The program's own drive or none: another stick is never taken in its place.
        const std::optional<std::string> root = m_options.programDrive();
        if (!root) {
            Box(IDS_PROGRAM_WITHOUT_DRIVE_LETTER, MessageIcon::Error);
            return StartResult::Failed;
        }
        m_strDrive = *root;
        return StartResult::Running;
    }
    if (auto mount = pf::RemovableProgramMount()) {
        m_strDrive = *mount;
        return StartResult::Running;
    }
    std::vector<std::string> candidates;
    for (const std::string& mount : m_options.removableMounts()) {
        std::string dataFolder;
        if (Path::FindDataFolder(mount, dataFolder)) candidates.push_back(mount);
    }
    if (candidates.empty()) {
        Box(IDS_NO_DRIVE, MessageIcon::Error);
        return StartResult::Failed;
    }
    if (candidates.size() == 1) {
        m_strDrive = candidates.front();
        return StartResult::Running;
    }
    const int chosen = m_view.ChooseDrive(candidates);
    if (chosen < 0 || static_cast<size_t>(chosen) >= candidates.size()) return StartResult::Cancelled;
    m_strDrive = candidates[static_cast<size_t>(chosen)];
    return StartResult::Running;
}

std::string CAppSession::InstancePath(const std::string& suffix, int& code) const {
    code = 0;
    std::string runtime = m_options.runtimeDir;
    if (runtime.empty()) code = pf::RuntimeDirectory(runtime);
    if (code != 0) return {};
    std::string identity;
    // A drive that is not there has no identity; it then goes by its path.
    if (pf::FolderIdentity(m_strDrive, identity) != 0) identity = MakePasswordHash(m_strDrive);
    return Path::Combine(runtime, "kova-" + identity + suffix);
}

void CAppSession::NoticePassedOverFolders() {
    std::string lines;
    auto add = [&lines](const std::string& passedOver, const std::string& used) {
        if (passedOver.empty()) return;
        lines += (lines.empty() ? "" : "\n") + MultiCharCode::EscapeControls(passedOver) + " -> " +
                 (used.empty() ? std::string("-") : MultiCharCode::EscapeControls(used));
    };
    std::string passedOver;
    if (m_options.runtimeDir.empty()) {
        std::string runtime;
        (void)pf::RuntimeDirectory(runtime, &passedOver);
        add(passedOver, runtime);
    }
    const std::string state = pf::StateDirectory(&passedOver);
    add(passedOver, state);
    if (lines.empty()) return;
    m_view.ShowText(FormatMessageText(IDS_PRIVATE_FOLDERS_INSTEAD, {lines}), MessageIcon::Information, false);
}

StartResult CAppSession::TakeInstance() {
    int code = 0;
    // On Windows the drive letter's named mutex; where there is none (ENOSYS)
    // or the drive has no letter (EINVAL) the lock file alone serves.
    int rc = m_driveMutex.Held() ? 0 : m_driveMutex.Acquire(m_strDrive);
    if (rc != 0 && rc != EWOULDBLOCK && rc != ENOSYS && rc != EINVAL) {
        Box(IDS_INIT_FAILED, MessageIcon::Error);
        return StartResult::Failed;
    }
    if (rc != EWOULDBLOCK) {
        const std::string lockPath = InstancePath(".lock", code);
        if (lockPath.empty()) {
            Box(IDS_RUNTIME_FOLDER_UNUSABLE, MessageIcon::Error, false, {Text(FileAccessErrorText(code, ""))});
            return StartResult::Failed;
        }
        rc = m_instanceLock.Acquire(lockPath);
        if (rc == 0) return StartResult::Running;
        if (rc != EWOULDBLOCK) {
            Box(IDS_RUNTIME_FOLDER_UNUSABLE, MessageIcon::Error, false, {Text(FileAccessErrorText(rc, lockPath))});
            return StartResult::Failed;
        }
    }
    // The running instance shows its window; a run that does not listen
    // (a command in progress) is named instead.
    if (pf::SignalRunningInstance(InstancePath(".sock", code)) == 0) return StartResult::HandedOver;
    Box(IDS_ALREADY_RUNNING, MessageIcon::Information, false, {Text(MultiCharCode::EscapeControls(m_strDrive))});
    return StartResult::Failed;
}

StartResult CAppSession::Prepare(bool exclusive) {
    if (m_bPrepared) return StartResult::Running;
    if (StartResult r = ChooseDrive(); r != StartResult::Running) return r;
    NoticePassedOverFolders();
    if (!m_options.desktop.empty()) {
        Path::SetDesktopPathOverride(AbsoluteFolder(m_options.desktop));
        m_bDesktopOverride = true;
    }
    if (exclusive) {
        if (StartResult r = TakeInstance(); r != StartResult::Running) return r;
    }
    m_core = m_options.makeCore(m_strDrive, m_options.key);
    if (!m_core) {
        Box(IDS_INIT_FAILED, MessageIcon::Error);
        return StartResult::Failed;
    }
    m_core->ResetSettings();
    m_bPrepared = true;
    return StartResult::Running;
}

StartResult CAppSession::Start(bool resident) {
    if (StartResult r = Prepare(true); r != StartResult::Running) return r;
    if (!m_core->FindProgramDevice() || !IsFolder(m_strDrive)) {
        Box(IDS_DRIVE_NOT_FOUND, MessageIcon::Error, false, {Text(MultiCharCode::EscapeControls(m_strDrive))});
        return StartResult::Failed;
    }
    // The program's own drive counts only as a volume of an attached USB
    // device (a USB SSD that reports itself as a fixed disk included).
    if (m_options.programDrive && !m_bDriveGiven && m_core->GetMountPath().empty()) {
        m_core->StopDeviceMonitor();
        Box(IDS_DRIVE_NOT_ON_USB, MessageIcon::Error, false, {Text(MultiCharCode::EscapeControls(m_strDrive))});
        return StartResult::Failed;
    }
    // From the log-in on, a later start brings this one's question or window
    // forward (once the view takes the notices).
    if (resident) ListenForLaterStarts();
    m_bAsking = true;
    const StartResult login = LogIn();
    m_bAsking = false;
    if (login != StartResult::Running) return login;
    if (StartResult r = Unlock(); r != StartResult::Running) return r;
    if (resident) BeginRunning();
    return StartResult::Running;
}

bool CAppSession::LoadSettingsOrShow() {
    if (m_core->LoadSettings()) return true;
    const SettingsFileResult& result = m_core->GetLastSettingsResult();
    if (!m_core->DataFolderExists() && result.error == SettingsFileError::File && result.code == ENOENT) {
        Box(IDS_NOT_SET_UP, MessageIcon::Error, false, {Text(MultiCharCode::EscapeControls(m_strDrive))});
    } else if (IsPassingSettingsFailure(result)) {
        Box(IDS_SETTINGS_UNREADABLE, MessageIcon::Error, false, {Text(FileAccessErrorText(result.code, result.path))});
    } else {
        Box(IDS_SETTINGS_INVALID, MessageIcon::Error);
    }
    return false;
}

bool CAppSession::Authenticate(int32_t messageId) {
    const CKOVASettingDataV2& data = m_core->GetSettingData();
    PasswordQuestion question;
    question.messageId = messageId;
    question.hint = data.m_strPasswordComment;
    if (messageId == 0) {
        const int32_t place = data.m_pfl == PFL_DESKTOP ? IDS_PLACE_DESKTOP : IDS_PLACE_USBMEMORY;
        question.location = FormatMessageText(IDS_UNPACK_PLACE, {MessageText(place)});
    }
    return m_view.AskPassword(question, [&data](const std::string& password) -> int32_t {
        return CheckPassword(data, password) ? 0 : IDS_PASSWORD_WRONG;
    });
}

StartResult CAppSession::LogIn() {
    if (m_core->DataFolderExists()) {
        if (m_core->LoadSettings()) {
            if (IsPasswordLessPC(m_core->GetSettingData(), ThisKovaID())) return StartResult::Running;
            return Authenticate(0) ? StartResult::Running : StartResult::Cancelled;
        }
        const SettingsFileResult& result = m_core->GetLastSettingsResult();
        if (IsPassingSettingsFailure(result)) {
            // Kept: a device that cannot be read now is no reason to set it up afresh.
            Box(IDS_SETTINGS_UNREADABLE, MessageIcon::Error, false,
                {Text(FileAccessErrorText(result.code, result.path))});
            return StartResult::Failed;
        }
        Box(IDS_SETTINGS_INVALID, MessageIcon::Error);
    }
    return FirstRun();
}

int32_t CAppSession::CheckFirstRun(const FirstRunAnswers& answers, CNewPasswordCheck& rules, std::string& hash) const {
    // The locked data must stay reachable: the new settings may only carry a
    // hash that opens the archive already on the drive. The hash of the
    // UTF-8 bytes is the other form an earlier edition may have stored.
    std::vector<std::string> mustOpen = FindLockedArchives(m_strDrive);
    if (mustOpen.empty()) mustOpen = FindInterruptedArchives(m_strDrive);
    // A password of the user's choice: a short one only after a yes. (The
    // password of locked data is no choice; it is not questioned.)
    const ShortPassword shortOne = mustOpen.empty() ? ShortPassword::Ask : ShortPassword::Take;
    if (const int32_t refusal = rules.Check(answers.password, answers.confirmation, shortOne); refusal != 0) {
        return refusal;
    }
    hash = MakeStoredPasswordHash(answers.password);
    if (!mustOpen.empty() && !ArchiveOpensWith(mustOpen.front(), hash)) {
        const std::string utf8Hash = MakePasswordHash(answers.password);
        if (utf8Hash == hash || !ArchiveOpensWith(mustOpen.front(), utf8Hash)) return IDS_MEND_REFUSED;
        hash = utf8Hash;
    }
    std::string stored;
    if (MultiCharCode::ToStoredText(answers.hint, stored) != 0) return IDS_HINT_NOT_STORABLE;
    return 0;
}

StartResult CAppSession::FirstRun() {
    FirstRunAnswers answers;
    ClearAnswers clear{answers};
    std::string hash;
    CNewPasswordCheck rules(m_view);
    const bool accepted = m_view.AskFirstRun(
        [this, &rules, &hash](const FirstRunAnswers& typed) { return CheckFirstRun(typed, rules, hash); }, answers);
    if (!accepted) return StartResult::Cancelled;

    CKOVASettingDataV2 data = m_core->GetSettingData();
    data.m_strPasswordHash = hash;
    data.m_strPasswordComment = answers.hint;
    data.m_pfl = answers.place == PFL_DESKTOP ? PFL_DESKTOP : PFL_USBMEMORY;
    const std::vector<std::string> archives = FindLockedArchives(m_strDrive);
    std::string dataFolder;
    if (!archives.empty() && !Path::FindDataFolder(m_strDrive, dataFolder)) {
        // The data folder holding the archive lost its settings file; a new
        // data folder would leave the archive behind, unseen. The settings go
        // back into that one.
        const std::string path = Path::SettingsFilePath(DataFolderOfArchive(archives.front()));
        if (!CKOVASettingFileV2(path, m_options.key).Write(data).ok()) {
            Box(IDS_SETTINGS_SAVE_FAILED, MessageIcon::Error);
            return StartResult::Failed;
        }
    }
    if (!m_core->SaveSettings(data)) {
        Box(IDS_SETTINGS_SAVE_FAILED, MessageIcon::Error);
        return StartResult::Failed;
    }
    return StartResult::Running;
}

void CAppSession::RunRecovery() { RunRecovery(m_core->GetSettingData()); }

void CAppSession::RunRecovery(const CKOVASettingDataV2& settings) {
    const RecoveryResult result =
        RecoverInterruptedWork(m_strDrive, Path::DesktopPath(), CDriveState(m_strDrive).LocalJournalPath(), settings);
    if (result.Nothing()) return;
    std::string text;
    // One line per entry; the texts of the entries have no line break of
    // their own, so whatever control character is in a line came from the
    // drive (a name) and is escaped.
    for (const std::string& line : result.Lines(GetMessageLanguage())) {
        text += (text.empty() ? "" : "\n") + MultiCharCode::EscapeControls(line);
    }
    m_view.ShowText(text, result.AnyFailure() ? MessageIcon::Error : MessageIcon::Information, false);
}

StartResult CAppSession::Unlock() {
    RunRecovery();
    const CKOVASettingDataV2& data = m_core->GetSettingData();
    const int32_t place = data.m_pfl;
    // The folder this drive showed before is its KOVA folder still, also when
    // it lost its marker; another drive's desktop folder is not.
    CDriveState state(m_strDrive);
    if (const int rc = state.EnsureIdentity(); rc != 0) {
        Box(IDS_DRIVE_ID_NOT_SAVED, MessageIcon::Information, false,
            {Text(FileAccessErrorText(rc, Path::Combine(m_strDrive, kDriveIdFileName)))});
    }
    if (const auto recorded = state.RecordedFolder(PlaceRoot(place));
        recorded && state.Record().place == place && FindLockedArchives(m_strDrive).empty()) {
        Path::MarkKovaFolder(*recorded);
    }
    std::string folder;
    bool succeeded = false;
    bool cancelled = false;
    auto run = [&](WorkflowRunner& runner) {
        m_view.RunWorkflow(runner);
        succeeded = runner.Succeeded();
        cancelled = runner.Cancelled();
        folder = runner.ResultFolder();
    };
    if (place == PFL_USBMEMORY) {
        UnlockToUsb workflow(data, m_view.ProgressHost(), m_strDrive);
        workflow.SetLocalJournal(state.LocalJournalPath());
        run(workflow.Runner());
    } else if (place == PFL_DESKTOP) {
        UnlockToDesktop workflow(data, m_view.ProgressHost(), m_strDrive);
        workflow.SetForeignFolders(state.ForeignDesktopFolders());
        workflow.SetLocalJournal(state.LocalJournalPath());
        run(workflow.Runner());
    }
    if (cancelled) return StartResult::Cancelled;
    if (!succeeded) return StartResult::Failed;
    if (const int rc = state.Remember(folder, place); rc != 0) {
        Box(IDS_DRIVE_RECORD_NOT_SAVED, MessageIcon::Information, false, {Text(state.FailureText(rc))});
    }
    // Linux file managers show "desktop.ini" unless ".hidden" lists it.
    if (!Path::ListDesktopIniAsHidden(folder)) {
        m_view.ShowText(FileAccessErrorText(Path::LastFailure().code, Path::LastFailure().path),
                        MessageIcon::Information, false);
    }
    m_strFolderPath = folder;
    m_nRunPlace = place;
    m_OpenedDrive = state.Identity();
    m_bOtherDrive = false;
    m_bUnlocked = true;
    return StartResult::Running;
}

void CAppSession::ListenForLaterStarts() {
    int code = 0;
    const std::string channel = InstancePath(".sock", code);
    m_channel = std::make_unique<pf::CInstanceChannel>();
    // Without the channel a later start says that KOVA runs; nothing more is lost.
    if (channel.empty() || m_channel->Listen(channel, m_queue, static_cast<uint32_t>(SessionNotice::Open), 0) != 0) {
        m_channel.reset();
    }
}

void CAppSession::BeginRunning() {
    m_core->AddDeviceListener(m_queue, static_cast<uint32_t>(SessionNotice::DeviceState));
    m_core->RequestDeviceScan();
    StartFolderWatch();
    m_view.Refresh();
    if (m_core->GetSettingData().m_bStartupOpenWindow != 0) {
        m_queue->Post(SessionNotice::Open);
    }
}

CAppSession::FolderFound CAppSession::FindOpenFolder(int32_t place, std::string& folder,
                                                     std::vector<std::string>& marked) {
    marked.clear();
    const std::string root = PlaceRoot(place);
    CDriveState state(m_strDrive);
    // A stick an earlier version opened gets its ID now (its record moves
    // with it); a read-only one goes on without.
    state.EnsureIdentity();
    m_OpenedDrive = state.Identity();
    if (const auto recorded = state.RecordedFolder(root); recorded && state.Record().place == place) {
        folder = *recorded;
        Path::SetRunID(state.Record().runId);
        return FolderFound::Recorded;
    }
    // Desktop folders other sticks showed are theirs: never taken by this one.
    std::vector<std::string> others;
    for (std::string& candidate : MarkedKovaFolders(root)) {
        if (auto claim = state.OtherDriveClaim(candidate)) {
            if (others.empty()) m_OtherDriveClaim = *claim;
            others.push_back(std::move(candidate));
        } else {
            marked.push_back(std::move(candidate));
        }
    }
    if (marked.size() > 1) return FolderFound::Several;
    if (marked.size() == 1) {
        folder = marked.front();
        return FolderFound::Marked;
    }
    if (others.empty()) return FolderFound::None;
    marked = std::move(others);
    return FolderFound::OtherDrive;
}

void CAppSession::RefuseOtherDrivesFolder(const std::string& folder) {
    const DriveIdentity other{m_OtherDriveClaim.driveId, m_OtherDriveClaim.volume};
    Box(IDS_FOLDER_OF_OTHER_DRIVE, MessageIcon::Error, false,
        {Text(MultiCharCode::EscapeControls(folder)), Text(other.Text()), Text(m_OpenedDrive.Text()),
         Text(MultiCharCode::EscapeControls(m_strDrive))});
}

CAppSession::FolderFound CAppSession::AdoptOpenFolder(std::vector<std::string>& marked) {
    const int32_t place = m_core->GetSettingData().m_pfl;
    std::string folder;
    const FolderFound found = FindOpenFolder(place, folder, marked);
    if (found == FolderFound::Several || found == FolderFound::OtherDrive) return found;
    if (!folder.empty()) m_strFolderPath = folder;
    // Also with no folder found the lock runs: its own search tells what is missing.
    m_nRunPlace = place;
    m_bUnlocked = true;
    return found;
}

LockResult CAppSession::CloseCommand(FolderFound& found, std::vector<std::string>& marked) {
    found = FolderFound::None;
    marked.clear();
    m_LastLock = LockResult::Stayed;
    if (!m_core->FindProgramDevice() || !IsFolder(m_strDrive)) {
        // Nothing can be locked without the drive; the user may still end.
        m_bUnlocked = true;
        return HideAndExitCommand();
    }
    if (!LoadSettingsOrShow()) return LockResult::Stayed;
    RunRecovery();
    found = AdoptOpenFolder(marked);
    if (found == FolderFound::Several) return LockResult::Stayed;
    if (found == FolderFound::OtherDrive) {
        RefuseOtherDrivesFolder(marked.front());
        return LockResult::Stayed;
    }
    return HideAndExitCommand();
}

bool CAppSession::TryTakeInstance() {
    if (m_instanceLock.Held()) return true;
    if (!m_driveMutex.Held() && m_driveMutex.Acquire(m_strDrive) == EWOULDBLOCK) return false;
    int code = 0;
    const std::string lockPath = InstancePath(".lock", code);
    return !lockPath.empty() && m_instanceLock.Acquire(lockPath) == 0;
}

// ---- the running state ------------------------------------------------------------

void CAppSession::Dispatch(const Notice& notice) {
    if (m_bEnded) return;
    switch (notice.kind) {
    case SessionNotice::Open:
        OpenCommand();
        break;
    case SessionNotice::HideAndExit:
        HideAndExitCommand();
        break;
    case SessionNotice::DeviceState:
        OnDeviceNotice();
        break;
    case SessionNotice::OpenMainWindow:
        if (!m_bUnlocked) break;
        m_view.ShowMainWindow();
        MainWindowDeviceNotice(notice.first);
        break;
    case SessionNotice::FolderWatch:
        OnFolderWatchNotice();
        break;
    default:
        // A number a sender below the session was never given.
        break;
    }
}

void CAppSession::OpenCommand() {
    m_view.BringForward();
    if (m_bAsking || m_view.MainWindowOpen() || !m_bUnlocked) return;
    m_queue->Post(SessionNotice::OpenMainWindow, 0);
}

void CAppSession::MainWindowDeviceNotice(intptr_t reason) {
    m_view.Refresh();
    if (reason == 0 || Present() || m_bRemovalBoxShown) return;
    m_bRemovalBoxShown = true;
    Box(IDS_DEVICE_REMOVED, MessageIcon::Error);
    m_bRemovalBoxShown = false;
}

void CAppSession::OnDeviceNotice() {
    if (!m_bUnlocked || m_bHiding) return;
    const bool wasPresent = Present();
    bool changed = false;
    m_core->CheckProgramDevice(changed);
    // "Back" means the same stick: another one in its place is named once
    // and the folder stays as it is while the drive is away.
    bool newlyOther = false;
    DriveIdentity current;
    if (m_core->GetPresentFlag().load() == 1) {
        const bool other = !IsOpenedDrive(m_core->GetDriveRoot(), current);
        newlyOther = other && !m_bOtherDrive;
        m_bOtherDrive = other;
    } else {
        m_bOtherDrive = false;
    }
    const bool present = Present();
    if (present != wasPresent) {
        if (present) {
            // The USB memory may come back mounted at another place: the drive
            // and the folder follow it.
            if (m_core->GetDriveRoot() != m_strDrive) {
                const std::string oldRoot = Path::DriveRoot(m_strDrive);
                m_strDrive = m_core->GetDriveRoot();
                std::string relative;
                if (m_nRunPlace == PFL_USBMEMORY && pf::IsBelow(m_strFolderPath, oldRoot, &relative)) {
                    m_strFolderPath = Path::Combine(Path::DriveRoot(m_strDrive), relative);
                }
            }
            StartFolderWatch();
        } else {
            StopFolderWatch();
        }
        m_view.Refresh();
        if (m_view.MainWindowOpen()) {
            MainWindowDeviceNotice(1);
        } else if (!present) {
            m_queue->Post(SessionNotice::OpenMainWindow, 1);
        }
    }
    if (newlyOther) {
        Box(IDS_NOT_THE_OPENED_DRIVE, MessageIcon::Error, false,
            {Text(MultiCharCode::EscapeControls(m_core->GetDriveRoot())), Text(current.Text()),
             Text(m_OpenedDrive.Text())});
    }
}

void CAppSession::OnFolderWatchNotice() {
    if (!m_watch) return;
    const std::string current = m_watch->CurrentFolder();
    if (m_strFolderPath.empty() || !current.empty()) {
        m_strFolderPath = current;
        m_view.Refresh();
        return;
    }
    // Deleted or moved away by the user: nothing is left to hide.
    const std::string root = PlaceRoot(m_nRunPlace);
    Box(IDS_FOLDER_GONE, MessageIcon::Information, false, {Text(MultiCharCode::EscapeControls(root))});
    End();
}

void CAppSession::ResumeAfterLock() {
    // The drive may have gone during the lock: that shows as a pull (115, 116).
    OnDeviceNotice();
    StartFolderWatch();
    m_view.Refresh();
}

void CAppSession::StartFolderWatch() {
    // Without the drive the folder is not looked for: it comes back with the drive.
    if (m_watch || !m_bUnlocked || !Present()) return;
    const std::string root = PlaceRoot(m_nRunPlace);
    if (root.empty()) return;
    m_watch = m_options.makeFolderWatch();
    if (!m_watch) return;
    m_watch->Start(root, m_queue, SessionNotice::FolderWatch);
    m_queue->Post(SessionNotice::FolderWatch, 0, 1);
}

void CAppSession::StopFolderWatch() {
    if (!m_watch) return;
    m_watch->Stop();
    m_watch.reset();
}

void CAppSession::End() {
    m_bEnded = true;
    StopFolderWatch();
    m_channel.reset();
    m_view.Refresh();
    m_view.Quit();
}

bool CAppSession::ConfirmExitWithoutDevice() {
    // Ending leaves the files plain: No is the default answer.
    MessageRequest request;
    request.stringId = IDS_DEVICE_ABSENT_QUIT;
    request.leadingPath = m_strFolderPath;  // escaped where it is shown
    request.icon = MessageIcon::Warning;
    request.yesNo = true;
    request.defaultNo = true;
    const bool end = m_view.ShowMessage(request) == MessageAnswer::Yes;
    m_LastLock = end ? LockResult::EndedWithoutLock : LockResult::Stayed;
    return end;
}

bool CAppSession::HideAndExit(bool displayBoxes) {
    StopFolderWatch();
    const CKOVASettingDataV2& data = m_core->GetSettingData();
    bool fully = false;
    bool done = false;
    auto run = [&](WorkflowRunner& runner, LockSteps& lock) {
        lock.Options().showDeletionErrors = displayBoxes;
        lock.Options().showCompletion = displayBoxes;
        lock.Options().verifyArchive = m_options.verifyArchive;
        if (!m_strFolderPath.empty()) lock.ChooseFolder(m_strFolderPath);
        lock.SetLocalJournal(CDriveState(m_strDrive).LocalJournalPath());
        m_view.RunWorkflow(runner);
        done = runner.Succeeded();
        fully = lock.FullyLocked();
    };
    if (data.m_pfl == PFL_USBMEMORY) {
        LockToUsb workflow(data, *m_core, m_view.ProgressHost());
        run(workflow.Runner(), workflow.Lock());
    } else if (data.m_pfl == PFL_DESKTOP) {
        LockToDesktop workflow(data, *m_core, m_view.ProgressHost());
        run(workflow.Runner(), workflow.Lock());
    }
    if (!done) {
        // The folder watch starts again (and the drive is looked at again)
        // once the hiding flag is down: a pull during the lock is a pull,
        // not a folder that went away.
        m_LastLock = LockResult::Stayed;
        return false;
    }
    if (fully) {
        m_LastLock = LockResult::Locked;
        CDriveState state(m_strDrive);
        if (const int rc = state.Forget(); rc != 0) {
            Box(IDS_DRIVE_RECORD_NOT_SAVED, MessageIcon::Information, false, {Text(state.FailureText(rc))});
        }
    } else {
        // The archive is kept and the workflow named what stayed plain; the
        // record stays, so that a later look finds a desktop folder's remains.
        m_LastLock = LockResult::NotFullyLocked;
    }
    m_strFolderPath.clear();
    return true;
}

LockResult CAppSession::HideAndExitCommand() {
    if (!m_bUnlocked || m_bEnded || m_bHiding) return LockResult::Stayed;
    m_bHiding = true;
    m_view.Refresh();
    const bool end = PresentForLock() ? HideAndExit(true) : ConfirmExitWithoutDevice();
    m_bHiding = false;
    if (end) {
        End();
    } else {
        ResumeAfterLock();
    }
    return m_LastLock;
}

bool CAppSession::EndOfSession() {
    if (!m_bUnlocked || m_bEnded) return true;
    if (m_bHiding) return false;
    m_bHiding = true;
    const bool end = PresentForLock() ? HideAndExit(false) : ConfirmExitWithoutDevice();
    m_bHiding = false;
    if (end) {
        End();
    } else {
        ResumeAfterLock();
    }
    return end;
}

// ---- settings -----------------------------------------------------------------------

bool CAppSession::CommitSettings(const CKOVASettingDataV2& next, const CKOVASettingDataV2& previous) {
    // A locked folder has nothing to move: the next unlock shows it at the new place.
    const bool move = next.m_pfl != previous.m_pfl && (m_bUnlocked || FindLockedArchives(m_strDrive).empty());
    if (!move) {
        if (m_core->SaveSettings(next)) return true;
        Box(IDS_SETTINGS_SAVE_FAILED, MessageIcon::Error);
        return false;
    }
    // A run that did not show the folder itself adopts the folder of the
    // earlier unlock (its marker carries that run's ID), as the lock does;
    // a desktop folder another stick showed is never moved onto this one.
    if (!m_bUnlocked) {
        std::string folder;
        std::vector<std::string> marked;
        const FolderFound found = FindOpenFolder(previous.m_pfl, folder, marked);
        if (found == FolderFound::OtherDrive) {
            RefuseOtherDrivesFolder(marked.front());
            return false;
        }
        // The move looks for the folder by this run's ID.
        if (!folder.empty() && !Path::IsKovaFolder(folder, true)) Path::MarkKovaFolder(folder);
    }
    const bool watching = m_watch != nullptr;
    StopFolderWatch();
    const std::string oldPlace = RelocateFolder::FolderPlace(previous, *m_core);
    std::string folder;
    if (!oldPlace.empty() && !Path::FindKovaFolder(oldPlace, true, folder) &&
        Path::FindKovaFolder(oldPlace, false, folder)) {
        Path::MarkKovaFolder(folder);
    }
    // Copies: the save in the workflow replaces the core's live settings.
    const CKOVASettingDataV2 newData = next;
    const CKOVASettingDataV2 oldData = previous;
    RelocateFolder workflow(newData, oldData, *m_core, m_view.ProgressHost());
    workflow.SetLocalJournal(CDriveState(m_strDrive).LocalJournalPath());
    m_view.RunWorkflow(workflow.Runner());
    const bool succeeded = workflow.Runner().Succeeded();
    if (succeeded) {
        std::string moved;
        if (Path::FindKovaFolder(PlaceRoot(next.m_pfl), false, moved)) {
            CDriveState state(m_strDrive);
            if (const int rc = state.Remember(moved, next.m_pfl); rc != 0) {
                Box(IDS_DRIVE_RECORD_NOT_SAVED, MessageIcon::Information, false, {Text(state.FailureText(rc))});
            }
            Path::ListDesktopIniAsHidden(moved);
        }
        m_strFolderPath = moved;
        m_nRunPlace = next.m_pfl;
    }
    if (watching) {
        // A pull during the move shows as a pull, not as a folder that went away.
        OnDeviceNotice();
        StartFolderWatch();
    }
    m_view.Refresh();
    return succeeded;
}

}  // namespace KOVA

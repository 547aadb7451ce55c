// The application session through a scripted view: the start-up's choice of
// the drive and its one instance, the log-in (password, registered PC, first
// run, the mend over a locked archive), the running state's device and
// folder notices, hide and exit, the end of the user's session, and the
// settings sheet's pages. No terminal and no window: the view answers from a
// script and records what it was shown.
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/DriveRecord.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "core/SettingFile.h"
#include "core/UniqueInformation.h"
#include "platform/InstanceLock.h"
#include "platform/PathText.h"
#include "platform/UserDirs.h"
#include "session/CloseDiagnosis.h"
#include "session/DriveState.h"
#include "session/DriveStatus.h"
#include "session/LockedArchives.h"
#include "session/MainTree.h"
#include "session/NewPassword.h"
#include "session/Session.h"
#include "session/SettingSheet.h"
#include "support/RecordedUsbDatabase.h"
#include "support/ScopedEnvironment.h"
#include "support/ScratchDir.h"
#include "workflows/WorkflowRunner.h"

namespace {

namespace fsys = std::filesystem;
using KOVA::CAppSession;
using KOVA::LockResult;
using KOVA::MessageAnswer;
using KOVA::Notice;
using KOVA::StartResult;

// Eight characters long, so a first run with it passes the short-password check and no
// short-password box appears. Tests that count boxes depend on that.
constexpr char kPassword[] = "secret-1";

// Returns the ID this PC reports through GetKovaID. Tests that register this PC for password-less
// opening use it, and one asserts it is non-empty first, since an empty ID would make those checks
// meaningless.
std::string ThisKovaID() {
    std::string id;
    KOVA::CKOVAUniqueInformation().GetKovaID(id);
    return id;
}

// Answers every box of a workflow with yes, records their numbers.
class RecordingHost : public KOVA::IProgressHost {
public:
    // Progress steps, archive events and refreshes are ignored. Only the message boxes a workflow
    // raises matter to the tests.
    void OnStep(int32_t, const KOVA::ProgressView&) override {}
    void OnArchiveEvent(unsigned, const void*, const KOVA::ProgressView&) override {}
    void OnRefresh(const KOVA::ProgressView&) override {}
    // Answers yes to every box, so a workflow never stops on a question. The displayed flag lets a
    // test prove that no box was raised at all, as the end-of-session lock requires.
    MessageAnswer OnMessageBox(const KOVA::MessageRequest& request) override {
        boxes.push_back(request.stringId);
        displayed = true;
        return MessageAnswer::Yes;
    }
    void OnEnd(int32_t) override {}
    std::vector<int32_t> boxes;
    bool displayed = false;
};

// The view of the tests: questions answered from queues, everything shown
// recorded. A check's refusal is recorded as a box, as an edition shows it.
class ScriptedView : public KOVA::ISessionView {
public:
    // AskPassword takes answers from the front one by one and runs the session's check on each. A
    // refusal goes into boxes and the next answer is tried. When the queue runs out, the question
    // counts as cancelled.
    std::deque<std::string> passwords;            // log-in answers; empty: cancel
    // Same scheme as passwords. With no answers queued, AskFirstRun returns false, so the start
    // ends as Cancelled.
    std::deque<KOVA::FirstRunAnswers> firstRuns;  // first-run answers; empty: cancel
    // Answers to every yes/no box except the short-password question. When the queue runs out the
    // answer is No, which leaves a folder as it is in the hide-and-exit and end-of-session tests.
    std::deque<MessageAnswer> yesNo;              // answers of yes/no boxes; empty: no
    // Answers of the question about a short new password; empty: yes.
    std::deque<MessageAnswer> shortPassword;
    // Returned unchanged as the index into the offered drives. The default -1 chooses none, which
    // the drive table expects to end as Cancelled; 1 takes the second of two offered entries.
    int chooseDrive = -1;
    // Written over the computer name of every entry registered without a password. A test
    // registers with "host" and then sees "desk" in the page's items.
    std::string pcName = "desk";

    // Holds message ids from ShowMessage, refusals from both checks and captions of password-less
    // entries, all in order, so a test can compare the whole sequence at once.
    std::vector<int32_t> boxes;  // every box and refusal, in order
    // Only the last request is kept. Tests read its defaultNo and leadingPath right after the box
    // they care about.
    KOVA::MessageRequest lastRequest;
    std::vector<std::string> texts;
    std::vector<KOVA::PasswordQuestion> questions;
    // Counts calls to AskFirstRun even when no answer is queued, so a zero proves the first-run
    // question never came.
    int firstRunAsked = 0;
    int mainWindowShown = 0;
    int broughtForward = 0;
    int refreshed = 0;
    bool quit = false;
    RecordingHost host;

    // Lets a test act while the session waits on the log-in question, for example by starting a
    // second session that must hand over to this one.
    std::function<void()> whileAsking;  // runs while the log-in question is open

    // The question is recorded before the hook and before any answer. So the hint and location are
    // kept, and one entry stands for the whole retry loop: three tries still make one question.
    bool AskPassword(const KOVA::PasswordQuestion& question, const KOVA::PasswordCheck& check) override {
        questions.push_back(question);
        // std::exchange clears the member before the moved-out function runs. The hook therefore
        // fires at most once, even if it leads back into this view.
        if (whileAsking) std::exchange(whileAsking, nullptr)();
        while (!passwords.empty()) {
            const std::string typed = passwords.front();
            passwords.pop_front();
            const int32_t refusal = check(typed);
            if (refusal == 0) return true;
            boxes.push_back(refusal);
        }
        return false;
    }
    // The answers out-parameter is left holding the last answers tried, whether the check took
    // them or not.
    bool AskFirstRun(const KOVA::FirstRunCheck& check, KOVA::FirstRunAnswers& answers) override {
        ++firstRunAsked;
        while (!firstRuns.empty()) {
            answers = firstRuns.front();
            firstRuns.pop_front();
            const int32_t refusal = check(answers);
            if (refusal == 0) return true;
            boxes.push_back(refusal);
        }
        return false;
    }
    // The list is recorded so a test can show that no choice was offered. An empty list after the
    // start means the session never fell back to the removable volumes.
    int ChooseDrive(const std::vector<std::string>& drives) override {
        offered = drives;
        return chooseDrive;
    }
    // Always accepts. The caption counts as a box, which is why a registration shows up in Count
    // and in boxes.back().
    bool AskPasswordLessEntry(int32_t captionId, KOVA::CKOVASettingPasswordLessData& entry) override {
        boxes.push_back(captionId);
        entry.m_strComputerName = pcName;
        return true;
    }
    // A box without yes/no is answered Ok. The short-password id is checked before the general
    // queue so that its own queue answers it.
    MessageAnswer ShowMessage(const KOVA::MessageRequest& request) override {
        boxes.push_back(request.stringId);
        lastRequest = request;
        // Only yes/no requests reach the queues. A plain box never takes an answer from them.
        if (!request.yesNo) return MessageAnswer::Ok;
        if (request.stringId == KOVA::IDS_PASSWORD_SHORT) {
            if (shortPassword.empty()) return MessageAnswer::Yes;
            const MessageAnswer answer = shortPassword.front();
            shortPassword.pop_front();
            return answer;
        }
        if (yesNo.empty()) return MessageAnswer::No;
        const MessageAnswer answer = yesNo.front();
        yesNo.pop_front();
        return answer;
    }
    // Free text such as the notice about passed-over folders is only recorded. Tests check its
    // wording and how often it appeared.
    MessageAnswer ShowText(const std::string& text, KOVA::MessageIcon, bool) override {
        texts.push_back(text);
        return MessageAnswer::Ok;
    }
    // The window counts as open afterwards only when keepWindowOpen is set. That stays false here,
    // so MainWindowOpen keeps answering false after a show.
    void ShowMainWindow() override {
        ++mainWindowShown;
        windowOpen = keepWindowOpen;
    }
    bool MainWindowOpen() const override { return windowOpen; }
    void BringForward() override { ++broughtForward; }
    void Refresh() override { ++refreshed; }
    void Quit() override { quit = true; }
    KOVA::IProgressHost& ProgressHost() override { return host; }
    // The hook runs before RunModal, so a test can change the drive just before the lock workflow
    // touches it, and only that once.
    void RunWorkflow(KOVA::WorkflowRunner& workflow) override {
        if (beforeWorkflow) std::exchange(beforeWorkflow, nullptr)();
        workflow.RunModal();
    }
    std::function<void()> beforeWorkflow;  // runs once, before the next workflow

    // Counts one id among every recorded box and refusal, which makes "shown once" and "not shown
    // again" checks possible.
    int Count(int32_t id) const { return static_cast<int>(std::count(boxes.begin(), boxes.end(), id)); }

    std::vector<std::string> offered;
    bool keepWindowOpen = false;
    bool windowOpen = false;
};

// A folder watch the test moves by hand: the folder it reports is set by the
// test, which then posts the watch's notice.
struct FakeWatchState {
    // Guards folder, since tests set it under this lock while the session reads it through
    // CurrentFolder.
    std::mutex lock;
    std::string folder;
    // Set by the first Start. Later starts keep the folder the test has set instead of searching
    // the drive again, so a restart after the drive returns reports what the test chose.
    bool found = false;
    // Tests compare these counters before and after a notice to see that the watch was stopped
    // while the drive was away and started again on its return.
    int started = 0;
    int stopped = 0;
};

class FakeWatch : public KOVA::IFolderWatch {
public:
    // The state is shared, so the fixture and every watch the session makes see one folder and one
    // set of counters.
    explicit FakeWatch(std::shared_ptr<FakeWatchState> state) : m_state(std::move(state)) {}
    // The notice target and kind are ignored. Nothing is posted from here, and tests deliver
    // FolderWatch notices themselves with Dispatch.
    void Start(const std::string& root, std::weak_ptr<kova::platform::INoticeTarget>, KOVA::SessionNotice) override {
        std::lock_guard guard(m_state->lock);
        ++m_state->started;
        if (!m_state->found) {
            std::string folder;
            // If nothing is found the folder stays empty, yet found is still set, so no later
            // start searches.
            if (Path::FindKovaFolder(root, false, folder)) m_state->folder = folder;
            m_state->found = true;
        }
    }
    std::string CurrentFolder() override {
        std::lock_guard guard(m_state->lock);
        return m_state->folder;
    }
    // Only counts. The folder is kept, so CurrentFolder still answers after a stop, as the real
    // watch does.
    void Stop() override {
        std::lock_guard guard(m_state->lock);
        ++m_state->stopped;
    }

private:
    std::shared_ptr<FakeWatchState> m_state;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fsys::create_directories(kova::test::FsPath(drive_));
        fsys::create_directories(kova::test::FsPath(desktop_));
        fsys::create_directories(kova::test::FsPath(runtime_));
#ifndef _WIN32
        // What the program remembers of each drive stays with the test.
        ::setenv("XDG_STATE_HOME", (scratch_ / "state").c_str(), 1);
#endif
    }

    // removableMounts reads mounts_ each time it is called, so a test can change mounts_ after
    // building options. makeFolderWatch instead copies the watch_ pointer now, so a later Fresh
    // does not reach options already built.
    KOVA::SessionOptions Options() {
        KOVA::SessionOptions options;
        options.drive = drive_;
        options.desktop = desktop_;
        options.runtimeDir = runtime_;
        options.removableMounts = [this] { return mounts_; };
        options.makeFolderWatch = [state = watch_] { return std::make_unique<FakeWatch>(state); };
        return options;
    }

    // The place defaults to the USB memory; tests pass PFL_DESKTOP to open the folder on the
    // desktop.
    static KOVA::FirstRunAnswers Answers(std::string password, std::string confirmation, std::string hint = "",
                                         int32_t place = KOVA::PFL_USBMEMORY) {
        KOVA::FirstRunAnswers answers;
        answers.password = std::move(password);
        answers.confirmation = std::move(confirmation);
        answers.hint = std::move(hint);
        answers.place = place;
        return answers;
    }

    // A first run that opens the folder on the USB memory and puts a file in it.
    std::string SetUpOpen(ScriptedView& view, CAppSession& session, bool resident = false) {
        // One answer only. If the first run refused it, the queue would be empty, the start would
        // be cancelled and the EXPECT below would fail.
        view.firstRuns.push_back(Answers(kPassword, kPassword, "the usual"));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(session.Start(resident), StartResult::Running);
        const std::string folder = session.FolderPath();
        // A folder locked empty leaves no archive. The file ensures that a later lock makes
        // exactly one archive and that an unlock brings "private" back.
        std::ofstream(kova::test::FsPath(folder + "/note.txt")) << "private";
        return folder;
    }

    // Opens the drive with a first run and hides it again in a session of its own.
    void SetUpLocked() {
        // The view and session end with this scope. Later sessions in the test start from the
        // locked drive alone, with nothing held in memory.
        ScriptedView view;
        CAppSession session(view, Options());
        SetUpOpen(view, session);
        // ASSERT here returns only from this helper. The calling test goes on, but with the
        // failure recorded.
        ASSERT_EQ(session.HideAndExitCommand(), LockResult::Locked);
        ASSERT_EQ(KOVA::FindLockedArchives(drive_).size(), 1u);
    }

    // A new USB memory and desktop for the next case of a table.
    void Fresh() {
        // Only the drive and the desktop are rebuilt. The state folder with its drive records is
        // left alone.
        for (const std::string& folder : {drive_, desktop_}) {
            fsys::remove_all(kova::test::FsPath(folder));
            fsys::create_directories(kova::test::FsPath(folder));
        }
        // A new watch state resets found and the counters, so the next case searches the drive
        // again instead of reporting the last case's folder.
        watch_ = std::make_shared<FakeWatchState>();
    }

    // Take with a zero wait returns nothing once the queue is empty. This drains only what is
    // posted already and never blocks.
    static void Pump(CAppSession& session) {
        while (auto notice = session.Queue()->Take(std::chrono::milliseconds(0))) session.Dispatch(*notice);
    }

    // The data folder is looked up again on each call, since sessions and tests rewrite the drive
    // in between. A failure is recorded but still returns default data.
    KOVA::CKOVASettingDataV2 ReadSettings() {
        std::string dataFolder;
        EXPECT_TRUE(Path::FindDataFolder(drive_, dataFolder));
        KOVA::CKOVASettingDataV2 data;
        EXPECT_TRUE(KOVA::CKOVASettingFileV2(Path::SettingsFilePath(dataFolder)).Read(data).ok());
        return data;
    }

    // Declared first because members are initialised in declaration order, and the three paths
    // below are built from it.
    kova::test::ScratchDir scratch_;
    std::string drive_ = scratch_ / "usb";
    std::string desktop_ = scratch_ / "desktop";
    std::string runtime_ = scratch_ / "run";
    std::vector<std::string> mounts_;
    std::shared_ptr<FakeWatchState> watch_ = std::make_shared<FakeWatchState>();
};

// ---- start-up and log-in ----------------------------------------------------------------

TEST_F(SessionTest, FirstRunRefusesEmptyAndMismatchedPasswordsThenOpensTheFolder) {
    ScriptedView view;
    CAppSession session(view, Options());
    // Traced in order: an empty pair is refused as required, a typo as a mismatch, and the emoji
    // hint as not storable. The fourth answers are taken and open the folder on the desktop.
    view.firstRuns = {Answers("", ""), Answers(kPassword, "typo"), Answers(kPassword, kPassword, "🙂"),
                      Answers(kPassword, kPassword, "the usual", KOVA::PFL_DESKTOP)};
    ASSERT_EQ(session.Start(false), StartResult::Running);
    EXPECT_EQ(view.boxes, (std::vector<int32_t>{KOVA::IDS_PASSWORD_REQUIRED, KOVA::IDS_PASSWORD_MISMATCH,
                                                KOVA::IDS_HINT_NOT_STORABLE}));
    EXPECT_TRUE(session.Unlocked());
    // The folder on the desktop takes the plain name, with no number added.
    EXPECT_EQ(session.FolderPath(), desktop_ + "/KOVAフォルダ");
    EXPECT_TRUE(fsys::is_directory(kova::test::FsPath(session.FolderPath())));
    const KOVA::CKOVASettingDataV2 data = ReadSettings();
    EXPECT_TRUE(KOVA::CheckPassword(data, kPassword));
    EXPECT_EQ(data.m_strPasswordComment, "the usual");
    EXPECT_EQ(data.m_pfl, KOVA::PFL_DESKTOP);
}

// Characters, not bytes, make a password long enough.
TEST(NewPassword, FewerThanEightCharactersIsShort) {
    struct Case {
        const char* password;
        size_t length;
        bool shortOne;
    };
    // Byte counts alone would call the umlaut password long (14 bytes) and the four-byte emoji
    // ones long either way. The check counts characters, so 7 is short and 8 is not.
    for (const Case& c : {Case{"", 0, true}, Case{"1234567", 7, true}, Case{"12345678", 8, false},
                          Case{"äöüäöüä", 7, true},     // 14 bytes
                          Case{"パスワード", 5, true},  // 15 bytes
                          Case{"パスワードです日本", 9, false}, Case{"🙂🙂🙂🙂🙂🙂🙂🙂", 8, false}}) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(KOVA::PasswordLength(c.password), c.length);
        EXPECT_EQ(KOVA::IsShortPassword(c.password), c.shortOne);
    }
    // An empty password is reported as required even when a confirmation was typed. A mismatch is
    // reported only once a password exists.
    EXPECT_EQ(KOVA::CheckPasswordPair("", ""), KOVA::IDS_PASSWORD_REQUIRED);
    EXPECT_EQ(KOVA::CheckPasswordPair("", "typed"), KOVA::IDS_PASSWORD_REQUIRED);
    EXPECT_EQ(KOVA::CheckPasswordPair("typed", ""), KOVA::IDS_PASSWORD_MISMATCH);
    EXPECT_EQ(KOVA::CheckPasswordPair("typed", "typed"), 0);
}

// A short password is set only after a yes; a no asks for another one, and
// a yes is not asked again when the same answers come back for another
// reason (here a hint the settings file cannot store).
TEST_F(SessionTest, FirstRunWarnsOfAShortPasswordAndTakesItOnlyAfterAYes) {
    ScriptedView view;
    CAppSession session(view, Options());
    view.firstRuns = {Answers("short", "short"), Answers("shorty", "shorty", "🙂"),
                      Answers("shorty", "shorty", "the usual")};
    // Answer No to "short", then Yes to "shorty". The third answers repeat "shorty" and must not
    // bring a third question, so a third queued answer would be left over.
    view.shortPassword = {MessageAnswer::No, MessageAnswer::Yes};
    ASSERT_EQ(session.Start(false), StartResult::Running);
    // Traced: "short" has 5 characters, a No refuses it, and kRefusedByAnswer is recorded.
    // "shorty" is asked about and taken, then refused for its emoji hint. The same pair returns
    // with a plain hint and passes without asking again.
    EXPECT_EQ(view.boxes, (std::vector<int32_t>{KOVA::IDS_PASSWORD_SHORT, KOVA::kRefusedByAnswer,
                                                KOVA::IDS_PASSWORD_SHORT, KOVA::IDS_HINT_NOT_STORABLE}));
    // Both queued answers were used, which proves the question came exactly twice.
    EXPECT_TRUE(view.shortPassword.empty());
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), "shorty"));
    EXPECT_EQ(ReadSettings().m_strPasswordComment, "the usual");
}

// Where a locked archive must stay reachable, the password is the one that
// opens it, short or not: nothing to warn about.
TEST_F(SessionTest, ThePasswordOfLockedDataIsNotQuestionedWhenTheSettingsAreMended) {
    {
        ScriptedView view;
        CAppSession session(view, Options());
        // "abc" has 3 characters. The short-password question is answered yes by default, so the
        // first run takes it and shows one box.
        view.firstRuns = {Answers("abc", "abc")};
        ASSERT_EQ(session.Start(false), StartResult::Running);
        EXPECT_EQ(view.Count(KOVA::IDS_PASSWORD_SHORT), 1);
        // A folder locked empty has no archive: one file makes one.
        std::ofstream(kova::test::FsPath(session.FolderPath() + "/note.txt")) << "private";
        ASSERT_EQ(session.HideAndExitCommand(), LockResult::Locked);
        ASSERT_EQ(KOVA::FindLockedArchives(drive_).size(), 1u);
    }
    std::string dataFolder;
    ASSERT_TRUE(Path::FindDataFolder(drive_, dataFolder));
    // Truncating and writing text leaves a settings file that cannot be read, while the locked
    // archive stays on the drive.
    std::ofstream(kova::test::FsPath(Path::SettingsFilePath(dataFolder)), std::ios::trunc) << "not a settings file";
    ScriptedView view;
    CAppSession session(view, Options());
    view.firstRuns = {Answers("xyz", "xyz"), Answers("abc", "abc")};
    // A No is queued, yet the expected boxes hold no short-password question. The mended password
    // "abc" is taken without asking, and "xyz" is refused only because it does not open the
    // archive.
    view.shortPassword = {MessageAnswer::No};
    ASSERT_EQ(session.Start(false), StartResult::Running);
    EXPECT_EQ(view.boxes, (std::vector<int32_t>{KOVA::IDS_SETTINGS_INVALID, KOVA::IDS_MEND_REFUSED}));
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), "abc"));
}

#ifndef _WIN32
// A runtime or state folder others may change is not used; the session says
// so once, naming what it passed over and what it uses instead.
TEST_F(SessionTest, FoldersOthersMayChangeArePassedOverAndNamedOnce) {
    const std::string shared = scratch_ / "shared-run";
    const std::string sharedState = scratch_ / "shared-state";
    for (const std::string& folder : {shared, sharedState}) {
        fsys::create_directories(kova::test::FsPath(folder));
        // perms::all gives every user write access, which makes both folders ones that others may
        // change.
        fsys::permissions(kova::test::FsPath(folder), fsys::perms::all);
    }
    kova::test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", shared);
    kova::test::ScopedEnvironment state("XDG_STATE_HOME", sharedState);
    kova::test::ScopedEnvironment home("HOME", std::string(scratch_ / "home"));
    KOVA::SessionOptions options = Options();
    // With no runtime folder given, the session must take one from XDG_RUNTIME_DIR, where it meets
    // the shared folder.
    options.runtimeDir.clear();
    ScriptedView view;
    {
        CAppSession session(view, options);
        SetUpOpen(view, session);
        ASSERT_EQ(view.texts.size(), 1u);
        const std::string& text = view.texts.front();
        // Only the first 20 characters of the message text are compared, so the folder names that
        // follow in the notice do not affect the check.
        const std::string heading = std::string(KOVA::MessageText(KOVA::IDS_PRIVATE_FOLDERS_INSTEAD)).substr(0, 20);
        EXPECT_EQ(text.rfind(heading, 0), 0u) << text;
        // The runtime folder that was passed over is replaced by one whose path begins with
        // /tmp/kova-.
        EXPECT_NE(text.find(shared + " -> /tmp/kova-"), std::string::npos) << text;
        EXPECT_NE(text.find(sharedState + "/kova -> " + (scratch_ / "home/.local/state/kova")), std::string::npos)
            << text;
        // Nothing of the program's went into the shared folders.
        EXPECT_TRUE(fsys::is_empty(kova::test::FsPath(shared)));
        EXPECT_TRUE(fsys::is_empty(kova::test::FsPath(sharedState)));
        EXPECT_EQ(session.HideAndExitCommand(), LockResult::Locked);
        EXPECT_EQ(view.texts.size(), 1u) << "said once per run";
    }
    // Private folders: nothing to say.
    fsys::permissions(kova::test::FsPath(shared), fsys::perms::owner_all, fsys::perm_options::replace);
    fsys::permissions(kova::test::FsPath(sharedState), fsys::perms::owner_all, fsys::perm_options::replace);
    ScriptedView quiet;
    CAppSession session(quiet, options);
    quiet.passwords = {kPassword};
    ASSERT_EQ(session.Start(false), StartResult::Running);
    // The message after << is built only when the expectation fails, so front() is not called on
    // an empty list when the test passes.
    EXPECT_TRUE(quiet.texts.empty()) << quiet.texts.front();
    EXPECT_FALSE(fsys::is_empty(kova::test::FsPath(shared))) << "the lock file is in the runtime folder";
}
#endif

TEST_F(SessionTest, CancelledFirstRunWritesNothing) {
    ScriptedView view;
    CAppSession session(view, Options());
    // No first-run answers are queued, so the question is cancelled at once.
    EXPECT_EQ(session.Start(false), StartResult::Cancelled);
    std::string dataFolder;
    // Passes if the data folder is missing, or if it exists but holds no settings file.
    EXPECT_FALSE(Path::FindDataFolder(drive_, dataFolder) &&
                 fsys::exists(kova::test::FsPath(Path::SettingsFilePath(dataFolder))));
}

TEST_F(SessionTest, LogInAsksUntilThePasswordIsRightWithTheHintAndPlace) {
    SetUpLocked();
    ScriptedView view;
    CAppSession session(view, Options());
    // Each wrong answer is refused inside the same question. Two refusals are recorded, and the
    // third answer is taken.
    view.passwords = {"wrong", "also wrong", kPassword};
    ASSERT_EQ(session.Start(false), StartResult::Running);
    EXPECT_EQ(view.Count(KOVA::IDS_PASSWORD_WRONG), 2);
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0].hint, "the usual");
    // The location text must include the USB memory's place name, which SetUpLocked's first run
    // chose.
    EXPECT_NE(view.questions[0].location.find(KOVA::MessageText(KOVA::IDS_PLACE_USBMEMORY)), std::string::npos);
    std::ifstream note(kova::test::FsPath(session.FolderPath() + "/note.txt"));
    std::string text;
    std::getline(note, text);
    EXPECT_EQ(text, "private");
}

TEST_F(SessionTest, ARegisteredPCOpensWithoutAPasswordWhateverTheLetterCaseOfItsID) {
    std::string id = ThisKovaID();
    ASSERT_FALSE(id.empty());
    for (bool upper : {false, true}) {
        SCOPED_TRACE(upper);
        Fresh();
        SetUpLocked();
        KOVA::CKOVASettingDataV2 data = ReadSettings();
        std::string stored = id;
        // The stored ID is changed to all upper or all lower case, so one of the two rounds
        // differs in case from what GetKovaID reports.
        for (char& c : stored)
            c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                        : std::tolower(static_cast<unsigned char>(c)));
        // Replaces the whole list with this PC alone, then writes the settings back before the
        // next session starts.
        data.m_PasswordLess = {KOVA::CKOVASettingPasswordLessData(stored, "Linux", "desk")};
        std::string dataFolder;
        ASSERT_TRUE(Path::FindDataFolder(drive_, dataFolder));
        ASSERT_TRUE(KOVA::CKOVASettingFileV2(Path::SettingsFilePath(dataFolder)).Write(data).ok());

        ScriptedView view;
        CAppSession session(view, Options());
        ASSERT_EQ(session.Start(false), StartResult::Running);
        // No password question at all means the entry for this PC was matched.
        EXPECT_TRUE(view.questions.empty());
        ASSERT_EQ(session.HideAndExitCommand(), LockResult::Locked);
    }
}

TEST_F(SessionTest, InvalidSettingsOverALockedArchiveTakeOnlyThePasswordThatOpensIt) {
    SetUpLocked();
    std::string dataFolder;
    ASSERT_TRUE(Path::FindDataFolder(drive_, dataFolder));
    std::ofstream(kova::test::FsPath(Path::SettingsFilePath(dataFolder)), std::ios::trunc)
        << "not a settings file, not even a block";

    ScriptedView view;
    CAppSession session(view, Options());
    // "another" does not open the locked archive, so the mend refuses it. kPassword opens it and
    // is taken with a new hint.
    view.firstRuns = {Answers("another", "another"), Answers(kPassword, kPassword, "again")};
    ASSERT_EQ(session.Start(false), StartResult::Running);
    EXPECT_EQ(view.boxes, (std::vector<int32_t>{KOVA::IDS_SETTINGS_INVALID, KOVA::IDS_MEND_REFUSED}));
    // The unlock brought back the file locked by SetUpLocked, so the mended settings reach the old
    // archive.
    EXPECT_TRUE(fsys::exists(kova::test::FsPath(session.FolderPath() + "/note.txt")));
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), kPassword));
}

TEST_F(SessionTest, TheDriveIsTheGivenOneElseTheOneRemovableVolumeWithADataFolder) {
    SetUpLocked();
    const std::string other = scratch_ / "other";
    fsys::create_directories(kova::test::FsPath(other));
    struct Case {
        std::vector<std::string> mounts;
        int choice;
        StartResult result;
        std::string drive;
        int32_t box;
    };
    // Traced: no mounts, or only a volume without a data folder, fails naming no drive. One volume
    // with a data folder is taken without asking. Two are offered: -1 cancels, 1 takes the second.
    const std::vector<Case> cases = {
        {{}, -1, StartResult::Failed, "", KOVA::IDS_NO_DRIVE},
        {{other}, -1, StartResult::Failed, "", KOVA::IDS_NO_DRIVE},  // no data folder on it
        {{other, drive_}, -1, StartResult::Running, drive_, 0},
        {{drive_, drive_}, -1, StartResult::Cancelled, "", 0},  // several: offered, none chosen
        {{drive_, drive_}, 1, StartResult::Running, drive_, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mounts.size());
        mounts_ = c.mounts;
        KOVA::SessionOptions options = Options();
        // Without a given drive, the session must look at the removable mounts the options report.
        options.drive.clear();
        ScriptedView view;
        view.chooseDrive = c.choice;
        CAppSession session(view, options);
        // Prepare stops after the choice of drive, so no log-in or first run takes part in these
        // cases.
        EXPECT_EQ(session.Prepare(false), c.result);
        if (c.result == StartResult::Running) {
            EXPECT_EQ(session.Drive(), c.drive);
        }
        // A box id of 0 in the table means the boxes are not checked in that case.
        if (c.box != 0) {
            EXPECT_EQ(view.boxes, std::vector<int32_t>{c.box});
        }
    }
}

TEST_F(SessionTest, AGivenDriveThatIsNotThereIsNamed) {
    KOVA::SessionOptions options = Options();
    // The path does not exist, and nothing else in the test creates it.
    options.drive = scratch_ / "gone";
    ScriptedView view;
    CAppSession session(view, options);
    EXPECT_EQ(session.Start(false), StartResult::Failed);
    EXPECT_EQ(view.boxes, std::vector<int32_t>{KOVA::IDS_DRIVE_NOT_FOUND});
    // The start ends before any first-run question, so nothing is written for a drive that is not
    // there.
    EXPECT_EQ(view.firstRunAsked, 0);
}

#ifdef _WIN32
// kova-win's start: the drive is the program's own, here the test's drive
// folder, whose drive letter (C: under Wine, a fixed disk) the recorded PC
// gives to a USB device or to none. Beside it a KOVA stick (another
// letter's stand-in folder, set up and locked) is attached and listed as a
// removable volume, where a start without the program's drive would look.
TEST_F(SessionTest, TheProgramsDriveIsTakenOnlyWhenAUsbDeviceHoldsItsVolumeAndNoOtherStickInstead) {
    // Set up and locked in its own session first. Each case then checks that it is still locked
    // and its folder not shown.
    const std::string stickE = scratch_ / "stick-e";
    {
        fsys::create_directories(kova::test::FsPath(stickE));
        KOVA::SessionOptions options = Options();
        options.drive = stickE;
        ScriptedView view;
        CAppSession session(view, options);
        SetUpOpen(view, session);
        ASSERT_EQ(session.HideAndExitCommand(), LockResult::Locked);
        ASSERT_EQ(KOVA::FindLockedArchives(stickE).size(), 1u);
    }
    // The test drive's path must start with a drive letter and ":/", or the letter below would be
    // wrong.
    ASSERT_EQ(drive_.substr(1, 2), ":/");
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive_[0])));
    // Any letter other than the test drive's serves. E is used unless the test drive already has
    // it.
    const char otherLetter = letter == 'E' ? 'F' : 'E';

    // Its disk enumerator is "SCSI" rather than a USB one, and it holds the test drive's letter.
    kova::test::RecordedStick ssd;  // a USB SSD speaking UAS: Windows lists a fixed disk
    ssd.vendorId = 0x04E8;
    ssd.productId = 0x4001;
    ssd.manufacturer = "Samsung";
    ssd.product = "PSSD T7";
    ssd.serial = "S5TANS0R";
    ssd.diskEnumerator = "SCSI";
    ssd.letters = {letter};
    kova::test::RecordedStick stickAtE;  // the KOVA stick at E:
    stickAtE.letters = {otherLetter};
    kova::test::RecordedStick second;  // a second stick, the program's
    second.serial = "22222222";
    second.letters = {letter};
    // A copy of the second stick whose letter list is {0}, as the name says: its volume has no
    // letter.
    kova::test::RecordedStick unmounted = second;  // the program's, its volume without a letter
    unmounted.letters = {0};

    struct Case {
        const char* what;
        std::vector<kova::test::RecordedStick> attached;  // at ports 2, 3, ...
        bool letterInPath;
        StartResult result;
        std::vector<int32_t> boxes;
        std::string serial;  // of the program's device
    };
    const std::vector<Case> cases = {
        {"a USB SSD that is a fixed disk, started from its own letter",
         {ssd},
         true,
         StartResult::Running,
         {},
         "S5TANS0R"},
        {"started from a drive no USB device holds, a KOVA stick at E:",
         {stickAtE},
         true,
         StartResult::Failed,
         {KOVA::IDS_DRIVE_NOT_ON_USB},
         ""},
        {"two sticks, started from the second", {stickAtE, second}, true, StartResult::Running, {}, "22222222"},
        {"the program's stick with its volume unlettered",
         {stickAtE, unmounted},
         true,
         StartResult::Failed,
         {KOVA::IDS_DRIVE_NOT_ON_USB},
         ""},
        {"a program path without a drive letter",
         {stickAtE},
         false,
         StartResult::Failed,
         {KOVA::IDS_PROGRAM_WITHOUT_DRIVE_LETTER},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        kova::test::RecordedPc pc;
        uint32_t port = 2;
        // Ports count up from 2, one stick per port, all on the root hub of the recorded PC.
        for (const auto& stick : c.attached) pc.AddStick(stick, kova::test::RecordedPc::kRootHub, port++);
        auto database = std::make_shared<kova::test::CRecordedUsbDatabase>();
        database->Replace(pc.State());
        // Only stickE is listed as removable. A fallback to the removable volumes would find it,
        // and chooseDrive 0 would take it, so an empty offered list shows there was no fallback.
        mounts_ = {stickE};
        KOVA::SessionOptions options = Options();
        options.drive.clear();
        options.devices.database = database;
        int asked = 0;
        // The path is copied into the lambda per case. Without a letter in the path the lambda
        // returns nullopt; asked must reach exactly 1 in every case.
        options.programDrive = [&, path = c.letterInPath ? drive_ : std::string()] {
            ++asked;
            return path.empty() ? std::nullopt : std::optional<std::string>(path);
        };
        ScriptedView view;
        view.chooseDrive = 0;  // would take the KOVA stick, were it offered
        view.firstRuns.push_back(Answers(kPassword, kPassword));
        CAppSession session(view, options);
        EXPECT_EQ(session.Start(false), c.result);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(view.boxes, c.boxes);
        EXPECT_TRUE(view.offered.empty());
        if (c.result == StartResult::Running) {
            EXPECT_EQ(session.Drive(), drive_);
            EXPECT_EQ(session.Core().GetProgramDevice().m_strSerialNumber, c.serial);
            // The mount path is the test drive's letter with ":/" after it, the volume of the USB
            // device that holds it.
            EXPECT_EQ(session.Core().GetMountPath(), std::string(1, letter) + ":/");
            EXPECT_EQ(session.FolderPath().rfind(drive_ + "/", 0), 0u) << session.FolderPath();
            EXPECT_EQ(session.HideAndExitCommand(), LockResult::Locked);
        } else {
            EXPECT_EQ(view.firstRunAsked, 0);
            EXPECT_TRUE(view.questions.empty());
            std::string dataFolder;
            // A refused start leaves no data folder on the test drive.
            EXPECT_FALSE(Path::FindDataFolder(drive_, dataFolder));
        }
        // The KOVA stick is left as it was: locked, its folder not shown.
        EXPECT_EQ(KOVA::FindLockedArchives(stickE).size(), 1u);
        std::string folder;
        EXPECT_FALSE(Path::FindKovaFolder(stickE, false, folder));
    }
}
#endif

TEST_F(SessionTest, ASecondStartAsksTheRunningOneToShowItsWindowOrQuestion) {
    {
        ScriptedView first;
        CAppSession running(first, Options());
        // Started as resident, so this session listens for a second start through the channel.
        SetUpOpen(first, running, true);
        Pump(running);
        const int forwardBefore = first.broughtForward;
        const int shownBefore = first.mainWindowShown;

        ScriptedView second;
        CAppSession again(second, Options());
        // The second start hands over before it asks anything, so no first run is ever asked on
        // it.
        EXPECT_EQ(again.Start(true), StartResult::HandedOver);
        EXPECT_EQ(second.firstRunAsked, 0);
        // The request arrives through the channel's thread.
        auto notice = running.Queue()->Take(std::chrono::seconds(10));
        ASSERT_TRUE(notice.has_value());
        running.Dispatch(*notice);
        Pump(running);
        EXPECT_EQ(first.broughtForward, forwardBefore + 1);
        // Handing over both brings the running session forward and shows its main window once
        // more.
        EXPECT_EQ(first.mainWindowShown, shownBefore + 1);
        EXPECT_EQ(running.HideAndExitCommand(), LockResult::Locked);
    }
    // A start while the running one still asks for its password hands over
    // too: the question comes forward (the drive was locked above).
    {
        ScriptedView first;
        CAppSession asking(first, Options());
        first.passwords.push_back(kPassword);
        StartResult later = StartResult::Failed;
        // Starts the second session while the first still waits on its question. Then it
        // dispatches the notice from inside AskPassword, before the queued password is checked.
        first.whileAsking = [&] {
            ScriptedView second;
            CAppSession again(second, Options());
            later = again.Start(true);
            auto notice = asking.Queue()->Take(std::chrono::seconds(10));
            ASSERT_TRUE(notice.has_value());
            asking.Dispatch(*notice);
        };
        ASSERT_EQ(asking.Start(true), StartResult::Running);
        EXPECT_EQ(later, StartResult::HandedOver);
        // With the question open, only the question is brought forward. The main window is not
        // counted here.
        EXPECT_EQ(first.broughtForward, 1);
        EXPECT_EQ(asking.HideAndExitCommand(), LockResult::Locked);
    }
    // A run that does not listen (a command in progress) is named instead.
    ScriptedView busyView;
    CAppSession busy(busyView, Options());
    // Prepared but never started, and alive until the end of the test, so the Prepare below meets
    // it.
    ASSERT_EQ(busy.Prepare(true), StartResult::Running);
    ScriptedView refusedView;
    CAppSession refused(refusedView, Options());
    EXPECT_EQ(refused.Prepare(true), StartResult::Failed);
    EXPECT_EQ(refusedView.boxes, std::vector<int32_t>{KOVA::IDS_ALREADY_RUNNING});
}

// ---- the running state --------------------------------------------------------------------

TEST_F(SessionTest, APulledDriveOpensTheWindowWithBox116OnceAndItsReturnRestoresTheState) {
    ScriptedView view;
    CAppSession session(view, Options());
    SetUpOpen(view, session, true);
    Pump(session);
    EXPECT_EQ(session.StatusTextId(), KOVA::IDS_STATE_VISIBLE);
    const int started = watch_->started;
    const int shown = view.mainWindowShown;

    // Renaming the drive folder away stands for pulling the USB memory. The DeviceState notice
    // makes the session look again.
    const std::string pulled = scratch_ / "pulled";
    fsys::rename(kova::test::FsPath(drive_), kova::test::FsPath(pulled));
    session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
    Pump(session);
    EXPECT_FALSE(session.Present());
    EXPECT_EQ(session.StatusTextId(), KOVA::IDS_STATE_REMOVED_UNHIDDEN);
    EXPECT_EQ(view.Count(KOVA::IDS_DEVICE_REMOVED), 1);
    // The pull shows the main window once, along with the removal box.
    EXPECT_EQ(view.mainWindowShown, shown + 1);
    EXPECT_EQ(watch_->stopped, 1);
    // A scan that changes nothing shows nothing.
    session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
    Pump(session);
    // The second scan finds the same absence, so the removal box count stays at one.
    EXPECT_EQ(view.Count(KOVA::IDS_DEVICE_REMOVED), 1);

    fsys::rename(kova::test::FsPath(pulled), kova::test::FsPath(drive_));
    session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
    Pump(session);
    EXPECT_TRUE(session.Present());
    EXPECT_EQ(session.StatusTextId(), KOVA::IDS_STATE_VISIBLE);
    // The drive's return starts the watch once more, so the started count grows by one.
    EXPECT_EQ(watch_->started, started + 1);
    EXPECT_EQ(view.Count(KOVA::IDS_DEVICE_REMOVED), 1);
    EXPECT_EQ(session.HideAndExitCommand(), LockResult::Locked);
}

TEST_F(SessionTest, HideAndExitWithoutTheDriveAsks117) {
    for (MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
        SCOPED_TRACE(answer == MessageAnswer::Yes);
        ScriptedView view;
        CAppSession session(view, Options());
        SetUpOpen(view, session, true);
        const std::string folder = session.FolderPath();
        const std::string pulled = scratch_ / "pulled";
        fsys::rename(kova::test::FsPath(drive_), kova::test::FsPath(pulled));
        session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
        Pump(session);
        // Set after the pull's own boxes are pumped, so the No or Yes answers the hide-and-exit
        // question and nothing earlier.
        view.yesNo = {answer};
        const LockResult result = session.HideAndExitCommand();
        EXPECT_EQ(view.Count(KOVA::IDS_DEVICE_ABSENT_QUIT), 1);
        // Ending leaves the files plain: no is the default, and the box names the folder.
        EXPECT_TRUE(view.lastRequest.defaultNo);
        EXPECT_EQ(view.lastRequest.leadingPath, folder);
        // Yes ends the session without locking, and No keeps it running. In both cases the files
        // stay plain, as the check below shows.
        EXPECT_EQ(result, answer == MessageAnswer::Yes ? LockResult::EndedWithoutLock : LockResult::Stayed);
        EXPECT_EQ(view.quit, answer == MessageAnswer::Yes);
        EXPECT_EQ(session.Ended(), answer == MessageAnswer::Yes);
        fsys::rename(kova::test::FsPath(pulled), kova::test::FsPath(drive_));
        // Nothing was locked either way: the folder is as it was.
        EXPECT_TRUE(fsys::exists(kova::test::FsPath(folder + "/note.txt")));
        if (answer == MessageAnswer::No) {
            // With the drive back in place, a new scan makes it present, and the lock then goes
            // ahead.
            session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
            EXPECT_EQ(session.HideAndExitCommand(), LockResult::Locked);
        }
        // Clears the drive and desktop for the next answer, since the Yes round leaves an open
        // folder behind.
        Fresh();
    }
}

TEST_F(SessionTest, APullDuringHideAndExitIsAPullNotAFolderThatWentAway) {
    ScriptedView view;
    CAppSession session(view, Options());
    const std::string folder = SetUpOpen(view, session, true);
    Pump(session);
    const std::string pulled = scratch_ / "pulled";
    // Runs just before the lock workflow. The drive disappears, and the watch state is made to
    // report no folder.
    view.beforeWorkflow = [&] {
        fsys::rename(kova::test::FsPath(drive_), kova::test::FsPath(pulled));
        std::lock_guard guard(watch_->lock);
        watch_->folder.clear();  // what a watch of the drive root finds now
    };
    const int stopped = watch_->stopped;
    // The session stays running, and the pull is reported as a removal rather than as the folder
    // being gone.
    EXPECT_EQ(session.HideAndExitCommand(), LockResult::Stayed);
    Pump(session);
    EXPECT_FALSE(session.Ended());
    EXPECT_EQ(view.Count(KOVA::IDS_FOLDER_GONE), 0);
    EXPECT_FALSE(session.Present());
    EXPECT_EQ(session.StatusTextId(), KOVA::IDS_STATE_REMOVED_UNHIDDEN);
    EXPECT_EQ(view.Count(KOVA::IDS_DEVICE_REMOVED), 1);
    // The watch is stopped once more during the failed lock and stays stopped until the drive
    // returns.
    EXPECT_EQ(watch_->stopped, stopped + 1) << "no watch runs while the drive is away";

    fsys::rename(kova::test::FsPath(pulled), kova::test::FsPath(drive_));
    {
        std::lock_guard guard(watch_->lock);
        // The watch state reports the folder again, so the return finds the open folder where it
        // was.
        watch_->folder = folder;
    }
    session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
    Pump(session);
    EXPECT_TRUE(session.Present());
    EXPECT_EQ(session.HideAndExitCommand(), LockResult::Locked);
}

TEST_F(SessionTest, TheFolderWatchReportsMovesAndTheFolderGoingEndsTheSession) {
    ScriptedView view;
    CAppSession session(view, Options());
    const std::string folder = SetUpOpen(view, session, true);
    Pump(session);
    // Renamed by the user: the watch found it under its new name.
    const std::string renamed = drive_ + "/renamed";
    fsys::rename(kova::test::FsPath(folder), kova::test::FsPath(renamed));
    {
        std::lock_guard guard(watch_->lock);
        watch_->folder = renamed;
    }
    // Dispatched directly, without Pump. The session reads the new folder from the watch while
    // handling the notice.
    session.Dispatch({KOVA::SessionNotice::FolderWatch, 0, 0});
    EXPECT_EQ(session.FolderPath(), renamed);
    EXPECT_FALSE(session.Ended());
    // Deleted: nothing is left to hide.
    fsys::remove_all(kova::test::FsPath(renamed));
    {
        std::lock_guard guard(watch_->lock);
        // An empty folder means the watch found none. The next notice reports the folder as gone
        // and ends the session.
        watch_->folder.clear();
    }
    session.Dispatch({KOVA::SessionNotice::FolderWatch, 0, 0});
    EXPECT_EQ(view.Count(KOVA::IDS_FOLDER_GONE), 1);
    EXPECT_TRUE(session.Ended());
    EXPECT_TRUE(view.quit);
}

TEST_F(SessionTest, TheEndOfTheUsersSessionLocksWithoutBoxes) {
    ScriptedView view;
    CAppSession session(view, Options());
    SetUpOpen(view, session, true);
    Pump(session);
    // Replaces the host so that only boxes raised by the end-of-session lock are recorded.
    view.host = RecordingHost();  // the unlock's boxes
    EXPECT_TRUE(session.EndOfSession());
    // The lock also made one archive on the drive, as checked below.
    EXPECT_EQ(session.LastLock(), LockResult::Locked);
    EXPECT_FALSE(view.host.displayed) << testing::PrintToString(view.host.boxes);
    EXPECT_TRUE(view.quit);
    EXPECT_EQ(KOVA::FindLockedArchives(drive_).size(), 1u);
    // Once ended, commands do nothing.
    EXPECT_EQ(session.HideAndExitCommand(), LockResult::Stayed);
}

TEST_F(SessionTest, TheWindowOpensAtStartOnlyWhenTheSettingsSaySo) {
    for (int32_t open : {0, 1}) {
        SCOPED_TRACE(open);
        Fresh();
        SetUpLocked();
        KOVA::CKOVASettingDataV2 data = ReadSettings();
        // Set to 0 or 1 and written back. The shown count must then match it, because ScriptedView
        // is otherwise never asked to show the window.
        data.m_bStartupOpenWindow = open;
        std::string dataFolder;
        ASSERT_TRUE(Path::FindDataFolder(drive_, dataFolder));
        ASSERT_TRUE(KOVA::CKOVASettingFileV2(Path::SettingsFilePath(dataFolder)).Write(data).ok());
        ScriptedView view;
        CAppSession session(view, Options());
        view.passwords = {kPassword};
        ASSERT_EQ(session.Start(true), StartResult::Running);
        Pump(session);
        EXPECT_EQ(view.mainWindowShown, open);
        ASSERT_EQ(session.HideAndExitCommand(), LockResult::Locked);
    }
}

// ---- the settings sheet -------------------------------------------------------------------

TEST_F(SessionTest, ThePasswordPageRefusesBeforeAnythingIsSavedAndAHintAloneKeepsTheHash) {
    ScriptedView view;
    CAppSession session(view, Options());
    SetUpOpen(view, session, true);
    const std::string hash = ReadSettings().m_strPasswordHash;
    // The sheet is built on the running session, and each ApplyAll writes to the drive's settings
    // at once.
    KOVA::CSettingSheet sheet(session, view);

    sheet.m_Password.m_strPassword = "new one";
    sheet.m_Password.m_strConfirmation = "other";
    // The mismatch is refused before anything is written, so the stored hash is unchanged.
    EXPECT_FALSE(sheet.ApplyAll());
    EXPECT_EQ(view.boxes.back(), KOVA::IDS_PASSWORD_MISMATCH);
    EXPECT_EQ(ReadSettings().m_strPasswordHash, hash);

    // An empty password and confirmation mean no new password, so only the hint is saved and the
    // hash stays.
    sheet.m_Password.m_strPassword.clear();
    sheet.m_Password.m_strConfirmation.clear();
    sheet.m_Password.m_strHint = "a new hint";
    ASSERT_TRUE(sheet.ApplyAll());
    EXPECT_EQ(ReadSettings().m_strPasswordHash, hash);
    EXPECT_EQ(ReadSettings().m_strPasswordComment, "a new hint");

    sheet.m_Password.m_strPassword = "new one";
    sheet.m_Password.m_strConfirmation = "new one";
    ASSERT_TRUE(sheet.ApplyAll());
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), "new one"));
    // The typed password is cleared after a successful apply, so a second ApplyAll will not set it
    // again.
    EXPECT_TRUE(sheet.m_Password.m_strPassword.empty());
}

// The settings' new password: empty with a confirmation is refused, a short
// one is asked about and a no applies nothing (the other pages' edits stay
// for the next try), a long one is not asked about.
TEST_F(SessionTest, ThePasswordPageAsksAboutAShortPasswordBeforeApplying) {
    ScriptedView view;
    CAppSession session(view, Options());
    SetUpOpen(view, session, true);
    const std::string hash = ReadSettings().m_strPasswordHash;
    KOVA::CSettingSheet sheet(session, view);
    // The first run's boxes are dropped, so the list below holds only this sheet's boxes.
    view.boxes.clear();

    // A confirmation with no password is refused as required, just as CheckPasswordPair("",
    // "typed") does.
    sheet.m_Password.m_strConfirmation = "typed";
    EXPECT_FALSE(sheet.ApplyAll());
    sheet.m_Password.m_strPassword = "1234567";
    sheet.m_Password.m_strConfirmation = "1234567";
    sheet.m_Password.m_strHint = "changed";
    // "1234567" has 7 characters, so it is asked about. The No applies nothing, so the old hint
    // "the usual" also stays on the drive.
    view.shortPassword = {MessageAnswer::No};
    EXPECT_FALSE(sheet.ApplyAll());
    EXPECT_EQ(view.boxes, (std::vector<int32_t>{KOVA::IDS_PASSWORD_REQUIRED, KOVA::IDS_PASSWORD_SHORT}));
    EXPECT_EQ(ReadSettings().m_strPasswordHash, hash);
    EXPECT_EQ(ReadSettings().m_strPasswordComment, "the usual");

    // "12345678" has 8 characters and is not asked about. The hint edit still waiting from the
    // refused try is applied with it.
    sheet.m_Password.m_strPassword = "12345678";
    sheet.m_Password.m_strConfirmation = "12345678";
    ASSERT_TRUE(sheet.ApplyAll());
    EXPECT_EQ(view.Count(KOVA::IDS_PASSWORD_SHORT), 1);
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), "12345678"));
    EXPECT_EQ(ReadSettings().m_strPasswordComment, "changed");
}

TEST_F(SessionTest, ThePasswordLessPageRegistersOnceAtMostThreeAndAsksBeforeRemoving) {
    ScriptedView view;
    CAppSession session(view, Options());
    SetUpOpen(view, session, true);
    KOVA::CSettingSheet sheet(session, view);
    auto& page = sheet.m_PasswordLess;
    const std::string id = ThisKovaID();
    // The first entry is this PC. The view's AskPasswordLessEntry renames it from "host" to
    // "desk".
    EXPECT_TRUE(page.Register(view, {id, "Linux", "host"}));
    EXPECT_EQ(page.m_Items.back().m_strComputerName, "desk");  // the name the view gave
    // Registering the same ID again is refused with the box that says it is already registered.
    EXPECT_FALSE(page.Register(view, {id, "Linux", "host"}));
    EXPECT_EQ(view.boxes.back(), KOVA::IDS_PASSWORDLESS_REGISTERED);
    EXPECT_TRUE(page.Register(view, {"OTHER-1", "Linux", "a"}));
    EXPECT_TRUE(page.Register(view, {"OTHER-2", "Linux", "b"}));
    // A fourth entry is refused because three are held already.
    EXPECT_FALSE(page.Register(view, {"OTHER-3", "Linux", "c"}));
    EXPECT_EQ(view.boxes.back(), KOVA::IDS_PASSWORDLESS_LIMIT);

    view.yesNo = {MessageAnswer::No};
    // A No removes nothing, so all three entries are kept.
    EXPECT_FALSE(page.Delete(view, {1, 2}));
    EXPECT_EQ(page.m_Items.size(), 3u);
    view.yesNo = {MessageAnswer::Yes};
    // The repeated index is removed once. Of three items, indices 1 and 2 go and this PC at index
    // 0 stays; the remove question appears once per call.
    EXPECT_TRUE(page.Delete(view, {2, 1, 2}));
    EXPECT_EQ(view.Count(KOVA::IDS_PASSWORDLESS_REMOVE), 2);
    ASSERT_EQ(page.m_Items.size(), 1u);
    ASSERT_TRUE(sheet.ApplyAll());
    EXPECT_TRUE(KOVA::IsPasswordLessPC(ReadSettings(), id));
    EXPECT_EQ(ReadSettings().m_PasswordLess.size(), 1u);
}

TEST_F(SessionTest, ANewPlaceMovesTheOpenFolderAndTheWatchFollows) {
    ScriptedView view;
    CAppSession session(view, Options());
    const std::string folder = SetUpOpen(view, session, true);
    Pump(session);
    KOVA::CSettingSheet sheet(session, view);
    // Index 1 is the desktop place, as the saved PFL_DESKTOP below shows.
    sheet.m_Whole.m_nLocationIndex = 1;
    ASSERT_TRUE(sheet.ApplyAll());
    EXPECT_FALSE(fsys::exists(kova::test::FsPath(folder)));
    EXPECT_EQ(session.FolderPath(), desktop_ + "/KOVAフォルダ");
    EXPECT_TRUE(fsys::exists(kova::test::FsPath(session.FolderPath() + "/note.txt")));
    EXPECT_EQ(ReadSettings().m_pfl, KOVA::PFL_DESKTOP);
    // Moving the folder stops the watch on the old place at least once.
    EXPECT_GE(watch_->stopped, 1);
    EXPECT_EQ(session.HideAndExitCommand(), LockResult::Locked);
    // After the lock, the folder at its new desktop place is gone as well.
    EXPECT_FALSE(fsys::exists(kova::test::FsPath(desktop_ + "/KOVAフォルダ")));
}

// ---- what the windows and the status show ----------------------------------------------

TEST_F(SessionTest, TheMainTreePutsTheFolderBelowItsPlaceAndTellsWhatARefreshChanged) {
    using Change = KOVA::CMainTreeLayout::Change;
    using kova::platform::ShownPath;  // the folder row shows the path as the system's users write it
    ScriptedView view;
    CAppSession session(view, Options());
    const std::string folder = SetUpOpen(view, session, true);
    Pump(session);
    KOVA::CMainTreeLayout layout(session, KOVA::Language::English);
    // at() throws if a row index is out of range, so a wrong FolderParent fails loudly.
    const auto kindAt = [&](size_t index) { return layout.Rows().at(index).kind; };
    const auto count = [&](KOVA::MainTreeRowKind kind) {
        return std::count_if(layout.Rows().begin(), layout.Rows().end(),
                             [&](const auto& row) { return row.kind == kind; });
    };
    EXPECT_EQ(count(KOVA::MainTreeRowKind::Drive), 1);
    EXPECT_EQ(count(KOVA::MainTreeRowKind::Desktop), 0);
    EXPECT_EQ(kindAt(layout.FolderParent()), KOVA::MainTreeRowKind::Drive);
    EXPECT_EQ(layout.FolderText(), ShownPath(folder));
    // Nothing has changed since the layout was built, so the first Update reports none.
    EXPECT_EQ(layout.Update(), Change::None);

    // The folder renamed: only its row changes.
    const std::string renamed = drive_ + "/renamed";
    fsys::rename(kova::test::FsPath(folder), kova::test::FsPath(renamed));
    {
        std::lock_guard guard(watch_->lock);
        watch_->folder = renamed;
    }
    session.Dispatch({KOVA::SessionNotice::FolderWatch, 0, 0});
    // Only the folder row's text differs, so the change is reported as Folder rather than Whole.
    EXPECT_EQ(layout.Update(), Change::Folder);
    EXPECT_EQ(layout.FolderText(), ShownPath(renamed));
    EXPECT_EQ(layout.Update(), Change::None);

    // A new place: the desktop row comes last and holds the folder.
    KOVA::CSettingSheet sheet(session, view);
    sheet.m_Whole.m_nLocationIndex = 1;
    ASSERT_TRUE(sheet.ApplyAll());
    // A new place adds the desktop row, which changes the rows themselves, so the change is
    // reported as Whole.
    EXPECT_EQ(layout.Update(), Change::Whole);
    ASSERT_EQ(count(KOVA::MainTreeRowKind::Desktop), 1);
    EXPECT_EQ(kindAt(layout.Rows().size() - 1), KOVA::MainTreeRowKind::Desktop);
    EXPECT_EQ(layout.Rows().back().depth, 0u);
    EXPECT_EQ(layout.Rows().back().text, KOVA::MessageText(KOVA::IDS_PLACE_DESKTOP, KOVA::Language::English));
    EXPECT_EQ(layout.FolderParent(), layout.Rows().size() - 1);
    // The folder keeps the name "renamed" it had on the drive when it moves to the desktop.
    EXPECT_EQ(layout.FolderText(), ShownPath(desktop_ + "/renamed"));  // moved under the name it had
    EXPECT_EQ(layout.Update(), Change::None);

    // Locked: no folder row.
    ASSERT_EQ(session.HideAndExitCommand(), LockResult::Locked);
    // Locking removes the folder row's text, which is reported as a Folder change with empty text.
    EXPECT_EQ(layout.Update(), Change::Folder);
    EXPECT_EQ(layout.FolderText(), "");
}

TEST_F(SessionTest, TheFolderStatusTellsOpenOpenElsewhereLockedAndLeftPlainApart) {
    const std::string elsewhere = scratch_ / "other-desktop";
    fsys::create_directories(kova::test::FsPath(elsewhere));
    // Each run ends with its scope without locking, so the folder stays open at the chosen place.
    const auto open = [&](int32_t place) {
        ScriptedView view;
        CAppSession session(view, Options());
        view.firstRuns.push_back(Answers(kPassword, kPassword, "", place));
        ASSERT_EQ(session.Start(false), StartResult::Running);
    };
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string desktop;  // the desktop the status looks at
        KOVA::FolderState state;
        std::string folder;
        size_t archives;
        size_t plain;
    };
    const std::vector<Case> cases = {
        {"nothing on the drive", [] {}, desktop_, KOVA::FolderState::NotSetUp, "", 0, 0},
        {"open on the USB memory", [&] { open(KOVA::PFL_USBMEMORY); }, desktop_, KOVA::FolderState::Unlocked,
         drive_ + "/KOVAフォルダ", 0, 0},
        {"open on this desktop", [&] { open(KOVA::PFL_DESKTOP); }, desktop_, KOVA::FolderState::Unlocked,
         desktop_ + "/KOVAフォルダ", 0, 0},
        // Open on another PC's desktop: nothing of it here or on the drive.
        {"open on another desktop", [&] { open(KOVA::PFL_DESKTOP); }, elsewhere, KOVA::FolderState::NoFolder, "", 0, 0},
        {"locked", [&] { SetUpLocked(); }, desktop_, KOVA::FolderState::Locked, "", 1, 0},
        {"locked with a file left plain",
         [&] {
             SetUpLocked();
             const auto hidden = KOVA::FindHiddenKovaFolders(drive_);
             ASSERT_EQ(hidden.size(), 1u);
             // A file written into the hidden folder after the lock is the one left plain, so the
             // state becomes NotFullyLocked.
             std::ofstream(kova::test::FsPath(hidden.front() + "/stray.txt")) << "plain";
         },
         desktop_, KOVA::FolderState::NotFullyLocked, "", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.setUp();
        // The desktop override is set per case and cleared at the end, so later cases and tests
        // see the real desktop path again.
        Path::SetDesktopPathOverride(c.desktop);
        const KOVA::StatusSettings settings = KOVA::ReadStatusSettings(drive_, true, KOVA::SettingsKey::Default());
        EXPECT_EQ(settings.readable, c.state != KOVA::FolderState::NotSetUp);
        const KOVA::FolderStatus status =
            KOVA::ReadFolderStatus(drive_, true, settings.readable ? &settings.data : nullptr);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.folder, c.folder);
        EXPECT_EQ(status.archives.size(), c.archives);
        EXPECT_EQ(status.plain.size(), c.plain);
        // Without the drive nothing of it counts; the place alone is no folder.
        const KOVA::FolderStatus absent = KOVA::ReadFolderStatus(drive_, false, nullptr);
        EXPECT_EQ(absent.state, KOVA::FolderState::NotSetUp);
        EXPECT_TRUE(absent.archives.empty());
        Path::SetDesktopPathOverride(std::nullopt);
    }
}

// ---- which USB memory is which -------------------------------------------------------

// Two sticks in one USB slot: the drive folder stays the same folder (as FAT,
// exFAT and tmpfs roots have one inode and device number in one slot), only
// what it holds changes.
class SameSlotTest : public SessionTest {
protected:
    // Stick B: another person's, set up with the desktop place and locked;
    // or, `locked` false, with its folder open on another PC (not on this
    // desktop) and nothing locked.
    void SetUpStickB(bool locked = true) {
        // Stick B lives in its own folder and enters the slot only when its entries are moved into
        // the drive folder.
        fsys::create_directories(kova::test::FsPath(stickB_));
        ScriptedView view;
        KOVA::SessionOptions options = Options();
        options.drive = stickB_;
        CAppSession session(view, std::move(options));
        view.firstRuns.push_back(Answers("b-password", "b-password", "", KOVA::PFL_DESKTOP));
        ASSERT_EQ(session.Start(false), StartResult::Running);
        if (!locked) {
            // B's folder is moved out of the desktop, so B seems open elsewhere and nothing of it
            // is locked.
            fsys::rename(kova::test::FsPath(session.FolderPath()), kova::test::FsPath(scratch_ / "elsewhere"));
            return;
        }
        std::ofstream(kova::test::FsPath(session.FolderPath() + "/b.txt")) << "stick B's own";
        ASSERT_EQ(session.HideAndExitCommand(), LockResult::Locked);
        ASSERT_EQ(KOVA::FindLockedArchives(stickB_).size(), 1u);
    }
    // Stick A opened on the desktop by a command that then ended; the folder.
    std::string OpenStickAInARunOfItsOwn() {
        ScriptedView view;
        CAppSession session(view, Options());
        // Passes false, so the session is not resident, and it ends with the function, leaving A's
        // folder open on the desktop.
        return OpenStickA(view, session, false);
    }

    // The victim's stick A opened on the desktop with a private file in it.
    std::string OpenStickA(ScriptedView& view, CAppSession& session, bool resident) {
        view.firstRuns.push_back(Answers(kPassword, kPassword, "", KOVA::PFL_DESKTOP));
        EXPECT_EQ(session.Start(resident), StartResult::Running);
        const std::string folder = session.FolderPath();
        std::ofstream(kova::test::FsPath(folder + "/tax.txt")) << "victim tax return 2024";
        return folder;
    }

    // Entries are moved, not the folder, so the drive folder keeps its identity while its contents
    // change, like two sticks in one slot.
    static void MoveEntries(const std::string& from, const std::string& to) {
        fsys::create_directories(kova::test::FsPath(to));
        for (const auto& entry : fsys::directory_iterator(kova::test::FsPath(from))) {
            fsys::rename(entry.path(), kova::test::FsPath(to) / entry.path().filename());
        }
    }
    // A pulled, B put in its slot; and back.
    void SwapInStickB() {
        // A's entries are put aside first, because B's entries then go into the same drive folder.
        MoveEntries(drive_, pulledA_);
        MoveEntries(stickB_, drive_);
    }
    void SwapInStickA() {
        MoveEntries(drive_, stickB_);
        MoveEntries(pulledA_, drive_);
    }

    static void ExpectTaxReturnWhole(const std::string& folder) {
        std::ifstream tax(kova::test::FsPath(folder + "/tax.txt"));
        std::string text;
        std::getline(tax, text);
        EXPECT_EQ(text, "victim tax return 2024");
    }
    // The desktop folder is whole and stick B holds only its own archive.
    void ExpectNothingTaken(const std::string& folder, uintmax_t archiveSizeB) {
        ExpectTaxReturnWhole(folder);
        const std::vector<std::string> archives = KOVA::FindLockedArchives(drive_);
        ASSERT_EQ(archives.size(), 1u);
        EXPECT_EQ(fsys::file_size(kova::test::FsPath(archives.front())), archiveSizeB);
    }

    // Measured before any swap, while B's archive still lies in stickB_.
    uintmax_t ArchiveSizeOfB() {
        const std::vector<std::string> archives = KOVA::FindLockedArchives(stickB_);
        EXPECT_EQ(archives.size(), 1u);
        return archives.empty() ? 0 : fsys::file_size(kova::test::FsPath(archives.front()));
    }

    std::string stickB_ = scratch_ / "stickB";
    std::string pulledA_ = scratch_ / "pulledA";
};

TEST_F(SameSlotTest, ACloseOfAnotherStickInTheSlotIsRefusedNamingBothAndTakesNothing) {
    SetUpStickB();
    const uintmax_t sizeB = ArchiveSizeOfB();
    const std::string folder = OpenStickAInARunOfItsOwn();
    SwapInStickB();
    {
        ScriptedView view;
        CAppSession session(view, Options());
        ASSERT_EQ(session.Prepare(true), StartResult::Running);
        CAppSession::FolderFound found = CAppSession::FolderFound::None;
        std::vector<std::string> folders;
        EXPECT_EQ(session.CloseCommand(found, folders), LockResult::Stayed);
        EXPECT_EQ(found, CAppSession::FolderFound::OtherDrive);
        // The refusal names A's desktop folder, which the drive in the slot did not open.
        EXPECT_EQ(folders, std::vector<std::string>{folder});
        EXPECT_EQ(view.Count(KOVA::IDS_FOLDER_OF_OTHER_DRIVE), 1);
        EXPECT_FALSE(view.quit);
    }
    ExpectNothingTaken(folder, sizeB);

    // Stick A back in its slot: its close locks its folder.
    SwapInStickA();
    ScriptedView view;
    CAppSession session(view, Options());
    ASSERT_EQ(session.Prepare(true), StartResult::Running);
    CAppSession::FolderFound found = CAppSession::FolderFound::None;
    std::vector<std::string> folders;
    EXPECT_EQ(session.CloseCommand(found, folders), LockResult::Locked);
    // With A back, the folder is found through the drive's record, and it is locked onto A.
    EXPECT_EQ(found, CAppSession::FolderFound::Recorded);
    EXPECT_FALSE(fsys::exists(kova::test::FsPath(folder)));
    EXPECT_EQ(KOVA::FindLockedArchives(drive_).size(), 1u);
}

TEST_F(SameSlotTest, ARunningSessionTakesAnotherStickInTheSlotForAnAbsentOne) {
    // With the device notice between the swap and the end, and without one
    // (the swap fell between two scans).
    for (bool notice : {true, false}) {
        SCOPED_TRACE(notice);
        Fresh();
        // The previous round moved B's entries back into stickB_. Both folders are cleared so B is
        // set up anew.
        fsys::remove_all(kova::test::FsPath(stickB_));
        fsys::remove_all(kova::test::FsPath(pulledA_));
        SetUpStickB();
        const uintmax_t sizeB = ArchiveSizeOfB();
        ScriptedView view;
        CAppSession session(view, Options());
        const std::string folder = OpenStickA(view, session, true);
        Pump(session);
        ASSERT_TRUE(session.Present());

        SwapInStickB();
        if (notice) {
            session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
            Pump(session);
            EXPECT_FALSE(session.Present());
            EXPECT_EQ(session.StatusTextId(), KOVA::IDS_STATE_REMOVED_UNHIDDEN);
            EXPECT_EQ(view.Count(KOVA::IDS_NOT_THE_OPENED_DRIVE), 1);
            // Another scan names it no second time.
            session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
            Pump(session);
            EXPECT_EQ(view.Count(KOVA::IDS_NOT_THE_OPENED_DRIVE), 1);
        }
        // The end of the user's session (SIGTERM to kova-cli run) asks as
        // for an absent stick; no keeps the folder as it is.
        view.yesNo = {MessageAnswer::No};
        // No keeps A's folder as it is, and the session does not end.
        EXPECT_FALSE(session.EndOfSession());
        // Exactly one mention either way. Without a notice, the end of session raises the box
        // itself; with one, the scan has raised it already.
        EXPECT_EQ(view.Count(KOVA::IDS_NOT_THE_OPENED_DRIVE), 1);
        EXPECT_EQ(view.Count(KOVA::IDS_DEVICE_ABSENT_QUIT), 1);
        view.yesNo = {MessageAnswer::No};
        EXPECT_EQ(session.HideAndExitCommand(), LockResult::Stayed);
        EXPECT_FALSE(session.Ended());
        ExpectNothingTaken(folder, sizeB);

        // The same stick back: present again, and the lock goes into it.
        SwapInStickA();
        // Once A's entries are back, the scan sees the opened drive again.
        session.Dispatch({KOVA::SessionNotice::DeviceState, 0, 0});
        Pump(session);
        EXPECT_TRUE(session.Present());
        EXPECT_EQ(session.HideAndExitCommand(), LockResult::Locked);
        EXPECT_FALSE(fsys::exists(kova::test::FsPath(folder)));
        EXPECT_EQ(KOVA::FindLockedArchives(drive_).size(), 1u);
    }
}

TEST_F(SameSlotTest, ANewPlaceNeverMovesTheDesktopFolderAnotherStickOpened) {
    SetUpStickB(false);
    const std::string folder = OpenStickAInARunOfItsOwn();
    SwapInStickB();

    // B's settings move the folder to the USB memory: A's folder is not B's to move.
    ScriptedView view;
    CAppSession session(view, Options());
    ASSERT_EQ(session.Prepare(true), StartResult::Running);
    // Settings must be loaded before Core returns B's data for the commit below.
    ASSERT_TRUE(session.LoadSettingsOrShow());
    const KOVA::CKOVASettingDataV2 previous = session.Core().GetSettingData();
    KOVA::CKOVASettingDataV2 next = previous;
    next.m_pfl = KOVA::PFL_USBMEMORY;
    // Moving to the USB memory would take A's desktop folder onto B, so the commit is refused and
    // nothing is written.
    EXPECT_FALSE(session.CommitSettings(next, previous));
    EXPECT_EQ(view.Count(KOVA::IDS_FOLDER_OF_OTHER_DRIVE), 1);
    ExpectTaxReturnWhole(folder);
    EXPECT_FALSE(fsys::exists(kova::test::FsPath(drive_ + "/KOVAフォルダ")));
    EXPECT_EQ(ReadSettings().m_pfl, KOVA::PFL_DESKTOP);
}

TEST_F(SessionTest, TheRecordOfAStickWithoutAnIdMovesToTheIdItGetsAndNoOtherStickTakesIt) {
    // Data folders as set-up sticks have them (a settings file in each).
    const auto setUp = [](const std::string& drive) {
        std::string dataFolder;
        ASSERT_TRUE(Path::CreateDataFolder(drive, dataFolder));
        std::ofstream(kova::test::FsPath(Path::SettingsFilePath(dataFolder))) << "settings";
    };
    setUp(drive_);
    const std::string folder = desktop_ + "/KOVAフォルダ";
    fsys::create_directories(kova::test::FsPath(folder));
    const auto status = [](const std::string& path) {
        kova::platform::FileStatus st;
        EXPECT_EQ(kova::platform::Stat(path, st), 0);
        return st;
    };
    // What an earlier version kept: named after the root's device and inode, no drive ID.
    KOVA::DriveRecord legacy;
    legacy.runId = 7;
    legacy.place = KOVA::PFL_DESKTOP;
    legacy.folder = folder;
    // The device and inode are those of the desktop folder, stored under the name FolderIdentity
    // gives the drive root.
    legacy.device = status(folder).device;
    legacy.inode = status(folder).inode;
    std::string legacyName;
    ASSERT_EQ(kova::platform::FolderIdentity(drive_, legacyName), 0);
    const KOVA::CDriveRecords records(kova::platform::StateDirectory());
    ASSERT_EQ(records.Save(legacyName, legacy), 0);

    KOVA::CDriveState state(drive_);
    EXPECT_TRUE(state.Known());
    // The record is found under the old name, but the drive does not yet carry an ID.
    EXPECT_FALSE(state.Identity().Known());
    ASSERT_EQ(state.EnsureIdentity(), 0);
    ASSERT_TRUE(state.Identity().Known());
    EXPECT_TRUE(state.Known());
    // After EnsureIdentity the record carries the drive's new ID and still names the folder on
    // this desktop.
    EXPECT_EQ(state.Record().driveId, state.Identity().id);
    EXPECT_EQ(state.RecordedFolder(desktop_), folder);
    KOVA::DriveRecord moved;
    // Nothing remains under the old name, so no other drive can match it.
    EXPECT_EQ(records.Load(legacyName, moved), ENOENT);

    // Another stick, carrying an ID of its own, in the same place: the folder is not its own.
    const std::string other = scratch_ / "other";
    fsys::create_directories(kova::test::FsPath(other));
    setUp(other);
    KOVA::CDriveState otherState(other);
    ASSERT_EQ(otherState.EnsureIdentity(), 0);
    // The other stick has an ID of its own and no record, so the desktop folder is not its to
    // claim.
    EXPECT_FALSE(otherState.Known());
    EXPECT_FALSE(otherState.RecordedFolder(desktop_));
    const auto claim = otherState.OtherDriveClaim(folder);
    ASSERT_TRUE(claim);
    // The claim found for the folder belongs to the first drive's ID, which lets the session name
    // the drive that opened it.
    EXPECT_EQ(claim->driveId, state.Identity().id);
}

}  // namespace

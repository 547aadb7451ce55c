// kova-cli end to end: commands run in-process with a scripted terminal on a
// scratch drive and desktop, and the real program as a child process for
// Ctrl-C and a second instance.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "apps/kova-cli/Cli.h"
#include "session/CloseDiagnosis.h"
#include "session/LockedArchives.h"
#include "apps/kova-cli/ProgressView.h"
#include "apps/kova-cli/CliSessionView.h"
#include "apps/kova-cli/CliTerminal.h"
#include "archive/Hash.h"
#include "core/DriveFixture.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "core/SettingFile.h"
#include "workflows/Journal.h"
#include "workflows/WorkflowRunner.h"
#include "core/UniqueInformation.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"
#include "platform/Volumes.h"

namespace {

namespace fsys = std::filesystem;
using kova::kovacli::CliStreams;
using kova::test::ReadBytes;
using kova::test::WriteBytes;

// The password carries a non-ASCII character, so it crosses standard input, the scripted terminal
// and the stored hash as multi-byte UTF-8. It has more than 8 characters, so no short-password
// question is asked when it is used. The transcript check at the end of the first test looks for
// this exact text.
constexpr const char* kPassword = "correct horse 馬";
// Short names for the program's exit statuses, compared with what Run or the child process
// returns: usage mistakes, refusals, failures and cancellation each have their own value.
constexpr int kUsage = kova::kovacli::EXIT_USAGE;
constexpr int kRefused = kova::kovacli::EXIT_REFUSED;
constexpr int kFailed = kova::kovacli::EXIT_FAILED;
constexpr int kCancelled = kova::kovacli::EXIT_CANCELLED;

// Answers secret and plain questions from queues; an empty queue is a
// missing terminal.
class ScriptedTerminal : public kova::kovacli::ITerminal {
public:
    // Answers for ReadSecret, taken from the front one per call, so the queue order is the order
    // of the password questions.
    std::deque<std::string> secrets;
    // Answers for ReadLine (plain questions such as yes/no, hint and place), consumed front first
    // like the secrets.
    std::deque<std::string> lines;
    // Every prompt either reader was called with, recorded even when its queue was empty. Tests
    // use it to check the order of questions, or that none was asked at all.
    std::vector<std::string> prompts;
    // Returned by InterruptCount. Nothing in these tests raises it, so an in-process run never
    // sees a scripted Ctrl-C; real interrupts are tested on the child process.
    std::atomic<unsigned> interrupts{0};
    // When false, the progress view draws nothing. ProgressIsDrawnOnlyWhenStandardErrorIsATerminal
    // checks for no carriage returns and no step names in that case.
    bool errorIsTerminal = false;
    // An empty queue is Ctrl-D at the prompt (as the system terminal reports it), not a missing terminal.
    bool endOfInput = false;
    // Runs at every clock reading, which the progress view makes for each step
    // and archive event while standard error is a terminal: a hook into a
    // running workflow (on its window thread, while the worker waits).
    std::function<void()> onTick;

    // Reports the errorIsTerminal field, which decides whether the progress view draws and
    // therefore whether NowMs, and with it onTick, is called during a workflow.
    bool ErrorIsTerminal() const override { return errorIsTerminal; }
    // A fixed width of 80 columns gives progress lines a known width, whatever terminal the tests
    // run under.
    int ErrorColumns() const override { return 80; }
    // Both readers share Take, so secrets and plain lines follow the same empty-queue rules.
    int ReadSecret(const std::string& prompt, std::string& out) override { return Take(secrets, prompt, out); }
    int ReadLine(const std::string& prompt, std::string& out) override { return Take(lines, prompt, out); }
    unsigned InterruptCount() override { return interrupts.load(); }
    // The hook runs before the clock advances. Each reading adds exactly 100 ms, whatever the real
    // time: the first call returns 100, the second 200, and so on, so rate and refresh logic see a
    // steady clock.
    uint64_t NowMs() override {
        if (onTick) onTick();
        return ++m_now * 100;
    }
    // The default "C" locale leaves the language to --lang.
    // AJapaneseLocaleChoosesJapaneseForStatusHelpAndErrors sets it to a Japanese locale with
    // --lang left out.
    std::string MessageLocale() const override { return locale; }
    std::string locale = "C";

private:
    // Records the prompt before looking at the queue. An empty queue gives ENXIO, which the
    // program treats as having no terminal to ask on. With endOfInput set it gives ECANCELED
    // instead, as Ctrl-D would. On success the front answer is moved to `out` and removed, and 0
    // is returned.
    int Take(std::deque<std::string>& queue, const std::string& prompt, std::string& out) {
        prompts.push_back(prompt);
        if (queue.empty()) return endOfInput ? ECANCELED : ENXIO;
        out = queue.front();
        queue.pop_front();
        return 0;
    }
    // The count of clock readings so far. It lives as long as the terminal, so the clock keeps
    // rising across every Cli call of a test.
    uint64_t m_now = 0;
};

// Relative path -> size and digest ("<dir>" for folders) of a tree.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // An ordered map, so two snapshots compare equal only when they hold the same paths with the
    // same sizes and digests.
    std::map<std::string, std::string> tree;
    // This iterator has no error_code, so an unreadable or missing folder throws and fails the
    // test instead of giving a partial tree.
    for (const auto& entry : fsys::recursive_directory_iterator(folder)) {
        const std::string relative = fsys::relative(entry.path(), folder).string();
        // The marker file is left out. Snapshots taken before and after a test deletes or rewrites
        // desktop.ini still compare equal.
        if (entry.path().filename() == "desktop.ini") continue;
        if (entry.is_directory()) {
            tree[relative] = "<dir>";
        } else if (entry.file_size() > (1u << 20)) {
            tree[relative] = std::to_string(entry.file_size()) + " bytes, checked by ExpectBigFile";
        } else {
            const std::string bytes = ReadBytes(entry.path().string());
            // Small files are keyed by byte count and an upper-case hex MD5 of their contents, so
            // any change of content shows as a different string.
            const auto digest = TOLMLibV2::Md5::Compute(bytes);
            tree[relative] = std::to_string(bytes.size()) + " " + TOLMLibV2::ToHexUpper(digest.data(), digest.size());
        }
    }
    return tree;
}

class CliTest : public kova::test::DriveTest {
protected:
    // Each test gets a runtime folder inside its scratch area. XDG_STATE_HOME points at a per-test
    // state folder, so no test sees what another one recorded about opened drives. Tests that
    // delete state_ use this to stand for another account.
    void SetUp() override {
        DriveTest::SetUp();
        run_ = scratch_ / "run";
        kova::test::MakeFolder(run_);
        // What kova-cli remembers of the drives lives in the test's own folder.
        state_ = scratch_ / "state";
        ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
    }

    // Option and value pairs in fixed order: drive, desktop, runtime folder and, unless withLang_
    // is cleared, English. The list always has an even length, which MergedWithBase relies on.
    std::vector<std::string> Base() const {
        std::vector<std::string> base = {"--drive", drive_, "--desktop", desktop_, "--runtime-dir", run_};
        if (withLang_) base.insert(base.end(), {"--lang", "en"});
        return base;
    }
    // The base options, except those `args` gives itself, then `args`.
    std::vector<std::string> MergedWithBase(const std::vector<std::string>& args) const {
        const std::vector<std::string> base = Base();
        std::vector<std::string> all;
        // The `i + 1 < size` bound keeps base[i + 1] in range even if the list ever had an odd
        // length.
        for (size_t i = 0; i + 1 < base.size(); i += 2) {
            if (std::find(args.begin(), args.end(), base[i]) == args.end()) {
                all.push_back(base[i]);
                all.push_back(base[i + 1]);
            }
        }
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // Runs kova-cli in-process; standard output and error land in out_, err_.
    int Cli(std::vector<std::string> args, const std::string& input = "") {
        // Every command is a new program with a run ID of its own.
        Path::SetRunID(++runId_);
        // Merged options go before the command's own arguments, so the base options count as
        // global options.
        std::vector<std::string> all = MergedWithBase(args);
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        // The same terminal_ serves every call in a test. Queued answers left over, recorded
        // prompts and the clock all carry from one command to the next.
        CliStreams streams{in, out, err, terminal_};
        const int status = kova::kovacli::Run(all, streams);
        out_ = out.str();
        err_ = err.str();
        // Collects everything every command printed in the test, so a later check can look for a
        // leaked password or hash anywhere in the run.
        transcript_ += out_ + err_;
        return status;
    }
    // The flag goes first, before the command and its options, so it is read as a global option.
    // The password is sent as one line of standard input.
    int WithPassword(std::vector<std::string> args, const std::string& password = kPassword) {
        args.insert(args.begin(), "--password-stdin");
        return Cli(args, password + "\n");
    }

    // First run with the folder on `place`, a few files written into it.
    std::string SetUpAndFill(const std::string& place = "usb") {
        // A first run with a place and a hint. Because the password is long, no question is asked,
        // and the call leaves the folder open for the caller.
        EXPECT_EQ(WithPassword({"open", "--place", place, "--hint", "the usual"}), 0) << err_;
        // The open folder's path depends on the chosen place: the drive for "usb", the desktop
        // folder otherwise.
        const std::string folder = (place == "usb" ? drive_ : desktop_) + "/KOVAフォルダ";
        EXPECT_TRUE(fsys::is_directory(folder)) << out_ << err_;
        kova::test::MakeFolder(folder + "/書類");
        WriteBytes(folder + "/readme.txt", "plain text");
        // A nested folder with a Japanese name and a 70000-byte file, which is still under
        // Snapshot's 1 MiB limit, so its digest is compared.
        WriteBytes(folder + "/書類/メモ.txt", std::string(70000, 'z'));
        return folder;
    }

    // Uses EXPECT rather than ASSERT. A missing or unreadable file fails the test but still
    // returns a default-built settings object to the caller.
    KOVA::CKOVASettingDataV2 ReadSettings() {
        std::string data;
        EXPECT_TRUE(Path::FindDataFolder(drive_, data));
        KOVA::CKOVASettingDataV2 settings;
        EXPECT_TRUE(KOVA::CKOVASettingFileV2(Path::SettingsFilePath(data)).Read(settings).ok());
        return settings;
    }
    std::string SettingsPath() {
        std::string data;
        EXPECT_TRUE(Path::FindDataFolder(drive_, data));
        return Path::SettingsFilePath(data);
    }
    // An ASSERT in a void helper returns only from the helper, so a failed write is reported but
    // the calling test goes on.
    void WriteSettings(const KOVA::CKOVASettingDataV2& settings) {
        ASSERT_TRUE(KOVA::CKOVASettingFileV2(SettingsPath()).Write(settings).ok());
    }

    // No plain file of the folder is anywhere outside the locked archive.
    void ExpectLocked() {
        // Both possible places are checked for a left-behind plain folder, and exactly one archive
        // must exist on the drive.
        EXPECT_FALSE(fsys::exists(drive_ + "/KOVAフォルダ"));
        EXPECT_FALSE(fsys::exists(desktop_ + "/KOVAフォルダ"));
        EXPECT_EQ(KOVA::FindLockedArchives(drive_).size(), 1u);
    }

    ScriptedTerminal terminal_;
    // Tests that rely on the locale clear this, so Base leaves out --lang.
    bool withLang_ = true;  // the base options choose English
    // The starting run ID. Cli raises it by one before each command.
    int32_t runId_ = kRunId;
    std::string run_;
    std::string state_;
    std::string out_;
    std::string err_;
    // Never cleared within a test. It grows with every Cli call.
    std::string transcript_;
};

// ---- open, close, status -------------------------------------------------------

TEST_F(CliTest, FirstRunCloseAndOpenAgainGiveTheSameFiles) {
    // out_ still holds the first open's output here, which must name the new folder.
    const std::string folder = SetUpAndFill();
    EXPECT_NE(out_.find(folder), std::string::npos);
    // Ready to paste: with the desktop folder that was given.
    EXPECT_NE(err_.find("kova-cli --drive " + drive_ + " --desktop " + desktop_ + " close"), std::string::npos) << err_;
    const auto before = Snapshot(folder);

    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ExpectLocked();
    ASSERT_EQ(Cli({"status"}), 0);
    EXPECT_NE(out_.find("state: locked"), std::string::npos) << out_;

    // No --place is given. The place comes from the saved settings and is printed as the unpack
    // target.
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_NE(err_.find("Unpack to (place of the KOVA folder): USB memory"), std::string::npos) << err_;
    // The unlocked tree must match the one taken before the close, byte for byte, for every file
    // under 1 MiB.
    EXPECT_EQ(Snapshot(folder), before);
    ASSERT_EQ(Cli({"status"}), 0);
    EXPECT_NE(out_.find("state: unlocked"), std::string::npos) << out_;
    EXPECT_NE(out_.find("KOVA folder: " + folder), std::string::npos) << out_;

    // Nothing the program printed shows the password or its hash.
    const std::string hash = ReadSettings().m_strPasswordHash;
    // The stored hash is 32 characters. Its length is checked so the search below looks for a real
    // value, not an empty one.
    ASSERT_EQ(hash.size(), 32u);
    EXPECT_EQ(transcript_.find(kPassword), std::string::npos);
    EXPECT_EQ(transcript_.find(hash), std::string::npos);
}

// Runs the same scenario once per place value given by the instantiation below.
class EmptyFolderTest : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EmptyFolderTest, AnEmptyFolderClosedIsLockedAndOpensAgain) {
    // No files are added after the first run, so the folder holds only what the first run itself
    // made.
    ASSERT_EQ(WithPassword({"open", "--place", GetParam(), "--hint", "h"}), 0) << err_;
    const std::string folder = (std::string(GetParam()) == "usb" ? drive_ : desktop_) + "/KOVAフォルダ";
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    EXPECT_NE(out_.find("the KOVA folder is locked"), std::string::npos) << out_;
    // Nothing to encrypt: no archive, only the hidden folder.
    EXPECT_FALSE(fsys::exists(folder));
    EXPECT_TRUE(KOVA::FindLockedArchives(drive_).empty());
    EXPECT_EQ(KOVA::FindHiddenKovaFolders(drive_).size(), 1u);
    ASSERT_EQ(Cli({"status"}), 0) << err_;
    EXPECT_NE(out_.find("state: locked\n"), std::string::npos) << out_;
    // A second close knows it from its archive.
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    EXPECT_NE(err_.find("already locked"), std::string::npos) << err_;
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    // Opening again restores only the marker and the .hidden list, the folder's own bookkeeping
    // files.
    EXPECT_EQ(kova::test::Entries(folder), (std::set<std::string>{"desktop.ini", ".hidden"}));
    ASSERT_EQ(Cli({"status"}), 0) << err_;
    EXPECT_NE(out_.find("state: unlocked\n"), std::string::npos) << out_;
}

// Each place gets its own test instance, named after the parameter's index.
INSTANTIATE_TEST_SUITE_P(Places, EmptyFolderTest, ::testing::Values("usb", "desktop"));

TEST_F(CliTest, AWrongPasswordIsRefusedAndLeavesTheFolderLocked) {
    SetUpAndFill();
    ASSERT_EQ(Cli({"close"}), 0);
    // A wrong password read from standard input gets no second try: the command ends at once with
    // the refusal status.
    EXPECT_EQ(WithPassword({"open"}, "wrong"), kRefused);
    EXPECT_NE(err_.find("kova-cli: The password is wrong."), std::string::npos) << err_;
    ExpectLocked();
}

// With no --password-stdin, the password comes from the terminal queue. The first answer is wrong,
// so the hint is shown and the second answer opens the folder. Both answers must be used up.
TEST_F(CliTest, TheTerminalIsAskedAgainAfterAWrongPasswordAndShowsTheHint) {
    SetUpAndFill();
    ASSERT_EQ(Cli({"close"}), 0);
    terminal_.secrets = {"wrong", kPassword};
    EXPECT_EQ(Cli({"open"}), 0) << err_;
    EXPECT_NE(err_.find("The password is wrong."), std::string::npos);
    EXPECT_NE(err_.find("Hint: the usual"), std::string::npos) << err_;
    EXPECT_TRUE(terminal_.secrets.empty());
}

// The answers are traced in order. "" is refused before any confirmation is asked. "abc" and "abd"
// differ. "abc" twice is accepted but is short, so a yes/no question follows. The plain lines
// answer: "y" to that question, "a hint" as the hint, "elsewhere" as an invalid place (which gets
// the usb-or-desktop message), and finally "desktop".
TEST_F(CliTest, FirstRunOnTheTerminalChecksThePasswordAndItsConfirmation) {
    // empty (103, refused before any confirmation is asked), differing
    // confirmation (105), then a good pair, short: taken after a yes.
    terminal_.secrets = {"", "abc", "abd", "abc", "abc"};
    terminal_.lines = {"y", "a hint", "elsewhere", "desktop"};
    ASSERT_EQ(Cli({"open"}), 0) << err_;
    EXPECT_NE(err_.find("kova-cli: Please enter a password."), std::string::npos) << err_;
    EXPECT_NE(err_.find("kova-cli: The password and its confirmation do not match."), std::string::npos) << err_;
    EXPECT_NE(err_.find("kova-cli: question: The password has fewer than 8 characters."), std::string::npos) << err_;
    // Checking the size first keeps begin() + 6 inside the vector for the comparison below.
    ASSERT_GE(terminal_.prompts.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(terminal_.prompts.begin(), terminal_.prompts.begin() + 6),
              (std::vector<std::string>{
                  "Password: ", "Password: ", "Confirm password: ", "Password: ", "Confirm password: ", "[y/N] "}));
    EXPECT_NE(err_.find("the place is usb or desktop"), std::string::npos);
    EXPECT_TRUE(fsys::is_directory(desktop_ + "/KOVAフォルダ"));
    const auto settings = ReadSettings();
    EXPECT_EQ(settings.m_pfl, KOVA::PFL_DESKTOP);
    EXPECT_EQ(settings.m_strPasswordComment, "a hint");
    // The short password the user said yes to is the one stored.
    EXPECT_TRUE(KOVA::CheckPassword(settings, "abc"));
}

// Both queues are empty and endOfInput is false, so the first password question gets ENXIO. That
// ends as a usage error, and no data folder is created on the drive.
TEST_F(CliTest, WithoutATerminalOrPasswordStdinTheUserIsToldHow) {
    EXPECT_EQ(Cli({"open"}), kUsage);
    EXPECT_NE(err_.find("kova-cli: error: no terminal to ask on"), std::string::npos) << err_;
    EXPECT_NE(err_.find("kova-cli: hint: "), std::string::npos);
    std::string data;
    EXPECT_FALSE(Path::FindDataFolder(drive_, data));
}

// A drive with no data folder at all is a plain first run, not a damaged one: no "invalid" message
// appears.
TEST_F(CliTest, ADriveWithoutDataFolderGoesStraightToTheFirstRun) {
    ASSERT_EQ(WithPassword({"open", "--place", "usb"}), 0) << err_;
    EXPECT_EQ(err_.find("invalid"), std::string::npos) << err_;
    EXPECT_NE(err_.find("First use"), std::string::npos);
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), kPassword));
}

// The same close and open round trip as the first test, with the folder on the desktop.
TEST_F(CliTest, TheDesktopPlaceLocksAndUnlocksOnTheDesktop) {
    const std::string folder = SetUpAndFill("desktop");
    const auto before = Snapshot(folder);
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ExpectLocked();
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_EQ(Snapshot(folder), before);
}

// ---- invalid settings and the mend -------------------------------------------------

TEST_F(CliTest, AnInvalidSettingsFileGivesMessage107AndTheFirstRun) {
    // The settings file is overwritten with 64 identical bytes. The folder was never closed, so no
    // archive limits which password the new setup may take, and "new one" is saved.
    SetUpAndFill();
    WriteBytes(SettingsPath(), std::string(64, '\x5a'));
    ASSERT_EQ(WithPassword({"open", "--place", "usb"}, "new one"), 0) << err_;
    EXPECT_NE(err_.find("kova-cli: error: The settings file is invalid"), std::string::npos) << err_;
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), "new one"));
}

// Unlike the test above, the folder is closed first, so a locked archive exists when the settings
// file is damaged.
TEST_F(CliTest, AfreshSettingsFileOverALockedArchiveTakesOnlyThePasswordThatOpensIt) {
    const std::string folder = SetUpAndFill();
    const auto before = Snapshot(folder);
    ASSERT_EQ(Cli({"close"}), 0);
    WriteBytes(SettingsPath(), "not a settings file at all, not even a block long......");

    // Another password would make the locked data unreachable: refused, nothing saved.
    EXPECT_EQ(WithPassword({"open", "--place", "usb"}, "another"), kRefused);
    EXPECT_NE(err_.find("The settings file is invalid"), std::string::npos) << err_;
    EXPECT_NE(err_.find("does not open the KOVA folder hidden on this USB memory"), std::string::npos) << err_;
    std::string data;
    EXPECT_FALSE(Path::FindDataFolder(drive_, data));  // no settings file was written
    ExpectLocked();

    // The password the folder was locked with sets the drive up again and opens it.
    ASSERT_EQ(WithPassword({"open", "--place", "usb"}), 0) << err_;
    EXPECT_EQ(Snapshot(folder), before);
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), kPassword));
}

// The settings file is deleted outright. The first secret pair does not open the archive and gets
// the mend's message. The second pair is the locking password. The two empty lines answer the
// plain questions that the first run still asks.
TEST_F(CliTest, TheMendRetriesOnTheTerminal) {
    const std::string folder = SetUpAndFill();
    const auto before = Snapshot(folder);
    ASSERT_EQ(Cli({"close"}), 0);
    fsys::remove(SettingsPath());
    terminal_.secrets = {"other", "other", kPassword, kPassword};
    terminal_.lines = {"", ""};
    ASSERT_EQ(Cli({"open"}), 0) << err_;
    EXPECT_NE(err_.find("does not open the KOVA folder hidden on this USB memory"), std::string::npos);
    EXPECT_EQ(Snapshot(folder), before);
}

// An interrupted lock is simulated by hand: the archive's folder is moved to a work folder in the
// drive root, a journal naming it is written, and the settings file is removed. The mend must then
// guard that archive too.
TEST_F(CliTest, TheMendAlsoGuardsAnArchiveThatAnInterruptedLockLeftInAWorkFolder) {
    const std::string folder = SetUpAndFill();
    const auto before = Snapshot(folder);
    ASSERT_EQ(Cli({"close"}), 0);
    const auto archives = KOVA::FindLockedArchives(drive_);
    ASSERT_EQ(archives.size(), 1u);
    // A lock stopped before its final move: the work folder with the archive
    // in the drive root, named by the lock's journal; and the settings file lost.
    const std::string work = drive_ + "/KOVAABCD";
    // Renaming moves the whole folder that holds the archive to the drive root under the work
    // folder's name.
    fsys::rename(fsys::path(archives[0]).parent_path(), work);
    std::string dataFolder;
    ASSERT_TRUE(Path::FindDataFolder(drive_, dataFolder));
    KOVA::CJournal journal;
    journal.kind = KOVA::JournalKind::LockDesktop;
    journal.stage = KOVA::JournalStage::Delete;
    journal.work = {KOVA::JournalPlace::Base::Drive, "KOVAABCD"};
    // The work folder's identity is taken after the rename, so it matches the folder now on the
    // drive.
    journal.workId = KOVA::JournalIdOf(work);
    journal.name = Path::FileName(folder);
    KOVA::JournalArchive identity;
    int error = 0;
    // The archive is identified at its new path inside the work folder, so the journal's archive
    // list matches the real file.
    ASSERT_TRUE(KOVA::IdentifyArchive(work + "/" + fsys::path(archives[0]).filename().string(), identity, error));
    journal.archives = {identity};
    ASSERT_EQ(KOVA::WriteJournal(dataFolder, journal), 0);
    fsys::remove(SettingsPath());
    // This confirms the setup before the program runs: exactly one archive counts as left by an
    // interrupted lock.
    ASSERT_EQ(KOVA::FindInterruptedArchives(drive_).size(), 1u);

    EXPECT_EQ(WithPassword({"open", "--place", "usb"}, "another"), kRefused);
    EXPECT_NE(err_.find("does not open the KOVA folder hidden on this USB memory"), std::string::npos) << err_;
    // The refused attempt leaves the work folder where the journal says it is.
    EXPECT_TRUE(fsys::is_directory(work));

    ASSERT_EQ(WithPassword({"open", "--place", "usb"}), 0) << err_;
    EXPECT_EQ(Snapshot(folder), before);
}

// A journal written onto the stick by someone else: status (no password)
// runs the recovery, which must leave the desktop alone without this PC's
// own record of the run.
TEST_F(CliTest, StatusNeverActsOnTheDesktopForAJournalOnlyTheDriveHolds) {
    // Status needs no password but still runs the recovery. These journals name desktop folders
    // with no matching record on this PC, so the recovery must not touch them.
    SetUpAndFill();
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    std::string dataFolder;
    ASSERT_TRUE(Path::FindDataFolder(drive_, dataFolder));
    // The journal is written where the program keeps it, inside the drive's data folder, under the
    // program's own file name.
    const std::string journal = dataFolder + "/" + std::string(KOVA::kJournalFileName);
    kova::test::MakeFolder(desktop_ + "/New Project");
    kova::test::MakeFolder(desktop_ + "/Projects");
    WriteBytes(desktop_ + "/Projects/plan.txt", "the user's own");
    // The device and inode of a real desktop folder. This lets the bring-out journal name that
    // folder's actual identity as its hidden folder.
    const KOVA::JournalId projects = KOVA::JournalIdOf(desktop_ + "/Projects");
    // Two journals are tried. One would make a new desktop folder. The other would bring out a
    // folder by its identity, which here is a real folder of the user's.
    const std::string planted[] = {
        "kova-journal=1\nkind=unlock-usb\nstage=make-folder\ntarget=desktop:New Project\nwipe=0\n",
        "kova-journal=1\nkind=unlock-usb\nstage=bring-out\nfolder=desktop:Projects\nhidden-id=" +
            std::to_string(projects.device) + ":" + std::to_string(projects.inode) + "\nwipe=0\n",
    };
    // Each journal is written in turn and status is run. After each, the desktop folders and their
    // contents must be unchanged, and the journal text must be left exactly as it was.
    for (const std::string& text : planted) {
        WriteBytes(journal, text);
        ASSERT_EQ(Cli({"status"}), 0) << err_;
        EXPECT_NE((out_ + err_).find("names folders on the desktop, but this PC has no matching record"),
                  std::string::npos)
            << out_ << err_;
        EXPECT_TRUE(fsys::is_directory(desktop_ + "/New Project")) << text;
        EXPECT_EQ(ReadBytes(desktop_ + "/Projects/plan.txt"), "the user's own") << text;
        EXPECT_EQ(ReadBytes(journal), text) << "kept for the PC that ran the work";
    }
    // Once the journal is removed, the drive still holds its single archive from the close.
    fsys::remove(journal);
    EXPECT_EQ(KOVA::FindLockedArchives(drive_).size(), 1u);
}

// ---- password-less PCs -------------------------------------------------------------

TEST_F(CliTest, ARegisteredPcOpensWithoutAPassword) {
    SetUpAndFill();
    // Registering this PC needs the password; --name gives the label shown in the list.
    ASSERT_EQ(WithPassword({"passwordless", "add", "--name", "desk PC"}), 0) << err_;
    ASSERT_EQ(Cli({"close"}), 0);
    // No terminal and no standard input: only the registration can open it.
    ASSERT_EQ(Cli({"open"}), 0) << err_;
    EXPECT_TRUE(terminal_.prompts.empty());
    EXPECT_TRUE(fsys::exists(drive_ + "/KOVAフォルダ/readme.txt"));

    ASSERT_EQ(WithPassword({"passwordless", "list"}), 0);
    // Entries are listed with a number, the OS display name, the given name, and a mark on this
    // PC's own entry.
    EXPECT_NE(out_.find("1  " + KOVA::CKOVAUniqueInformation::GetOsDisplayName() + " | desk PC  (this PC)"),
              std::string::npos)
        << out_;
    ASSERT_EQ(Cli({"status"}), 0);
    EXPECT_NE(out_.find("this PC registered: yes"), std::string::npos);
    // Status reports the registration but never prints the stored ID.
    EXPECT_EQ(out_.find(ReadSettings().m_PasswordLess[0].m_strKovaID), std::string::npos);
}

// This PC's ID is stored in lower case. Opening without a password still works, so the stored ID
// is matched without regard to letter case.
TEST_F(CliTest, AStoredIdInOtherLetterCaseStillOpensWithoutAPassword) {
    SetUpAndFill();
    ASSERT_EQ(Cli({"close"}), 0);
    auto settings = ReadSettings();
    std::string id;
    KOVA::CKOVAUniqueInformation().GetKovaID(id);
    // Casting to unsigned char first keeps std::tolower defined for bytes above 0x7F.
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    settings.m_PasswordLess.push_back({id, "Windows 10", "other case"});
    WriteSettings(settings);
    EXPECT_EQ(Cli({"open"}), 0) << err_;
}

struct RegistrationCase {
    // Entries of other PCs are built from 31 'A's plus a digit, so each index i from 0 to 9 gives
    // a distinct 32-character ID.
    int foreign;     // entries of other PCs already stored
    bool includeMe;  // this PC is one of them
    int status;
    const char* message;
};

class RegistrationTest : public CliTest, public ::testing::WithParamInterface<RegistrationCase> {};

// Stored entries are built straight into the settings file. Then "passwordless add" is run, and
// the new list size is checked against the expected outcome.
TEST_P(RegistrationTest, AddRefusesAsTheSettingsSheetDoes) {
    SetUpAndFill();
    auto settings = ReadSettings();
    for (int i = 0; i < GetParam().foreign; ++i) {
        settings.m_PasswordLess.push_back(
            {std::string(31, 'A') + char('0' + i), "Windows 7", "pc" + std::to_string(i)});
    }
    if (GetParam().includeMe) {
        std::string id;
        KOVA::CKOVAUniqueInformation().GetKovaID(id);
        settings.m_PasswordLess.push_back({id, "Linux", "me"});
    }
    WriteSettings(settings);
    EXPECT_EQ(WithPassword({"passwordless", "add"}), GetParam().status) << err_;
    EXPECT_NE(err_.find(GetParam().message), std::string::npos) << err_;
    // The list grows by one only when the add was accepted. A refusal leaves the list exactly as
    // written.
    const size_t expected = settings.m_PasswordLess.size() + (GetParam().status == 0 ? 1 : 0);
    EXPECT_EQ(ReadSettings().m_PasswordLess.size(), expected);
}

// Worked cases: {0, false} is accepted. {0, true} is refused as a duplicate. {2, true} makes three
// entries and still says "already registered", so the duplicate check comes before the full-list
// check. {3, false} is refused because the list is full.
INSTANTIATE_TEST_SUITE_P(Rules, RegistrationTest,
                         ::testing::Values(RegistrationCase{0, false, 0, "this PC is registered"},
                                           RegistrationCase{0, true, kRefused, "This PC is already registered."},
                                           RegistrationCase{2, true, kRefused,
                                                            "This PC is already registered."},  // full list
                                           RegistrationCase{3, false, kRefused, "At most 3 PCs can be registered."}));

// The list numbers start at 1: "rename 2" changes index 1, and "remove 1" takes index 0.
TEST_F(CliTest, RenameAndRemoveWorkOnTheListedNumbers) {
    SetUpAndFill();
    auto settings = ReadSettings();
    settings.m_PasswordLess = {{std::string(32, 'A'), "Windows 10", "first"},
                               {std::string(32, 'B'), "macOS", "second"}};
    WriteSettings(settings);

    ASSERT_EQ(WithPassword({"passwordless", "rename", "2", "laptop"}), 0) << err_;
    EXPECT_EQ(ReadSettings().m_PasswordLess[1].m_strComputerName, "laptop");

    // Without --yes and without a terminal nothing is removed: a usage error.
    EXPECT_EQ(WithPassword({"passwordless", "remove", "1"}), kUsage);
    EXPECT_NE(err_.find("kova-cli: question: "), std::string::npos) << err_;
    EXPECT_NE(err_.find("kova-cli: hint: answer with --yes"), std::string::npos) << err_;
    EXPECT_EQ(ReadSettings().m_PasswordLess.size(), 2u);
    // Answered no on the terminal: refused; Ctrl-D there: cancelled.
    terminal_.lines = {"n"};
    EXPECT_EQ(WithPassword({"passwordless", "remove", "1"}), kRefused);
    terminal_.endOfInput = true;
    EXPECT_EQ(WithPassword({"passwordless", "remove", "1"}), kCancelled);
    EXPECT_NE(err_.find("kova-cli: cancelled"), std::string::npos) << err_;
    terminal_.endOfInput = false;
    EXPECT_EQ(ReadSettings().m_PasswordLess.size(), 2u);

    // --yes answers the question, so entry 1 is removed and the renamed second entry moves up to
    // index 0.
    ASSERT_EQ(WithPassword({"--yes", "passwordless", "remove", "1"}), 0) << err_;
    const auto left = ReadSettings().m_PasswordLess;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].m_strComputerName, "laptop");

    // A number beyond the list is a usage error. A wrong password is refused even for listing.
    EXPECT_EQ(WithPassword({"passwordless", "remove", "5"}), kUsage);
    EXPECT_EQ(WithPassword({"passwordless", "list"}, "wrong"), kRefused);
}

// ---- settings ------------------------------------------------------------------------

TEST_F(CliTest, ChangingOnlyTheHintKeepsTheHash) {
    // Changing only the hint must leave the stored password hash untouched.
    SetUpAndFill();
    const auto before = ReadSettings();
    ASSERT_EQ(WithPassword({"settings", "--hint", "a new hint"}), 0) << err_;
    const auto after = ReadSettings();
    EXPECT_EQ(after.m_strPasswordHash, before.m_strPasswordHash);
    EXPECT_EQ(after.m_strPasswordComment, "a new hint");
}

TEST_F(CliTest, NothingIsWrittenWhenNothingChanged) {
    SetUpAndFill();
    const auto inode = fsys::status(SettingsPath()).type();
    (void)inode;
    // The settings file's inode is recorded. A save writes a new file in place of the old one, so
    // an unchanged inode shows no save happened.
    kova::platform::FileStatus before;
    ASSERT_EQ(kova::platform::Stat(SettingsPath(), before), 0);
    // Both values equal what is already stored: the hint from SetUpAndFill and fill-delete on. The
    // command reports "nothing changed".
    ASSERT_EQ(WithPassword({"settings", "--hint", "the usual", "--fill-delete", "on"}), 0) << err_;
    EXPECT_NE(err_.find("nothing changed"), std::string::npos) << err_;
    kova::platform::FileStatus after;
    ASSERT_EQ(kova::platform::Stat(SettingsPath(), after), 0);
    EXPECT_EQ(after.inode, before.inode);  // a save replaces the file by a new one

    // Settings with no options only prints the current values.
    ASSERT_EQ(WithPassword({"settings"}), 0);
    EXPECT_NE(out_.find("hint: the usual"), std::string::npos) << out_;
    EXPECT_NE(out_.find("fill-delete: on"), std::string::npos) << out_;
}

TEST_F(CliTest, OptionsAndANewPasswordAreSaved) {
    SetUpAndFill();
    // The first secret is the current password, then a new pair. "fresh" is short, so "y" answers
    // the question.
    terminal_.secrets = {kPassword, "fresh", "fresh"};
    terminal_.lines = {"y"};  // yes, the short password
    ASSERT_EQ(Cli({"settings", "--start-window", "off", "--fill-delete", "off", "--new-password"}), 0) << err_;
    const auto settings = ReadSettings();
    EXPECT_EQ(settings.m_bStartupOpenWindow, 0);
    EXPECT_EQ(settings.m_bUseFillDelete, 0);
    EXPECT_TRUE(KOVA::CheckPassword(settings, "fresh"));
    EXPECT_FALSE(KOVA::CheckPassword(settings, kPassword));
    // The next lock uses the new password.
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    EXPECT_EQ(WithPassword({"open"}), kRefused);
    EXPECT_EQ(WithPassword({"open"}, "fresh"), 0) << err_;
}

// A short new password at the terminal: "no" asks for another one (an empty
// one is refused before its confirmation), "yes" takes it; the same in the
// first run and in settings --new-password.
TEST_F(CliTest, AShortNewPasswordIsTakenOnlyAfterAYesAtTheTerminal) {
    // Traced first run: the pair "short" gets the question, answered "n". The next secret, "", is
    // refused before any confirmation. The pair "longer one" is then accepted. The two empty lines
    // answer the later plain questions, and only one yes/no prompt appears.
    terminal_.secrets = {"short", "short", "", "longer one", "longer one"};
    terminal_.lines = {"n", "", ""};
    ASSERT_EQ(Cli({"open"}), 0) << err_;
    EXPECT_TRUE(terminal_.secrets.empty());
    EXPECT_EQ(std::count(terminal_.prompts.begin(), terminal_.prompts.end(), "[y/N] "), 1);
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), "longer one"));

    terminal_.prompts.clear();
    // "longer one" is the current password. "short" twice gets "no". "short" twice again gets
    // "yes". Every queued answer is used, and the short password is saved.
    terminal_.secrets = {"longer one", "short", "short", "short", "short"};
    terminal_.lines = {"no", "yes"};
    ASSERT_EQ(Cli({"settings", "--new-password"}), 0) << err_;
    EXPECT_TRUE(terminal_.secrets.empty());
    EXPECT_TRUE(terminal_.lines.empty());
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), "short"));

    // Ctrl-D at the question cancels; nothing is saved.
    terminal_.secrets = {"short", "tiny", "tiny"};
    terminal_.lines = {};
    terminal_.endOfInput = true;
    EXPECT_EQ(Cli({"settings", "--new-password"}), kCancelled) << err_;
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), "short"));
}

// --password-stdin never waits for the question: with --yes it is answered
// yes, without it the short password is taken with a warning line.
TEST_F(CliTest, AShortPasswordFromStandardInputIsTakenWithAWarningOrByYes) {
    struct Case {
        std::vector<std::string> options;
        const char* shown;
    };
    // Without --yes, the short password is taken with a warning. With --yes, the output says the
    // question was answered by that option. Neither case reads from the terminal.
    for (const Case& c : {Case{{}, "kova-cli: warning: the new password has fewer than 8 characters"},
                          Case{{"--yes"}, "(answered yes by --yes)"}}) {
        SCOPED_TRACE(c.shown);
        // The drive is emptied and recreated, so each case starts with a first run.
        kova::test::RemoveTree(drive_);
        kova::test::MakeFolder(drive_);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--password-stdin", "open", "--place", "usb"});
        ASSERT_EQ(Cli(args, "short\n"), 0) << err_;
        EXPECT_NE(err_.find(c.shown), std::string::npos) << err_;
        // The prompt is printed only when the check fails, which means the vector is not empty, so
        // front() is valid.
        EXPECT_TRUE(terminal_.prompts.empty()) << terminal_.prompts.front();
        EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), "short"));

        args = c.options;
        args.insert(args.end(), {"--password-stdin", "settings", "--new-password"});
        // From standard input, the current password and then the new one, one line each, with no
        // confirmation line.
        ASSERT_EQ(Cli(args, "short\ntiny\n"), 0) << err_;
        EXPECT_NE(err_.find(c.shown), std::string::npos) << err_;
        EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), "tiny"));
        // A long one is no question at all.
        ASSERT_EQ(Cli({"--password-stdin", "settings", "--new-password"}, "tiny\nlong enough\n"), 0) << err_;
        EXPECT_EQ(err_.find("8 characters"), std::string::npos) << err_;
        // Each case ends locked. The next iteration wipes the drive anyway.
        ASSERT_EQ(Cli({"close"}), 0) << err_;
    }
    // An empty one from standard input is refused at once.
    EXPECT_EQ(Cli({"--password-stdin", "settings", "--new-password"}, "long enough\n\n"), kRefused);
    EXPECT_NE(err_.find("Please enter a password."), std::string::npos) << err_;
}

TEST_F(CliTest, ThePasswordCannotChangeWhileTheFolderIsLocked) {
    SetUpAndFill();
    ASSERT_EQ(Cli({"close"}), 0);
    // The current password and a new one are given, but the folder is locked, so the change is
    // refused and the hash stays the same.
    EXPECT_EQ(Cli({"--password-stdin", "settings", "--new-password"}, std::string(kPassword) + "\nfresh\n"), kRefused);
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), kPassword));
}

// Moving the place while the folder is open moves the files themselves: from the drive to the
// desktop, then back again. Each time the tree must be unchanged.
TEST_F(CliTest, AChangedPlaceMovesTheUnlockedFolderBothWays) {
    const std::string onUsb = SetUpAndFill();
    const auto before = Snapshot(onUsb);
    ASSERT_EQ(WithPassword({"settings", "--place", "desktop"}), 0) << err_;
    const std::string onDesktop = desktop_ + "/KOVAフォルダ";
    EXPECT_FALSE(fsys::exists(onUsb));
    EXPECT_EQ(Snapshot(onDesktop), before);
    EXPECT_EQ(ReadSettings().m_pfl, KOVA::PFL_DESKTOP);
    EXPECT_NE(out_.find(onDesktop), std::string::npos);

    ASSERT_EQ(WithPassword({"settings", "--place", "usb"}), 0) << err_;
    EXPECT_FALSE(fsys::exists(onDesktop));
    EXPECT_EQ(Snapshot(onUsb), before);
    EXPECT_EQ(ReadSettings().m_pfl, KOVA::PFL_USBMEMORY);

    // And the folder locks from there.
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ExpectLocked();
}

// While the folder is locked, a place change only updates the settings. The next open unpacks to
// the new place.
TEST_F(CliTest, AChangedPlaceOfALockedFolderIsOnlySaved) {
    const std::string onUsb = SetUpAndFill();
    const auto before = Snapshot(onUsb);
    ASSERT_EQ(Cli({"close"}), 0);
    ASSERT_EQ(WithPassword({"settings", "--place", "desktop"}), 0) << err_;
    EXPECT_EQ(ReadSettings().m_pfl, KOVA::PFL_DESKTOP);
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_EQ(Snapshot(desktop_ + "/KOVAフォルダ"), before);
}

// ---- the drive, the key and the command line ----------------------------------------

TEST_F(CliTest, CloseWithTheDriveAbsentAsksMessage117) {
    // Only --drive is replaced, pointing at a path that does not exist. The desktop and the other
    // base options stay.
    const std::vector<std::string> absent = {"--drive", scratch_ / "gone"};
    std::vector<std::string> args = absent;
    args.push_back("close");
    // No terminal to answer on: a usage error that says so.
    EXPECT_EQ(Cli(args), kUsage);
    EXPECT_NE(err_.find("kova-cli: question: The USB memory is not inserted. The files of the KOVA folder stay "
                        "unencrypted. Quit anyway?"),
              std::string::npos)
        << err_;
    EXPECT_NE(err_.find("kova-cli: error: no terminal to ask on"), std::string::npos) << err_;
    // An empty answer is no, and no is never silent: what to do once the stick is back.
    for (const char* answer : {"n", ""}) {
        terminal_.lines = {answer};
        EXPECT_EQ(Cli(args), kRefused);
        EXPECT_NE(err_.find("kova-cli: hint: attach the USB memory and lock it with: kova-cli --drive " +
                            (scratch_ / "gone") + " --desktop " + desktop_ + " close"),
                  std::string::npos)
            << err_;
    }
    terminal_.lines = {};
    // --yes answers the quit question yes. Nothing is locked, so the status is a failure, with the
    // same advice to lock later.
    args.insert(args.begin(), "--yes");
    EXPECT_EQ(Cli(args), kFailed);
    EXPECT_NE(err_.find("nothing was locked"), std::string::npos) << err_;
    EXPECT_NE(err_.find("lock it with"), std::string::npos) << err_;
}

// Two sticks in one USB slot: the drive folder stays the same folder (FAT,
// exFAT and tmpfs roots share one inode in one slot), only its contents change.
TEST_F(CliTest, CloseRefusesToLockADesktopFolderIntoAnotherStickInTheSameSlot) {
    // Stick B gets its own setup with the desktop place and an empty hint, one file, and a close.
    // Its archive bytes are kept for comparison.
    const std::string stickB = scratch_ / "stickB";
    kova::test::MakeFolder(stickB);
    ASSERT_EQ(WithPassword({"--drive", stickB, "open", "--place", "desktop", "--hint", ""}, "b-password"), 0) << err_;
    WriteBytes(desktop_ + "/KOVAフォルダ/b.txt", "stick B's own");
    ASSERT_EQ(Cli({"--drive", stickB, "close"}), 0) << err_;
    const std::vector<std::string> archivesB = KOVA::FindLockedArchives(stickB);
    ASSERT_EQ(archivesB.size(), 1u);
    const std::string archiveB = ReadBytes(archivesB.front());

    // The base drive then opens its own folder on the same desktop and writes a file into it.
    ASSERT_EQ(WithPassword({"open", "--place", "desktop", "--hint", ""}), 0) << err_;
    const std::string folder = desktop_ + "/KOVAフォルダ";
    WriteBytes(folder + "/tax.txt", "victim tax return 2024");
    // The drive folder itself is never replaced. Its entries are moved out to `park`, and the
    // other stick's entries are moved in. The folder keeps its identity while its contents change,
    // as with two sticks in one slot.
    const auto swap = [](const std::string& out, const std::string& in, const std::string& park) {
        fsys::create_directories(park);
        for (const auto& entry : fsys::directory_iterator(out)) {
            fsys::rename(entry.path(), fsys::path(park) / entry.path().filename());
        }
        for (const auto& entry : fsys::directory_iterator(in)) {
            fsys::rename(entry.path(), fsys::path(out) / entry.path().filename());
        }
    };
    const std::string pulledA = scratch_ / "pulledA";
    // The base drive's contents are parked and stick B's contents take their place.
    swap(drive_, stickB, pulledA);  // A pulled, B put in its slot

    // The desktop folder belongs to the parked stick, so close is refused. The file stays, and the
    // drive's one archive is still stick B's, unchanged.
    EXPECT_EQ(Cli({"close"}), kRefused);
    EXPECT_NE(err_.find("kova-cli: error: \"" + folder + "\" is the KOVA folder another USB memory (ID "),
              std::string::npos)
        << err_;
    EXPECT_NE(err_.find("Nothing was deleted"), std::string::npos) << err_;
    EXPECT_EQ(ReadBytes(folder + "/tax.txt"), "victim tax return 2024");
    const std::vector<std::string> archives = KOVA::FindLockedArchives(drive_);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(ReadBytes(archives.front()), archiveB);

    // The drive's contents, which are stick B's, are parked back in stickB, and the parked
    // contents return to the drive.
    swap(drive_, pulledA, stickB);  // A back
    // With the right stick back, the close works, and the file returns on the next open.
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    EXPECT_FALSE(fsys::exists(folder));
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_EQ(ReadBytes(folder + "/tax.txt"), "victim tax return 2024");
}

// A settings file written with a given key can be read only with that key. A value that is not 32
// hex digits is a usage error.
TEST_F(CliTest, ASettingsKeyOptionReplacesTheBuiltInKey) {
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    ASSERT_EQ(WithPassword({"--settings-key", key, "open", "--place", "usb"}), 0) << err_;
    ASSERT_EQ(Cli({"status"}), 0);
    EXPECT_NE(out_.find("settings: not readable"), std::string::npos) << out_;
    ASSERT_EQ(Cli({"--settings-key", key, "status"}), 0);
    EXPECT_NE(out_.find("settings: readable"), std::string::npos) << out_;
    EXPECT_EQ(Cli({"--settings-key", "12345", "status"}), kUsage);
}

// ---- input from the drive and the settings key ------------------------------------

constexpr const char* kKey = "00112233445566778899AABBCCDDEEFF";

// Writes a key file with the given mode.
std::string KeyFile(const std::string& path, const std::string& content, unsigned mode) {
    // The permission bits are replaced outright, so the file's mode is exactly `mode`, whatever
    // the process umask is.
    WriteBytes(path, content);
    fsys::permissions(path, static_cast<fsys::perms>(mode), fsys::perm_options::replace);
    return path;
}

TEST_F(CliTest, TheSettingsKeyComesFromAnOwnerOnlyFileOrStandardInput) {
    // A key file readable only by its owner, ending with a newline, is accepted with no warning.
    const std::string file = KeyFile(scratch_ / "key", std::string(kKey) + "\n", 0600);
    ASSERT_EQ(WithPassword({"--settings-key-file", file, "open", "--place", "usb"}), 0) << err_;
    EXPECT_EQ(err_.find("warning"), std::string::npos) << err_;
    ASSERT_EQ(Cli({"status"}), 0);
    EXPECT_NE(out_.find("settings: not readable"), std::string::npos) << out_;
    ASSERT_EQ(Cli({"--settings-key-file", file, "status"}), 0);
    EXPECT_NE(out_.find("settings: readable"), std::string::npos) << out_;
    // The key on the first line of standard input, the password on the next.
    ASSERT_EQ(Cli({"--settings-key-stdin", "--password-stdin", "close"}, std::string(kKey) + "\n"), 0) << err_;
    // For open, the key comes on the first line and the password on the second.
    ASSERT_EQ(Cli({"--settings-key-stdin", "--password-stdin", "open"}, std::string(kKey) + "\n" + kPassword + "\n"), 0)
        << err_;
    // Empty standard input ends before the key line, which is a usage error.
    EXPECT_EQ(Cli({"--settings-key-stdin", "status"}, ""), kUsage);
    EXPECT_NE(err_.find("standard input ended before the settings key line"), std::string::npos) << err_;
    // The option on the command line still works, with a warning.
    ASSERT_EQ(Cli({"--settings-key", kKey, "status"}), 0);
    EXPECT_NE(out_.find("settings: readable"), std::string::npos) << out_;
    EXPECT_NE(err_.find("kova-cli: warning: a key given with --settings-key is visible"), std::string::npos) << err_;
}

struct KeyFileCase {
    const char* name;
    // Returns the path to pass, or an empty string when the case cannot be built on this system.
    std::function<std::string(const std::string& folder)> make;  // the path to give
    const char* text;
};

class KeyFileRefusal : public CliTest, public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(KeyFileRefusal, IsAUsageErrorThatSaysWhy) {
    // An empty path from make skips the case.
    const std::string path = GetParam().make(scratch_.path().string());
    if (path.empty()) GTEST_SKIP() << "cannot be made here";
    EXPECT_EQ(Cli({"--settings-key-file", path, "status"}), kUsage);
    EXPECT_NE(err_.find(GetParam().text), std::string::npos) << err_;
    // The key file is refused before status prints anything, so no settings line appears.
    EXPECT_EQ(out_.find("settings:"), std::string::npos) << out_;
}

// Refused files: modes 0644, 0640 and 0620, each of which lets someone else read or write. Also
// refused: a link to a good file, a FIFO, a file of another owner, and content that is not 32 hex
// digits.
INSTANTIATE_TEST_SUITE_P(
    Files, KeyFileRefusal,
    ::testing::Values(KeyFileCase{"world_readable", [](const std::string& d) { return KeyFile(d + "/k", kKey, 0644); },
                                  "no one else can read or write"},
                      KeyFileCase{"group_readable", [](const std::string& d) { return KeyFile(d + "/k", kKey, 0640); },
                                  "no one else can read or write"},
                      KeyFileCase{"group_writable", [](const std::string& d) { return KeyFile(d + "/k", kKey, 0620); },
                                  "no one else can read or write"},
                      KeyFileCase{"a_link_to_a_good_file",
                                  [](const std::string& d) {
                                      KeyFile(d + "/real", kKey, 0600);
                                      // The link points at a correct 0600 file. It is still
                                      // refused, because the given path itself is not a regular
                                      // file.
                                      fsys::create_symlink("real", d + "/k");
                                      return d + "/k";
                                  },
                                  "a regular file of your own"},
                      KeyFileCase{"a_fifo",
                                  [](const std::string& d) {
                                      // If the FIFO cannot be made here, the empty path skips the
                                      // case.
                                      return kova::platform::MakeFifo(d + "/k") == 0 ? d + "/k" : std::string();
                                  },
                                  "a regular file of your own"},
                      KeyFileCase{"another_owner",
                                  [](const std::string& d) {
                                      const std::string path = KeyFile(d + "/k", kKey, 0600);
                                      // Handing the file to another owner needs privilege. Without
                                      // it the case is skipped, and a failed owner change skips it
                                      // too.
                                      if (!kova::platform::IsPrivilegedUser()) return std::string();
                                      // Owner and group 1 make the file belong to an account other
                                      // than the test's own.
                                      return kova::platform::SetPathOwner(path, 1, 1) == 0 ? path : std::string();
                                  },
                                  "a regular file of your own"},
                      KeyFileCase{"not_32_digits", [](const std::string& d) { return KeyFile(d + "/k", "0011", 0600); },
                                  "32 hexadecimal digits"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Giving the key two ways at once is a usage error, for either pair of options.
TEST_F(CliTest, OnlyOneWayOfGivingTheKeyIsAccepted) {
    const std::string file = KeyFile(scratch_ / "key", kKey, 0600);
    EXPECT_EQ(Cli({"--settings-key-file", file, "--settings-key-stdin", "status"}, std::string(kKey) + "\n"), kUsage);
    EXPECT_EQ(Cli({"--settings-key", kKey, "--settings-key-file", file, "status"}), kUsage);
}

// The drive is set up and locked with a key from a file. Then an open without the key finds the
// file unreadable.
TEST_F(CliTest, StartingWithoutTheKeySetsTheSettingsFileAsideInsteadOfDeletingIt) {
    const std::string file = KeyFile(scratch_ / "key", kKey, 0600);
    ASSERT_EQ(WithPassword({"--settings-key-file", file, "open", "--place", "usb"}), 0) << err_;
    ASSERT_EQ(Cli({"--settings-key-file", file, "close"}), 0) << err_;
    const std::string settings = SettingsPath();
    const std::string oldData = fsys::path(settings).parent_path().string();
    const std::string original = ReadBytes(settings);

    // Without the key the file reads as invalid: message 107 and the first
    // run, which takes the password that opens the locked archive.
    EXPECT_EQ(WithPassword({"open", "--place", "usb"}), 0) << err_;
    EXPECT_NE(err_.find("kova-cli: error: The settings file is invalid"), std::string::npos) << err_;
    std::vector<std::string> kept;
    // In the old data folder, only files named with the invalid-settings prefix are collected.
    for (const auto& entry : fsys::directory_iterator(oldData)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("KOVA.dat.invalid-", 0) == 0) kept.push_back(entry.path().string());
    }
    ASSERT_EQ(kept.size(), 1u) << err_;
    // The kept name has the length of the prefix followed by a compact UTC timestamp. Its bytes
    // equal the original file, and the message names it.
    EXPECT_EQ(fsys::path(kept[0]).filename().string().size(), std::string("KOVA.dat.invalid-20261213T034000Z").size());
    EXPECT_EQ(ReadBytes(kept[0]), original);
    EXPECT_NE(err_.find("the unreadable settings file was kept as: " + kept[0]), std::string::npos) << err_;
}

TEST_F(CliTest, TextsFromTheDriveAreShownWithTheirControlsEscaped) {
    // Clear the screen and write the clipboard (OSC 52): both have CP932 forms.
    const std::string hint =
        "\x1b[2J\x1b]52;c;cGxhbnRlZA==\x07"
        "evil";
    // Each control byte is printed as a backslash, "x" and two upper-case hex digits. Printable
    // bytes appear as they are.
    const std::string shownHint = "\\x1B[2J\\x1B]52;c;cGxhbnRlZA==\\x07evil";
    SetUpAndFill();
    ASSERT_EQ(WithPassword({"settings", "--hint", hint}), 0) << err_;
    std::string printed;
    // The hint after a wrong password on the terminal.
    ASSERT_EQ(Cli({"close"}), 0);
    // One wrong answer first, so the open prints the hint, which is checked in its escaped form.
    terminal_.secrets = {"wrong", kPassword};
    ASSERT_EQ(Cli({"open"}), 0) << err_;
    printed += out_ + err_;
    EXPECT_NE(err_.find("Hint: " + shownHint + "\n"), std::string::npos) << err_;
    ASSERT_EQ(WithPassword({"settings"}), 0) << err_;
    printed += out_ + err_;
    EXPECT_NE(out_.find("hint: " + shownHint + "\n"), std::string::npos) << out_;
    // A PC name.
    ASSERT_EQ(WithPassword({"passwordless", "add", "--name", "pc\x1b[1A\x1b[2K"}), 0) << err_;
    ASSERT_EQ(WithPassword({"passwordless", "list"}), 0);
    printed += out_ + err_;
    EXPECT_NE(out_.find(" | pc\\x1B[1A\\x1B[2K  (this PC)"), std::string::npos) << out_;
    ASSERT_EQ(Cli({"status"}), 0);
    printed += out_ + err_;
    EXPECT_NE(out_.find(" | pc\\x1B[1A\\x1B[2K"), std::string::npos) << out_;
    // Across every command above, no raw escape byte was printed.
    EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
}

// The settings file is replaced by a FIFO. Opening a FIFO for reading can block, so status runs in
// a forked child with a 5-second alarm. A hang then kills only the child, by SIGALRM.
TEST_F(CliTest, StatusAnswersAtOnceWithAFifoInPlaceOfTheSettingsFile) {
    SetUpAndFill();
    const std::string settings = SettingsPath();
    fsys::remove(settings);
    ASSERT_EQ(kova::platform::MakeFifo(settings), 0);
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(5);
        const int status = Cli({"status"});
        const bool ok = status == 0 && out_.find("settings: not readable") != std::string::npos &&
                        out_.find("Not a regular file") != std::string::npos;
        if (!ok) std::fprintf(stderr, "status %d\n%s%s", status, out_.c_str(), err_.c_str());
        std::fflush(nullptr);
        // _exit ends the child without running the test framework's exit handlers or destructors
        // in the copy of the process.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A signalled child means the alarm fired, that is, status waited on the FIFO.
    ASSERT_FALSE(WIFSIGNALED(status)) << "status still waited after 5 s";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // status reads only; the FIFO is still there.
    EXPECT_TRUE(fsys::is_fifo(settings));
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
    const char* text;  // expected in standard output or error
};

class UsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, CommandLineMistakesAreUsageErrors) {
    EXPECT_EQ(Cli(GetParam().args), GetParam().status);
    EXPECT_NE((out_ + err_).find(GetParam().text), std::string::npos) << out_ << err_;
}

// Several cases repeat the same arguments, each checking one text in the combined output. For
// "--drive=", MergedWithBase keeps the base --drive pair, so the empty later value is what the
// program complains about.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsageTest,
    ::testing::Values(
        UsageCase{{}, kUsage, "kova-cli: error: "}, UsageCase{{"open", "--place", "attic"}, kUsage, "kova-cli: hint: "},
        UsageCase{{"passwordless"}, kUsage, "kova-cli: error: "},
        UsageCase{{"--lang", "fr", "status"}, kUsage, "kova-cli: error: "}, UsageCase{{"--help"}, 0, "130  cancelled"},
        UsageCase{{"settings", "--start-window", "maybe"}, kUsage, "kova-cli: error: "},
        // No drive given, and the test program does not lie on a removable volume.
        UsageCase{
            {"--drive", "", "status"}, kUsage, "kova-cli: hint: name the USB memory's mount point with --drive DIR"},
        UsageCase{{"--drive", "", "status"}, kUsage, "kova-cli: error: --drive was given an empty path"},
        UsageCase{{"--drive=", "close"}, kUsage, "kova-cli: error: --drive was given an empty path"},
        UsageCase{{"frobnicate"}, kUsage, "kova-cli: error: unknown command frobnicate\n"},
        UsageCase{{"--yes", "clsoe"}, kUsage, "kova-cli: error: unknown command clsoe\n"},
        UsageCase{{"frobnicate"}, kUsage, "kova-cli: hint: run \"kova-cli --help\""},
        UsageCase{{}, kUsage, "kova-cli: error: no command given"},
        UsageCase{{"--yes"}, kUsage, "kova-cli: error: no command given"},
        UsageCase{{"--help"}, 0, "Ctrl-D at a question"},
        UsageCase{{"--lang", "ja", "frobnicate"}, kUsage, "kova-cli: error: 不明なコマンドです: frobnicate"},
        UsageCase{{"--lang", "ja", "open", "--place", "attic"}, kUsage, "kova-cli: error: 指定できない値です: "},
        UsageCase{{"--lang", "ja", "open", "--place", "attic"},
                  kUsage,
                  "kova-cli: hint: コマンドとオプションは \"kova-cli --help\" で確認できます"},
        UsageCase{{"--lang", "ja", "--settings-key", "00", "--settings-key-stdin", "status"},
                  kUsage,
                  "kova-cli: error: 同時に指定できないオプションです: "},
        UsageCase{{"--lang", "ja", "--drive"}, kUsage, "kova-cli: error: オプションの値がありません: "},
        UsageCase{{"--lang", "ja", "--help"}, 0, "終了ステータス:"},
        UsageCase{{"--lang", "ja", "--help"}, 0, "KOVAフォルダを開きます"},
        UsageCase{{"--lang", "ja", "--help"}, 0, "USBメモリのマウント先"}));

// With --lang left out, the language follows the terminal's Japanese locale for status lines, for
// the locked state and for errors.
TEST_F(CliTest, AJapaneseLocaleChoosesJapaneseForStatusHelpAndErrors) {
    SetUpAndFill();
    withLang_ = false;
    terminal_.locale = "ja_JP.UTF-8";
    ASSERT_EQ(Cli({"status"}), 0) << err_;
    EXPECT_NE(out_.find("ドライブ: " + drive_ + "\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("状態: 開いています\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("このPCの登録: なし\n"), std::string::npos) << out_;
    EXPECT_EQ(out_.find("state:"), std::string::npos) << out_;
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ASSERT_EQ(Cli({"status"}), 0) << err_;
    EXPECT_NE(out_.find("状態: 隠しています\n"), std::string::npos) << out_;
    EXPECT_EQ(Cli({"frobnicate"}), kUsage);
    EXPECT_NE(err_.find("不明なコマンドです: frobnicate"), std::string::npos) << err_;
    // --lang decides over the locale.
    ASSERT_EQ(Cli({"--lang", "en", "status"}), 0) << err_;
    EXPECT_NE(out_.find("state: locked\n"), std::string::npos) << out_;
}

TEST_F(CliTest, JapaneseMessagesAreTheStringTableTexts) {
    SetUpAndFill();
    ASSERT_EQ(Cli({"close"}), 0);
    // The refusal text in Japanese must match the program's string table.
    EXPECT_EQ(Cli({"--lang", "ja", "--password-stdin", "open"}, "wrong\n"), kRefused);
    EXPECT_NE(err_.find("パスワードが違います。"), std::string::npos) << err_;
}

TEST_F(CliTest, ProgressIsDrawnOnlyWhenStandardErrorIsATerminal) {
    SetUpAndFill();
    // With standard error not a terminal, the close prints neither carriage returns nor step
    // names.
    ASSERT_EQ(Cli({"close"}), 0);
    EXPECT_EQ(err_.find('\r'), std::string::npos);
    EXPECT_EQ(err_.find("Searching"), std::string::npos);

    terminal_.errorIsTerminal = true;
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_NE(err_.find("kova-cli: Preparing...\n"), std::string::npos) << err_;
    // The step after the decryption removes the archive, not the user's files.
    EXPECT_NE(
        err_.find("kova-cli: Removing the encrypted archive from the USB memory (its files are now decrypted)...\n"),
        std::string::npos)
        << err_;
    // A carriage return, then erase to end of line, then the opening bracket of the bar: the
    // progress line is redrawn in place.
    EXPECT_NE(err_.find("\r\033[K["), std::string::npos) << err_;
    // The end of the decryption is shown even between refreshes.
    EXPECT_NE(err_.find("] 100%"), std::string::npos) << err_;
}

// ---- the instance lock and the volume of the program ------------------------------

// ---- a lock never says "locked" while plain files remain ------------------------------

// A file of 8 characters "0"-"9"/"A"-"Z": the archive a lock is writing.
bool HasArchiveIn(const std::string& folder) {
    // With the error_code form, a missing folder, or one removed while scanning, gives false
    // instead of throwing. This matters because the check runs from onTick while the workflow is
    // moving things.
    std::error_code error;
    for (const auto& entry : fsys::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Matches only names of exactly 8 characters drawn from the digits and upper-case letters.
        if (name.size() == 8 && std::all_of(name.begin(), name.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); })) {
            return true;
        }
    }
    return false;
}

std::string FolderOf(const std::string& path) { return fsys::path(path).parent_path().string(); }

TEST_F(CliTest, AFileCreatedWhileCloseRunsIsReportedAndStatusTellsItUntilItIsGone) {
    const std::string folder = SetUpAndFill();
    const auto before = Snapshot(folder);
    terminal_.errorIsTerminal = true;
    bool planted = false;
    // Runs at each clock reading while close works. When the archive first appears, the search is
    // over, and one file with an escape sequence in its name is created. The flag keeps it to a
    // single file.
    terminal_.onTick = [&] {
        // Once the archive is being written the search is over: the new file is in no list.
        if (!planted && HasArchiveIn(folder)) {
            std::ofstream(folder + "/late\x1b[2J.txt") << "written while closing";
            planted = true;
        }
    };
    // The late file is in no list, so close ends with its own status for a lock that left plain
    // files.
    EXPECT_EQ(Cli({"close"}), kova::kovacli::EXIT_NOT_FULLY_LOCKED) << err_;
    // The hook and the terminal flag are reset, because terminal_ serves the later commands too.
    terminal_.onTick = nullptr;
    terminal_.errorIsTerminal = false;
    ASSERT_TRUE(planted);
    EXPECT_EQ(out_.find("the KOVA folder is locked"), std::string::npos) << out_;
    EXPECT_NE(err_.find("They are NOT protected."), std::string::npos) << err_;
    EXPECT_NE(err_.find("kova-cli: error: the KOVA folder is NOT fully locked"), std::string::npos) << err_;
    EXPECT_EQ(err_.find("\x1b[2J"), std::string::npos) << "names from the drive are escaped";

    // The archive is kept; the file was not deleted and lies beside it in the hidden folder.
    const auto archives = KOVA::FindLockedArchives(drive_);
    ASSERT_EQ(archives.size(), 1u);
    // The late file was not deleted. It now sits in the archive's folder, which means the folder
    // was hidden with the file still inside.
    const std::string late = FolderOf(archives[0]) + "/late\x1b[2J.txt";
    EXPECT_EQ(ReadBytes(late), "written while closing");
    EXPECT_NE(err_.find(FolderOf(archives[0]) + "/late\\x1B[2J.txt"), std::string::npos) << err_;
    EXPECT_FALSE(fsys::exists(folder));

    // Status reports "not fully locked" and names the plain file while it exists. Once it is
    // removed, status reports locked.
    ASSERT_EQ(Cli({"status"}), 0);
    EXPECT_NE(out_.find("state: not fully locked"), std::string::npos) << out_;
    EXPECT_NE(out_.find("plain: " + FolderOf(archives[0]) + "/late\\x1B[2J.txt"), std::string::npos) << out_;
    fsys::remove(late);
    ASSERT_EQ(Cli({"status"}), 0);
    EXPECT_NE(out_.find("state: locked"), std::string::npos) << out_;

    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_EQ(Snapshot(folder), before);
}

TEST_F(CliTest, AFileHeldOpenNamesTheProgramTheProcessTheFileAndTheCloseCommand) {
    const std::string folder = SetUpAndFill();
    const std::string held = folder + "/書類/open\x1b[2J.txt";
    WriteBytes(held, "open in an editor");
    const auto before = Snapshot(folder);
    // An open input stream in this very process, so the program's in-use check finds this test
    // process.
    std::ifstream editor(held);
    ASSERT_TRUE(editor.is_open());
    // The message names the program using the file by its executable path and process number.
    const std::string self = fsys::read_symlink("/proc/self/exe").string();
    // The folder is resolved through links, and the escape byte appears in its shown form.
    const std::string shown = fsys::canonical(folder).string() + "/書類/open\\x1B[2J.txt";
    struct Case {
        const char* lang;
        std::vector<std::string> expected;
        // Advice for a button, meant for windowed use. It must never appear in this program's
        // output.
        const char* button;  // the windowed editions' advice, never shown here
    } cases[] = {
        {"en",
         {"The KOVA folder is in use and cannot be hidden.",
          self + " (process " + std::to_string(::getpid()) + ") is using \"" + shown + "\".",
          "then lock it again with: kova-cli --drive " + drive_ + " --desktop " + desktop_ + " close\n"},
         "Hide and exit"},
        {"ja",
         {"「KOVAフォルダ」を使用中のため隠すことができません。",
          self + "（プロセス番号：" + std::to_string(::getpid()) + "）が「" + shown + "」を使用しています。",
          "次のコマンドでもう一度隠してください: kova-cli --drive " + drive_ + " --desktop " + desktop_ + " close\n"},
         "「隠して終了」"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        // Each language fails the close, names the program and the file, ends with the close
        // command, and leaves the tree unchanged.
        EXPECT_EQ(Cli({"--lang", c.lang, "close"}), kFailed) << err_;
        for (const std::string& line : c.expected) EXPECT_NE(err_.find(line), std::string::npos) << err_;
        EXPECT_EQ(err_.find(c.button), std::string::npos) << err_;
        EXPECT_EQ(err_.find('\x1b'), std::string::npos) << "names from the drive are escaped";
        EXPECT_EQ(Snapshot(folder), before);
    }
    // Once the file is released, the same close locks the folder.
    editor.close();
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ExpectLocked();
}

TEST(MessageBoxText, TheInUseMessagesNameTheCloseCommandOrCtrlCInsteadOfTheButton) {
    ScriptedTerminal terminal;
    std::istringstream in;
    std::ostringstream out, err;
    CliStreams streams{in, out, err, terminal};
    KOVA::MessageRequest request;
    request.stringId = KOVA::IDS_FOLDER_IN_USE;
    // A plain in-use request with a single argument, "16", which must show up in the text.
    request.arguments.push_back({0, "16"});
    // A request that also names a process: number 77, its program, and the file it uses.
    KOVA::MessageRequest named = KOVA::FormatFolderInUse({77, "/usr/bin/vi", "/u/KOVA/a"}, true);
    for (const char* lang : {"en", "ja"}) {
        for (bool resident : {false, true}) {
            SCOPED_TRACE(std::string(lang) + (resident ? " run" : " close"));
            kova::kovacli::GlobalOptions options;
            options.lang = lang;
            kova::kovacli::CContext context(streams, options);
            // A resident run tells the user to press Ctrl-C; a one-off close names the close
            // command. Each language is checked both ways.
            context.View().m_bResident = resident;
            const std::string text = kova::kovacli::MessageBoxText(context, request);
            const std::string first = KOVA::FormatMessageText(KOVA::IDS_FOLDER_IN_USE, context.Lang(), {16LL});
            // The first line (with the error number) stays; the second names
            // the command, or Ctrl-C in a resident run.
            EXPECT_EQ(text.substr(0, text.find('\n')), first.substr(0, first.find('\n')));
            EXPECT_NE(text.find("16"), std::string::npos) << text;
            const std::string retry = resident ? "Ctrl-C" : "kova-cli --drive";
            const std::string other = resident ? "kova-cli --drive" : "Ctrl-C";
            const std::string namedText = kova::kovacli::MessageBoxText(context, named);
            // The plain request and the named one must both give the right advice, give no trace
            // of the other advice, and give no button text in either language.
            for (const std::string& shown : {text, namedText}) {
                EXPECT_NE(shown.find(retry), std::string::npos) << shown;
                EXPECT_EQ(shown.find(other), std::string::npos) << shown;
                EXPECT_EQ(shown.find("隠して終了"), std::string::npos) << shown;
                EXPECT_EQ(shown.find("Hide and exit"), std::string::npos) << shown;
            }
            EXPECT_NE(namedText.find("/usr/bin/vi"), std::string::npos) << namedText;
        }
    }
}

TEST_F(CliTest, ADesktopFolderThatKeepsAFileIsNotFullyLocked) {
    const std::string folder = SetUpAndFill("desktop");
    terminal_.errorIsTerminal = true;
    std::string data;
    ASSERT_TRUE(Path::FindDataFolder(drive_, data));
    bool planted = false;
    // The folder is on the desktop, so the archive grows in a work folder in the drive root. The
    // hook looks for a KOVA-prefixed folder other than the KOVA folder that holds an archive, then
    // adds a new subfolder and file once.
    terminal_.onTick = [&] {
        // The archive grows in the work folder in the drive root.
        if (planted) return;
        for (const auto& entry : fsys::directory_iterator(drive_)) {
            if (entry.path().filename().string().rfind("KOVA", 0) == 0 && entry.path().string() != folder &&
                HasArchiveIn(entry.path().string())) {
                kova::test::MakeFolder(folder + "/new");
                WriteBytes(folder + "/new/draft.txt", "not in the archive");
                planted = true;
            }
        }
    };
    // The file added under the desktop folder leaves plain data behind, and close ends with the
    // not-fully-locked status.
    EXPECT_EQ(Cli({"close"}), kova::kovacli::EXIT_NOT_FULLY_LOCKED) << err_;
    terminal_.onTick = nullptr;
    terminal_.errorIsTerminal = false;
    ASSERT_TRUE(planted);
    // The wiping deletion gave the folder it could not remove a random name: it is named as it is now.
    const auto left = kova::test::Entries(desktop_);
    ASSERT_EQ(left.size(), 1u);
    const std::string remains = desktop_ + "/" + *left.begin();
    EXPECT_NE(err_.find(remains + "/new/draft.txt"), std::string::npos) << err_;
    EXPECT_EQ(ReadBytes(remains + "/new/draft.txt"), "not in the archive");
    EXPECT_EQ(kova::test::Entries(remains), (std::set<std::string>{"new"}));
    // Status keeps naming the plain file until the folder is removed. After that it reports
    // locked.
    ASSERT_EQ(Cli({"status"}), 0);
    EXPECT_NE(out_.find("state: not fully locked"), std::string::npos) << out_;
    EXPECT_NE(out_.find("plain: " + remains + "/new/draft.txt"), std::string::npos) << out_;
    fsys::remove_all(remains);
    ASSERT_EQ(Cli({"status"}), 0);
    EXPECT_NE(out_.find("state: locked"), std::string::npos) << out_;
}

// ---- close locks the folder this drive opened ------------------------------------------

// A folder with a "desktop.ini" that marks it as a KOVA folder, and a file in it.
void PlantDecoy(const std::string& decoy, int id) {
    // The marker has the KOVA section and type, so the folder looks like a KOVA folder with the
    // given ID. The bait file proves the folder was left alone.
    kova::test::MakeFolder(decoy);
    WriteBytes(decoy + "/desktop.ini", "[KOVA]\r\nType=1\r\nID=" + std::to_string(id) + "\r\n");
    WriteBytes(decoy + "/bait.txt", "bait " + std::to_string(id));
}

TEST_F(CliTest, CloseLocksTheFolderOpenShowedAndNoneOfEightDecoys) {
    const std::string folder = SetUpAndFill();
    const auto before = Snapshot(folder);
    // Eight marked folders in the drive root, with KOVA names, are planted after the real folder
    // was opened.
    for (int i = 0; i < 8; ++i) PlantDecoy(drive_ + "/KOVA" + std::to_string(i), i);
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    EXPECT_FALSE(fsys::exists(folder));
    // Close uses the recorded folder. Every decoy keeps its bait, and exactly one archive is made.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ReadBytes(drive_ + "/KOVA" + std::to_string(i) + "/bait.txt"), "bait " + std::to_string(i));
    }
    ASSERT_EQ(KOVA::FindLockedArchives(drive_).size(), 1u);
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_EQ(Snapshot(folder), before);
}

TEST_F(CliTest, WithoutTheRecordCloseRefusesToChooseAmongMarkedFolders) {
    const std::string folder = SetUpAndFill();
    const auto before = Snapshot(folder);
    // The decoy's name holds an OSC sequence, which the refusal has to print escaped.
    const std::string decoy = drive_ + "/decoy\x1b]0;x\x07";
    PlantDecoy(decoy, 5);
    // Deleting the state folder removes the record of which folder this drive opened.
    fsys::remove_all(state_);  // another account, a cleaned home folder
    // Without the record there are two marked folders, so close refuses. It lists both names,
    // locks nothing and leaves both trees as they were.
    EXPECT_EQ(Cli({"close"}), kRefused) << err_;
    EXPECT_NE(err_.find("more than one folder is marked as a KOVA folder"), std::string::npos) << err_;
    EXPECT_NE(err_.find(folder), std::string::npos) << err_;
    EXPECT_NE(err_.find(drive_ + "/decoy\\x1B]0;x\\x07"), std::string::npos) << err_;
    EXPECT_EQ(Snapshot(folder), before);
    EXPECT_EQ(ReadBytes(decoy + "/bait.txt"), "bait 5");
    EXPECT_TRUE(KOVA::FindLockedArchives(drive_).empty());

    // With one marked folder there is nothing to choose.
    fsys::remove_all(decoy);
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ExpectLocked();
}

// ---- a close that finds nothing to lock says why ------------------------------------

enum class Situation { SecondClose, LostMarker, MovedDeeper, MovedAndRenamed, OtherDesktop, Deleted };

// One close situation. `place` is the first run's place, and `status` is the expected exit status.
struct NothingToLockCase {
    Situation situation;
    const char* place;
    int status;
    // Expected in standard error; {drive}, {desktop}, {other} stand for those folders.
    std::vector<std::string> texts;
};

class NothingToLockTest : public CliTest, public ::testing::WithParamInterface<NothingToLockCase> {
protected:
    // Replaces every occurrence of each placeholder with the folder it stands for, in the order
    // drive, desktop, other.
    std::string Expand(std::string text) const {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{drive}", drive_}, {"{desktop}", desktop_}, {"{other}", other_}}) {
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), value);
        }
        return text;
    }
    std::string other_;
};

TEST_P(NothingToLockTest, CloseSaysWhatItFoundAndWhatToDo) {
    const NothingToLockCase& c = GetParam();
    const std::string folder = SetUpAndFill(c.place);
    const auto before = Snapshot(folder);
    // A second desktop folder that holds nothing, used by the OtherDesktop case.
    other_ = scratch_ / "other-desktop";
    kova::test::MakeFolder(other_);
    std::vector<std::string> close = {"close"};
    // Where the files should still be after the close. Cases that leave no plain folder clear it.
    std::string kept = folder;  // where the files are left
    switch (c.situation) {
    // The first close locks the folder, so the measured close is the second one.
    case Situation::SecondClose:
        ASSERT_EQ(Cli({"close"}), 0) << err_;
        kept.clear();
        break;
    // The marker is lost and the state record removed, so no folder can be proven to be this
    // drive's.
    case Situation::LostMarker:
        fsys::remove(folder + "/desktop.ini");
        fsys::remove_all(state_);  // and what this drive's open remembered
        break;
    // The folder is moved one level down but keeps its name.
    case Situation::MovedDeeper:
        kova::test::MakeFolder(drive_ + "/old");
        kept = drive_ + "/old/KOVAフォルダ";
        fsys::rename(folder, kept);
        break;
    // The folder is moved two levels down and renamed.
    case Situation::MovedAndRenamed:
        kova::test::MakeFolder(drive_ + "/old/older");
        kept = drive_ + "/old/older/mine";
        fsys::rename(folder, kept);
        break;
    // The close is pointed at a desktop that does not hold the folder.
    case Situation::OtherDesktop:
        close = {"--desktop", other_, "close"};
        break;
    // The open folder is deleted entirely.
    case Situation::Deleted:
        fsys::remove_all(folder);
        kept.clear();
        break;
    }
    EXPECT_EQ(Cli(close), c.status) << err_;
    for (const std::string& text : c.texts)
        EXPECT_NE(err_.find(Expand(text)), std::string::npos) << Expand(text) << "\n" << err_;
    // No case may claim that things stayed as they were, and no case prints the locked message.
    EXPECT_EQ(err_.find("it stays as it was"), std::string::npos) << err_;
    EXPECT_EQ(out_.find("the KOVA folder is locked"), std::string::npos) << out_;
    // Wherever the files are left, they are unchanged, and no archive was made.
    if (!kept.empty()) {
        EXPECT_EQ(Snapshot(kept), before);
        EXPECT_TRUE(KOVA::FindLockedArchives(drive_).empty());
    }
    if (c.situation == Situation::OtherDesktop) {
        // The command of the hint locks it.
        ASSERT_EQ(Cli({"--desktop", desktop_, "close"}), 0) << err_;
        ExpectLocked();
    }
}

// Cases for each situation, with the exact lines expected. LostMarker is tried for both places,
// and MovedAndRenamed shows the path as it is now.
INSTANTIATE_TEST_SUITE_P(
    Findings, NothingToLockTest,
    ::testing::Values(
        NothingToLockCase{Situation::SecondClose,
                          "usb",
                          0,
                          {"kova-cli: the KOVA folder is already locked; nothing was left to lock\n",
                           "kova-cli: hint: \"kova-cli status\" shows its archive"}},
        NothingToLockCase{
            Situation::LostMarker,
            "usb",
            kFailed,
            {"kova-cli: error: nothing was locked: a folder named like the KOVA folder has lost its marker",
             "\n    {drive}/KOVAフォルダ\n", "kova-cli: hint: if it holds your files, run \"kova-cli open\""}},
        NothingToLockCase{Situation::LostMarker,
                          "desktop",
                          kFailed,
                          {"has lost its marker (desktop.ini)", "\n    {desktop}/KOVAフォルダ\n"}},
        NothingToLockCase{Situation::MovedDeeper,
                          "usb",
                          kFailed,
                          {"kova-cli: error: nothing was locked: the KOVA folder is not directly in {drive} but in a "
                           "folder inside it:\n    {drive}/old/KOVAフォルダ\n",
                           "kova-cli: hint: move it back directly into {drive}, then close again"}},
        NothingToLockCase{Situation::MovedAndRenamed,
                          "usb",
                          kFailed,
                          {"is not directly in {drive}", "\n    {drive}/old/older/mine\n"}},
        NothingToLockCase{Situation::OtherDesktop,
                          "desktop",
                          kFailed,
                          {"kova-cli: error: nothing was locked: the KOVA folder of this USB memory is shown on a "
                           "desktop, and the desktop {other} holds none",
                           "kova-cli: hint: it was opened at {desktop}/KOVAフォルダ; lock it with: kova-cli --drive "
                           "{drive} --desktop {desktop} close\n"}},
        NothingToLockCase{Situation::Deleted,
                          "usb",
                          kFailed,
                          {"kova-cli: error: nothing was locked: there is no KOVA folder in {drive}\n",
                           "kova-cli: hint: \"kova-cli status\" shows the state"}}));

TEST_F(CliTest, AFolderInUseNamesTheCommandThatLocksItAgain) {
    const std::string folder = SetUpAndFill();
    const auto before = Snapshot(folder);
    {
        // This process holds a file of the folder open, so close fails. The stream closes at the
        // end of the block.
        std::ifstream held(folder + "/readme.txt");  // this process uses the folder
        ASSERT_TRUE(held.is_open());
        EXPECT_EQ(Cli({"close"}), kFailed) << err_;
    }
    EXPECT_NE(err_.find("The KOVA folder is in use and cannot be hidden."), std::string::npos) << err_;
    EXPECT_NE(err_.find("lock it again with: kova-cli --drive " + drive_ + " --desktop " + desktop_ + " close\n"),
              std::string::npos)
        << err_;
    EXPECT_EQ(err_.find("Hide and exit"), std::string::npos) << err_;
    EXPECT_EQ(Snapshot(folder), before);
    // After release, a Japanese close works.
    ASSERT_EQ(Cli({"--lang", "ja", "close"}), 0) << err_;
}

TEST_F(CliTest, AFolderThatLostItsDesktopIniIsLockedAndOpensUnderItsName) {
    const std::string folder = SetUpAndFill();
    // .hidden lists the marker file, the only entry the first run hides.
    EXPECT_EQ(ReadBytes(folder + "/.hidden"), "desktop.ini\n");
    const auto before = Snapshot(folder);
    fsys::remove(folder + "/desktop.ini");  // "a stray file"
    // An open meanwhile keeps that folder instead of making a second one.
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_NE(out_.find(folder + "\n"), std::string::npos) << out_;
    fsys::remove(folder + "/desktop.ini");
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ExpectLocked();
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_EQ(Snapshot(folder), before);
    // After the marker is removed again, close and open use the folder's own name, and no numbered
    // twin is made.
    EXPECT_FALSE(fsys::exists(drive_ + "/KOVAフォルダ(1)"));
}

TEST_F(CliTest, TwoUsbMemoriesWithTheDesktopPlaceKeepTheirOwnFolders) {
    const std::string other = scratch_ / "usb2";
    kova::test::MakeFolder(other);
    const std::string first = desktop_ + "/KOVAフォルダ";
    const std::string second = desktop_ + "/KOVAフォルダ(1)";
    // 1, 2: the first person opens and works on the desktop.
    ASSERT_EQ(WithPassword({"open", "--place", "desktop", "--hint", "a"}), 0) << err_;
    WriteBytes(first + "/mine.txt", "the first person's");
    // 3: a second USB memory opens on the same desktop: a folder of its own.
    ASSERT_EQ(WithPassword({"--drive", other, "open", "--place", "desktop", "--hint", "b"}, "second password"), 0)
        << err_;
    // The second memory's folder gets "(1)" after its name, because the plain name belongs to the
    // other memory's open folder.
    EXPECT_NE(out_.find(second), std::string::npos) << out_;
    EXPECT_NE(err_.find("\"KOVAフォルダ\" on the desktop is the KOVA folder another USB memory opened"),
              std::string::npos)
        << err_;
    WriteBytes(second + "/theirs.txt", "the second person's");
    // 4: the second closes: only its own folder goes.
    ASSERT_EQ(Cli({"--drive", other, "close"}), 0) << err_;
    EXPECT_FALSE(fsys::exists(second));
    EXPECT_EQ(ReadBytes(first + "/mine.txt"), "the first person's");
    // 5: the first closes its own.
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    EXPECT_FALSE(fsys::exists(first));

    // Each archive holds its own person's files, under its own password.
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    // Each archive restores only its owner's file, under its own password.
    EXPECT_EQ(kova::test::Entries(first), (std::set<std::string>{"desktop.ini", ".hidden", "mine.txt"}));
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ASSERT_EQ(WithPassword({"--drive", other, "open"}, "second password"), 0) << err_;
    EXPECT_EQ(kova::test::Entries(second), (std::set<std::string>{"desktop.ini", ".hidden", "theirs.txt"}));
}

// ---- names that would lose files ----------------------------------------------------------

TEST_F(CliTest, NamesStoredAlikeStopTheLockBeforeAnythingIsDeleted) {
    const std::string folder = SetUpAndFill();
    // Precomposed and decomposed forms of the same letter. The archive would store both under one
    // name, so close must stop before deleting anything.
    WriteBytes(folder + "/書類/\u00e9.txt", "precomposed");
    WriteBytes(folder + "/書類/e\u0301.txt", "decomposed");
    const auto before = Snapshot(folder);
    EXPECT_EQ(Cli({"close"}), kFailed);
    EXPECT_NE(err_.find("would get the same name in the encrypted data"), std::string::npos) << err_;
    EXPECT_NE(err_.find("書類/\u00e9.txt"), std::string::npos) << err_;
    EXPECT_NE(err_.find("書類/e\u0301.txt"), std::string::npos) << err_;
    EXPECT_EQ(Snapshot(folder), before);
    EXPECT_TRUE(KOVA::FindLockedArchives(drive_).empty());
    // The stop comes before any archive is written: none is locked and none is left interrupted.
    EXPECT_TRUE(KOVA::FindInterruptedArchives(drive_).empty());
}

TEST_F(CliTest, NamesWindowsCannotTakeAreListedAndTheLockGoesOn) {
    const std::string folder = SetUpAndFill();
    // A reserved device name, two names that differ only in letter case, and a name ending in a
    // dot. All are listed as warnings, and the lock still goes on.
    WriteBytes(folder + "/CON.txt", "device");
    WriteBytes(folder + "/README.TXT", "upper");
    WriteBytes(folder + "/書類/dot.", "dot");
    const auto before = Snapshot(folder);
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    EXPECT_NE(err_.find("will not come back whole on Windows"), std::string::npos) << err_;
    EXPECT_NE(err_.find("a reserved name on Windows: CON.txt"), std::string::npos) << err_;
    EXPECT_NE(err_.find("differs from another name only in letter case: "), std::string::npos) << err_;
    EXPECT_NE(err_.find("ends in a dot or a space: 書類/dot."), std::string::npos) << err_;
    ExpectLocked();
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    // On this system the files come back unchanged, warned names included.
    EXPECT_EQ(Snapshot(folder), before);
}

TEST(InstanceLock, ASecondHolderIsRefusedUntilTheFirstReleases) {
    kova::test::ScratchDir scratch;
    const std::string path = scratch / "drive.lock";
    kova::platform::CFileLock first;
    kova::platform::CFileLock second;
    ASSERT_EQ(first.Acquire(path), 0);
    // The second lock fails at once with EWOULDBLOCK instead of waiting, and is not held.
    EXPECT_EQ(second.Acquire(path), EWOULDBLOCK);
    EXPECT_FALSE(second.Held());
    first.Release();
    // After the first lock is released, the second lock is taken.
    EXPECT_EQ(second.Acquire(path), 0);
    // A link in place of the lock file is never followed.
    const std::string link = scratch / "link.lock";
    fsys::create_symlink(path, link);
    kova::platform::CFileLock third;
    // A symbolic link in place of the lock file makes Acquire fail.
    EXPECT_NE(third.Acquire(link), 0);
}

TEST(InstanceLock, TheIdentityOfAFolderDoesNotDependOnHowItIsSpelt) {
    kova::test::ScratchDir scratch;
    kova::test::MakeFolder(scratch / "a/b");
    std::string one;
    std::string two;
    std::string other;
    ASSERT_EQ(kova::platform::FolderIdentity(scratch / "a/b", one), 0);
    // The same folder spelt with "." and ".." and a trailing slash gives the same identity. Its
    // parent gives another, and a missing path is an error.
    ASSERT_EQ(kova::platform::FolderIdentity(scratch / "a/./b/../b/", two), 0);
    ASSERT_EQ(kova::platform::FolderIdentity(scratch / "a", other), 0);
    EXPECT_EQ(one, two);
    EXPECT_NE(one, other);
    EXPECT_NE(kova::platform::FolderIdentity(scratch / "missing", other), 0);
}

struct MountCase {
    const char* path;
    // An empty mountPoint means no mount is expected.
    const char* mountPoint;  // "" for none
    unsigned major;
    unsigned minor;
};

class MountOfPathTest : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountOfPathTest, TheLongestMountPointThatIsAFolderPrefixWins) {
    // A table in mountinfo layout. "\040" is the escape for a space in a mount point, and the last
    // line cannot be parsed.
    const std::string table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:25 / /media rw - tmpfs tmpfs rw\n"
        "41 30 8:17 / /media/me/USB\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
        "42 30 8:33 / /media/me/USB rw - vfat /dev/sdc1 rw\n"
        "broken line\n";
    // Of the mount points that are folder prefixes of the path, the longest one gives the result.
    const auto mount = kova::platform::MountOfPath(table, GetParam().path);
    if (std::string(GetParam().mountPoint).empty()) {
        EXPECT_FALSE(mount.has_value());
        return;
    }
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(mount->mountPoint, GetParam().mountPoint);
    EXPECT_EQ(mount->major, GetParam().major);
    EXPECT_EQ(mount->minor, GetParam().minor);
}

// "/media/me/USBX" starts with "/media/me/USB" only as a string, not as a folder, so /media (0:25)
// wins. A relative path matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, MountOfPathTest,
    ::testing::Values(MountCase{"/media/me/USB STICK/kova-cli", "/media/me/USB STICK", 8, 17},
                      MountCase{"/media/me/USB/kova-cli", "/media/me/USB", 8, 33},
                      MountCase{"/media/me/USBX/kova-cli", "/media", 0, 25},  // not a folder prefix of /media/me/USB
                      MountCase{"/usr/bin/kova-cli", "/", 8, 1}, MountCase{"relative/kova-cli", "", 0, 0}));

// ---- progress line and message texts ----------------------------------------------

TEST(ProgressLine, ShowsBarBytesRateAndTheEndOfALongPath) {
    // 42% of a 20-cell bar fills 8 cells, since 20 × 42 / 100 is 8.4, rounded down. The sizes
    // print in MiB with one decimal: 42.0 of 100.0 at 3.0 MiB/s.
    const std::string line = kova::kovacli::FormatProgressLine(42, 42 * 1024 * 1024, 100 * 1024 * 1024, 3 * 1024 * 1024,
                                                               "/very/long/path/to/the/item/file.txt", 80);
    EXPECT_EQ(line.substr(0, 29), "[########............]  42%  ");
    EXPECT_NE(line.find("42.0 MiB / 100.0 MiB  3.0 MiB/s"), std::string::npos) << line;
    EXPECT_NE(line.find("file.txt"), std::string::npos);
    // At 40 columns, the front of the path is cut to "..." while the file name at its end is kept.
    const std::string narrow = kova::kovacli::FormatProgressLine(100, 0, 0, 0, "/a/b/c/d/e/f/g/h/名前.txt", 40);
    EXPECT_EQ(narrow.substr(0, 27), "[####################] 100%");
    EXPECT_NE(narrow.find("..."), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("名前.txt"), std::string::npos) << narrow;
    // A newline inside the path never reaches the line, which must stay a single line.
    EXPECT_EQ(kova::kovacli::FormatProgressLine(0, 0, 0, 0, "a\nb", 80).find('\n'), std::string::npos);
}

// ---- the real program: Ctrl-C and a second instance --------------------------------

class CliProcessTest : public CliTest {
protected:
    // Starts kova-cli with `args` after the base options; `input` as standard input.
    int Start(std::vector<std::string> args, const std::string& input = "") {
        // The real program's path comes from the KOVA_CLI_TOOL macro, followed by the base options
        // and then `args`. Standard input is a file written first.
        std::vector<std::string> all = {KOVA_CLI_TOOL};
        const auto base = Base();
        all.insert(all.end(), base.begin(), base.end());
        all.insert(all.end(), args.begin(), args.end());
        WriteBytes(scratch_ / "stdin", input);
        int pid = -1;
        EXPECT_EQ(kova::platform::SpawnProcess(all, scratch_ / "stdin", scratch_ / "stdout", scratch_ / "stderr", pid),
                  0);
        return pid;
    }
    std::string ChildError() { return ReadBytes(scratch_ / "stderr"); }

    // Waits until `ready` holds (or the child ended); false when it never did.
    template <class Ready>
    bool WaitFor(int pid, Ready ready) {
        // Up to 30000 checks, about 1 ms apart. If the child ends first, its status is kept for
        // Finish, because it cannot be waited for twice.
        for (int i = 0; i < 30000; ++i) {
            if (ready()) return true;
            int status = 0;
            if (kova::platform::ProcessEnded(pid, status)) {
                ended_ = true;
                status_ = status;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    int Finish(int pid) {
        // A child already reaped by WaitFor is not waited for again.
        if (ended_) return status_;
        int status = -1;
        EXPECT_EQ(kova::platform::WaitProcess(pid, status), 0);
        return status;
    }

    // 256 chunks of 1 MiB make a 256 MiB file, big enough that encryption and decryption last long
    // enough to be interrupted.
    static constexpr int kBigChunks = 256;
    static std::string BigChunk() { return std::string(1 << 20, 'b'); }

    // The big file holds kBigChunks chunks of BigChunk(), nothing else.
    static void ExpectBigFile(const std::string& path) {
        // The file is read one chunk at a time and each chunk is compared with the pattern. Then
        // the end of the file must follow the last chunk exactly.
        std::ifstream in(path, std::ios::binary);
        const std::string expected = BigChunk();
        std::string chunk(expected.size(), '\0');
        for (int i = 0; i < kBigChunks; ++i) {
            ASSERT_TRUE(in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) << path << " chunk " << i;
            ASSERT_TRUE(chunk == expected) << path << " chunk " << i;
        }
        EXPECT_EQ(in.get(), std::char_traits<char>::eof()) << path;
    }

    // A folder big enough that its encryption and decryption take a while.
    std::string SetUpBig() {
        // Plain deletion is set in the settings before the big file is written.
        const std::string folder = SetUpAndFill();
        // Plain deletion keeps the test short; the wiping is tested elsewhere.
        EXPECT_EQ(WithPassword({"settings", "--fill-delete", "off"}), 0) << err_;
        std::ofstream big(folder + "/big.bin", std::ios::binary);
        const std::string chunk = BigChunk();
        for (int i = 0; i < kBigChunks; ++i) big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return folder;
    }

    // A regular file of the folder other than the given names.
    static bool HasFileBesides(const std::string& folder, const std::set<std::string>& names) {
        std::error_code error;
        // The error_code forms keep a vanished folder or entry from throwing during the polling.
        for (const auto& entry : fsys::directory_iterator(folder, error)) {
            if (entry.is_regular_file(error) && names.count(entry.path().filename().string()) == 0) return true;
        }
        return false;
    }

    bool ended_ = false;
    int status_ = 0;
};

TEST_F(CliProcessTest, CtrlCDuringCloseRollsBackAndASecondInstanceIsRefusedMeanwhile) {
    const std::string folder = SetUpBig();
    const auto before = Snapshot(folder);
    // The names already in the folder. Any other regular file appearing is the archive being
    // written.
    const std::set<std::string> plain = {"readme.txt", "big.bin", "desktop.ini", ".hidden"};
    const int pid = Start({"close"});
    // The archive appears beside the plain files once the encryption runs.
    ASSERT_TRUE(WaitFor(pid, [&] { return HasFileBesides(folder, plain); })) << ChildError();

    // While the child holds the drive, a second close is refused, but status, which only reads, is
    // allowed.
    EXPECT_EQ(Cli({"close"}), kRefused);
    EXPECT_NE(err_.find("KOVA is already running for this USB memory"), std::string::npos) << err_;
    EXPECT_EQ(Cli({"status"}), 0);  // reading is allowed meanwhile

    // Ctrl-C is sent to the child, then a second one 20 ms later while it rolls back. The second
    // one changes nothing.
    ASSERT_EQ(kova::platform::InterruptProcess(pid), 0);
    // A second Ctrl-C while it rolls back changes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kova::platform::InterruptProcess(pid);
    EXPECT_EQ(Finish(pid), kCancelled) << ChildError();
    EXPECT_NE(ChildError().find("kova-cli: cancelled"), std::string::npos) << ChildError();
    // The rollback leaves every plain file, the big one included, and no archive.
    EXPECT_EQ(Snapshot(folder), before);  // no archive left, every plain file there
    ExpectBigFile(folder + "/big.bin");
    EXPECT_TRUE(KOVA::FindLockedArchives(drive_).empty());

    // The lock went with the child: the next close works and opens again.
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_EQ(Snapshot(folder), before);
    ExpectBigFile(folder + "/big.bin");
}

TEST_F(CliProcessTest, AKilledCloseFreesTheDriveAndTheNextOpenRecovers) {
    const std::string folder = SetUpBig();
    const auto before = Snapshot(folder);
    const std::set<std::string> plain = {"readme.txt", "big.bin", "desktop.ini", ".hidden"};
    const int pid = Start({"close"});
    ASSERT_TRUE(WaitFor(pid, [&] { return HasFileBesides(folder, plain); })) << ChildError();
    ASSERT_EQ(kova::platform::KillProcess(pid), 0);
    // 128 + 9: killed by SIGKILL, so no rollback ran.
    EXPECT_EQ(Finish(pid), 128 + 9);

    // The system dropped the dead program's lock; the next open puts back
    // whatever the killed lock left and shows the same files.
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_EQ(Snapshot(folder), before);
    ExpectBigFile(folder + "/big.bin");
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ExpectLocked();
}

TEST_F(CliProcessTest, CtrlCDuringOpenLeavesTheFolderLockedAndRecoverable) {
    const std::string folder = SetUpBig();
    const auto before = Snapshot(folder);
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    // The open reads the password from the child's standard input file.
    const int pid = Start({"--password-stdin", "open"}, std::string(kPassword) + "\n");
    // The decrypted files appear in the folder brought out beside the archive.
    ASSERT_TRUE(WaitFor(pid, [&] { return fsys::exists(folder + "/readme.txt") || fsys::exists(folder + "/big.bin"); }))
        << ChildError();
    ASSERT_EQ(kova::platform::InterruptProcess(pid), 0);
    EXPECT_EQ(Finish(pid), kCancelled) << ChildError();
    EXPECT_NE(ChildError().find("kova-cli: cancelled"), std::string::npos) << ChildError();
    // A cancelled open leaves the folder locked, and a later open restores it.
    ExpectLocked();

    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_EQ(Snapshot(folder), before);
    ExpectBigFile(folder + "/big.bin");
}

TEST_F(CliProcessTest, AClosedTerminalDuringCloseRollsBackLikeCtrlC) {
    const std::string folder = SetUpBig();
    const auto before = Snapshot(folder);
    const std::set<std::string> plain = {"readme.txt", "big.bin", "desktop.ini", ".hidden"};
    const int pid = Start({"close"});
    ASSERT_TRUE(WaitFor(pid, [&] { return HasFileBesides(folder, plain); })) << ChildError();
    // A hangup, as from a closed terminal, is handled like Ctrl-C: cancelled and rolled back.
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    EXPECT_EQ(Finish(pid), kCancelled) << ChildError();
    EXPECT_EQ(Snapshot(folder), before);
    ExpectBigFile(folder + "/big.bin");
    EXPECT_TRUE(KOVA::FindLockedArchives(drive_).empty());
}

TEST_F(CliProcessTest, AKilledCloseIsRepairedByTheNextClose) {
    const std::string folder = SetUpBig();
    const auto before = Snapshot(folder);
    const std::set<std::string> plain = {"readme.txt", "big.bin", "desktop.ini", ".hidden"};
    const int pid = Start({"close"});
    ASSERT_TRUE(WaitFor(pid, [&] { return HasFileBesides(folder, plain); })) << ChildError();
    ASSERT_EQ(kova::platform::KillProcess(pid), 0);
    EXPECT_EQ(Finish(pid), 128 + 9);

    // The next close puts back what the killed one left before it locks:
    // the unfinished archive is never packed as one of the user's files.
    ASSERT_EQ(Cli({"close"}), 0) << err_;
    ExpectLocked();
    ASSERT_EQ(WithPassword({"open"}), 0) << err_;
    EXPECT_EQ(Snapshot(folder), before);
    ExpectBigFile(folder + "/big.bin");
}

// ---- the real program on a terminal of its own ------------------------------------

// kova-cli started on a new pseudo-terminal, which is its controlling
// terminal: what it asks is typed in, what it writes is read back.
class CliTerminalTest : public CliTest {
protected:
    void TearDown() override {
        // The terminal's master side is closed first. Then a child still running, one that
        // ExitStatus has not reaped, is killed and reaped.
        if (master_ >= 0) ::close(master_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        CliTest::TearDown();
    }

    void StartOnTerminal(const std::vector<std::string>& args) {
        std::vector<std::string> all = {KOVA_CLI_TOOL};
        const auto base = Base();
        all.insert(all.end(), base.begin(), base.end());
        all.insert(all.end(), args.begin(), args.end());
        // The pointers point into `all`, which stays alive until execv in the child.
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // forkpty gives the child a new pseudo-terminal as its controlling terminal and returns
        // its master side in master_.
        const pid_t pid = ::forkpty(&master_, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0) << std::strerror(errno);
        if (pid == 0) {
            ::execv(argv[0], argv.data());
            // If exec fails, the child exits with 127 without running the parent's handlers.
            _exit(127);
        }
        pid_ = pid;
    }

    // Reads the terminal until `text` appears after what was waited for
    // before; false when it did not within 10 s.
    bool WaitForText(const std::string& text) {
        // The search starts at seen_, just past the previous match, so a repeated prompt must
        // appear again to count.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const size_t at = screen_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd poll{master_, POLLIN, 0};
            // The wait is bounded by the time left. A timeout or a poll error counts as the text
            // never appearing.
            if (::poll(&poll, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            // Once the child's side is closed, read returns 0 or an error, and the wait gives up.
            if (n <= 0) return false;
            screen_.append(buffer, static_cast<size_t>(n));
        }
    }

    void Type(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            // write may take only part of the text, so the loop writes the rest until all of it is
            // sent.
            const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += static_cast<size_t>(n);
        }
    }

    // The exit status, once the program wrote everything it had to.
    int ExitStatus() {
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        // A signal maps to 128 plus its number, as a shell reports it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
    size_t seen_ = 0;
};

struct EndOfInputCase {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> answers;  // prompt, then what is typed
    // An empty string here matches at seen_ at once, so Ctrl-D follows what was typed without
    // waiting for output.
    const char* lastPrompt;                                    // where Ctrl-D is pressed
};

class EndOfInputTest : public CliTerminalTest, public ::testing::WithParamInterface<EndOfInputCase> {};

TEST_P(EndOfInputTest, CtrlDAtAPromptCancels) {
    StartOnTerminal(GetParam().args);
    for (const auto& [prompt, typed] : GetParam().answers) {
        ASSERT_TRUE(WaitForText(prompt)) << screen_;
        Type(typed);
    }
    ASSERT_TRUE(WaitForText(GetParam().lastPrompt)) << screen_;
    // Ctrl-D, the terminal's end-of-input key.
    Type("\x04");
    ASSERT_TRUE(WaitForText("kova-cli: cancelled")) << screen_;
    EXPECT_EQ(ExitStatus(), kCancelled) << screen_;
    std::string data;
    // Cancelling any question of the first run leaves no data folder on the drive.
    EXPECT_FALSE(Path::FindDataFolder(drive_, data)) << "nothing was set up";
}

// Ctrl-D at each question of a first run in turn. In the third case, "ab" followed by two erasures
// leaves an empty line when Ctrl-D comes. The last case reaches the hint question after a yes to
// the short password.
INSTANTIATE_TEST_SUITE_P(
    Prompts, EndOfInputTest,
    ::testing::Values(EndOfInputCase{{"open"}, {}, "Password: "},
                      EndOfInputCase{{"open"}, {{"Password: ", "abc\n"}}, "Confirm password: "},
                      // Typed and erased again: the line is empty when Ctrl-D comes.
                      EndOfInputCase{{"open"}, {{"Password: ", "ab\x7f\x7f"}}, ""},
                      // The question about a short password.
                      EndOfInputCase{{"open"}, {{"Password: ", "abc\n"}, {"Confirm password: ", "abc\n"}}, "[y/N] "},
                      EndOfInputCase{{"open", "--place", "usb"},
                                     {{"Password: ", "abc\n"}, {"Confirm password: ", "abc\n"}, {"[y/N] ", "y\n"}},
                                     "Password hint (may be empty): "}));

TEST_F(CliTerminalTest, APasswordLongerThanTheTerminalLineIsTakenWhole) {
    std::string password;
    // Numbered pieces are added until the password holds at least 5000 bytes, far more than one
    // terminal line.
    for (int i = 0; password.size() < 5000; ++i) password += "長い" + std::to_string(i);
    StartOnTerminal({"open", "--place", "usb", "--hint", "long"});
    ASSERT_TRUE(WaitForText("Password: ")) << screen_;
    // A stray "x" is erased by DEL, and Enter is sent as a carriage return. The confirmation ends
    // with a newline instead.
    Type(password + "x\x7f\r");  // a typing mistake erased; Enter sends a carriage return
    ASSERT_TRUE(WaitForText("Confirm password: ")) << screen_;
    Type(password + "\n");
    ASSERT_TRUE(WaitForText("the KOVA folder is open at")) << screen_;
    EXPECT_EQ(ExitStatus(), 0) << screen_;
    EXPECT_TRUE(KOVA::CheckPassword(ReadSettings(), password));
    // No 40-byte start of the password appears anywhere on the screen, so it was not echoed.
    EXPECT_EQ(screen_.find(password.substr(0, 40)), std::string::npos) << "the password is not echoed";
}

}  // namespace

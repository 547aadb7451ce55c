// The lock workflow on the USB memory and on the desktop: step sequences,
// what ends up in the container, the archive's content, the rollbacks after a
// cancel at each check point and after each failing step, the in-use refusal,
// and the final move that must never lose the only copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "archive/Notify.h"
#include "platform/FaultInjection.h"
#include "core/Core.h"
#include "core/Messages.h"
#include "support/ExactTree.h"
#include "workflows/LockWorkflow.h"
#include "workflows/Journal.h"
#include "workflows/Recovery.h"
#include "workflows/RecordingHost.h"
#include "workflows/UnlockKit.h"
#include "support/PosixFiles.h"

namespace {

using namespace KOVA;
using kova::test::RecordingHost;
using kova::test::Snapshot;
using kova::test::Tree;
namespace fs = kova::platform;

// Fixture for the lock workflow tests. Each test builds a marked KOVA folder from `tree_`, runs
// `LockToUsb` or `LockToDesktop` against a `RecordingHost`, and then checks the host's trace and
// messages, the container and any temporary folders. `settings_` starts as the USB memory
// settings. Tests that use the desktop replace it before running.
class HideDirectoryTest : public kova::test::DriveTest {
protected:
    // The base class runs first because `drive_`, `desktop_` and `scratch_` come from it, and the
    // core is created on that drive.
    void SetUp() override {
        DriveTest::SetUp();
        core_ = CreateCore(drive_);
        tree_ = kova::test::SampleTree();
        // A "desktop.ini" below the top level belongs to the user's data. It is expected back from
        // the archive like any other file, because every `Decrypted` comparison uses the whole
        // `tree_`.
        tree_["sub/desktop.ini"] = "[.ShellClassInfo]\r\nIconIndex=3\r\n";
        // `MakeKovaFolder` makes this file read-only after writing it, so every lock also has to
        // encrypt and delete a file without write permission.
        tree_["readonly.txt"] = "cannot write me";
    }

    // The visible KOVA folder with the sample tree, on the USB memory or the desktop.
    std::string MakeKovaFolder(int32_t place) {
        std::string folder;
        // On the USB memory, the library chooses the folder's name and place. On the desktop, the
        // name is always "Private", so a desktop folder must be gone or removed before the next
        // `MakeKovaFolder` call in the same test.
        if (place == PFL_USBMEMORY) {
            EXPECT_TRUE(Path::CreateKovaFolder(drive_, folder));
        } else {
            folder = desktop_ + "/Private";
            EXPECT_EQ(fs::MakeDirectory(folder), 0);
            EXPECT_TRUE(Path::MarkKovaFolder(folder));
        }
        kova::test::WriteTree(folder, tree_);
        // The mode is set only after `WriteTree`, which could not fill the file once it is 0444.
        // `EXPECT` rather than `ASSERT` lets the folder path be returned even when a step fails.
        EXPECT_EQ(fs::SetPathMode(folder + "/readonly.txt", 0444), 0);
        return folder;
    }

    // This PC's copy of the drive's journal.
    std::string LocalJournal() const { return scratch_ / "state/journal-usb"; }

    // Bundles one run's host and dialog. `host` is declared first so it is destroyed after the
    // dialog that was built with it.
    template <typename Dialog>
    struct Outcome {
        RecordingHost host;
        std::unique_ptr<Dialog> dialog;
    };

    // Heap-allocates the outcome so the host's address, handed to the dialog and to `Attach`,
    // stays fixed when the outcome is returned. `prepare` runs after attaching and before
    // `RunModal`, so cancels, hooks and option changes are in place for the whole run.
    template <typename Dialog>
    std::unique_ptr<Outcome<Dialog>> RunLock(const std::function<void(Outcome<Dialog>&)>& prepare = {}) {
        auto outcome = std::make_unique<Outcome<Dialog>>();
        outcome->dialog = std::make_unique<Dialog>(settings_, *core_, outcome->host);
        outcome->dialog->SetLocalJournal(LocalJournal());
        outcome->host.Attach(outcome->dialog.get());
        if (prepare) prepare(*outcome);
        // `RunModal` returns 1 on success and also on cancels, refusals and failures. Tests tell
        // these apart through `Succeeded()`, `Cancelled()` and the trace.
        EXPECT_EQ(outcome->dialog->Runner().RunModal(), 1);
        return outcome;
    }

    // A completed lock is "locked" only when nothing stayed plain: every
    // entry of the folder it worked on but the archive, "desktop.ini" and a
    // ".hidden" of ours is named (and still there), and the last box is the
    // completion box exactly when nothing is named.
    static void ExpectOutcomeTellsWhatStayedPlain(const LockSteps& dialog, const MessageRequest& last) {
        const auto& left = dialog.PlainLeftOvers();
        EXPECT_EQ(dialog.FullyLocked(), left.empty());
        for (const std::string& path : left) {
            // An entry ending in '/' names a folder. The slash is cut off so that `exists` checks
            // the folder itself, e.g. "x/sub/" is checked as "x/sub".
            EXPECT_TRUE(std::filesystem::exists(
                kova::test::FsPath(path.back() == '/' ? path.substr(0, path.size() - 1) : path)))
                << path;
        }
        if (left.empty()) {
            EXPECT_EQ(last.stringId, WorkflowText::IDS_SUCCESS_ENC);
        } else {
            EXPECT_EQ(last.stringId, IDS_LOCK_PLAIN_LEFT);
            EXPECT_EQ(last.icon, MessageIcon::Error);
            // The box carries all leftovers in one text argument, and each path must appear
            // somewhere in that text.
            ASSERT_EQ(last.arguments.size(), 1u);
            for (const std::string& path : left)
                EXPECT_NE(last.arguments[0].text.find(path), std::string::npos) << path;
        }
    }

    // The hidden KOVA folders in the container.
    std::vector<std::string> HiddenFolders() const {
        // With no data folder or no container yet, there is nothing hidden and the list is empty.
        // Tests that expect nothing locked rely on this.
        std::string data, container;
        if (!Path::FindDataFolder(drive_, data) || !Path::FindContainer(data, container)) return {};
        std::vector<std::string> out;
        // Everything else in the container counts as a hidden folder, so any extra entry left by a
        // run shows up in the counts.
        for (const auto& name : kova::test::Entries(container))
            if (name != "desktop.ini" && name != ".hidden") out.push_back(container + "/" + name);
        return out;
    }

    // What the archive inside `folder` holds, extracted into a fresh folder.
    Tree Decrypted(const std::string& folder) {
        const auto archives = kova::test::ArchivesIn(folder);
        EXPECT_EQ(archives.size(), 1u) << folder;
        if (archives.size() != 1) return {};
        // `outputs_` gives each extraction its own folder (out1, out2, …), so snapshots of several
        // archives in one test never mix.
        const std::string out = scratch_ / ("out" + std::to_string(++outputs_));
        kova::test::MakeFolder(out);
        // The archive is opened with the password hash of the current `settings_`. This is why
        // loops replace `settings_` before making the folder that gets locked.
        EXPECT_EQ(ExtractWorkflowArchive(out, archives[0], settings_.m_strPasswordHash).result, 0);
        return Snapshot(out);
    }

    // Temporary "KOVA" + 4 folders left in the drive root or on the desktop.
    std::vector<std::string> TempFolders() const {
        std::vector<std::string> out;
        for (const std::string& place : {drive_, desktop_})
            for (const auto& name : kova::test::Entries(place))
                if (name.size() == 8 && name.rfind("KOVA", 0) == 0) out.push_back(place + "/" + name);
        return out;
    }

    // Replaced with a fresh core when a test wipes the drive between rounds.
    Object::CRelease<ICore> core_;
    CKOVASettingDataV2 settings_ = kova::test::SettingsFor(PFL_USBMEMORY);
    Tree tree_;
    // Counter behind the numbered extraction folders of `Decrypted`.
    int outputs_ = 0;
};

// ---- success ------------------------------------------------------------------------------

TEST_F(HideDirectoryTest, UsbLockEncryptsVerifiesDeletesAndHidesTheFolder) {
    const std::string folder = MakeKovaFolder(PFL_USBMEMORY);
    auto run = RunLock<LockToUsb>();
    const auto& dialog = *run->dialog;
    EXPECT_EQ(dialog.Runner().Succeeded(), 1);
    // Verification (steps 9 and 10) comes between encryption (5, 6) and deletion (7, 8). The
    // single M entry sits between the last step and the final entries, matching the one completion
    // box checked below.
    EXPECT_EQ(run->host.Trace(), "1 3 4 5 6 9 10 7 8 2 M3040 200 E1");
    EXPECT_FALSE(fs::Exists(folder));
    const auto hidden = HiddenFolders();
    ASSERT_EQ(hidden.size(), 1u);
    // The only hidden folder is the one the lock reports, so the run added exactly one entry to
    // the container.
    EXPECT_EQ(hidden[0], dialog.Lock().HiddenPath());
    // The hidden folder holds the archive and its own "desktop.ini" only.
    const auto entries = kova::test::Entries(hidden[0]);
    // Two entries: the archive, which `Decrypted` requires to be the only one, and "desktop.ini".
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.count("desktop.ini"));
    EXPECT_EQ(kova::test::TreeDifference(Decrypted(hidden[0]), tree_), "");
    // The completion box names the place and the folder.
    const auto messages = run->host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].stringId, WorkflowText::IDS_SUCCESS_ENC);
    ASSERT_EQ(messages[0].arguments.size(), 2u);
    EXPECT_EQ(messages[0].arguments[0].stringId, WorkflowText::IDS_LOCATION_USB);
    EXPECT_EQ(messages[0].arguments[1].text, Path::FileName(folder));
    // The data folder was made by saving the settings.
    EXPECT_TRUE(core_->DataFolderExists());
    // A successful lock leaves no "KOVA" + 4 folder behind in either place.
    EXPECT_TRUE(TempFolders().empty());
    // The step texts of the table.
    EXPECT_EQ(run->host.ViewAtStep(3)->stepTextId, WorkflowText::IDS_SEARCHING_USB);
    EXPECT_EQ(run->host.ViewAtStep(5)->stepTextId, WorkflowText::IDS_ENCRYPTING_USB);
    EXPECT_EQ(run->host.ViewAtStep(9)->stepTextId, WorkflowText::IDS_VERIFYING);
    EXPECT_EQ(run->host.ViewAtStep(7)->stepTextId, WorkflowText::IDS_DELETING_ENC_USB);
    // Deletion cannot be cancelled, since stopping halfway would leave a partly deleted plain
    // folder.
    EXPECT_FALSE(run->host.ViewAtStep(7)->cancelEnabled);
    EXPECT_EQ(run->host.ViewAtStep(8)->position, 100);
}

TEST_F(HideDirectoryTest, DesktopLockMovesTheWorkFolderIntoTheContainer) {
    // Both the settings and the dialog type must name the desktop; the settings also decide which
    // password hash `Decrypted` uses.
    settings_.m_pfl = PFL_DESKTOP;
    const std::string folder = MakeKovaFolder(PFL_DESKTOP);
    auto run = RunLock<LockToDesktop>();
    const auto& dialog = *run->dialog;
    EXPECT_EQ(dialog.Runner().Succeeded(), 1);
    // The desktop lock shows the same step sequence as the USB lock, even though it works on a
    // separate work folder.
    EXPECT_EQ(run->host.Trace(), "1 3 4 5 6 9 10 7 8 2 M3040 200 E1");
    EXPECT_FALSE(fs::Exists(folder));
    // The work folder that held the archive must have been moved away as well as the original
    // folder.
    EXPECT_FALSE(fs::Exists(dialog.WorkFolder()));
    const auto hidden = HiddenFolders();
    ASSERT_EQ(hidden.size(), 1u);
    // `rfind(prefix, 0) == 0` is a prefix test: the hidden name must start with ".Private.".
    EXPECT_EQ(Path::FileName(hidden[0]).rfind(".Private.", 0), 0u) << hidden[0];
    EXPECT_TRUE(Path::IsKovaFolder(hidden[0], true));
    EXPECT_EQ(kova::test::TreeDifference(Decrypted(hidden[0]), tree_), "");
    EXPECT_EQ(run->host.Messages()[0].arguments[0].stringId, WorkflowText::IDS_LOCATION_DESKTOP);
    EXPECT_EQ(run->host.Messages()[0].arguments[1].text, "Private");
    EXPECT_EQ(run->host.ViewAtStep(3)->stepTextId, WorkflowText::IDS_SEARCHING_DESKTOP);
    EXPECT_EQ(run->host.ViewAtStep(5)->stepTextId, WorkflowText::IDS_ENCRYPTING_DESKTOP);
    EXPECT_EQ(run->host.ViewAtStep(7)->stepTextId, WorkflowText::IDS_DELETING_ENC_DESKTOP);
    // Nothing remains on the desktop: no plain folder, no work folder, no leftovers.
    EXPECT_TRUE(kova::test::Entries(desktop_).empty());
    EXPECT_TRUE(TempFolders().empty());
}

TEST_F(HideDirectoryTest, OptionsVerificationFillDeleteAndTheBoxes) {
    // `option2` set to 1 turns on the completion box. Its effect shows as the presence or absence
    // of an M entry in the expected trace.
    struct Case {
        int32_t place;
        bool verify, fill;
        int32_t option2;
        const char* trace;
    };
    // Case 1 skips verification, so 9 and 10 are missing. Cases 2 and 3 have no completion box, so
    // no M appears. Case 3 locks on the desktop with filling on.
    const Case cases[] = {
        {PFL_USBMEMORY, false, false, 1, "1 3 4 5 6 7 8 2 M3040 200 E1"},
        {PFL_USBMEMORY, true, true, 0, "1 3 4 5 6 9 10 7 8 2 200 E1"},
        {PFL_DESKTOP, false, true, 0, "1 3 4 5 6 7 8 2 200 E1"},
    };
    for (const auto& c : cases) {
        settings_ = kova::test::SettingsFor(c.place, c.fill);
        const std::string folder = MakeKovaFolder(c.place);
        // The container keeps the hidden folders of earlier cases, so the new folder is found by
        // comparing against this list.
        const auto before = HiddenFolders();
        // A generic lambda, so the same configuration converts to the `std::function` for either
        // dialog type.
        auto configure = [&](auto& outcome) {
            outcome.dialog->Lock().Options().verifyArchive = c.verify;
            outcome.dialog->Lock().Options().showCompletion = c.option2 == 1;
        };
        std::string trace;
        if (c.place == PFL_USBMEMORY) {
            auto run = RunLock<LockToUsb>(configure);
            trace = run->host.Trace();
            EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);
        } else {
            auto run = RunLock<LockToDesktop>(configure);
            trace = run->host.Trace();
            EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);
        }
        EXPECT_EQ(trace, c.trace);
        EXPECT_FALSE(fs::Exists(folder));
        const auto after = HiddenFolders();
        // Each case adds exactly one hidden folder. Only that new one is decrypted, because
        // earlier folders may use other settings.
        ASSERT_EQ(after.size(), before.size() + 1);
        for (const auto& hidden : after) {
            if (std::find(before.begin(), before.end(), hidden) != before.end()) continue;
            EXPECT_EQ(kova::test::TreeDifference(Decrypted(hidden), tree_), "") << hidden;
        }
    }
}

TEST_F(HideDirectoryTest, AFolderHoldingOnlyDesktopIni) {
    // An empty `tree_` makes `MakeKovaFolder` unnecessary; the folders below hold only their
    // marker.
    tree_.clear();
    // USB memory: no archive, steps 5 and 6 are not sent, the folder is hidden with its "desktop.ini".
    std::string folder;
    ASSERT_TRUE(Path::CreateKovaFolder(drive_, folder));
    auto usb = RunLock<LockToUsb>();
    EXPECT_EQ(usb->dialog->Runner().Succeeded(), 1);
    // Without files there is no encryption (5, 6), no verification (9, 10) and no deletion (7, 8).
    // Searching (3, 4) still runs.
    EXPECT_EQ(usb->host.Trace(), "1 3 4 2 M3040 200 E1");  // nothing to delete either
    ASSERT_EQ(HiddenFolders().size(), 1u);
    EXPECT_EQ(kova::test::Entries(HiddenFolders()[0]), (std::set<std::string>{"desktop.ini"}));

    // Desktop: the "desktop.ini" and the folder are deleted; an empty work folder is hidden.
    settings_.m_pfl = PFL_DESKTOP;
    const std::string desk = desktop_ + "/Private";
    ASSERT_EQ(fs::MakeDirectory(desk), 0);
    ASSERT_TRUE(Path::MarkKovaFolder(desk));
    auto desktop = RunLock<LockToDesktop>();
    EXPECT_EQ(desktop->dialog->Runner().Succeeded(), 1);
    // On the desktop, deletion (7, 8) still runs to remove the original folder and its
    // "desktop.ini", but there is still no encryption.
    EXPECT_EQ(desktop->host.Trace(), "1 3 4 7 8 2 M3040 200 E1");
    EXPECT_FALSE(fs::Exists(desk));
    const std::string hidden = desktop->dialog->Lock().HiddenPath();
    ASSERT_TRUE(fs::Exists(hidden));
    EXPECT_EQ(kova::test::Entries(hidden), (std::set<std::string>{"desktop.ini"}));  // its new marker only
}

// With no KOVA folder in either place, both runs end unsuccessfully after steps 1 and 2, with no M
// entry, so no box is shown.
TEST_F(HideDirectoryTest, NoKovaFolderEndsWithoutMessage) {
    auto usb = RunLock<LockToUsb>();
    EXPECT_EQ(usb->dialog->Runner().Succeeded(), 0);
    EXPECT_EQ(usb->host.Trace(), "1 2 200 E1");
    settings_.m_pfl = PFL_DESKTOP;
    auto desktop = RunLock<LockToDesktop>();
    EXPECT_EQ(desktop->dialog->Runner().Succeeded(), 0);
    EXPECT_EQ(desktop->host.Trace(), "1 2 200 E1");
    EXPECT_TRUE(TempFolders().empty());
}

TEST_F(HideDirectoryTest, ADesktopFolderOfAnEarlierRunIsReMarked) {
    settings_.m_pfl = PFL_DESKTOP;
    const std::string folder = MakeKovaFolder(PFL_DESKTOP);
    // Changing the run ID after marking makes the folder's mark belong to another run, which the
    // following line confirms.
    Path::SetRunID(kRunId + 5);  // the folder carries an earlier run's ID now
    ASSERT_FALSE(Path::IsKovaFolder(folder, true));
    auto run = RunLock<LockToDesktop>();
    EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);
    // The lock still finds the stale-marked folder on the desktop and locks it rather than
    // refusing.
    EXPECT_EQ(run->dialog->Lock().KovaFolder(), folder);
    EXPECT_FALSE(fs::Exists(folder));
}

// ---- cancel at each check point -------------------------------------------------------------------

TEST_F(HideDirectoryTest, CancelAtEachCheckPointRollsBackSilently) {
    // Each case cancels either when a step is shown or when the archive library reports an event.
    struct Case {
        int32_t place;
        int32_t step;    // cancel requested when this step is shown (0: at an archive event)
        unsigned event;  // the archive event that cancels
        const char* trace;
    };
    // On the USB memory, a cancel after searching adds the rollback entries 101 and 102; on the
    // desktop it adds 101, 103–106 and 102. A cancel at step 1 needs no rollback. The event cases
    // cancel during encryption (5, 6 shown) or during verification (9, 10 shown).
    const Case cases[] = {
        {PFL_USBMEMORY, 1, 0, "1 2 200 E1"},
        {PFL_USBMEMORY, 3, 0, "1 3 4 2 101 102 200 E1"},
        {PFL_USBMEMORY, 4, 0, "1 3 4 2 101 102 200 E1"},
        {PFL_USBMEMORY, 0, TOLMLibV2::NOTIFY_CREATE_ITEM_BEGIN, "1 3 4 5 6 2 101 102 200 E1"},
        {PFL_USBMEMORY, 0, TOLMLibV2::NOTIFY_EXTRACT_ITEM_BEGIN, "1 3 4 5 6 9 10 2 101 102 200 E1"},
        {PFL_DESKTOP, 1, 0, "1 2 200 E1"},
        {PFL_DESKTOP, 3, 0, "1 3 4 2 101 103 104 105 106 102 200 E1"},
        {PFL_DESKTOP, 4, 0, "1 3 4 2 101 103 104 105 106 102 200 E1"},
        {PFL_DESKTOP, 0, TOLMLibV2::NOTIFY_CREATE_ITEM_END, "1 3 4 5 6 2 101 103 104 105 106 102 200 E1"},
        {PFL_DESKTOP, 0, TOLMLibV2::NOTIFY_EXTRACT_BEGIN, "1 3 4 5 6 9 10 2 101 103 104 105 106 102 200 E1"},
    };
    for (const auto& c : cases) {
        // Labels every failure with the case's place, step and event, since all cases share one
        // loop.
        SCOPED_TRACE(std::to_string(c.place) + " step " + std::to_string(c.step) + " event " + std::to_string(c.event));
        settings_ = kova::test::SettingsFor(c.place);
        const std::string folder = MakeKovaFolder(c.place);
        // Only the trigger that is not zero is armed, so each case cancels at exactly one point.
        auto cancel = [&](auto& outcome) {
            if (c.step != 0) outcome.host.CancelAtStep(c.step);
            if (c.event != 0) outcome.host.CancelAtEvent(c.event);
        };
        std::string trace;
        int32_t cancelled = 0;
        if (c.place == PFL_USBMEMORY) {
            auto run = RunLock<LockToUsb>(cancel);
            trace = run->host.Trace();
            cancelled = run->dialog->Runner().Cancelled();
        } else {
            auto run = RunLock<LockToDesktop>(cancel);
            trace = run->host.Trace();
            cancelled = run->dialog->Runner().Cancelled();
        }
        EXPECT_EQ(cancelled, 1);
        EXPECT_EQ(trace, c.trace);
        // Everything is where it was: the plain files untouched, no archive, no temporary folder.
        EXPECT_EQ(kova::test::TreeDifference(Snapshot(folder), tree_), "");
        EXPECT_TRUE(kova::test::ArchivesIn(folder).empty());
        EXPECT_TRUE(TempFolders().empty());
        EXPECT_TRUE(HiddenFolders().empty());
        EXPECT_TRUE(Path::IsKovaFolder(folder, true));
        // Hidden and system attributes are checked only on drives that keep DOS attributes.
        if (kova::test::AttributesSupported(drive_)) {
            EXPECT_EQ(kova::test::DosAttributes(folder) & (Path::kAttributeHidden | Path::kAttributeSystem), 0u);
        }
        // The shell class identifier is gone again.
        EXPECT_EQ(kova::test::ReadBytes(Path::DesktopIniPath(folder)).find(Path::kRecycleBinClsid), std::string::npos);
        // Removing the folder lets the next case's `MakeKovaFolder` start fresh. This is needed on
        // the desktop, where the folder name is fixed.
        kova::test::RemoveTree(folder);
    }
}

// ---- failures -------------------------------------------------------------------------------------

TEST_F(HideDirectoryTest, AFileHeldOpenRefusesTheLockBeforeAnythingChanges) {
#ifdef _WIN32
    GTEST_SKIP()
        << "Windows names no process that holds a file, and Wine lets a folder move while a file in it is open";
#endif
    // Both places share one fixture, so the folder is removed at the end of each pass.
    for (int32_t place : {PFL_USBMEMORY, PFL_DESKTOP}) {
        settings_ = kova::test::SettingsFor(place);
        const std::string folder = MakeKovaFolder(place);
        // Keeps a nested file open for the whole run, so the lock finds it in use.
        std::ifstream held(kova::test::FsPath(folder + "/sub/deeper/c.txt"));
        ASSERT_TRUE(held.is_open());
        std::string trace;
        std::vector<MessageRequest> messages;
        if (place == PFL_USBMEMORY) {
            auto run = RunLock<LockToUsb>();
            trace = run->host.Trace();
            messages = run->host.Messages();
        } else {
            auto run = RunLock<LockToDesktop>();
            trace = run->host.Trace();
            messages = run->host.Messages();
        }
        // The refusal comes right after step 1. The USB memory still rolls back (101, 102); the
        // desktop has nothing to undo.
        EXPECT_EQ(trace, place == PFL_USBMEMORY ? "1 M4220 2 101 102 200 E1" : "1 M4220 2 200 E1");
        ASSERT_EQ(messages.size(), 1u);
        // The message names the program, the process and the file it holds.
        EXPECT_EQ(messages[0].errorCode, kErrorBusy);
        ASSERT_EQ(messages[0].arguments.size(), 4u);
        // The process holding the file is this test itself. The box names its executable through
        // /proc/self/exe, its process ID and the canonical path of the held file.
        EXPECT_EQ(messages[0].arguments[0].text, std::filesystem::read_symlink("/proc/self/exe").string());
        EXPECT_EQ(messages[0].arguments[1].text, std::to_string(::getpid()));
        EXPECT_EQ(messages[0].arguments[2].text, std::filesystem::canonical(folder + "/sub/deeper/c.txt").string());
        EXPECT_EQ(messages[0].arguments[3].stringId, WorkflowText::IDS_IN_USE_RETRY_HIDE);
        EXPECT_EQ(kova::test::TreeDifference(Snapshot(folder), tree_), "");
        // No data folder exists, so the refusal happened before the settings were saved.
        EXPECT_FALSE(core_->DataFolderExists());
        EXPECT_TRUE(TempFolders().empty());
        // The file is closed before its folder is removed and before the next pass locks again.
        held.close();
        kova::test::RemoveTree(folder);
    }
}

TEST_F(HideDirectoryTest, ATopLevelFileThatVanishedBeforeEncryptionFailsWithItsPath) {
    // Removing a top-level file once searching has ended is a hard failure, in contrast to the
    // nested case in the next test.
    for (int32_t place : {PFL_USBMEMORY, PFL_DESKTOP}) {
        settings_ = kova::test::SettingsFor(place);
        const std::string folder = MakeKovaFolder(place);
        const std::string victim = folder + "/a.txt";
        auto vanish = [&](auto& outcome) {
            // Runs the removal exactly when searching reports its end, after the file list is
            // built and before encryption reads it.
            outcome.host.onStep = [&](int32_t code) {
                if (code == LOCK_STEP_SEARCH_END) fs::RemoveFile(victim);
            };
        };
        std::vector<MessageRequest> messages;
        int32_t succeeded = 1;
        if (place == PFL_USBMEMORY) {
            auto run = RunLock<LockToUsb>(vanish);
            messages = run->host.Messages();
            succeeded = run->dialog->Runner().Succeeded();
        } else {
            auto run = RunLock<LockToDesktop>(vanish);
            messages = run->host.Messages();
            succeeded = run->dialog->Runner().Succeeded();
        }
        // The lock fails, and the only box names the missing file as its leading path.
        EXPECT_EQ(succeeded, 0);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].stringId, WorkflowText::IDS_FILE_ACCESS_ERROR);
        EXPECT_EQ(messages[0].leadingPath, victim);
        // Everything but the removed file stays in place, and no archive is left in the folder.
        Tree expected = tree_;
        expected.erase("a.txt");
        EXPECT_EQ(kova::test::TreeDifference(Snapshot(folder), expected), "");
        EXPECT_TRUE(kova::test::ArchivesIn(folder).empty());
        EXPECT_TRUE(TempFolders().empty());
        kova::test::RemoveTree(folder);
    }
}

// A nested file removed at the same point is only a notice: the lock still succeeds without it.
TEST_F(HideDirectoryTest, ANestedFileThatVanishedAfterTheSearchIsANotice) {
    settings_ = kova::test::SettingsFor(PFL_DESKTOP);
    const std::string folder = MakeKovaFolder(PFL_DESKTOP);
    const std::string victim = folder + "/sub/deeper/c.txt";
    auto run = RunLock<LockToDesktop>([&](auto& outcome) {
        outcome.host.onStep = [&](int32_t code) {
            if (code == LOCK_STEP_SEARCH_END) fs::RemoveFile(victim);
        };
    });
    EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);
    const auto messages = run->host.Messages();
    ASSERT_EQ(messages.size(), 2u) << run->host.Trace();
    // The notice uses the information icon and the not-found code, and names the removed path.
    EXPECT_EQ(messages[0].errorCode, kErrorNotFound);
    EXPECT_EQ(messages[0].leadingPath, victim);
    EXPECT_EQ(messages[0].icon, MessageIcon::Information);
    // The last box tells what stayed plain. Since the next check requires it to be the completion
    // box, nothing stayed plain.
    ExpectOutcomeTellsWhatStayedPlain(run->dialog->Lock(), messages.back());
    EXPECT_EQ(messages[1].stringId, WorkflowText::IDS_SUCCESS_ENC);
    // The deletion goes on past the missing file: the rest of the folder is gone.
    EXPECT_FALSE(fs::Exists(folder));
    // The archive holds the tree minus the removed file.
    Tree expected = tree_;
    expected.erase("sub/deeper/c.txt");
    EXPECT_EQ(kova::test::TreeDifference(Decrypted(run->dialog->Lock().HiddenPath()), expected), "");
}

TEST_F(HideDirectoryTest, AnArchiveThatFailsVerificationDeletesNothing) {
    for (int32_t place : {PFL_USBMEMORY, PFL_DESKTOP}) {
        settings_ = kova::test::SettingsFor(place);
        const std::string folder = MakeKovaFolder(place);
        // Set in `prepare`, before `RunModal` starts, so the step hook can ask the runner for the
        // archive path.
        WorkflowRunner* dialog = nullptr;
        auto corrupt = [&](auto& outcome) {
            dialog = &outcome.dialog->Runner();
            outcome.host.onStep = [&](int32_t code) {
                if (code != LOCK_STEP_VERIFY) return;
                // Damage the stored data of the archive's last item on the medium.
                const std::string archive = dialog->ArchivePath();
                fs::NativeHandle handle = fs::kInvalidHandle;
                ASSERT_EQ(fs::Open(archive, fs::kOpenReadWrite, 0, handle), 0);
                fs::FileStatus status;
                ASSERT_EQ(fs::StatHandle(handle, status), 0);
                std::string bytes(status.size, '\0');
                size_t got = 0;
                ASSERT_EQ(fs::ReadAt(handle, bytes.data(), bytes.size(), 0, got), 0);
                // Inverts the bytes from a quarter to half of the file, e.g. bytes 250–499 of a
                // 1000-byte archive. The whole buffer is then written back at offset 0.
                for (size_t i = bytes.size() / 4; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(~bytes[i]);
                ASSERT_EQ(fs::WriteAt(handle, bytes.data(), bytes.size(), 0), 0);
                fs::Close(handle);
            };
        };
        std::string trace;
        std::vector<MessageRequest> messages;
        if (place == PFL_USBMEMORY) {
            auto run = RunLock<LockToUsb>(corrupt);
            trace = run->host.Trace();
            messages = run->host.Messages();
        } else {
            auto run = RunLock<LockToDesktop>(corrupt);
            trace = run->host.Trace();
            messages = run->host.Messages();
        }
        // The M entry follows the verification steps directly, so the failure came from
        // verification.
        EXPECT_EQ(trace.rfind("1 3 4 5 6 9 10 M", 0), 0u) << trace;
        // No step 7 appears, so deletion never started.
        EXPECT_EQ(trace.find(" 7 "), std::string::npos) << "nothing was deleted: " << trace;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].stringId, WorkflowText::IDS_ENCRYPT_FAILED);
        EXPECT_EQ(kova::test::TreeDifference(Snapshot(folder), tree_), "");
        // The damaged archive is removed, leaving the plain folder exactly as before.
        EXPECT_TRUE(kova::test::ArchivesIn(folder).empty());
        EXPECT_TRUE(TempFolders().empty());
        EXPECT_TRUE(HiddenFolders().empty());
        kova::test::RemoveTree(folder);
    }
}

TEST_F(HideDirectoryTest, AFailedFinalMoveKeepsTheOnlyCopyWhereTheNextStartFindsIt) {
    for (int32_t place : {PFL_USBMEMORY, PFL_DESKTOP}) {
        settings_ = kova::test::SettingsFor(place);
        const std::string folder = MakeKovaFolder(place);
        // Once the plain files are gone, the data folder turns into a file, so
        // the move into the container cannot succeed.
        std::string data;
        // Because the hook runs at the end of deletion, the plain files are already gone when the
        // move is blocked, leaving the archive as the only copy.
        auto block = [&](auto& outcome) {
            outcome.host.onStep = [&](int32_t code) {
                if (code != LOCK_STEP_DELETE_END) return;
                ASSERT_TRUE(Path::FindDataFolder(drive_, data));
                // The real data folder is kept under ".away" and put back below before recovery
                // runs.
                std::filesystem::rename(kova::test::FsPath(data), kova::test::FsPath(data + ".away"));
                kova::test::WriteBytes(data, "not a folder");
            };
        };
        std::string trace, work;
        std::vector<MessageRequest> messages;
        if (place == PFL_USBMEMORY) {
            auto run = RunLock<LockToUsb>(block);
            trace = run->host.Trace();
            messages = run->host.Messages();
        } else {
            auto run = RunLock<LockToDesktop>(block);
            trace = run->host.Trace();
            messages = run->host.Messages();
            work = run->dialog->WorkFolder();
        }
        ASSERT_EQ(messages.size(), 1u) << trace;
        // The system's text with the path that failed, not "in use".
        EXPECT_EQ(messages[0].stringId, WorkflowText::IDS_FILE_ACCESS_ERROR);
        EXPECT_NE(messages[0].errorCode, 0);
        EXPECT_NE(messages[0].leadingPath, "");
        // The archive is complete where the next start looks for it.
        const std::string keeper = place == PFL_USBMEMORY ? folder : work;
        ASSERT_TRUE(fs::Exists(keeper)) << keeper;
        EXPECT_EQ(kova::test::TreeDifference(Decrypted(keeper), tree_), "");
        if (place == PFL_USBMEMORY) {
            // USB trace: every step ran, then the box, then the rollback entries 101 and 102 make
            // the folder visible again.
            EXPECT_EQ(trace, "1 3 4 5 6 9 10 7 8 M3012 2 101 102 200 E1");
            EXPECT_TRUE(Path::IsKovaFolder(folder, true));  // visible again, with its archive
        } else {
            EXPECT_EQ(trace, "1 3 4 5 6 9 10 7 8 M3012 2 200 E1");
            EXPECT_FALSE(fs::Exists(folder));
            // The desktop keeps the archive in its "KOVA" + 4 work folder rather than in
            // "Private", which is gone.
            EXPECT_EQ(Path::FileName(work).rfind("KOVA", 0), 0u);
            EXPECT_EQ(Path::FileName(work).size(), 8u);
        }
        // The file that blocked the move is replaced by the real data folder again before recovery
        // runs.
        std::filesystem::remove(kova::test::FsPath(data));
        std::filesystem::rename(kova::test::FsPath(data + ".away"), kova::test::FsPath(data));
        // The journal tells the next start to finish the lock.
        EXPECT_TRUE(JournalPresent(data));
        // Stands for the next start: recovery reads the journal, moves the kept folder into the
        // container and removes the journal.
        const RecoveryResult recovery = RecoverInterruptedWork(drive_, desktop_, LocalJournal(), settings_);
        EXPECT_FALSE(recovery.AnyFailure());
        EXPECT_FALSE(JournalPresent(data));
        EXPECT_FALSE(fs::Exists(keeper));
        std::string container;
        std::string hidden;
        ASSERT_TRUE(Path::FindContainer(data, container));
        ASSERT_TRUE(Path::FindKovaFolder(container, false, hidden));
        EXPECT_EQ(kova::test::TreeDifference(Decrypted(hidden), tree_), "");
        // Removed so that the next pass starts with an empty container.
        kova::test::RemoveTree(hidden);
    }
}

TEST_F(HideDirectoryTest, DeletionErrorsAreNoticesShownOnlyWithDisplayOption1) {
    // Runs first with deletion errors shown (1), then with them hidden (0), on the same drive.
    for (int32_t option1 : {1, 0}) {
        const std::string folder = MakeKovaFolder(PFL_USBMEMORY);
        auto vanish = [&](auto& outcome) {
            outcome.dialog->Lock().Options().showDeletionErrors = option1 == 1;
            // With no completion box, any last box left after the notices can only be the
            // leftovers box.
            outcome.dialog->Lock().Options().showCompletion = false;
            outcome.host.onStep = [&](int32_t code) {
                // Removes "sub" once deletion has started, so deletion then runs into paths that
                // have vanished.
                if (code == LOCK_STEP_DELETE) kova::test::RemoveTree(folder + "/sub");
            };
        };
        auto run = RunLock<LockToUsb>(vanish);
        EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);  // the lock goes on
        auto messages = run->host.Messages();
        // What the deletion left is told whatever the display options say.
        if (!run->dialog->Lock().PlainLeftOvers().empty()) {
            // A leftovers box is expected whenever something stayed plain, whatever the display
            // options say. It is checked and dropped, so only the notices remain.
            ASSERT_FALSE(messages.empty());
            ExpectOutcomeTellsWhatStayedPlain(run->dialog->Lock(), messages.back());
            messages.pop_back();
        }
        // With option 0, the not-found errors of deletion produce no box at all. With option 1,
        // exactly one notice appears, naming a path under "sub".
        if (option1 == 0) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].icon, MessageIcon::Information);
            EXPECT_EQ(messages[0].errorCode, kErrorNotFound);
            EXPECT_EQ(messages[0].leadingPath.rfind(folder + "/sub", 0), 0u) << messages[0].leadingPath;
        }
        // The archive holds everything, the vanished folder included.
        const auto hidden = run->dialog->Lock().HiddenPath();
        // The archive was written before deletion, so it still holds "sub".
        EXPECT_EQ(kova::test::TreeDifference(Decrypted(hidden), tree_), "");
        // Removing the hidden folder lets the next pass's checks see only its own lock.
        kova::test::RemoveTree(hidden);
    }
}

}  // namespace

// ---- a folder swapped for a link during the deletion ----------------------------------------

namespace {

using kova::test::ExactTree;

// A tree outside the KOVA folder with the names of the folder's "sub".
std::string MakeDecoy(const std::string& at) {
    // The decoy lives outside the KOVA folder, in `scratch_`.
    const std::string decoy = at + "/decoy";
    kova::test::MakeFolder(decoy + "/deeper");
    // Same names as the folder's "sub" but different contents, so any deletion or filling that
    // follows the link changes the decoy, and `ExactTree` catches it.
    kova::test::WriteBytes(decoy + "/b.bin", "DECOY b");
    kova::test::WriteBytes(decoy + "/deeper/c.txt", "DECOY c");
    return decoy;
}

}  // namespace

TEST_F(HideDirectoryTest, AFolderSwappedForALinkAtAnyDeletionOperationLeavesTheTreeOutsideAlone) {
    // The test needs symbolic links and is skipped where they cannot be made.
    KOVA_SKIP_WITHOUT_SYMLINKS();
    const std::string decoy = MakeDecoy(scratch_.str());
    // The exact state of the decoy before any round; every round must leave it identical.
    const auto decoyBefore = ExactTree(decoy);
    // Runs once with plain deletion and once with filling (wiping) on.
    for (const bool fill : {false, true}) {
        settings_ = kova::test::SettingsFor(PFL_USBMEMORY, fill);
        // Starts true so the loop runs at least once. It then keeps the loop going while the hook
        // still fires, i.e. while deletion has at least `n` operations.
        bool fired = true;
        int swaps = 0;
        // Each round swaps the folder at one later deletion operation, 1, 2, 3, …, until a round
        // finds fewer operations than `n`. The limit of 200 only stops a deletion that never ends.
        for (uint64_t n = 1; fired && n < 200; ++n) {
            SCOPED_TRACE(std::string(fill ? "wiping" : "plain") + ", swap at deletion operation " + std::to_string(n));
            const std::string folder = MakeKovaFolder(PFL_USBMEMORY);
            bool swapped = false;
            auto run = RunLock<LockToUsb>([&](auto& outcome) {
                outcome.host.onStep = [&](int32_t code) {
                    if (code != LOCK_STEP_DELETE) return;
                    // The hook is armed only once deletion starts, so the count `n` covers
                    // deletion operations alone.
                    kova::platform::fault::ArmHookAt(n, [&] {
                        std::error_code ec;
                        // `symlink_status` does not follow links, so a swap happens only while
                        // "sub" is still a real directory. Once it is deleted or already a link,
                        // nothing happens.
                        if (!std::filesystem::is_directory(
                                std::filesystem::symlink_status(kova::test::FsPath(folder + "/sub"), ec)))
                            return;
                        // Each round's stash gets its own name from `fill` and `n`, since earlier
                        // stashes in `scratch_` are never removed.
                        const std::string stash = "stash-" + std::to_string(fill) + "-" + std::to_string(n);
                        std::filesystem::rename(kova::test::FsPath(folder + "/sub"),
                                                kova::test::FsPath(scratch_ / stash), ec);
                        ASSERT_FALSE(ec) << ec.message();
                        // The link to the decoy takes the exact place of "sub" during deletion.
                        std::filesystem::create_directory_symlink(decoy, folder + "/sub", ec);
                        ASSERT_FALSE(ec) << ec.message();
                        swapped = true;
                    });
                };
            });
            // Read before `Disarm`, which ends the hook for the next round.
            fired = kova::platform::fault::HookFired();
            kova::platform::fault::Disarm();
            // Checked in every round, whether or not the swap happened.
            EXPECT_EQ(ExactTree(decoy), decoyBefore);
            swaps += swapped ? 1 : 0;
            if (swapped) {
                // The link that took the folder's place stays and is reported.
                bool reported = false;
                for (const auto& left : run->dialog->Lock().DeletionLeftOvers())
                    reported = reported || left.m_strPath == folder + "/sub";
                EXPECT_TRUE(reported);
            } else {
                EXPECT_TRUE(run->dialog->Lock().DeletionLeftOvers().empty());
            }
            // Start the next round from an empty drive.
            std::error_code ec;
            // Wipes every entry of the drive, the KOVA folder and the container included, so each
            // round starts from an empty drive.
            for (const auto& name : kova::test::Entries(drive_)) std::filesystem::remove_all(drive_ + "/" + name, ec);
            // A fresh core for the emptied drive.
            core_ = CreateCore(drive_);
            // An `ASSERT` failure inside the hook only leaves the hook's lambda, so the test stops
            // here instead.
            if (HasFatalFailure()) return;
        }
        // The loop must have ended because the hook no longer fired, not because it reached 200.
        EXPECT_FALSE(fired) << "the deletion did not end within the loop";
        // At least one round hit a point where "sub" was still a real directory.
        EXPECT_GT(swaps, 0);
    }
}

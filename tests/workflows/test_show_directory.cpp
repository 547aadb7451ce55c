// The unlock workflow on the USB memory and on the desktop: the step
// sequences, what comes out where, the extracted list, the rollbacks after a
// cancel and after a failed decryption, and the cases with nothing locked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "archive/Notify.h"
#include "workflows/RecordingHost.h"
#include "workflows/Journal.h"
#include "workflows/UnlockWorkflow.h"
#include "workflows/UnlockKit.h"

namespace {

using kova::test::RecordingHost;
using kova::test::SampleTree;
using kova::test::Snapshot;
using kova::test::Tree;
using namespace KOVA;

// Runs the UnlockToUsb and UnlockToDesktop dialogs on a drive prepared by LockedDriveTest, which
// supplies Lock, HiddenFolder, InDrive, MakeVisibleFolder and settings_. RunUnlock builds a dialog
// on a RecordingHost, lets the caller arm cancels, runs it, and returns host and dialog together.
// Tests then compare the recorded traces, messages and step views, compare folder snapshots with
// the tree that was locked, and check whether archives or the hidden folder remain. The POSIX-only
// mode suite checks that the opened folder ends with mode 0700 however it came to be.
class ShowDirectoryTest : public kova::test::LockedDriveTest {
protected:
    template <typename Dialog>
    struct Outcome {
        // The host is declared before the dialog, so it is destroyed after it.
        RecordingHost host;
        std::unique_ptr<Dialog> dialog;
    };

    template <typename Dialog>
    std::unique_ptr<Outcome<Dialog>> RunUnlock(const std::function<void(RecordingHost&)>& prepare = {}) {
        // Held in a unique_ptr so the host never moves after the dialog has been built on it;
        // returning an Outcome by value could change the host's address.
        auto outcome = std::make_unique<Outcome<Dialog>>();
        outcome->dialog = std::make_unique<Dialog>(settings_, outcome->host, drive_);
        outcome->host.Attach(outcome->dialog.get());
        // prepare runs after Attach and before RunModal, so a cancel armed there applies to this
        // run.
        if (prepare) prepare(outcome->host);
        // RunModal is expected to return 1 in every test here, including failed and cancelled
        // runs; the outcome is read from Succeeded and Cancelled instead.
        EXPECT_EQ(outcome->dialog->Runner().RunModal(), 1);
        return outcome;
    }

    // The completion box's place and folder name.
    static void ExpectCompletion(const RecordingHost& host, int32_t placeId, const std::string& name) {
        const auto messages = host.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].stringId, 3041);
        EXPECT_EQ(messages[0].icon, MessageIcon::Information);
        ASSERT_EQ(messages[0].arguments.size(), 2u);
        // The place argument is 2002 in the USB tests and 2003 in the desktop tests.
        EXPECT_EQ(messages[0].arguments[0].stringId, placeId);
        EXPECT_EQ(messages[0].arguments[1].text, name);
    }
};

// ---- on the USB memory ------------------------------------------------------------------

TEST_F(ShowDirectoryTest, UsbUnlockDecryptsIntoTheDriveRootAndDeletesTheArchive) {
    const Tree tree = SampleTree();
    Lock("Private", tree);
    auto run = RunUnlock<UnlockToUsb>();
    const auto& dialog = *run->dialog;
    EXPECT_EQ(dialog.Runner().Succeeded(), 1);
    // The M3041 entry matches the single message that ExpectCompletion checks.
    EXPECT_EQ(run->host.Trace(), "1 3 4 7 8 9 10 2 M3041 200 E1");
    const std::string folder = InDrive("Private");
    EXPECT_EQ(dialog.Runner().ResultFolder(), folder);
    EXPECT_EQ(kova::test::TreeDifference(Snapshot(folder), tree), "");
    EXPECT_TRUE(kova::test::ArchivesIn(folder).empty());
    EXPECT_TRUE(Path::IsKovaFolder(folder, true));
    // Empty, because nothing is left hidden after a successful unlock.
    EXPECT_EQ(HiddenFolder(), "");
    ExpectCompletion(run->host, 2002, "Private");

    // The step texts of the table.
    EXPECT_EQ(run->host.ViewAtStep(3)->stepTextId, 3026);
    // Step 3 shows a marquee and step 7 a percentage; cancel is allowed at step 7 but not at step
    // 9.
    EXPECT_EQ(run->host.ViewAtStep(3)->mode, ProgressMode::Marquee);
    EXPECT_EQ(run->host.ViewAtStep(7)->stepTextId, 3024);
    EXPECT_EQ(run->host.ViewAtStep(7)->mode, ProgressMode::Percentage);
    EXPECT_EQ(run->host.ViewAtStep(9)->stepTextId, 3033);
    EXPECT_FALSE(run->host.ViewAtStep(9)->cancelEnabled);
    EXPECT_TRUE(run->host.ViewAtStep(7)->cancelEnabled);

    // Every top-level item the library wrote is in the extracted list.
    std::set<std::string> extracted;
    // Compared by file name in a set, so the order of the extracted list does not matter.
    for (const auto& item : dialog.ExtractedList()) extracted.insert(Path::FileName(item.m_strPath));
    for (const auto& name : {"a.txt", "sub", "empty", "zero.dat", "日本語.txt"})
        EXPECT_TRUE(extracted.count(name)) << name;
}

TEST_F(ShowDirectoryTest, UsbUnlockWithWipingDeletesTheArchiveToo) {
    // Built by SettingsFor with a second argument of true; the result must be the same as for the
    // plain unlock.
    settings_ = kova::test::SettingsFor(PFL_USBMEMORY, true);
    const Tree tree = SampleTree();
    Lock("Private", tree);
    auto run = RunUnlock<UnlockToUsb>();
    EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);
    EXPECT_EQ(kova::test::TreeDifference(Snapshot(InDrive("Private")), tree), "");
    EXPECT_TRUE(kova::test::ArchivesIn(InDrive("Private")).empty());
}

TEST_F(ShowDirectoryTest, UsbUnlockOnAFreshDriveCreatesAnEmptyKovaFolder) {
    // With the data folder removed nothing is locked; the trace is shorter and an empty marked
    // KOVAフォルダ is the result.
    kova::test::RemoveTree(dataFolder_);
    auto run = RunUnlock<UnlockToUsb>();
    EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);
    EXPECT_EQ(run->host.Trace(), "1 3 4 2 M3041 200 E1");
    const std::string folder = InDrive("KOVAフォルダ");
    EXPECT_EQ(run->dialog->Runner().ResultFolder(), folder);
    EXPECT_TRUE(Path::IsKovaFolder(folder, true));
    EXPECT_TRUE(Snapshot(folder).empty());
    ExpectCompletion(run->host, 2002, "KOVAフォルダ");
}

TEST_F(ShowDirectoryTest, UsbUnlockAdoptsAVisibleFolderOfAnEarlierRun) {
    const Tree tree = SampleTree();
    const std::string folder = MakeVisibleFolder("Visible", tree);
    // Marked with kRunId and then adopted under kRunId + 5, with its contents unchanged.
    Path::SetRunID(kRunId + 5);  // a later start
    auto run = RunUnlock<UnlockToUsb>();
    EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);
    EXPECT_EQ(run->host.Trace(), "1 3 4 2 M3041 200 E1");
    EXPECT_EQ(run->dialog->Runner().ResultFolder(), folder);
    EXPECT_TRUE(Path::IsKovaFolder(folder, true));  // re-marked with this run's ID
    EXPECT_EQ(kova::test::TreeDifference(Snapshot(folder), tree), "");
}

TEST_F(ShowDirectoryTest, ArchivesInAVisibleFolderStayTheUsersFiles) {
    // Archives the user keeps in the visible folder, one under another
    // password and one under this drive's: neither is taken for the lock's
    // (those come out of the container), so the unlock succeeds and both stay.
    for (const bool samePassword : {false, true}) {
        const Tree tree = SampleTree();
        const std::string folder = MakeVisibleFolder(samePassword ? "Same" : "Other", tree);
        const std::string source = scratch_ / "own";
        kova::test::WriteTree(source, Tree{{"letter.txt", "dear"}});
        const std::string archive = folder + "/Q3ZK81AB";
        ASSERT_EQ(CreateWorkflowArchive(archive, kova::test::TopLevelItems(source),
                                        samePassword ? settings_.m_strPasswordHash : MakePasswordHash("mine"))
                      .result,
                  0);
        // Removed so that the next pass starts without it.
        kova::test::RemoveTree(source);
        Tree expected = tree;
        // The archive's own bytes are expected under its name, so the unlock must leave it exactly
        // as it was.
        expected["Q3ZK81AB"] = kova::test::ReadBytes(archive);
        auto run = RunUnlock<UnlockToUsb>();
        EXPECT_EQ(run->dialog->Runner().Succeeded(), 1) << samePassword;
        EXPECT_EQ(run->host.Trace(), "1 3 4 2 M3041 200 E1") << samePassword;
        EXPECT_EQ(kova::test::TreeDifference(Snapshot(folder), expected), "") << samePassword;
        // The visible folder is removed so the second pass does not find the first pass's folder.
        kova::test::RemoveTree(folder);
    }
}

TEST_F(ShowDirectoryTest, UsbUnlockWithTheWrongHashFailsAndPutsTheArchiveBack) {
    const Tree tree = SampleTree();
    Lock("Private", tree);
    settings_.m_strPasswordHash = MakePasswordHash("another");
    auto run = RunUnlock<UnlockToUsb>();
    EXPECT_EQ(run->dialog->Runner().Succeeded(), 0);
    EXPECT_EQ(run->dialog->Runner().Cancelled(), 0);
    const auto messages = run->host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].stringId, 3014);
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    // The run still reaches the last recorded step, 200, after the error message.
    EXPECT_EQ(run->host.Steps().back(), 200);
    EXPECT_FALSE(std::filesystem::exists(InDrive("Private")));
    const std::string hidden = HiddenFolder();
    ASSERT_NE(hidden, "");
    EXPECT_EQ(kova::test::ArchivesIn(hidden).size(), 1u);
    // The hidden folder holds just the archive, with no extracted leftovers.
    EXPECT_TRUE(Snapshot(hidden).size() == 1u) << "only the archive is in the hidden folder";
}

TEST_F(ShowDirectoryTest, UsbCancelDuringDecryptionRemovesWhatWasWrittenAndHidesTheFolderAgain) {
    const Tree tree = SampleTree();
    const std::string hiddenBefore = Lock("Private", tree);
    // The snapshot taken before the run is what the rollback must restore.
    const Tree lockedContent = Snapshot(hiddenBefore);
    // Cancel after the second item was written completely.
    auto run =
        RunUnlock<UnlockToUsb>([](RecordingHost& host) { host.CancelAtEvent(TOLMLibV2::NOTIFY_EXTRACT_ITEM_END, 2); });
    const auto& dialog = *run->dialog;
    EXPECT_EQ(dialog.Runner().Succeeded(), 0);
    EXPECT_EQ(dialog.Runner().Cancelled(), 1);
    EXPECT_TRUE(run->host.Messages().empty());
    EXPECT_EQ(run->host.Trace(), "1 3 4 7 8 2 100 104 105 101 200 E1");
    // At least two items, since the cancel comes only after the second item has finished.
    EXPECT_GE(dialog.ExtractedList().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(InDrive("Private")));
    const std::string hidden = HiddenFolder();
    ASSERT_NE(hidden, "");
    EXPECT_EQ(kova::test::TreeDifference(Snapshot(hidden), lockedContent), "");
    // The rollback's deletion shows the paths and cannot be cancelled.
    EXPECT_EQ(run->host.ViewAtStep(104)->stepTextId, 3035);
    EXPECT_FALSE(run->host.ViewAtStep(100)->cancelEnabled);
}

TEST_F(ShowDirectoryTest, UsbCancelBeforeTheSearchLeavesTheFolderOutButUnchanged) {
    const Tree tree = SampleTree();
    Lock("Private", tree);
    auto run = RunUnlock<UnlockToUsb>([](RecordingHost& host) { host.CancelAtStep(1); });
    EXPECT_EQ(run->dialog->Runner().Cancelled(), 1);
    EXPECT_EQ(run->host.Trace(), "1 2 100 101 200 E1");
    // Brought out in this run, so it went back into the container.
    EXPECT_NE(HiddenFolder(), "");
    EXPECT_FALSE(std::filesystem::exists(InDrive("Private")));
}

TEST_F(ShowDirectoryTest, UsbCancelRemovesOnlyWhatTheLibraryWrote) {
    // A file of the user's lies beside the archive in the hidden folder.
    const Tree tree = SampleTree();
    const std::string hiddenBefore = Lock("Left", tree);
    // Written after Lock, so it is part of lockedContent and must survive the rollback.
    kova::test::WriteBytes(hiddenBefore + "/mine.txt", "the user's own");
    const Tree lockedContent = Snapshot(hiddenBefore);
    auto run =
        RunUnlock<UnlockToUsb>([](RecordingHost& host) { host.CancelAtEvent(TOLMLibV2::NOTIFY_EXTRACT_ITEM_END, 2); });
    EXPECT_EQ(run->dialog->Runner().Cancelled(), 1);
    const std::string hidden = HiddenFolder();
    ASSERT_NE(hidden, "");
    EXPECT_EQ(kova::test::TreeDifference(Snapshot(hidden), lockedContent), "");
    EXPECT_EQ(kova::test::ReadBytes(hidden + "/mine.txt"), "the user's own");
    EXPECT_FALSE(JournalPresent(dataFolder_)) << "a completed rollback removes its journal";
}

#ifndef _WIN32
// However the open folder comes about, and whatever mode the drive gave it,
// only the user may enter it afterwards: with 0777 another local user could
// delete and plant files in it.
enum class FolderOrigin { Container, EarlierRun, Fresh };

class ShowDirectoryModeTest : public ShowDirectoryTest, public ::testing::WithParamInterface<FolderOrigin> {};

TEST_P(ShowDirectoryModeTest, UsbUnlockLeavesTheOpenFolderToTheUserAlone) {
    const Tree tree = SampleTree();
    std::string folder;
    switch (GetParam()) {
    case FolderOrigin::Container:
        // Lock returns the hidden folder, which is opened to every permission before the unlock
        // brings it out as Private.
        std::filesystem::permissions(kova::test::FsPath(Lock("Private", tree)), std::filesystem::perms::all);
        folder = InDrive("Private");
        break;
    case FolderOrigin::EarlierRun:
        folder = MakeVisibleFolder("Visible", tree);
        std::filesystem::permissions(kova::test::FsPath(folder), std::filesystem::perms::all);
        // A later run ID makes the visible folder one from an earlier run.
        Path::SetRunID(kRunId + 5);
        break;
    case FolderOrigin::Fresh:
        kova::test::RemoveTree(dataFolder_);
        folder = InDrive("KOVAフォルダ");
        break;
    }
    auto run = RunUnlock<UnlockToUsb>();
    ASSERT_EQ(run->dialog->Runner().Succeeded(), 1);
    ASSERT_EQ(run->dialog->Runner().ResultFolder(), folder);
    struct stat st {};
    // lstat, so a link at this path would show as a link and not as its target.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    // The 07777 mask also covers the setuid, setgid and sticky bits, so exactly 0700 and no
    // special bit must be left.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    if (GetParam() != FolderOrigin::Fresh) {
        // Only the folder itself: its contents keep the modes they came with.
        ASSERT_EQ(::lstat((folder + "/a.txt").c_str(), &st), 0);
        // 0044 is the group and other read bits; at least one of them must still be set.
        EXPECT_NE(st.st_mode & 0044, 0u) << "a.txt lost its read bits";
        EXPECT_EQ(kova::test::TreeDifference(Snapshot(folder), tree), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Origins, ShowDirectoryModeTest,
                         ::testing::Values(FolderOrigin::Container, FolderOrigin::EarlierRun, FolderOrigin::Fresh));
#endif

// ---- on the desktop ----------------------------------------------------------------------

class ShowDirectoryDesktopTest : public ShowDirectoryTest {
protected:
    void SetUp() override {
        ShowDirectoryTest::SetUp();
        // Every test in this group works with the place PFL_DESKTOP.
        settings_ = kova::test::SettingsFor(PFL_DESKTOP);
    }
    // Temporary folders "KOVA" + 4 characters left in the drive root.
    std::vector<std::string> TempFolders() const {
        std::vector<std::string> out;
        for (const auto& name : kova::test::Entries(drive_))
            if (name.size() == 8 && name.rfind("KOVA", 0) == 0) out.push_back(name);
        return out;
    }
};

TEST_F(ShowDirectoryDesktopTest, DesktopUnlockDecryptsOntoTheDesktopAndRemovesTheWorkFolder) {
    const Tree tree = SampleTree();
    Lock("Private", tree);
    auto run = RunUnlock<UnlockToDesktop>();
    const auto& dialog = *run->dialog;
    EXPECT_EQ(dialog.Runner().Succeeded(), 1);
    // The copy step carries the locked folder's "desktop.ini".
    EXPECT_EQ(run->host.Trace(), "1 3 4 5 6 7 8 9 10 2 M3041 200 E1");
    const std::string folder = desktop_ + "/Private";
    EXPECT_EQ(dialog.Runner().ResultFolder(), folder);
    EXPECT_EQ(kova::test::TreeDifference(Snapshot(folder), tree), "");
    EXPECT_TRUE(Path::IsKovaFolder(folder, true));
    EXPECT_TRUE(TempFolders().empty());
    EXPECT_EQ(HiddenFolder(), "");
    ExpectCompletion(run->host, 2003, "Private");
    EXPECT_EQ(run->host.ViewAtStep(5)->stepTextId, 3027);
    EXPECT_TRUE(run->host.ViewAtStep(5)->cancelEnabled);
    // Step 5 has the refresh timer and step 6 does not.
    EXPECT_TRUE(run->host.ViewAtStep(5)->refreshTimer);
    EXPECT_FALSE(run->host.ViewAtStep(6)->refreshTimer);
    EXPECT_EQ(run->host.ViewAtStep(7)->stepTextId, 3023);
    EXPECT_EQ(run->host.ViewAtStep(9)->stepTextId, 3033);
}

TEST_F(ShowDirectoryDesktopTest, DesktopUnlockCopiesOtherFilesOfTheLockedFolderAsTheyAre) {
    const Tree tree = SampleTree();
    const std::string hidden = Lock("Private", tree);
    kova::test::MakeFolder(hidden + "/loose");
    kova::test::WriteBytes(hidden + "/loose/note.txt", "kept as it is");
    auto run = RunUnlock<UnlockToDesktop>();
    EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);
    Tree expected = tree;
    // Folders appear in a Tree with the value "<dir>", files with their bytes.
    expected["loose"] = "<dir>";
    expected["loose/note.txt"] = "kept as it is";
    EXPECT_EQ(kova::test::TreeDifference(Snapshot(desktop_ + "/Private"), expected), "");
}

TEST_F(ShowDirectoryDesktopTest, DesktopUnlockMakesTheNameUniqueOnTheDesktop) {
    const Tree tree = SampleTree();
    Lock("Private", tree);
    kova::test::MakeFolder(desktop_ + "/Private");
    kova::test::WriteBytes(desktop_ + "/Private/other.txt", "not ours");
    auto run = RunUnlock<UnlockToDesktop>();
    EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);
    // The existing Private keeps the user's file, and the unlocked folder takes the name
    // Private(1).
    EXPECT_EQ(run->dialog->Runner().ResultFolder(), desktop_ + "/Private(1)");
    EXPECT_EQ(kova::test::TreeDifference(Snapshot(desktop_ + "/Private(1)"), tree), "");
    EXPECT_EQ(kova::test::ReadBytes(desktop_ + "/Private/other.txt"), "not ours");
    ExpectCompletion(run->host, 2003, "Private(1)");
}

TEST_F(ShowDirectoryDesktopTest, DesktopCancelDuringDecryptionDeletesTheNewFolderAndHidesTheArchiveAgain) {
    const Tree tree = SampleTree();
    const std::string hiddenBefore = Lock("Private", tree);
    const Tree lockedContent = Snapshot(hiddenBefore);
    auto run = RunUnlock<UnlockToDesktop>(
        [](RecordingHost& host) { host.CancelAtEvent(TOLMLibV2::NOTIFY_EXTRACT_ITEM_END, 2); });
    EXPECT_EQ(run->dialog->Runner().Cancelled(), 1);
    EXPECT_TRUE(run->host.Messages().empty());
    // The M entry is absent because a cancel shows no message.
    EXPECT_EQ(run->host.Trace(), "1 3 4 5 6 7 8 2 100 102 103 104 105 101 200 E1");
    EXPECT_EQ(run->host.ViewAtStep(102)->stepTextId, 3025);
    EXPECT_EQ(run->host.ViewAtStep(104)->stepTextId, 3034);
    EXPECT_FALSE(std::filesystem::exists(desktop_ + "/Private"));
    EXPECT_TRUE(TempFolders().empty());
    const std::string hidden = HiddenFolder();
    ASSERT_NE(hidden, "");
    // The archive goes back hidden under its old visible name.
    EXPECT_EQ(Path::VisibleName(hidden), "Private");
    EXPECT_EQ(kova::test::TreeDifference(Snapshot(hidden), lockedContent), "");
}

TEST_F(ShowDirectoryDesktopTest, DesktopUnlockWithTheWrongHashShows3014AndRestoresTheLock) {
    const Tree tree = SampleTree();
    Lock("Private", tree);
    settings_.m_strPasswordHash = MakePasswordHash("another");
    auto run = RunUnlock<UnlockToDesktop>();
    EXPECT_EQ(run->dialog->Runner().Succeeded(), 0);
    const auto messages = run->host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].stringId, 3014);
    EXPECT_FALSE(std::filesystem::exists(desktop_ + "/Private"));
    // No temporary work folder is left after the failure.
    EXPECT_TRUE(TempFolders().empty());
    EXPECT_NE(HiddenFolder(), "");
}

struct NothingLockedCase {
    const char* what;
    bool existing;      // a KOVA folder is on the desktop
    bool currentRunId;  // it carries this run's ID
    const char* expected;
};

TEST_F(ShowDirectoryDesktopTest, DesktopUnlockWithNothingLocked) {
    const NothingLockedCase cases[] = {
        {"fresh", false, false, "KOVAフォルダ"},
        {"this run", true, true, "Mine"},
        {"earlier run", true, false, "Mine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The desktop is recreated empty on each pass so the cases do not see each other's
        // folders.
        kova::test::RemoveTree(desktop_);
        kova::test::MakeFolder(desktop_);
        if (c.existing) {
            kova::test::MakeFolder(desktop_ + "/Mine");
            // Mine is marked with kRunId - 10; the next line makes that either the current run ID
            // ("this run") or an earlier one (kRunId).
            Path::SetRunID(kRunId - 10);
            ASSERT_TRUE(Path::MarkKovaFolder(desktop_ + "/Mine"));
        }
        Path::SetRunID(c.currentRunId ? kRunId - 10 : kRunId);
        auto run = RunUnlock<UnlockToDesktop>();
        EXPECT_EQ(run->dialog->Runner().Succeeded(), 1);
        // The trace is the same for all three cases.
        EXPECT_EQ(run->host.Trace(), "1 2 M3041 200 E1");
        EXPECT_EQ(run->dialog->Runner().ResultFolder(), desktop_ + "/" + c.expected);
        EXPECT_TRUE(Path::IsKovaFolder(desktop_ + "/" + c.expected, true));
        ExpectCompletion(run->host, 2003, c.expected);
    }
}

}  // namespace

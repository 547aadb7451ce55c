// The recovery at start, state by state: what it moves back, what it
// deletes (only what a checked archive holds), what it keeps and reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Messages.h"
#include "workflows/RecordingHost.h"
#include "workflows/Recovery.h"
#include "workflows/ShowDirectory.h"
#include "workflows/UnlockKit.h"

namespace {

using namespace KOVA;
using kova::test::Snapshot;
using kova::test::Tree;
using kova::test::TreeDifference;

class RecoveryTest : public kova::test::LockedDriveTest {
protected:
    RecoveryResult Recover() { return RecoverInterruptedWork(drive_, desktop_, settings_); }

    static std::vector<int32_t> Ids(const RecoveryResult& result) {
        std::vector<int32_t> ids;
        for (const auto& a : result.actions) ids.push_back(a.stringId);
        return ids;
    }
    static std::string Show(const RecoveryResult& result) {
        std::string out;
        for (const auto& line : result.Lines(Language::English)) out += "\n  " + line;
        return out;
    }

    // The unlock of the place after the recovery; its KOVA folder.
    std::string Unlock() {
        kova::test::RecordingHost host;
        if (settings_.m_pfl == PFL_DESKTOP) {
            CShowDirectoryDesktopDlg dialog(settings_, host, drive_);
            dialog.RunModal();
            return dialog.Succeeded() == 1 ? dialog.ResultFolder() : "";
        }
        CShowDirectoryUSBDlg dialog(settings_, host, drive_);
        dialog.RunModal();
        return dialog.Succeeded() == 1 ? dialog.ResultFolder() : "";
    }

    // A work folder "KOVA" + 4 in the drive root holding the archive of `tree`.
    std::string MakeWorkFolder(const Tree& tree) {
        const std::string source = scratch_ / "source";
        kova::test::WriteTree(source, tree);
        const std::string work = drive_ + "/KOVAAB12";
        kova::test::MakeFolder(work);
        EXPECT_TRUE(Path::AddShellClsid(work));
        const std::string archive = Path::MakeRandomName(work, "", 8, "");
        EXPECT_EQ(ExecuteCreateCommand(archive, kova::test::TopLevelItems(source), settings_.m_strPasswordHash), 0);
        std::filesystem::remove_all(source);
        return work;
    }
};

TEST_F(RecoveryTest, NothingInterruptedMeansNothingDone) {
    MakeVisibleFolder("Private", kova::test::SampleTree());
    const RecoveryResult result = Recover();
    EXPECT_TRUE(result.Nothing()) << Show(result);
    EXPECT_TRUE(result.Lines(Language::Japanese).empty());
    EXPECT_EQ(TreeDifference(Snapshot(InDrive("Private")), kova::test::SampleTree()), "");
}

TEST_F(RecoveryTest, AFolderLeftInsideTheInUseTestsTemporaryFolderMovesBack) {
    const Tree tree = kova::test::SampleTree();
    kova::test::MakeFolder(InDrive("KOVAX7Q2"));
    const std::string folder = InDrive("KOVAX7Q2") + "/Private";
    kova::test::MakeFolder(folder);
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    kova::test::WriteTree(folder, tree);

    const RecoveryResult result = Recover();
    EXPECT_EQ(Ids(result), (std::vector<int32_t>{IDS_RECOVERY_MOVED_BACK, IDS_RECOVERY_REMOVED_EMPTY_FOLDER}))
        << Show(result);
    EXPECT_EQ(TreeDifference(Snapshot(InDrive("Private")), tree), "");
    EXPECT_FALSE(std::filesystem::exists(InDrive("KOVAX7Q2")));
}

TEST_F(RecoveryTest, AWorkFolderWithACheckedArchiveGoesBackAndOnlyIdenticalDesktopCopiesAreDeleted) {
    settings_ = kova::test::SettingsFor(PFL_DESKTOP);
    const Tree tree = kova::test::SampleTree();
    const std::string work = MakeWorkFolder(tree);
    // The desktop folder as a lock left it half deleted, with one file the
    // user changed and one the archive never held.
    const std::string desktopFolder = desktop_ + "/Private";
    kova::test::MakeFolder(desktopFolder);
    ASSERT_TRUE(Path::MarkKovaFolder(desktopFolder));
    kova::test::WriteBytes(desktopFolder + "/a.txt", "alpha");                  // identical
    kova::test::MakeFolder(desktopFolder + "/sub");
    kova::test::WriteBytes(desktopFolder + "/sub/b.bin", "changed by the user");  // differs
    kova::test::WriteBytes(desktopFolder + "/new.txt", "not in the archive");

    const RecoveryResult result = Recover();
    EXPECT_FALSE(result.AnyFailure()) << Show(result);
    EXPECT_EQ(Ids(result), (std::vector<int32_t>{IDS_RECOVERY_REMOVED_PLAIN_COPIES, IDS_RECOVERY_KEPT_PLAIN_FILES,
                                                 IDS_RECOVERY_RETURNED_WORK_FOLDER}))
        << Show(result);
    EXPECT_FALSE(std::filesystem::exists(desktopFolder + "/a.txt"));
    EXPECT_EQ(kova::test::ReadBytes(desktopFolder + "/sub/b.bin"), "changed by the user");
    EXPECT_EQ(kova::test::ReadBytes(desktopFolder + "/new.txt"), "not in the archive");
    EXPECT_FALSE(Path::IsKovaFolder(desktopFolder, false)) << "kept as an ordinary folder";
    EXPECT_FALSE(std::filesystem::exists(work));
    const std::string hidden = HiddenFolder();
    ASSERT_NE(hidden, "");
    EXPECT_EQ(Path::VisibleName(hidden), "Private");

    // The next unlock gets the archive's version beside the kept folder.
    const std::string folder = Unlock();
    EXPECT_EQ(folder, desktop_ + "/Private(1)");
    EXPECT_EQ(TreeDifference(Snapshot(folder), tree), "");
}

TEST_F(RecoveryTest, AWorkFolderWithoutDesktopCopiesGoesBackUnderTheDefaultName) {
    settings_ = kova::test::SettingsFor(PFL_DESKTOP);
    const Tree tree = kova::test::SampleTree();
    MakeWorkFolder(tree);
    const RecoveryResult result = Recover();
    EXPECT_EQ(Ids(result), (std::vector<int32_t>{IDS_RECOVERY_RETURNED_WORK_FOLDER})) << Show(result);
    EXPECT_EQ(Path::VisibleName(HiddenFolder()), "KOVAフォルダ");
    EXPECT_EQ(TreeDifference(Snapshot(Unlock()), tree), "");
}

TEST_F(RecoveryTest, AVisibleFolderWithArchiveAndPlainFilesIsCleanedAndHidden) {
    const Tree tree = kova::test::SampleTree();
    const std::string folder = MakeVisibleFolder("Private", tree);
    MakeArchive(folder, folder);
    // One file changed after the archive was made, one half written by an
    // interrupted extraction (a part of its bytes, zeros after them).
    kova::test::WriteBytes(folder + "/a.txt", "ALPHA!");
    std::string half = tree.at("sub/b.bin");
    std::fill(half.begin() + static_cast<std::ptrdiff_t>(half.size() / 2), half.end(), '\0');
    kova::test::WriteBytes(folder + "/sub/b.bin", half);

    const RecoveryResult result = Recover();
    EXPECT_FALSE(result.AnyFailure()) << Show(result);
    const auto ids = Ids(result);
    EXPECT_NE(std::find(ids.begin(), ids.end(), IDS_RECOVERY_RENAMED_DIFFERENT), ids.end()) << Show(result);
    EXPECT_NE(std::find(ids.begin(), ids.end(), IDS_RECOVERY_REMOVED_UNFINISHED_COPY), ids.end()) << Show(result);
    EXPECT_EQ(ids.back(), IDS_RECOVERY_RETURNED_KOVA_FOLDER) << Show(result);
    EXPECT_FALSE(std::filesystem::exists(folder));

    const std::string unlocked = Unlock();
    ASSERT_EQ(unlocked, folder);
    Tree expected = tree;
    expected["a.txt(1)"] = "ALPHA!";  // the changed file, kept beside the archive's
    EXPECT_EQ(TreeDifference(Snapshot(unlocked), expected), "");
}

TEST_F(RecoveryTest, AnArchiveThatFailsTheCheckIsNeverUsedOrDeleted) {
    const Tree tree = kova::test::SampleTree();
    const std::string folder = MakeVisibleFolder("Private", tree);
    const std::string archive = MakeArchive(folder, folder);
    settings_.m_strPasswordHash = MakePasswordHash("another");  // the archive does not open

    const RecoveryResult result = Recover();
    EXPECT_TRUE(result.AnyFailure());
    EXPECT_EQ(Ids(result), (std::vector<int32_t>{IDS_RECOVERY_UNVERIFIED})) << Show(result);
    EXPECT_TRUE(std::filesystem::exists(archive));
    EXPECT_EQ(TreeDifference(Snapshot(folder), [&] {
                  Tree t = tree;
                  t[Path::FileName(archive)] = kova::test::ReadBytes(archive);
                  return t;
              }()),
              "");
}

TEST_F(RecoveryTest, AnUnfinishedArchiveGoesAndALockedUpFolderIsMadeVisible) {
    const Tree tree = kova::test::SampleTree();
    const std::string folder = MakeVisibleFolder("Private", tree);
    kova::test::WriteBytes(folder + "/Q3ZK81AB", std::string(512, '\0') + "item data");
    ASSERT_EQ(kova::platform::SetDosAttributes(folder, Path::kAttributeHidden | Path::kAttributeSystem), 0);
    ASSERT_TRUE(Path::AddShellClsid(folder));

    const RecoveryResult result = Recover();
    const std::vector<int32_t> expectedIds =
        kova::test::AttributesSupported(scratch_.path().string())
            ? std::vector<int32_t>{IDS_RECOVERY_REMOVED_PARTIAL_ARCHIVE, IDS_RECOVERY_RESET_FOLDER}
            : std::vector<int32_t>{IDS_RECOVERY_REMOVED_PARTIAL_ARCHIVE};
    EXPECT_EQ(Ids(result), expectedIds) << Show(result);
    EXPECT_EQ(TreeDifference(Snapshot(folder), tree), "");
    uint32_t attributes = 0;
    EXPECT_EQ(kova::platform::GetDosAttributes(folder, attributes), 0);
    EXPECT_EQ(attributes & (Path::kAttributeHidden | Path::kAttributeSystem), 0u);
}

TEST_F(RecoveryTest, AHiddenFolderThatLostItsMarkIsMarkedAgain) {
    const Tree tree = kova::test::SampleTree();
    const std::string hidden = Lock("Private", tree);
    ASSERT_TRUE(Path::RemoveKovaMarker(hidden));
    ASSERT_EQ(HiddenFolder(), "");

    const RecoveryResult result = Recover();
    EXPECT_EQ(Ids(result), (std::vector<int32_t>{IDS_RECOVERY_MARKED_HIDDEN})) << Show(result);
    EXPECT_EQ(HiddenFolder(), hidden);
    EXPECT_EQ(TreeDifference(Snapshot(Unlock()), tree), "");
}

TEST_F(RecoveryTest, WipeLeftoversGoButFilesWithContentStay) {
    const Tree tree = kova::test::SampleTree();
    const std::string folder = MakeVisibleFolder("Private", tree);
    MakeArchive(folder, folder);
    kova::test::WriteBytes(folder + "/QZ.TXT", std::string(100, '\0'));  // a wiped, renamed file
    kova::test::MakeFolder(folder + "/+BCDEFGHIJ");                        // a wiped, renamed folder
    kova::test::WriteBytes(folder + "/NOTES", "real words");              // capitals, but content

    const RecoveryResult result = Recover();
    EXPECT_FALSE(result.AnyFailure()) << Show(result);
    const std::string unlocked = Unlock();
    Tree expected = tree;
    expected["NOTES"] = "real words";
    EXPECT_EQ(TreeDifference(Snapshot(unlocked), expected), "");
}

struct UnfinishedCase {
    const char* name;
    std::string content;
    bool unfinished;
};

TEST_F(RecoveryTest, UnfinishedArchiveRecognition) {
    const UnfinishedCase cases[] = {
        {"AB12CD34", "", true},
        {"AB12CD34", std::string(100, '\0'), true},
        {"AB12CD34.1", std::string(100, '\0'), true},
        {"AB12CD34", std::string(63, '\0') + "x", false},  // the head is not all zeros
        {"ab12cd34", std::string(100, '\0'), false},        // not a name the lock draws
        {"AB12CD3", std::string(100, '\0'), false},
        {"AB12CD34.x", std::string(100, '\0'), false},
        {"AB12CD34.txt", "", false},
    };
    for (const auto& c : cases) {
        const std::string path = scratch_ / c.name;
        kova::test::WriteBytes(path, c.content);
        EXPECT_EQ(IsUnfinishedArchive(path), c.unfinished) << c.name << " " << c.content.size();
        std::filesystem::remove(path);
    }
    // A finished archive is not unfinished.
    const std::string folder = MakeVisibleFolder("Private", kova::test::SampleTree());
    EXPECT_FALSE(IsUnfinishedArchive(MakeArchive(folder, folder)));
}

TEST_F(RecoveryTest, ReportLinesInBothLanguages) {
    RecoveryResult result;
    result.actions.push_back({IDS_RECOVERY_REMOVED_PLAIN_COPIES, {{0, "3"}, {0, "/d/Private"}}, false});
    result.actions.push_back({IDS_RECOVERY_FAILED, {{0, "/d/x"}, {0, "No space left on device"}}, true});
    EXPECT_TRUE(result.AnyFailure());
    EXPECT_EQ(result.Lines(Language::English),
              (std::vector<std::string>{"The previous run was interrupted; KOVA recovered as follows.",
                                        "Deleted 3 files from \"/d/Private\" after checking that the encrypted data holds them.",
                                        "Could not recover \"/d/x\". (No space left on device)"}));
    const auto ja = result.Lines(Language::Japanese);
    ASSERT_EQ(ja.size(), 3u);
    EXPECT_EQ(ja[1], "暗号化データに含まれていることを確認した3個のファイルを「/d/Private」から削除しました。");
}

}  // namespace

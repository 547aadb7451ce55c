/*
 * Exercises hiding a marked KOVA folder into a marked container inside the data folder, and
 * showing it back, on a fixture drive that already holds a data folder with its settings file.
 * Each test builds a folder with NewKovaFolder and calls Path::HideKovaFolder, which returns 0 or
 * an errno value and fills in the hidden path. It then calls Path::ShowKovaFolder, which returns a
 * bool, fills in the restored target and visible name, and leaves the reason for a failure in
 * Path::LastFailure. The checks cover the hidden name's shape, desktop.ini markers, attributes,
 * container renaming, name clashes and failures that must leave everything where it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "core/Path.h"
#include "core/ProfileIni.h"
#include "tests/core/DriveFixture.h"

using kova::test::Entries;
using kova::test::MakeFolder;
using kova::test::ReadBytes;
using kova::test::WriteBytes;

namespace {

// A USB memory in use: a data folder with its settings file and a KOVA
// folder with a file and a sub-folder.
class HiddenStateTest : public kova::test::DriveTest {
protected:
    // Builds the state every test starts from. IsDataFolder only accepts the data folder once its
    // settings file exists, so the 32 bytes are written before that check. No container is made
    // here, which HideCreatesAMissingContainer relies on.
    void SetUp() override {
        DriveTest::SetUp();
        ASSERT_TRUE(Path::CreateDataFolder(drive_, data_));
        WriteBytes(Path::SettingsFilePath(data_), std::string(32, 'S'));
        ASSERT_TRUE(Path::IsDataFolder(data_));
    }

    // Makes a folder in the drive root holding ARCHIVE1 and sub/note.txt, the two files
    // ExpectContent checks, then marks it with the current run ID. EXPECT is used rather than
    // ASSERT because gtest's ASSERT macros only work in functions returning void.
    std::string NewKovaFolder(const std::string& name) {
        const std::string folder = InDrive(name);
        MakeFolder(folder + "/sub");
        WriteBytes(folder + "/ARCHIVE1", "archive bytes");
        WriteBytes(folder + "/sub/note.txt", "note");
        EXPECT_TRUE(Path::MarkKovaFolder(folder));
        return folder;
    }

    // The folder path is streamed into each failure so that a loop over several folders shows
    // which one lost its data.
    void ExpectContent(const std::string& folder) {
        EXPECT_EQ(ReadBytes(folder + "/ARCHIVE1"), "archive bytes") << folder;
        EXPECT_EQ(ReadBytes(folder + "/sub/note.txt"), "note") << folder;
    }

    // Returns the container found in data_, or an empty string together with a test failure when
    // there is none.
    std::string Container() {
        std::string container;
        EXPECT_TRUE(Path::FindContainer(data_, container));
        return container;
    }

    // Everything in the drive root apart from the data folder.
    std::set<std::string> VisibleInRoot() {
        auto names = Entries(drive_);
        names.erase(Path::FileName(data_));
        return names;
    }

    // Path of the data folder made in SetUp; every hide and show call takes it.
    std::string data_;
};

// Both bits together, so a masked comparison requires each bit to be set, not just one of them.
const uint32_t kHiddenSystem = Path::kAttributeHidden | Path::kAttributeSystem;

}  // namespace

TEST_F(HiddenStateTest, HideAndShowRoundTrip) {
    const std::string kova = NewKovaFolder("KOVAフォルダ");
    std::string hidden;
    // An empty name makes the hidden name derive from the folder's own name.
    ASSERT_EQ(Path::HideKovaFolder(kova, data_, "", hidden), 0);

    // Locked: nothing of the folder in the root, the folder inside the container.
    EXPECT_EQ(VisibleInRoot(), (std::set<std::string>{}));
    const std::string container = Container();
    // The hidden folder must lie directly in the container, one level down and no deeper.
    EXPECT_EQ(Path::Combine(container, Path::FileName(hidden)), hidden);
    const std::string name = Path::FileName(hidden);
    const std::string prefix = ".KOVAフォルダ.";
    // The hidden name is the dot prefix, eight more bytes and kHiddenSuffix. size() counts UTF-8
    // bytes, so the Japanese prefix is measured in bytes, and the eight bytes in between are
    // checked only by count, not by content.
    ASSERT_EQ(name.size(), prefix.size() + 8 + Path::kHiddenSuffix.size());
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(name.substr(prefix.size() + 8), Path::kHiddenSuffix);
    ExpectContent(hidden);
    // The folder's own marker travelled with it, plus the shell class.
    EXPECT_TRUE(Path::IsKovaFolder(hidden, true));
    // The ID written in desktop.ini is still the fixture's run ID after the move.
    EXPECT_EQ(KOVA::ProfileGetInt(Path::DesktopIniPath(hidden), "KOVA", "ID", 0), kRunId);
    {
        KOVA::CProfileIni ini;
        ASSERT_EQ(ini.Load(Path::DesktopIniPath(hidden)), 0);
        // Hiding adds the shell class section to the folder's own desktop.ini, beside the KOVA
        // section.
        EXPECT_EQ(ini.GetString(".ShellClassInfo", "CLSID"), std::string(Path::kRecycleBinClsid));
    }
    // Attribute bits are only checked on drives that keep DOS attributes; hiding sets hidden and
    // system on the data folder as well as on the hidden folder.
    const bool attributes = kova::test::AttributesSupported(drive_);
    if (attributes) {
        EXPECT_EQ(kova::test::DosAttributes(hidden) & kHiddenSystem, kHiddenSystem);
        EXPECT_EQ(kova::test::DosAttributes(data_) & kHiddenSystem, kHiddenSystem);
    }

    std::string target, visible;
    // An empty target makes ShowKovaFolder restore into the drive root under the visible name,
    // which here is the folder's original path.
    ASSERT_TRUE(Path::ShowKovaFolder(data_, target, visible));
    EXPECT_EQ(visible, "KOVAフォルダ");
    EXPECT_EQ(target, kova);
    ExpectContent(kova);
    // Only the container's own desktop.ini is left in it: the container stays after showing.
    EXPECT_EQ(Entries(container), (std::set<std::string>{"desktop.ini"}));
    EXPECT_TRUE(Path::IsKovaFolder(kova, true));
    KOVA::CProfileIni ini;
    ASSERT_EQ(ini.Load(Path::DesktopIniPath(kova)), 0);
    // Showing removes the shell class section again but keeps the KOVA marker.
    EXPECT_FALSE(ini.HasSection(".ShellClassInfo"));
    if (attributes) {
        // The shown folder has neither the hidden bit nor the system bit.
        EXPECT_EQ(kova::test::DosAttributes(kova) & kHiddenSystem, 0u);
    }
}

TEST_F(HiddenStateTest, HidingTwiceRenamesTheContainerEachTime) {
    const std::string kova = NewKovaFolder("KOVAフォルダ");
    std::string hidden1;
    ASSERT_EQ(Path::HideKovaFolder(kova, data_, "", hidden1), 0);
    const std::string container1 = Container();

    std::string target, visible;
    ASSERT_TRUE(Path::ShowKovaFolder(data_, target, visible));
    std::string hidden2;
    ASSERT_EQ(Path::HideKovaFolder(kova, data_, "", hidden2), 0);
    const std::string container2 = Container();

    // Each hide gives the container a new name, so the first container's path is gone and the
    // hidden folder's name changes too.
    EXPECT_NE(container1, container2);
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(container1)));
    EXPECT_NE(Path::FileName(hidden1), Path::FileName(hidden2));
    EXPECT_EQ(Path::Combine(container2, Path::FileName(hidden2)), hidden2);
    // Exactly one container, still marked, with the settings file beside it.
    EXPECT_EQ(Entries(data_), (std::set<std::string>{"desktop.ini", "KOVA.dat", Path::FileName(container2)}));
    EXPECT_TRUE(Path::IsFolderOfType(container2, Path::TYPE_CONTAINER));
    ExpectContent(hidden2);
}

TEST_F(HiddenStateTest, NamesWithDotsAndExplicitNamesComeBack) {
    struct Case {
        std::string folder, name, visible;
    } const cases[] = {
        {"My.Files", "", "My.Files"},
        {"a.b.c", "", "a.b.c"},
        {"KOVAABCD", "Secret.Stuff", "Secret.Stuff"},  // a temporary folder hidden under the folder's name
        {"plain/", "", "plain"},                       // a final "/" on the path
    };
    for (const auto& c : cases) {
        // The folder is made on disk without a final separator, while the hide call below gets the
        // path as written, so the "plain/" case passes a trailing slash.
        const std::string kova = NewKovaFolder(Path::RemoveTrailingSeparator(c.folder));
        std::string hidden;
        // A non-empty name replaces the folder's own name, so KOVAABCD comes back as Secret.Stuff.
        ASSERT_EQ(Path::HideKovaFolder(InDrive(c.folder), data_, c.name, hidden), 0) << c.folder;
        // VisibleName recovers the original or given name from the hidden path alone, dots
        // included.
        EXPECT_EQ(Path::VisibleName(hidden), c.visible);
        std::string target, visible;
        ASSERT_TRUE(Path::ShowKovaFolder(data_, target, visible)) << c.folder;
        EXPECT_EQ(visible, c.visible);
        EXPECT_EQ(target, InDrive(c.visible));
        ExpectContent(target);
        // The restored folder is removed so that the next case cannot collide with it in the drive
        // root.
        std::filesystem::remove_all(kova::test::FsPath(target));
    }
}

TEST_F(HiddenStateTest, ShowingBesideAFolderOfTheSameNameNumbersIt) {
    const std::string kova = NewKovaFolder("KOVAフォルダ");
    std::string hidden;
    ASSERT_EQ(Path::HideKovaFolder(kova, data_, "", hidden), 0);
    MakeFolder(kova);
    WriteBytes(kova + "/other", "someone else's");

    std::string target, visible;
    ASSERT_TRUE(Path::ShowKovaFolder(data_, target, visible));
    // The occupied name gets "(1)" appended instead of being reused, and the other folder's file
    // stays untouched.
    EXPECT_EQ(target, InDrive("KOVAフォルダ(1)"));
    ExpectContent(target);
    EXPECT_EQ(ReadBytes(kova + "/other"), "someone else's");
}

TEST_F(HiddenStateTest, ShowingOntoTheDesktop) {
    const std::string kova = NewKovaFolder("KOVAフォルダ");
    std::string hidden;
    ASSERT_EQ(Path::HideKovaFolder(kova, data_, "", hidden), 0);
    // A target passed in is used as the destination instead of the drive root.
    std::string target = Path::Combine(Path::DesktopPath(), "KOVAフォルダ");
    std::string visible;
    ASSERT_TRUE(Path::ShowKovaFolder(data_, target, visible));
    EXPECT_EQ(target, desktop_ + "/KOVAフォルダ");
    ExpectContent(target);
}

TEST_F(HiddenStateTest, AMoveNeverReplacesAnExistingTarget) {
    const std::string kova = NewKovaFolder("KOVAフォルダ");
    std::string hidden;
    ASSERT_EQ(Path::HideKovaFolder(kova, data_, "", hidden), 0);
    const std::string occupied = desktop_ + "/KOVAフォルダ";
    MakeFolder(occupied);  // an empty folder: a plain rename would replace it

    std::string target = occupied, visible;
    // An explicit target that exists fails with EEXIST instead of being numbered as in the
    // empty-target case; the target argument is cleared and the hidden folder stays in the
    // container.
    EXPECT_FALSE(Path::ShowKovaFolder(data_, target, visible));
    EXPECT_EQ(target, "");
    EXPECT_EQ(Path::LastFailure().code, EEXIST);
    EXPECT_EQ(Entries(occupied), (std::set<std::string>{}));
    ExpectContent(hidden);  // still in the container
}

TEST_F(HiddenStateTest, HideCreatesAMissingContainer) {
    std::string container;
    // SetUp creates no container, so the first hide has to make one.
    ASSERT_FALSE(Path::FindContainer(data_, container));
    const std::string kova = NewKovaFolder("K");
    std::string hidden;
    ASSERT_EQ(Path::HideKovaFolder(kova, data_, "", hidden), 0);
    container = Container();
    EXPECT_EQ(Path::Combine(container, Path::FileName(hidden)), hidden);
}

TEST_F(HiddenStateTest, HideAndMarkMarksAnUnmarkedFolder) {
    const std::string temp = Path::NewTempFolderPath(drive_);
    MakeFolder(temp);
    WriteBytes(temp + "/ARCHIVE1", "archive bytes");
    // The temporary folder carries no marker, and the run ID is changed first so that the marker
    // HideAndMarkKovaFolder writes is checked against the new ID.
    Path::SetRunID(kRunId + 5);
    std::string hidden;
    ASSERT_EQ(Path::HideAndMarkKovaFolder(temp, data_, "Desk.Folder", hidden), 0);
    EXPECT_TRUE(Path::IsKovaFolder(hidden, true));
    std::string target, visible;
    ASSERT_TRUE(Path::ShowKovaFolder(data_, target, visible));
    EXPECT_EQ(visible, "Desk.Folder");
    EXPECT_EQ(ReadBytes(target + "/ARCHIVE1"), "archive bytes");
}

TEST_F(HiddenStateTest, FailedHideReportsTheErrorAndLeavesTheFolder) {
    std::string hidden = "unchanged";
    // A missing source returns ENOENT, records its path in LastFailure and leaves the output
    // argument as it was.
    EXPECT_EQ(Path::HideKovaFolder(InDrive("missing"), data_, "", hidden), ENOENT);
    EXPECT_EQ(Path::LastFailure().path, InDrive("missing"));
    EXPECT_EQ(hidden, "unchanged");

    const std::string kova = NewKovaFolder("K");
    // A name holding a separator and the root path are both refused with EINVAL, and the folder's
    // files stay where they are.
    EXPECT_EQ(Path::HideKovaFolder(kova, data_, "bad/name", hidden), EINVAL);
    EXPECT_EQ(Path::HideKovaFolder("/", data_, "", hidden), EINVAL);
    ExpectContent(kova);
}

TEST_F(HiddenStateTest, ShowNeedsDataFolderContainerAndHiddenFolder) {
    std::string target, visible;
    // Container present but empty.
    std::string container;
    ASSERT_TRUE(Path::CreateContainer(data_, container));
    // A container with no hidden folder in it gives ENOENT and clears the target.
    EXPECT_FALSE(Path::ShowKovaFolder(data_, target, visible));
    EXPECT_EQ(Path::LastFailure().code, ENOENT);
    EXPECT_EQ(target, "");

    // A hidden folder but the settings file gone: not a data folder any more.
    const std::string kova = NewKovaFolder("K");
    std::string hidden;
    ASSERT_EQ(Path::HideKovaFolder(kova, data_, "", hidden), 0);
    std::filesystem::remove(kova::test::FsPath(Path::SettingsFilePath(data_)));
    // Without the settings file the data folder check fails, so showing refuses and the hidden
    // folder stays in place.
    EXPECT_FALSE(Path::ShowKovaFolder(data_, target, visible));
    EXPECT_TRUE(std::filesystem::exists(kova::test::FsPath(hidden)));
}

/*
 * Covers the desktop.ini markers that tag a folder as a KOVA folder, a data folder or a container,
 * and the functions that create, find, adopt and re-mark such folders. Markers are CRLF INI text
 * with Type 1, 2 or 3 under [KOVA], and only a KOVA folder's marker also carries the run ID.
 * Failures report an errno code and a path through Path::LastFailure, while a plain miss leaves
 * the code at 0. The run ID is process state set by SetRunID. The last tests cover the .hidden
 * list that keeps desktop.ini out of Linux file managers' view.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "archive/WideText.h"
#include "core/Path.h"
#include "core/ProfileIni.h"
#include "platform/Clock.h"
#include "tests/core/DriveFixture.h"
#include "tests/support/PosixFiles.h"

using kova::test::MakeFolder;
using kova::test::ReadBytes;
using kova::test::WriteBytes;

namespace {

// The exact CLSID line that data folders and containers carry, with the CRLF ending every marker
// uses.
const std::string kClsidLine = "CLSID={645FF040-5081-101B-9F08-00AA002F954E}\r\n";

class MarkerTest : public kova::test::DriveTest {
protected:
    std::string NewFolder(const std::string& name) {
        const std::string path = InDrive(name);
        MakeFolder(path);
        return path;
    }
    std::string Ini(const std::string& folder) const { return Path::DesktopIniPath(folder); }
    // desktop.ini itself gets the hidden bit, checked only on drives that keep DOS attributes.
    void ExpectHiddenIni(const std::string& folder) {
        if (kova::test::AttributesSupported(drive_)) {
            EXPECT_NE(kova::test::DosAttributes(Ini(folder)) & Path::kAttributeHidden, 0u) << folder;
        }
    }
};

}  // namespace

TEST_F(MarkerTest, MarkingWritesTheSharedMarkersExactly) {
    const std::string kova = NewFolder("k"), data = NewFolder("d"), container = NewFolder("c");
    ASSERT_TRUE(Path::MarkKovaFolder(kova));
    ASSERT_TRUE(Path::MarkDataFolder(data));
    ASSERT_TRUE(Path::MarkContainer(container));
    // The KOVA folder marker has no shell section and carries the fixture's run ID; the other two
    // markers start with the shell section and carry no ID.
    EXPECT_EQ(ReadBytes(Ini(kova)), "[KOVA]\r\nType=1\r\nID=1700000000\r\n");
    EXPECT_EQ(ReadBytes(Ini(data)), "[.ShellClassInfo]\r\n" + kClsidLine + "[KOVA]\r\nType=2\r\n");
    EXPECT_EQ(ReadBytes(Ini(container)), "[.ShellClassInfo]\r\n" + kClsidLine + "[KOVA]\r\nType=3\r\n");
    for (const auto& folder : {kova, data, container}) ExpectHiddenIni(folder);

    struct Case {
        std::string folder;
        int32_t type;
    } const cases[] = {{kova, 1}, {data, 2}, {container, 3}};
    // Each folder matches only its own type, and 1000 matches none.
    for (const auto& c : cases) {
        for (int32_t type : {1, 2, 3, 1000})
            EXPECT_EQ(Path::IsFolderOfType(c.folder, type), type == c.type) << c.folder;
    }
}

TEST_F(MarkerTest, KovaFolderIsTiedToTheRunId) {
    const std::string kova = NewFolder("k");
    ASSERT_TRUE(Path::MarkKovaFolder(kova));
    EXPECT_TRUE(Path::IsKovaFolder(kova, true));
    // A marker from another run passes only when the run ID check is turned off.
    Path::SetRunID(kRunId + 1);
    EXPECT_FALSE(Path::IsKovaFolder(kova, true));
    EXPECT_TRUE(Path::IsKovaFolder(kova, false));

    // A negative run ID (after 2038) survives writing and reading.
    Path::SetRunID(-5);
    ASSERT_TRUE(Path::MarkKovaFolder(kova));
    EXPECT_EQ(ReadBytes(Ini(kova)), "[KOVA]\r\nType=1\r\nID=-5\r\n");
    EXPECT_TRUE(Path::IsKovaFolder(kova, true));
}

TEST_F(MarkerTest, DataFolderNeedsTheSettingsFile) {
    const std::string data = NewFolder("d");
    ASSERT_TRUE(Path::MarkDataFolder(data));
    // The marker alone does not make a data folder until the settings file exists.
    EXPECT_FALSE(Path::IsDataFolder(data));
    WriteBytes(Path::SettingsFilePath(data), std::string(16, '\0'));
    EXPECT_TRUE(Path::IsDataFolder(data));
    // The settings file without the marker is not enough either.
    const std::string other = NewFolder("o");
    WriteBytes(Path::SettingsFilePath(other), std::string(16, '\0'));
    EXPECT_FALSE(Path::IsDataFolder(other));
}

TEST_F(MarkerTest, IniWithoutKovaSectionMarksNothing) {
    const std::string folder = NewFolder("shell-only");
    WriteBytes(Ini(folder), "[.ShellClassInfo]\r\n" + kClsidLine + "[Other]\r\nType=1\r\nID=1700000000\r\n");
    // Type and ID under another section count as no marker at all: finding and adopting miss
    // without recording a failure, and the file keeps its bytes.
    EXPECT_TRUE(Path::IsFolderOfType(folder, Path::TYPE_NONE));
    EXPECT_FALSE(Path::IsKovaFolder(folder, false));
    std::string found;
    EXPECT_FALSE(Path::FindKovaFolder(drive_, false, found));
    EXPECT_EQ(Path::LastFailure().code, 0) << "a plain miss is not a failure";
    std::string adopted;
    EXPECT_FALSE(Path::AdoptKovaFolder(drive_, adopted));
    EXPECT_EQ(ReadBytes(Ini(folder)), "[.ShellClassInfo]\r\n" + kClsidLine + "[Other]\r\nType=1\r\nID=1700000000\r\n");
}

TEST_F(MarkerTest, MarkersWrittenByWindowsAreRecognisedAndKeptInTheirEncoding) {
    const std::string folder = NewFolder("from-windows");
    const std::string text =
        "[.ShellClassInfo]\r\nLocalizedResourceName=秘密\r\n\r\n[kova]\r\ntype = 1\r\nId=1700000000\r\n";
    const auto units = TOLMLibV2::ToUtf16Le(TOLMLibV2::FromUtf8(text));
    // UTF-16LE behind a byte-order mark, with a lowercase section name, mixed-case keys and spaces
    // around "=", is still recognised.
    WriteBytes(Ini(folder), "\xFF\xFE" + std::string(reinterpret_cast<const char*>(units.data()), units.size()));
    EXPECT_TRUE(Path::IsKovaFolder(folder, true));

    Path::SetRunID(kRunId + 60);
    // Re-marking keeps the file in UTF-16LE and keeps the other section's value.
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    KOVA::CProfileIni ini;
    ASSERT_EQ(ini.Load(Ini(folder)), 0);
    EXPECT_EQ(ini.GetEncoding(), KOVA::CProfileIni::Encoding::Utf16Le);
    EXPECT_EQ(ini.GetString(".ShellClassInfo", "LocalizedResourceName"), "秘密");
    EXPECT_TRUE(Path::IsKovaFolder(folder, true));
}

TEST_F(MarkerTest, ShellClassAndKovaMarkerComeAndGoSeparately) {
    const std::string folder = NewFolder("f");
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    ASSERT_TRUE(Path::AddShellClsid(folder));
    // The shell section is appended after the KOVA section. Removing one part leaves the other
    // untouched, and removing the last part leaves the file reading as empty.
    EXPECT_EQ(ReadBytes(Ini(folder)), "[KOVA]\r\nType=1\r\nID=1700000000\r\n[.ShellClassInfo]\r\n" + kClsidLine);
    ASSERT_TRUE(Path::RemoveShellClsid(folder));
    EXPECT_EQ(ReadBytes(Ini(folder)), "[KOVA]\r\nType=1\r\nID=1700000000\r\n");
    ASSERT_TRUE(Path::RemoveKovaMarker(folder));
    EXPECT_EQ(ReadBytes(Ini(folder)), "");
    EXPECT_FALSE(Path::IsKovaFolder(folder, false));
}

TEST_F(MarkerTest, RenewAndRemoveNeedAnIniFile) {
    const std::string folder = NewFolder("bare");
    // Without desktop.ini, renewing fails with ENOENT on the ini path, keeps the run ID unchanged
    // and creates no file.
    EXPECT_FALSE(Path::RenewFolderID(folder));
    EXPECT_EQ(Path::LastFailure().code, ENOENT);
    EXPECT_EQ(Path::LastFailure().path, Ini(folder));
    EXPECT_FALSE(Path::RemoveKovaMarker(folder));
    EXPECT_EQ(Path::GetRunID(), kRunId);
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(Ini(folder))));
}

TEST_F(MarkerTest, RenewFolderIdTakesTheCurrentTimeAsRunId) {
    const std::string folder = NewFolder("f");
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    const int64_t before = kova::platform::UnixTimeNow();
    // RenewFolderID sets the run ID to the current Unix time, which lies between the two clock
    // reads, and writes it into the marker.
    ASSERT_TRUE(Path::RenewFolderID(folder));
    const int64_t after = kova::platform::UnixTimeNow();
    const int32_t id = Path::GetRunID();
    EXPECT_GE(id, static_cast<int32_t>(before));
    EXPECT_LE(id, static_cast<int32_t>(after));
    EXPECT_EQ(KOVA::ProfileGetInt(Ini(folder), "KOVA", "ID", 0), id);
    EXPECT_TRUE(Path::IsKovaFolder(folder, true));
}

TEST_F(MarkerTest, AFailedMarkerWriteReportsCodeAndPath) {
    const std::string folder = NewFolder("f");
    MakeFolder(Ini(folder));  // a folder where "desktop.ini" should be
    // A folder standing where desktop.ini belongs makes every marker write fail with EISDIR on
    // that path.
    EXPECT_FALSE(Path::MarkKovaFolder(folder));
    EXPECT_EQ(Path::LastFailure().code, EISDIR);
    EXPECT_EQ(Path::LastFailure().path, Ini(folder));
    EXPECT_FALSE(Path::MarkDataFolder(folder));
    EXPECT_FALSE(Path::AddShellClsid(folder));
    EXPECT_FALSE(Path::IsKovaFolder(folder, false));
}

TEST_F(MarkerTest, FindersLookAtFoldersOnlyAndNeverFollowLinks) {
    // A same-named folder without "KOVA.dat", a file, a link to a real data folder.
    const std::string decoy = NewFolder(std::string(Path::kDataFolderName));
    ASSERT_TRUE(Path::MarkDataFolder(decoy));
    WriteBytes(InDrive("KOVA.dat"), "x");
    const std::string real = scratch_ / "outside";
    MakeFolder(real);
    ASSERT_TRUE(Path::MarkDataFolder(real));
    WriteBytes(Path::SettingsFilePath(real), "x");
    if (kova::test::kPosixFiles) std::filesystem::create_directory_symlink(real, InDrive("link"));

    std::string found;
    // The decoy lacks the settings file, the root's KOVA.dat is a file and not a folder, and the
    // link is not followed, so nothing is found and no failure is recorded.
    EXPECT_FALSE(Path::FindDataFolder(drive_, found));
    EXPECT_EQ(Path::LastFailure().code, 0);

    WriteBytes(Path::SettingsFilePath(decoy), "x");
    ASSERT_TRUE(Path::FindDataFolder(drive_, found));
    EXPECT_EQ(found, decoy);
    // A trailing slash on the drive path gives the same result.
    ASSERT_TRUE(Path::FindDataFolder(drive_ + "/", found));
    EXPECT_EQ(found, decoy);
}

TEST_F(MarkerTest, FindingInAMissingFolderIsAFailure) {
    std::string found = "unchanged";
    // Listing a folder that does not exist counts as a failure, unlike a miss, and leaves the
    // output unchanged.
    EXPECT_FALSE(Path::FindContainer(InDrive("missing"), found));
    EXPECT_EQ(Path::LastFailure().code, ENOENT);
    EXPECT_EQ(Path::LastFailure().path, InDrive("missing"));
    EXPECT_EQ(found, "unchanged");
}

TEST_F(MarkerTest, AdoptPrefersThisRunAndRemarksAnEarlierOne) {
    const std::string old = NewFolder("old");
    Path::SetRunID(111);
    ASSERT_TRUE(Path::MarkKovaFolder(old));
    Path::SetRunID(kRunId);

    std::string adopted;
    // With only a folder from an earlier run, adoption takes it and rewrites its ID to the current
    // run.
    ASSERT_TRUE(Path::AdoptKovaFolder(drive_, adopted));
    EXPECT_EQ(adopted, old);
    EXPECT_EQ(KOVA::ProfileGetInt(Ini(old), "KOVA", "ID", 0), kRunId);

    // With a folder of this run and one of an earlier run, this run's wins
    // whatever the listing order, and the earlier one is left alone.
    const std::string earlier = NewFolder("earlier");
    Path::SetRunID(222);
    ASSERT_TRUE(Path::MarkKovaFolder(earlier));
    Path::SetRunID(kRunId);
    // A folder already holding the current ID wins over one from an earlier run, whose ID stays
    // 222.
    ASSERT_TRUE(Path::AdoptKovaFolder(drive_, adopted));
    EXPECT_EQ(adopted, old);
    EXPECT_EQ(KOVA::ProfileGetInt(Ini(earlier), "KOVA", "ID", 0), 222);
}

TEST_F(MarkerTest, CreatorsMakeMarkedFolders) {
    std::string kova, data, container;
    ASSERT_TRUE(Path::CreateKovaFolder(drive_, kova));
    EXPECT_EQ(kova, InDrive("KOVAフォルダ"));
    EXPECT_TRUE(Path::IsKovaFolder(kova, true));

    ASSERT_TRUE(Path::CreateDataFolder(drive_, data));
    EXPECT_EQ(data, InDrive(std::string(Path::kDataFolderName)));
    EXPECT_TRUE(Path::IsFolderOfType(data, Path::TYPE_DATAFOLDER));
    EXPECT_FALSE(Path::IsDataFolder(data)) << "no settings file yet";

    ASSERT_TRUE(Path::CreateContainer(data, container));
    // The container's name is one leading character, eight more and kHiddenSuffix.
    EXPECT_EQ(Path::FileName(container).size(), 1 + 8 + Path::kHiddenSuffix.size());
    EXPECT_TRUE(Path::IsFolderOfType(container, Path::TYPE_CONTAINER));
    std::string found;
    ASSERT_TRUE(Path::FindContainer(data, found));
    EXPECT_EQ(found, container);

    // The data folder and the container are hidden and system; the KOVA folder has neither bit.
    if (kova::test::AttributesSupported(drive_)) {
        const uint32_t hs = Path::kAttributeHidden | Path::kAttributeSystem;
        EXPECT_EQ(kova::test::DosAttributes(data) & hs, hs);
        EXPECT_EQ(kova::test::DosAttributes(container) & hs, hs);
        EXPECT_EQ(kova::test::DosAttributes(kova) & hs, 0u);
    }
    // A second KOVA folder gets a numbered name.
    std::string second;
    ASSERT_TRUE(Path::CreateKovaFolder(drive_, second));
    EXPECT_EQ(second, InDrive("KOVAフォルダ(1)"));
}

TEST_F(MarkerTest, SameNamedFolderWithoutSettingsGivesANumberedDataFolder) {
    MakeFolder(InDrive(std::string(Path::kDataFolderName)));
    std::string data;
    // An unmarked folder already holds the name, so the new data folder gets "(1)", and
    // FindDataFolder then returns the marked one that has settings.
    ASSERT_TRUE(Path::CreateDataFolder(drive_, data));
    EXPECT_EQ(data, InDrive(std::string(Path::kDataFolderName) + "(1)"));
    WriteBytes(Path::SettingsFilePath(data), "x");
    std::string found;
    ASSERT_TRUE(Path::FindDataFolder(drive_, found));
    EXPECT_EQ(found, data);
}

TEST_F(MarkerTest, CreatorFailsCleanlyOnAMissingDrive) {
    std::string kova = "unchanged";
    // Creation on a missing drive fails with ENOENT on the folder path it tried, keeps the output
    // argument and leaves the drive root empty.
    EXPECT_FALSE(Path::CreateKovaFolder(InDrive("missing"), kova));
    EXPECT_EQ(Path::LastFailure().code, ENOENT);
    EXPECT_EQ(Path::LastFailure().path, InDrive("missing/KOVAフォルダ"));
    EXPECT_EQ(kova, "unchanged");
    EXPECT_EQ(kova::test::Entries(drive_), (std::set<std::string>{}));
}

// Linux file managers hide what ".hidden" lists: a shown KOVA folder lists its "desktop.ini".
TEST_F(MarkerTest, DesktopIniIsListedInDotHiddenOnceAndOtherLinesStay) {
    const std::string kova = NewFolder("k"), own = NewFolder("own"), crlf = NewFolder("crlf"),
                      noEnd = NewFolder("noend");
    // Existing lists: one already naming desktop.ini, one ending in CRLF and one without a final
    // newline.
    WriteBytes(own + "/.hidden", "photos\ndesktop.ini\n");
    WriteBytes(crlf + "/.hidden", "desktop.ini\r\n");
    WriteBytes(noEnd + "/.hidden", "notes.txt");
    ASSERT_TRUE(Path::MarkKovaFolder(kova));
    for (const std::string& folder : {kova, own, crlf, noEnd})
        ASSERT_TRUE(Path::ListDesktopIniAsHidden(folder)) << folder;
    // A second call finds the line already present and adds nothing.
    ASSERT_TRUE(Path::ListDesktopIniAsHidden(kova));  // twice: still one line

    EXPECT_EQ(ReadBytes(kova + "/.hidden"), "desktop.ini\n");
    EXPECT_EQ(ReadBytes(own + "/.hidden"), "photos\ndesktop.ini\n");
    EXPECT_EQ(ReadBytes(crlf + "/.hidden"), "desktop.ini\r\n");
    // A missing final newline is added before the new line, and the other lines stay as they were.
    EXPECT_EQ(ReadBytes(noEnd + "/.hidden"), "notes.txt\ndesktop.ini\n");
    // Only a ".hidden" with nothing but our line counts as ours.
    EXPECT_TRUE(Path::IsOwnHiddenList(kova));
    EXPECT_FALSE(Path::IsOwnHiddenList(own));
    EXPECT_FALSE(Path::IsOwnHiddenList(noEnd));
    EXPECT_FALSE(Path::IsOwnHiddenList(NewFolder("none")));
    // No temporary file stays behind.
    EXPECT_EQ(kova::test::Entries(kova), (std::set<std::string>{"desktop.ini", ".hidden"}));
}

TEST_F(MarkerTest, ADotHiddenThatIsALinkOrASecondLinkIsNeverWrittenThrough) {
    const std::string outside = scratch_ / "outside.txt";
    WriteBytes(outside, "keep me");
    if (kova::test::kPosixFiles) {
        const std::string linked = NewFolder("linked");
        std::filesystem::create_symlink(outside, linked + "/.hidden");
        // A symbolic link named .hidden is refused, the failure names the link, and the file it
        // points to keeps its text.
        EXPECT_FALSE(Path::ListDesktopIniAsHidden(linked));
        EXPECT_EQ(Path::LastFailure().path, linked + "/.hidden");
        EXPECT_FALSE(Path::IsOwnHiddenList(linked));
        EXPECT_EQ(ReadBytes(outside), "keep me");
    }

    const std::string hardLinked = NewFolder("hard");
    std::filesystem::create_hard_link(outside, hardLinked + "/.hidden");
    // The folder's .hidden gains the line while the other hard-linked name keeps the old text, so
    // the list is replaced by a new file rather than written in place.
    ASSERT_TRUE(Path::ListDesktopIniAsHidden(hardLinked));
    EXPECT_EQ(ReadBytes(hardLinked + "/.hidden"), "keep me\ndesktop.ini\n");
    EXPECT_EQ(ReadBytes(outside), "keep me");
}

/*
 * Checks Path's name helpers and the user-dirs desktop parser. The first tests work on strings
 * alone: fixed folder names, splitting and joining paths, undoing hidden names, random text and
 * the process-wide run id. The tests on the DriveTest fixture work in a scratch folder, drive_,
 * joined to names by InDrive. There they check that generated names avoid anything already
 * present, that temporary paths are never created, and that flushing reports system error codes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "core/Path.h"
#include "platform/UserDirs.h"
#include "tests/core/DriveFixture.h"

using kova::test::MakeFolder;
using kova::test::WriteBytes;

namespace {

// Every hidden name and the data folder name end in "." plus this identifier, so expected names in
// these tests are built from it.
const std::string kClsid = "{645FF040-5081-101B-9F08-00AA002F954E}";

// The alphabet RandomCharacters must draw from: ten digits and 26 capital letters, 36 in all.
// Lower-case letters and punctuation are rejected.
bool IsRandomCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// kHiddenSuffix is the identifier with one leading dot, and kDataFolderName is a dotted name
// followed by that suffix. substr(1, 9) takes the nine bytes after the leading dot, which are
// three 3-byte UTF-8 characters, and substr(4) skips "KOVA".
TEST(PathNames, FixedNamesAreTheSharedOnes) {
    EXPECT_EQ(Path::kDataFolderName, ".ごみ箱." + kClsid);
    EXPECT_EQ(Path::kHiddenSuffix, "." + kClsid);
    EXPECT_EQ(Path::kKovaFolderName, "KOVAフォルダ");
    // The UTF-8 bytes the macOS edition writes: ごみ箱 and フォルダ.
    EXPECT_EQ(std::string(Path::kDataFolderName).substr(1, 9), "\xE3\x81\x94\xE3\x81\xBF\xE7\xAE\xB1");
    EXPECT_EQ(std::string(Path::kKovaFolderName).substr(4), "\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80");
}

// Each input goes through all five helpers. An empty input gives empty results rather than
// "/desktop.ini". A relative name gets "/" added before the file names. Only one trailing
// separator is removed, so "/a/My.Files//" keeps one. FileName is empty whenever the input ends in
// a separator.
TEST(PathNames, SmallPathFunctions) {
    struct Case {
        std::string input, driveRoot, fileName, withoutSlash, iniPath, settingsPath;
    } const cases[] = {
        {"/media/u/USB", "/media/u/USB/", "USB", "/media/u/USB", "/media/u/USB/desktop.ini", "/media/u/USB/KOVA.dat"},
        {"/media/u/USB/", "/media/u/USB/", "", "/media/u/USB", "/media/u/USB/desktop.ini", "/media/u/USB/KOVA.dat"},
        // A root keeps its separator: without it, it would name no folder.
        {"/", "/", "", "/", "/desktop.ini", "/KOVA.dat"},
#ifdef _WIN32
        {"E:", "E:/", "E:", "E:", "E:/desktop.ini", "E:/KOVA.dat"},
        {"E:/", "E:/", "", "E:/", "E:/desktop.ini", "E:/KOVA.dat"},
        {"E:/KOVA/", "E:/KOVA/", "", "E:/KOVA", "E:/KOVA/desktop.ini", "E:/KOVA/KOVA.dat"},
#endif
        {"name", "name/", "name", "name", "name/desktop.ini", "name/KOVA.dat"},
        {"", "", "", "", "", ""},
        {"/a/My.Files//", "/a/My.Files//", "", "/a/My.Files/", "/a/My.Files//desktop.ini", "/a/My.Files//KOVA.dat"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Path::DriveRoot(c.input), c.driveRoot) << c.input;
        EXPECT_EQ(Path::FileName(c.input), c.fileName) << c.input;
        EXPECT_EQ(Path::RemoveTrailingSeparator(c.input), c.withoutSlash) << c.input;
        EXPECT_EQ(Path::DesktopIniPath(c.input), c.iniPath) << c.input;
        EXPECT_EQ(Path::SettingsFilePath(c.input), c.settingsPath) << c.input;
    }
}

// Traced example: "/d/.c/.My.Files.0Z9Y8X7W.{id}/" loses its folder part and trailing slash, then
// the suffix, then its leading dot, which leaves "My.Files.0Z9Y8X7W". Cutting before the last dot
// then gives "My.Files".
TEST(PathNames, VisibleNameUndoesTheHiddenName) {
    struct Case {
        std::string hidden, visible;
    } const cases[] = {
        {"/d/.c/.KOVAフォルダ.AB12CD34." + kClsid, "KOVAフォルダ"},
        {"/d/.c/.My.Files.0Z9Y8X7W." + kClsid + "/", "My.Files"},
        {".a.b.c.ABCDEFGH." + kClsid, "a.b.c"},
        {"/d/plain", "plain"},                    // nothing to remove
        {"/d/.hidden", "hidden"},                 // leading dot dropped
        {"/d/.", "."},                            // one character stays
        {"/d/name.txt", "name"},                  // cut before the last dot
        {"/d/." + kClsid, kClsid},                // the identifier without its own dot stays
        {"/d/.." + kClsid, "." + kClsid},         // at the very start it is not removed either
        {"/d/.x." + kClsid + "." + kClsid, "x"},  // every occurrence removed
        {"/d/.KOVA1234", "KOVA1234"},
    };
    for (const auto& c : cases) EXPECT_EQ(Path::VisibleName(c.hidden), c.visible) << c.hidden;
}

// Each of the 200 draws must give exactly 8 characters from the alphabet. The chance that one of
// the 36 never appears in 1600 draws is about 36·(35/36)^1600, which is far below one in 10^17.
TEST(PathNames, RandomCharactersAreDigitsAndCapitals) {
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string text = Path::RandomCharacters(8);
        ASSERT_EQ(text.size(), 8u);
        for (const char c : text) {
            ASSERT_TRUE(IsRandomCharacter(c)) << text;
            seen.insert(c);
        }
    }
    // 1600 draws over 36 characters: all of them turn up.
    EXPECT_EQ(seen.size(), 36u);
    EXPECT_TRUE(Path::RandomCharacters(0).empty());
}

// The value is stored as given: a negative number and one above 10^9 both read back unchanged. The
// last value set stays in place for whatever runs next in the process.
TEST(PathNames, RunIdIsProcessWide) {
    Path::SetRunID(-123456);
    EXPECT_EQ(Path::GetRunID(), -123456);
    Path::SetRunID(1700000000);
    EXPECT_EQ(Path::GetRunID(), 1700000000);
}

// Only an exact XDG_DESKTOP_DIR key on an uncommented line counts, and the last such line wins.
// The value must be quoted and must be either $HOME-based or absolute. $HOME is replaced by the
// home argument, one trailing slash is dropped, an escaped quote is unescaped and CR LF is
// accepted.
TEST(PathNames, DesktopFolderFromUserDirs) {
    struct Case {
        const char* text;
        std::optional<std::string> desktop;
    } const cases[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/u/Desktop"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\n", "/home/u/デスクトップ"},
        {"XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/My\\\"Desk\"\r\n", "/home/u/My\"Desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "/home/u/b"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_DESKTOP_DIR=relative\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"Desktop\"\n", std::nullopt},
        {"#XDG_DESKTOP_DIR=\"$HOME/x\"\n", std::nullopt},
        {"XDG_DESKTOP_DIRX=\"$HOME/x\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kova::platform::DesktopFromUserDirs(c.text, "/home/u"), c.desktop) << c.text;
    // With an empty home folder, even a valid $HOME line gives no result.
    EXPECT_EQ(kova::platform::DesktopFromUserDirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"", ""), std::nullopt);
}

// Uses DriveTest's scratch folder drive_ and its desktop_ path.
class PathNameFolderTest : public kova::test::DriveTest {};

// Without an override, DesktopPath answers the fixture's desktop_. Once an override is set, that
// string comes back unchanged.
TEST_F(PathNameFolderTest, DesktopPathFollowsTheOverride) {
    EXPECT_EQ(Path::DesktopPath(), desktop_);
    Path::SetDesktopPathOverride("/elsewhere");
    EXPECT_EQ(Path::DesktopPath(), "/elsewhere");
}

// A free name comes back as drive/name. Otherwise "(n)" is appended, counting up from 1 past every
// name that is taken.
TEST_F(PathNameFolderTest, UniqueNamesCountAnythingThatExists) {
    EXPECT_EQ(Path::MakeUniqueName(drive_, "KOVAフォルダ"), InDrive("KOVAフォルダ"));
    MakeFolder(InDrive("KOVAフォルダ"));
    EXPECT_EQ(Path::MakeUniqueName(drive_, "KOVAフォルダ"), InDrive("KOVAフォルダ(1)"));
    WriteBytes(InDrive("KOVAフォルダ(1)"), "a file counts as well");
#ifdef _WIN32
    // Windows makes no links here: a folder stands in for the dangling link.
    MakeFolder(InDrive("KOVAフォルダ(2)"));
#else
    std::filesystem::create_symlink(InDrive("nowhere"), InDrive("KOVAフォルダ(2)"));  // so does a dangling link
#endif
    // (1) is a file and (2) is a link or a folder, so the next free number is 3. The trailing "/"
    // on the drive does not double the separator.
    EXPECT_EQ(Path::MakeUniqueName(drive_ + "/", "KOVAフォルダ"), InDrive("KOVAフォルダ(3)"));
    // The number is appended to the whole name, dots included.
    MakeFolder(InDrive("My.Files"));
    EXPECT_EQ(Path::MakeUniqueName(drive_, "My.Files"), InDrive("My.Files(1)"));
}

// The result is a full path in the drive whose name is prefix, then the random part, then the
// suffix. With prefix "." and 8 characters that is 1 + 8 + suffix length, and the random part sits
// at positions 1 to 8.
TEST_F(PathNameFolderTest, RandomNamesHaveTheirShapeAndAvoidTakenNames) {
    const std::string name = Path::MakeRandomName(drive_, ".", 8, Path::kHiddenSuffix);
    const std::string file = Path::FileName(name);
    ASSERT_EQ(Path::Combine(drive_, file), name);
    ASSERT_EQ(file.size(), 1 + 8 + Path::kHiddenSuffix.size());
    EXPECT_EQ(file.front(), '.');
    EXPECT_EQ(file.substr(9), Path::kHiddenSuffix);
    for (size_t i = 1; i < 9; ++i) EXPECT_TRUE(IsRandomCharacter(file[i])) << file;

    // One character of random part and all but one name taken: the free one is found.
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (const char c : alphabet) {
        if (c != 'Q') MakeFolder(InDrive(std::string("KOVA") + c));
    }
    // With one random character there are only 36 candidates. Thirty-five of them are folders
    // here, so the test expects the single free name "KOVAQ".
    EXPECT_EQ(Path::MakeRandomName(drive_, "KOVA", 1, ""), InDrive("KOVAQ"));
    // All taken: no name, and the failure says why.
    MakeFolder(InDrive("KOVAQ"));
    // Cleared first so that the EEXIST code below can only come from this call.
    Path::ClearLastFailure();
    EXPECT_EQ(Path::MakeRandomName(drive_, "KOVA", 1, ""), "");
    EXPECT_EQ(Path::LastFailure().code, EEXIST);
}

// The name is "KOVA" plus four random characters, eight in all. It is inside the drive, and the
// folder itself does not exist yet.
TEST_F(PathNameFolderTest, TemporaryFolderPathIsFreeAndNotCreated) {
    const std::string temp = Path::NewTempFolderPath(drive_);
    const std::string name = Path::FileName(temp);
    ASSERT_EQ(name.size(), 8u);
    EXPECT_EQ(name.substr(0, 4), "KOVA");
    for (size_t i = 4; i < 8; ++i) EXPECT_TRUE(IsRandomCharacter(name[i])) << name;
    EXPECT_EQ(temp, InDrive(name));
    EXPECT_FALSE(std::filesystem::exists(temp));
}

// FlushVolume answers 0 on success and the system error number on failure, for example ENOENT for
// a path that does not exist.
TEST_F(PathNameFolderTest, FlushVolumeAnswersWithTheSystemCode) {
    EXPECT_EQ(Path::FlushVolume(drive_), 0);
    EXPECT_EQ(Path::FlushVolume(InDrive("missing")), ENOENT);
}

/*
 * Checks CProfileIni, an INI document held in memory. Parse detects one of three encodings from
 * the byte order mark. Lookups ignore letter case in section and key names, and values lose
 * surrounding blanks and quotes. Set and Delete edit single lines, keep every other line, and
 * record whether the text changed. Format writes CR LF lines back in the detected encoding. The
 * Profile* file helpers on the DriveTest folder add file handling: they answer 0 or an errno
 * value, refuse links and folders, create files only on writes, and skip rewriting an unchanged
 * file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "archive/WideText.h"
#include "core/ProfileIni.h"
#include "platform/FileSystem.h"
#include "tests/core/DriveFixture.h"
#include "support/PosixFiles.h"

using KOVA::CProfileIni;
using kova::test::ReadBytes;
using kova::test::WriteBytes;

namespace {

// Builds the bytes of a UTF-16LE file: the FF FE mark followed by the converted text. The tests
// use it both as Parse input and as the expected Format or file contents.
std::string Utf16LeWithBom(const std::string& utf8) {
    const auto units = TOLMLibV2::ToUtf16Le(TOLMLibV2::FromUtf8(utf8));
    return "\xFF\xFE" + std::string(reinterpret_cast<const char*>(units.data()), units.size());
}

// A marker file as the Windows shell and the Windows edition leave it: CR LF,
// names in another letter case, blanks around "=", a comment, quotes.
const char kWindowsText[] =
    "; written by Windows\r\n"
    "[.ShellClassInfo]\r\n"
    "IconResource=C:\\Windows\\system32\\imageres.dll,-3\r\n"
    "CLSID = {645FF040-5081-101B-9F08-00AA002F954E}\r\n"
    "\r\n"
    "[kova]\r\n"
    "TYPE = 1\r\n"
    "id=\"-42\"\r\n";

}  // namespace

// "KOVA" finds "[kova]", and "Type" finds "TYPE = 1" with the blanks trimmed. The quotes around
// "-42" are removed before the number is read. A key is looked up only inside its own section. A
// comment line never becomes a section. Parsing alone leaves Changed false.
TEST(ProfileIni, ReadsWhatWindowsWritesRegardlessOfCaseBlanksAndQuotes) {
    CProfileIni ini;
    ini.Parse(kWindowsText);
    EXPECT_EQ(ini.GetInt("KOVA", "Type", 1000), 1);
    EXPECT_EQ(ini.GetInt("Kova", "ID", 0), -42);
    EXPECT_EQ(ini.GetString(".shellclassinfo", "clsid"), "{645FF040-5081-101B-9F08-00AA002F954E}");
    EXPECT_EQ(ini.GetString(".ShellClassInfo", "IconResource"), "C:\\Windows\\system32\\imageres.dll,-3");
    EXPECT_FALSE(ini.GetString("KOVA", "CLSID"));  // keys belong to their section
    EXPECT_FALSE(ini.GetString("written by Windows", "x"));
    EXPECT_FALSE(ini.Changed());
}

// The input mixes LF, a lone CR and CR LF, and each of them ends a line. Each variant must report
// its encoding, and Format must return the same encoding with every line ended by CR LF.
TEST(ProfileIni, AcceptsEveryLineEndAndTheByteOrderMarks) {
    const std::string plain = "[KOVA]\nType=3\rID=7\r\n";
    const std::string cases[] = {plain, "\xEF\xBB\xBF" + plain, Utf16LeWithBom(plain)};
    const CProfileIni::Encoding encodings[] = {CProfileIni::Encoding::Bytes, CProfileIni::Encoding::Utf8Bom,
                                               CProfileIni::Encoding::Utf16Le};
    for (size_t i = 0; i < std::size(cases); ++i) {
        CProfileIni ini;
        ini.Parse(cases[i]);
        EXPECT_EQ(ini.GetEncoding(), encodings[i]) << i;
        EXPECT_EQ(ini.GetInt("KOVA", "Type", 1000), 3) << i;
        EXPECT_EQ(ini.GetInt("KOVA", "ID", 0), 7) << i;
        // Written back in the same encoding with CR LF lines.
        const std::string expected = "[KOVA]\r\nType=3\r\nID=7\r\n";
        const std::string formatted = ini.Format();
        switch (encodings[i]) {
        case CProfileIni::Encoding::Bytes:
            EXPECT_EQ(formatted, expected);
            break;
        case CProfileIni::Encoding::Utf8Bom:
            EXPECT_EQ(formatted, "\xEF\xBB\xBF" + expected);
            break;
        case CProfileIni::Encoding::Utf16Le:
            EXPECT_EQ(formatted, Utf16LeWithBom(expected));
            break;
        }
    }
}

// The default is used only when the key is absent or its value is empty. Leading blanks are
// skipped, and digits are read up to the first other character: "  12xyz" gives 12, "abc" gives 0.
// A sign is accepted. "4294967295" wraps to -1 as a 32-bit value.
TEST(ProfileIni, NumbersReadLikeTheProfileFunctions) {
    struct Case {
        const char* value;  // nullptr: key absent
        int32_t expected;
    } const cases[] = {
        {nullptr, 1000}, {"", 1000}, {"2", 2},   {"  12xyz", 12},    {"abc", 0},
        {"-5", -5},      {"+9", 9},  {"007", 7}, {"4294967295", -1}, {"1700000000", 1700000000},
    };
    for (const auto& c : cases) {
        CProfileIni ini;
        ini.Parse(c.value == nullptr ? std::string("[KOVA]\r\nOther=1\r\n")
                                     : "[KOVA]\r\nType=" + std::string(c.value) + "\r\n");
        EXPECT_EQ(ini.GetInt("KOVA", "Type", 1000), c.expected) << (c.value ? c.value : "(absent)");
    }
}

// The replaced key is written as "ID=value" in the caller's spelling, while the "[kova]" header
// keeps its own. The new InfoTip goes after CLSID, which is the section's last entry, and before
// the blank line. The unknown section is appended at the very end.
TEST(ProfileIni, SettingKeysKeepsEveryOtherLine) {
    CProfileIni ini;
    ini.Parse(kWindowsText);
    ini.SetString("KOVA", "ID", "1700000000");           // replaced in place
    ini.SetString(".ShellClassInfo", "InfoTip", "tip");  // after the last entry
    ini.SetString("Other", "Key", "v");                  // new section at the end
    EXPECT_TRUE(ini.Changed());
    EXPECT_EQ(ini.Format(),
              "; written by Windows\r\n"
              "[.ShellClassInfo]\r\n"
              "IconResource=C:\\Windows\\system32\\imageres.dll,-3\r\n"
              "CLSID = {645FF040-5081-101B-9F08-00AA002F954E}\r\n"
              "InfoTip=tip\r\n"
              "\r\n"
              "[kova]\r\n"
              "TYPE = 1\r\n"
              "ID=1700000000\r\n"
              "[Other]\r\n"
              "Key=v\r\n");
}

// Changed compares the written line. "kova"/"type" rewrites "Type=1" as "type=1", which counts as
// a change, while the exact spelling with the same value does not.
TEST(ProfileIni, SettingTheSameValueChangesNothing) {
    CProfileIni ini;
    ini.Parse("[KOVA]\r\nType=1\r\n");
    ini.SetString("kova", "type", "1");
    EXPECT_TRUE(ini.Changed()) << "the key is written in the caller's spelling";
    CProfileIni same;
    same.Parse("[KOVA]\r\nType=1\r\n");
    same.SetString("KOVA", "Type", "1");
    EXPECT_FALSE(same.Changed());
}

// DeleteKey removes Type from both [KOVA] and [kova] and answers true. DeleteSection then drops
// both headers along with all their lines. Both calls answer false when nothing matched.
TEST(ProfileIni, DeletingRemovesEveryCopyOfTheSectionOrKey) {
    CProfileIni ini;
    ini.Parse("[KOVA]\r\nType=1\r\n[.ShellClassInfo]\r\nCLSID=x\r\n[kova]\r\nID=5\r\nType=2\r\n");
    EXPECT_TRUE(ini.DeleteKey("KOVA", "type"));
    EXPECT_EQ(ini.Format(), "[KOVA]\r\n[.ShellClassInfo]\r\nCLSID=x\r\n[kova]\r\nID=5\r\n");
    EXPECT_TRUE(ini.DeleteSection("Kova"));
    EXPECT_EQ(ini.Format(), "[.ShellClassInfo]\r\nCLSID=x\r\n");
    EXPECT_FALSE(ini.DeleteSection("KOVA"));
    EXPECT_FALSE(ini.DeleteKey(".ShellClassInfo", "IconResource"));
}

class ProfileFileTest : public kova::test::DriveTest {};

// The section is appended in UTF-16LE with the byte order mark kept. The other line survives,
// including its non-ASCII value, and the new value reads back under a different letter case.
TEST_F(ProfileFileTest, UnicodeFileFromWindowsStaysUnicodeOnDisk) {
    const std::string path = InDrive("desktop.ini");
    WriteBytes(path, Utf16LeWithBom("[.ShellClassInfo]\r\nLocalizedResourceName=私のフォルダ\r\n"));
    ASSERT_EQ(KOVA::ProfileSetString(path, "KOVA", "Type", "1"), 0);
    EXPECT_EQ(ReadBytes(path),
              Utf16LeWithBom("[.ShellClassInfo]\r\nLocalizedResourceName=私のフォルダ\r\n[KOVA]\r\nType=1\r\n"));
    EXPECT_EQ(KOVA::ProfileGetInt(path, "kova", "TYPE", 1000), 1);
}

// On POSIX systems the file's mode 0640 is set before the write. Where the file system supports
// DOS attributes, the hidden attribute is set too. After the save both must still be there. The
// folder must hold only desktop.ini, so whatever the save writes first is gone afterwards.
TEST_F(ProfileFileTest, SaveReplacesTheFileWholeAndKeepsItsModeAndAttributes) {
    const std::string path = InDrive("desktop.ini");
    WriteBytes(path, "[KOVA]\r\nType=1\r\n");
    if (kova::test::kPosixFiles) {
        std::filesystem::permissions(path, std::filesystem::perms(0640), std::filesystem::perm_options::replace);
    }
    const bool attributes = kova::test::AttributesSupported(drive_);
    if (attributes) {
        ASSERT_EQ(kova::platform::SetDosAttributes(path, Path::kAttributeHidden), 0);
    }

    ASSERT_EQ(KOVA::ProfileSetString(path, "KOVA", "ID", "9"), 0);
    EXPECT_EQ(ReadBytes(path), "[KOVA]\r\nType=1\r\nID=9\r\n");
    if (kova::test::kPosixFiles) {
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(path).permissions()), 0640u);
    }
    if (attributes) {
        EXPECT_NE(kova::test::DosAttributes(path) & Path::kAttributeHidden, 0u);
    }
    EXPECT_EQ(kova::test::Entries(drive_), (std::set<std::string>{"desktop.ini"})) << "no temporary file left";
}

// Setting an identical value and deleting an absent section leave the document unchanged. The
// inode stays the same, so the file was not replaced, and its LF lines are not converted.
TEST_F(ProfileFileTest, AnUnchangedDocumentIsNotRewritten) {
    const std::string path = InDrive("desktop.ini");
    WriteBytes(path, "[KOVA]\nType=1\n");  // LF lines stay as they are when nothing changes
    kova::platform::FileStatus before, after;
    ASSERT_EQ(kova::platform::Stat(path, before), 0);
    ASSERT_EQ(KOVA::ProfileSetString(path, "KOVA", "Type", "1"), 0);
    ASSERT_EQ(KOVA::ProfileDeleteSection(path, "Missing"), 0);
    ASSERT_EQ(kova::platform::Stat(path, after), 0);
    EXPECT_EQ(before.inode, after.inode);
    EXPECT_EQ(ReadBytes(path), "[KOVA]\nType=1\n");
}

// A missing file reads as empty: GetInt answers the default, and deleting answers 0 without
// creating anything. The first SetString creates the file with plain bytes and CR LF lines.
TEST_F(ProfileFileTest, MissingFileReadsEmptyAndIsCreatedOnlyByAWrite) {
    const std::string path = InDrive("desktop.ini");
    EXPECT_EQ(KOVA::ProfileGetInt(path, "KOVA", "Type", 1000), 1000);
    EXPECT_EQ(KOVA::ProfileDeleteSection(path, "KOVA"), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(KOVA::ProfileSetString(path, "KOVA", "Type", "2"), 0);
    EXPECT_EQ(ReadBytes(path), "[KOVA]\r\nType=2\r\n");
}

// Loading through the link answers ELOOP, reading falls back to the default, and both writes
// answer ELOOP. Afterwards the link is still a link, and its target's bytes are untouched.
TEST_F(ProfileFileTest, NeverFollowsOrReplacesASymbolicLink) {
    KOVA_SKIP_WITHOUT_SYMLINKS();
    const std::string target = InDrive("elsewhere.ini");
    const std::string path = InDrive("desktop.ini");
    WriteBytes(target, "[KOVA]\r\nType=1\r\n");
    std::filesystem::create_symlink(target, path);

    CProfileIni ini;
    EXPECT_EQ(ini.Load(path), ELOOP);
    EXPECT_EQ(KOVA::ProfileGetInt(path, "KOVA", "Type", 1000), 1000);
    EXPECT_EQ(KOVA::ProfileSetString(path, "KOVA", "Type", "3"), ELOOP);
    EXPECT_EQ(KOVA::ProfileDeleteSection(path, "KOVA"), ELOOP);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadBytes(target), "[KOVA]\r\nType=1\r\n");
}

// A folder at the file's path answers EISDIR both on Load and on a write.
TEST_F(ProfileFileTest, AFolderInPlaceOfTheFileIsAnError) {
    const std::string path = InDrive("desktop.ini");
    kova::test::MakeFolder(path);
    CProfileIni ini;
    EXPECT_EQ(ini.Load(path), EISDIR);
    EXPECT_EQ(KOVA::ProfileSetString(path, "KOVA", "Type", "1"), EISDIR);
}

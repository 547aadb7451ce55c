// The encrypted settings file: exact bytes, reading rules, the reference
// files, and replacing the file whole.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/Cipher.h"
#include "core/IniData.h"
#include "core/SettingFile.h"
#include "platform/FileSystem.h"
#include "support/JsonLine.h"
#include "support/PosixFiles.h"
#include "support/ScratchDir.h"

namespace {

using namespace KOVA;
namespace fs = std::filesystem;

const char kHashAbc[] = "900150983CD24FB0D6963F7D28E17F72";

// Reads the whole file as raw bytes. If the file is missing, the stream fails and the iterator
// range is empty, so the result is an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The file is truncated, so a longer earlier file leaves no tail. Tests use this to plant files of
// any length, including lengths off the 16-byte grid.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An AES-128-ECB engine of its own, straight from the archive library's
// cipher factory, for checking files independently of the settings classes.
std::vector<uint8_t> Ecb(std::vector<uint8_t> data, const SettingsKey& key, bool encrypt) {
    TOLMLibV2::CEnDecrypt engine;
    TOLMLibV2::CreateCipher(TOLMLibV2::ALGORITHM_AES, TOLMLibV2::CHAIN_ECB, engine);
    // A nonzero return from SetKey or from the transform marks the test as failed but does not
    // stop it, so the data is still returned for comparison.
    EXPECT_EQ(engine.SetKey(key.bytes.data(), 16, 16), 0);
    // ECB chains no blocks together, so no initialization vector is given.
    engine.SetIV(nullptr, 0);
    // ECB works on whole 16-byte blocks. Callers pad first, and a length off the grid is reported
    // here.
    EXPECT_EQ(data.size() % 16, 0u);
    // The transform runs in place, with the same buffer as source and destination. The copy taken
    // by value is what gets returned.
    const int rc = encrypt ? engine.Encrypt(data.data(), data.data(), data.size())
                           : engine.Decrypt(data.data(), data.data(), data.size());
    EXPECT_EQ(rc, 0);
    return data;
}

// The file for a given plaintext: zero padding, then encryption.
std::vector<uint8_t> EncryptPlain(const std::string& plain, const SettingsKey& key = SettingsKey::Default()) {
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    // The length is rounded up to the next multiple of 16 with zero bytes. For example, 135 bytes
    // become 144, while 48 bytes stay 48, so a plaintext of whole blocks gets no extra block.
    bytes.resize((bytes.size() + 15) / 16 * 16, 0);
    return Ecb(bytes, key, true);
}

// The returned plaintext includes any zero padding, so callers compare it against a zero-padded
// expectation.
std::string DecryptFile(const std::string& path, const SettingsKey& key = SettingsKey::Default()) {
    auto bytes = Ecb(ReadBytes(path), key, false);
    return std::string(bytes.begin(), bytes.end());
}

// A second reader: decrypts, checks the magic, strips the padding and splits
// the INI text into section -> key -> value by hand.
using Sections = std::map<std::string, std::map<std::string, std::string>>;
Sections DecodeIndependently(const std::string& path) {
    std::string plain = DecryptFile(path);
    EXPECT_EQ(plain.substr(0, 15), "KOVASETTINGFILE");
    // Keeps the text between the 15-byte magic and the first zero byte, which starts the padding.
    // With no zero byte, everything after the magic is kept.
    plain = plain.substr(15, plain.find('\0') == std::string::npos ? std::string::npos : plain.find('\0') - 15);
    Sections sections;
    std::string current;
    size_t start = 0;
    // Every line must end in CR LF. Empty lines are skipped, a line starting with '[' opens a
    // section, and any other line is split at its first '='.
    while (start < plain.size()) {
        const size_t end = plain.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
        if (end == std::string::npos) break;
        const std::string line = plain.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        if (line.front() == '[') {
            current = line.substr(1, line.size() - 2);
            // Touching the map entry records the section even when no keys follow, as with an
            // empty [Password] section.
            sections[current];
        } else {
            const size_t eq = line.find('=');
            // Only the first '=' splits the line, so a value such as "a=b=" or "PC=3" stays whole.
            sections[current][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return sections;
}

// This is the data the "defaults" cases below write as 1, 1 and FolderLocation=1: both options on
// and PFL_USBMEMORY. Hash, hint and PC list stay as a default-constructed object holds them.
CKOVASettingDataV2 Defaults() {
    CKOVASettingDataV2 data;
    data.m_bStartupOpenWindow = 1;
    data.m_bUseFillDelete = 1;
    data.m_pfl = PFL_USBMEMORY;
    return data;
}

// Each test gets its own scratch directory holding KOVA.dat. The tests also expect the writer's
// temporary file, the same path with ".tmp" appended, to be gone after every write.
class SettingFileTest : public ::testing::Test {
protected:
    std::string Path() const { return scratch / "KOVA.dat"; }
    std::string TempPath() const { return Path() + ".tmp"; }
    // Encrypts a plaintext the test builds itself and bypasses the writer. This lets the reading
    // rules be checked on text the writer would never produce.
    void WritePlain(const std::string& plain) { WriteBytes(Path(), EncryptPlain(plain)); }
    // A failed read is recorded with the reader's message, but whatever was read is still
    // returned, so the comparison that follows also reports.
    CKOVASettingDataV2 ReadOk() {
        CKOVASettingDataV2 data;
        auto r = CKOVASettingFileV2(Path()).Read(data);
        EXPECT_TRUE(r.ok()) << r.message;
        return data;
    }

    kova::test::ScratchDir scratch;
};

// --- exact bytes ------------------------------------------------------------

struct ExactCase {
    const char* name;
    std::function<CKOVASettingDataV2()> data;
    // The exact INI text expected after the 15-byte magic, before the padding. The `data` field
    // builds the settings each case writes.
    std::string iniText;
};

class ExactBytes : public SettingFileTest, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(ExactBytes, FileIsTheEncryptedPaddedPlaintext) {
    const auto data = GetParam().data();
    auto r = CKOVASettingFileV2(Path()).Write(data);
    ASSERT_TRUE(r.ok()) << r.message;
    const std::string plain = "KOVASETTINGFILE" + GetParam().iniText;
    const auto file = ReadBytes(Path());
    // The file holds whole blocks only: magic plus text, rounded up to a multiple of 16.
    ASSERT_EQ(file.size(), (plain.size() + 15) / 16 * 16);
    std::string expected = plain;
    // The padding is zero bytes up to the file's size.
    expected.resize(file.size(), '\0');
    EXPECT_EQ(DecryptFile(Path()), expected);
    // Compares against an encryption done by the separate engine. This shows the file has the
    // byte-exact format, not merely one that this library's reader accepts.
    EXPECT_EQ(file, EncryptPlain(plain));

    // And it reads back as what was written.
    CKOVASettingDataV2 back;
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Read(back).ok());
    // Reading the written file must rebuild every field, compared with the data type's equality.
    EXPECT_EQ(back, data);
}

// Each case is named after its name field, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactBytes,
    ::testing::Values(
        ExactCase{"defaults_with_hint_holding_equals",
                  [] {
                      auto d = Defaults();
                      d.m_strPasswordHash = kHashAbc;
                      // The hint is written verbatim, '=' signs included. The reader splits at the
                      // first '=', so it comes back whole.
                      d.m_strPasswordComment = "a=b=";
                      return d;
                  },
                  "[Whole]\r\nStartupOpenWindow=1\r\nUseFillDelete=1\r\nFolderLocation=1\r\n\r\n"
                  "[Password]\r\nHash=900150983CD24FB0D6963F7D28E17F72\r\nComment=a=b=\r\n\r\n"},
        ExactCase{"empty_hint_writes_no_comment_line",
                  [] {
                      auto d = Defaults();
                      // With an empty hint, the Password section holds only the Hash line; no
                      // "Comment=" line is written.
                      d.m_strPasswordHash = kHashAbc;
                      return d;
                  },
                  "[Whole]\r\nStartupOpenWindow=1\r\nUseFillDelete=1\r\nFolderLocation=1\r\n\r\n"
                  "[Password]\r\nHash=900150983CD24FB0D6963F7D28E17F72\r\n\r\n"},
        ExactCase{"no_hash_still_writes_the_section_header", [] { return Defaults(); },
                  "[Whole]\r\nStartupOpenWindow=1\r\nUseFillDelete=1\r\nFolderLocation=1\r\n\r\n[Password]\r\n\r\n"},
        ExactCase{"options_off_desktop_and_pcs_in_list_order",
                  [] {
                      // Default-constructed options are written as 0, and PFL_DESKTOP is written
                      // as FolderLocation=2. PCs get sections numbered from 0 in list order, and
                      // an empty OS name or PC name gets no line.
                      CKOVASettingDataV2 d;
                      d.m_pfl = PFL_DESKTOP;
                      d.m_strPasswordHash = kHashAbc;
                      // The arguments are, in order, KOVA ID, OS name and PC name, the same order
                      // FromJson uses.
                      d.m_PasswordLess.emplace_back("00112233445566778899AABBCCDDEEFF", "Windows 10", "");
                      d.m_PasswordLess.emplace_back("FFEEDDCCBBAA99887766554433221100", "", "Mac");
                      return d;
                  },
                  "[Whole]\r\nStartupOpenWindow=0\r\nUseFillDelete=0\r\nFolderLocation=2\r\n\r\n"
                  "[Password]\r\nHash=900150983CD24FB0D6963F7D28E17F72\r\n\r\n"
                  "[PasswordLess-0]\r\nKOVAID=00112233445566778899AABBCCDDEEFF\r\nOsName=Windows 10\r\n\r\n"
                  "[PasswordLess-1]\r\nKOVAID=FFEEDDCCBBAA99887766554433221100\r\nComputerName=Mac\r\n\r\n"},
        ExactCase{"texts_stored_as_cp932",
                  [] {
                      auto d = Defaults();
                      d.m_strPasswordHash = "31643059B4150D4360BC2E8545A4766D";
                      // Texts are given here as UTF-8. The expected file bytes are their CP932
                      // form, while '=', ASCII letters and the hash stay byte for byte.
                      d.m_strPasswordComment = "ヒントは=です";
                      d.m_PasswordLess.emplace_back("00112233445566778899AABBCCDDEEFF", "Windows 10", "事務所のPC");
                      return d;
                  },
                  "[Whole]\r\nStartupOpenWindow=1\r\nUseFillDelete=1\r\nFolderLocation=1\r\n\r\n"
                  "[Password]\r\nHash=31643059B4150D4360BC2E8545A4766D\r\n"
                  "Comment=\x83\x71\x83\x93\x83\x67\x82\xCD=\x82\xC5\x82\xB7\r\n\r\n"
                  "[PasswordLess-0]\r\nKOVAID=00112233445566778899AABBCCDDEEFF\r\nOsName=Windows 10\r\n"
                  "ComputerName=\x8E\x96\x96\xB1\x8F\x8A\x82\xCCPC\r\n\r\n"},
        ExactCase{"numbers_as_unsigned_decimal",
                  [] {
                      auto d = Defaults();
                      // Values other than 0 and 1 are written as plain decimal numbers, not
                      // reduced to a flag.
                      d.m_bStartupOpenWindow = 7;
                      d.m_bUseFillDelete = 1000;
                      d.m_strPasswordHash = kHashAbc;
                      return d;
                  },
                  "[Whole]\r\nStartupOpenWindow=7\r\nUseFillDelete=1000\r\nFolderLocation=1\r\n\r\n"
                  "[Password]\r\nHash=900150983CD24FB0D6963F7D28E17F72\r\n\r\n"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SettingFileTest, PlaintextOfWholeBlocksGetsNoPadding) {
    // Find the hint length that makes magic + INI text a multiple of 16.
    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    // The Comment line adds 10 + extra bytes to the 120-byte text of the defaults case. With extra
    // = 15 the plaintext is 15 + 145 = 160 bytes, ten whole blocks. The loop stops at the first
    // length that fits and leaves that hint in data.
    for (int extra = 1; extra <= 16; ++extra) {
        data.m_strPasswordComment = std::string(static_cast<size_t>(extra), 'h');
        std::string text;
        ASSERT_TRUE(CKOVASettingFileV2::FormatText(data, text).ok());
        if ((15 + text.size()) % 16 == 0) break;
    }
    // The text is formatted again because the loop's copy is out of scope here. The assertion
    // fails the test if no length from 1 to 16 fitted.
    std::string text;
    ASSERT_TRUE(CKOVASettingFileV2::FormatText(data, text).ok());
    ASSERT_EQ((15 + text.size()) % 16, 0u);

    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());
    const std::string plain = DecryptFile(Path());
    // There is no padding block: the decrypted file is exactly the magic plus the text.
    EXPECT_EQ(plain.size(), 15 + text.size());
    EXPECT_EQ(plain.find('\0'), std::string::npos);  // the last block is all text
    // The file ends with the blank line that closes the last section.
    EXPECT_EQ(plain.substr(plain.size() - 4), "\r\n\r\n");
    EXPECT_EQ(ReadOk(), data);
}

TEST_F(SettingFileTest, ASecondDecoderReadsWhatWasWritten) {
    CKOVASettingDataV2 data;
    data.m_bStartupOpenWindow = 0;
    data.m_bUseFillDelete = 1;
    data.m_pfl = PFL_DESKTOP;
    data.m_strPasswordHash = kHashAbc;
    // The hint starts with a blank and holds brackets and '='. It must still read back as a value,
    // since its line begins with "Comment=".
    data.m_strPasswordComment = " [not a section] =x";
    data.m_PasswordLess.emplace_back("00112233445566778899AABBCCDDEEFF", "Debian GNU/Linux 12 (bookworm)", "laptop");
    // A lowercase ID is stored as given; nothing changes its case.
    data.m_PasswordLess.emplace_back("0123456789abcdef0123456789abcdef", "macOS", "Mac");
    data.m_PasswordLess.emplace_back("FFEEDDCCBBAA99887766554433221100", "Windows 10", "PC=3");
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());

    const Sections expected = {
        {"Whole", {{"StartupOpenWindow", "0"}, {"UseFillDelete", "1"}, {"FolderLocation", "2"}}},
        {"Password", {{"Hash", kHashAbc}, {"Comment", " [not a section] =x"}}},
        {"PasswordLess-0",
         {{"KOVAID", "00112233445566778899AABBCCDDEEFF"},
          {"OsName", "Debian GNU/Linux 12 (bookworm)"},
          {"ComputerName", "laptop"}}},
        {"PasswordLess-1",
         {{"KOVAID", "0123456789abcdef0123456789abcdef"}, {"OsName", "macOS"}, {"ComputerName", "Mac"}}},
        {"PasswordLess-2",
         {{"KOVAID", "FFEEDDCCBBAA99887766554433221100"}, {"OsName", "Windows 10"}, {"ComputerName", "PC=3"}}},
    };
    // The hand-written decoder must see the same sections and keys, so the format does not depend
    // on the library's own parser.
    EXPECT_EQ(DecodeIndependently(Path()), expected);
    EXPECT_EQ(ReadOk(), data);
}

// --- reading rules ------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string iniText;
    // Runs on the data after a successful read, to check which fields changed.
    std::function<void(const CKOVASettingDataV2&)> check;
};

class ReadRules : public SettingFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRules, ValuesLandInTheData) {
    // The magic is prepended here, so each case's text starts right after it.
    WritePlain("KOVASETTINGFILE" + GetParam().iniText);
    CKOVASettingDataV2 data;
    data.m_bStartupOpenWindow = 9;  // absent keys keep these
    data.m_bUseFillDelete = 9;
    data.m_strPasswordHash = "old hash";
    data.m_strPasswordComment = "old hint";
    // A stale PC entry shows whether Read replaces the list or appends to it.
    data.m_PasswordLess.emplace_back("OLD", "", "");
    auto r = CKOVASettingFileV2(Path()).Read(data);
    ASSERT_TRUE(r.ok()) << r.message;
    GetParam().check(data);
}

// Four complete PC sections: PC 1 has only its ID, and PC 2 has no OS name. The reader keeps only
// the first three.
const std::string kPcs4 =
    "[PasswordLess-0]\r\nKOVAID=A0\r\nOsName=O0\r\nComputerName=C0\r\n\r\n"
    "[PasswordLess-1]\r\nKOVAID=A1\r\n\r\n"
    "[PasswordLess-2]\r\nKOVAID=A2\r\nComputerName=C2\r\n\r\n"
    "[PasswordLess-3]\r\nKOVAID=A3\r\nOsName=O3\r\nComputerName=C3\r\n\r\n";

// FolderLocation reads 2 as 2 and every other value as 1, including 0, 3, letters and a missing
// key. " 2nd" reads as 2, as atoi would: the blank is skipped and parsing stops at 'n'.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRules,
    ::testing::Values(
        ReadCase{"folder_location_2", "[Whole]\r\nFolderLocation=2\r\n", [](auto& d) { EXPECT_EQ(d.m_pfl, 2); }},
        ReadCase{"folder_location_1", "[Whole]\r\nFolderLocation=1\r\n", [](auto& d) { EXPECT_EQ(d.m_pfl, 1); }},
        ReadCase{"folder_location_3", "[Whole]\r\nFolderLocation=3\r\n", [](auto& d) { EXPECT_EQ(d.m_pfl, 1); }},
        ReadCase{"folder_location_0", "[Whole]\r\nFolderLocation=0\r\n", [](auto& d) { EXPECT_EQ(d.m_pfl, 1); }},
        ReadCase{"folder_location_letters", "[Whole]\r\nFolderLocation=two\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_pfl, 1); }},
        ReadCase{"folder_location_missing", "[Whole]\r\nStartupOpenWindow=1\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_pfl, 1); }},
        ReadCase{"folder_location_leading_digits", "[Whole]\r\nFolderLocation= 2nd\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_pfl, 2); }},
        ReadCase{"numbers_like_atoi", "[Whole]\r\nStartupOpenWindow=0x5\r\nUseFillDelete=abc\r\n",
                 [](auto& d) {
                     // "0x5" parses like atoi: the leading 0 is read and parsing stops at 'x'.
                     // "abc" has no digits, so it gives 0.
                     EXPECT_EQ(d.m_bStartupOpenWindow, 0);
                     EXPECT_EQ(d.m_bUseFillDelete, 0);
                 }},
        ReadCase{"numbers_signed_and_huge", "[Whole]\r\nStartupOpenWindow=-3\r\nUseFillDelete=99999999999999999999\r\n",
                 [](auto& d) {
                     // A negative value keeps its sign.
                     EXPECT_EQ(d.m_bStartupOpenWindow, -3);
                     // A 20-digit value overflows int32; the test only requires a nonzero result,
                     // not any particular number.
                     EXPECT_NE(d.m_bUseFillDelete, 0);
                 }},
        ReadCase{"absent_keys_keep_their_fields", "[Whole]\r\n",
                 [](auto& d) {
                     // No key is present, so the fields keep the values set before Read.
                     EXPECT_EQ(d.m_bStartupOpenWindow, 9);
                     EXPECT_EQ(d.m_bUseFillDelete, 9);
                     EXPECT_EQ(d.m_strPasswordHash, "old hash");
                     EXPECT_EQ(d.m_strPasswordComment, "old hint");
                     EXPECT_TRUE(d.m_PasswordLess.empty());  // the list is always replaced
                 }},
        ReadCase{"hint_with_equals_and_blanks", "[Password]\r\nComment= a = b ==\r\nHash=H\r\n",
                 [](auto& d) {
                     // The value is everything after the first '=', blanks and further '='
                     // included. The order of keys within a section does not matter.
                     EXPECT_EQ(d.m_strPasswordComment, " a = b ==");
                     EXPECT_EQ(d.m_strPasswordHash, "H");
                 }},
        ReadCase{"empty_value_stores_nothing", "[Password]\r\nComment=\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_strPasswordComment, "old hint"); }},
        ReadCase{"last_repeated_key_wins_and_sections_continue",
                 "[Password]\r\nHash=first\r\n[Whole]\r\nUseFillDelete=0\r\n[Password]\r\nHash=second\r\n",
                 [](auto& d) {
                     // A repeated [Password] header continues that section, and its later Hash
                     // replaces the earlier one. The [Whole] section in between still applies.
                     EXPECT_EQ(d.m_strPasswordHash, "second");
                     EXPECT_EQ(d.m_bUseFillDelete, 0);
                 }},
        ReadCase{"lone_lf_and_cr_cut_lines_too", "[Whole]\nUseFillDelete=0\rStartupOpenWindow=0\n\n\n",
                 [](auto& d) {
                     // A lone LF or a lone CR also ends a line, and the empty lines at the end are
                     // skipped.
                     EXPECT_EQ(d.m_bUseFillDelete, 0);
                     EXPECT_EQ(d.m_bStartupOpenWindow, 0);
                 }},
        ReadCase{"double_brackets_select_the_section", "[[Whole]]\r\nUseFillDelete=0\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_bUseFillDelete, 0); }},
        ReadCase{"empty_brackets_change_nothing", "[Whole]\r\n[]\r\nUseFillDelete=0\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_bUseFillDelete, 0); }},
        ReadCase{"two_names_in_a_row_change_nothing", "[Whole]\r\n[Password][X]\r\nUseFillDelete=0\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_bUseFillDelete, 0); }},
        ReadCase{"section_names_are_case_sensitive", "[whole]\r\nUseFillDelete=0\r\nFolderLocation=2\r\n",
                 [](auto& d) {
                     // "[whole]" is a different section, so neither key applies. UseFillDelete
                     // keeps its 9, and FolderLocation falls back to 1 as if missing.
                     EXPECT_EQ(d.m_bUseFillDelete, 9);
                     EXPECT_EQ(d.m_pfl, 1);
                 }},
        ReadCase{"key_names_are_case_sensitive_and_keep_blanks", "[Whole]\r\nusefilldelete=0\r\nUseFillDelete =0\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_bUseFillDelete, 9); }},
        ReadCase{"line_beginning_with_equals_is_ignored", "[Password]\r\n=Hash=x\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_strPasswordHash, "old hash"); }},
        ReadCase{"keys_before_any_section_belong_to_none", "Hash=x\r\n[Password]\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_strPasswordHash, "old hash"); }},
        ReadCase{"only_three_of_four_pcs", kPcs4,
                 [](auto& d) {
                     // The fourth section is never read, so at most three PCs are taken. A missing
                     // OsName or ComputerName reads as empty.
                     ASSERT_EQ(d.m_PasswordLess.size(), 3u);
                     EXPECT_EQ(d.m_PasswordLess[0], CKOVASettingPasswordLessData("A0", "O0", "C0"));
                     EXPECT_EQ(d.m_PasswordLess[1], CKOVASettingPasswordLessData("A1", "", ""));
                     EXPECT_EQ(d.m_PasswordLess[2], CKOVASettingPasswordLessData("A2", "", "C2"));
                 }},
        ReadCase{"gap_at_n1_stops_the_list",
                 "[PasswordLess-0]\r\nKOVAID=A0\r\n[PasswordLess-1]\r\nOsName=O1\r\n"
                 "[PasswordLess-2]\r\nKOVAID=A2\r\nOsName=O2\r\nComputerName=C2\r\n",
                 [](auto& d) {
                     // PasswordLess-1 has no KOVAID, so the list ends after PC 0. PasswordLess-2
                     // is not read even though it is complete.
                     ASSERT_EQ(d.m_PasswordLess.size(), 1u);
                     EXPECT_EQ(d.m_PasswordLess[0].m_strKovaID, "A0");
                 }},
        ReadCase{"empty_kovaid_stops_the_list",
                 "[PasswordLess-0]\r\nKOVAID=\r\nOsName=O0\r\n[PasswordLess-1]\r\nKOVAID=A1\r\n",
                 [](auto& d) { EXPECT_TRUE(d.m_PasswordLess.empty()); }},
        ReadCase{"stored_text_that_is_not_cp932_is_kept_as_bytes", "[Password]\r\nComment=A\x81 B\x80\r\n",
                 [](auto& d) { EXPECT_EQ(d.m_strPasswordComment, "A\x81 B\x80"); }},
        ReadCase{"text_after_a_zero_byte_is_ignored", std::string("[Password]\r\nHash=H\r\n\0Comment=x\r\n", 26),
                 [](auto& d) {
                     // The explicit length keeps the zero byte in the string. The zero ends the
                     // text as the padding would, so the Comment after it is never seen and the
                     // old hint stays.
                     EXPECT_EQ(d.m_strPasswordHash, "H");
                     EXPECT_EQ(d.m_strPasswordComment, "old hint");
                 }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SettingFileTest, AnEmptyHintReadsEmptyOnlyIntoEmptyData) {
    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());
    CKOVASettingDataV2 fresh;
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Read(fresh).ok());
    // An empty hint writes no Comment line. Read then leaves the hint as it was, so it is empty
    // only when the data started empty.
    EXPECT_EQ(fresh.m_strPasswordComment, "");
    CKOVASettingDataV2 used;
    used.m_strPasswordComment = "left over";
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Read(used).ok());
    EXPECT_EQ(used.m_strPasswordComment, "left over");
}

// Texts another edition stored that do not convert back to the same bytes:
// bytes that are not CP932 at all, and the UTF-8 form of a Japanese text
// (not CP932 either, yet text that has a CP932 form, so converting it would
// change the bytes). A save of another setting writes them back unchanged;
// a text the user changed is converted as usual.
TEST_F(SettingFileTest, StoredTextsThatAreNotCp932SurviveASaveOfAnotherSetting) {
    const std::string notCp932 = "A\x81 B\x80\xFF";
    const std::string utf8Bytes = "\xE3\x81\x82!";  // "あ!" as UTF-8
    WritePlain("KOVASETTINGFILE[Whole]\r\nStartupOpenWindow=1\r\nUseFillDelete=1\r\n\r\n[Password]\r\nHash=" +
               std::string(kHashAbc) + "\r\nComment=" + notCp932 + "\r\n\r\n[PasswordLess-0]\r\nKOVAID=" +
               std::string(32, 'A') + "\r\nOsName=" + utf8Bytes + "\r\nComputerName=" + notCp932 + "\r\n\r\n");
    // Read keeps the stored bytes of each text as they are, without converting them.
    CKOVASettingDataV2 data = ReadOk();
    ASSERT_EQ(data.m_PasswordLess.size(), 1u);
    // Only another setting changes; the three texts are handed back untouched.
    data.m_bUseFillDelete = 0;
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());

    Sections stored = DecodeIndependently(Path());
    EXPECT_EQ(stored["Password"]["Comment"], notCp932);
    EXPECT_EQ(stored["PasswordLess-0"]["OsName"], utf8Bytes);
    EXPECT_EQ(stored["PasswordLess-0"]["ComputerName"], notCp932);
    EXPECT_EQ(stored["Whole"]["UseFillDelete"], "0");

    // Read again, the texts are what they were, and a changed hint is
    // converted while the unchanged names keep their bytes.
    CKOVASettingDataV2 again = ReadOk();
    EXPECT_EQ(again.m_strPasswordComment, data.m_strPasswordComment);
    EXPECT_EQ(again.m_PasswordLess, data.m_PasswordLess);
    // A hint the user sets is UTF-8 and is converted to CP932 when written.
    again.m_strPasswordComment = "犬";
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(again).ok());
    stored = DecodeIndependently(Path());
    // The expected bytes are the CP932 form of the new hint, while both names keep their stored
    // bytes.
    EXPECT_EQ(stored["Password"]["Comment"], "\x8C\xA2");
    EXPECT_EQ(stored["PasswordLess-0"]["OsName"], utf8Bytes);
    EXPECT_EQ(stored["PasswordLess-0"]["ComputerName"], notCp932);
}

// --- failures -------------------------------------------------------------------

struct BadFileCase {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    // The kind of failure Read reports for the case.
    SettingsFileError error;
    // -1 for format failures, or an errno value where the file itself is at fault.
    int code;
};

class BadFiles : public SettingFileTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFiles, AreRefusedAndLeaveTheDataAlone) {
    WriteBytes(Path(), GetParam().bytes());
    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    // A copy taken before the read, to compare every field afterwards.
    const auto before = data;
    auto r = CKOVASettingFileV2(Path()).Read(data);
    EXPECT_EQ(r.error, GetParam().error) << r.message;
    EXPECT_EQ(r.code, GetParam().code);
    // The failure names the file it concerns, with a message that is never empty.
    EXPECT_EQ(r.path, Path());
    EXPECT_FALSE(r.message.empty());
    // A refused file leaves every field as it was, the PC list included.
    EXPECT_EQ(data, before);
}

// A second well-formed key. FromHex gives an empty result only for malformed text, as the key test
// shows.
SettingsKey OtherKey() { return *SettingsKey::FromHex("000102030405060708090a0b0c0d0e0f"); }

// A wrong key decrypts to other bytes, and magic that differs in one letter or in case is refused,
// as is one cut to 11 bytes. An empty file fails the magic check with -1, but 15 bytes is a file
// error with EINVAL.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFiles,
    ::testing::Values(
        BadFileCase{"other_key",
                    [] { return EncryptPlain("KOVASETTINGFILE[Whole]\r\nFolderLocation=2\r\n", OtherKey()); },
                    SettingsFileError::BadMagic, -1},
        BadFileCase{"foreign_text", [] { return EncryptPlain("KOVASETTINGFILF[Whole]\r\n"); },
                    SettingsFileError::BadMagic, -1},
        BadFileCase{"magic_cut_short", [] { return EncryptPlain("KOVASETTING"); }, SettingsFileError::BadMagic, -1},
        BadFileCase{"magic_in_lower_case", [] { return EncryptPlain("kovasettingfile[Whole]\r\n"); },
                    SettingsFileError::BadMagic, -1},
        BadFileCase{"empty_file", [] { return std::vector<uint8_t>{}; }, SettingsFileError::BadMagic, -1},
        BadFileCase{"shorter_than_a_block", [] { return std::vector<uint8_t>(15, 0x41); }, SettingsFileError::File,
                    EINVAL},
        BadFileCase{"plain_text_file",
                    [] {
                        // 15 + 9 + 18 + 6 = 48 bytes, whole blocks. The file therefore decrypts
                        // without a length error and fails only on the magic it turns into.
                        std::string text = "KOVASETTINGFILE[Whole]\r\nFolderLocation=2\r\n\r\n\r\n\r\n";
                        return std::vector<uint8_t>(text.begin(), text.end());
                    },
                    SettingsFileError::BadMagic, -1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SettingFileTest, ALengthOffTheBlockGridIsReadWithoutHarm) {
    auto bytes = EncryptPlain("KOVASETTINGFILE[Whole]\r\nFolderLocation=2\r\n");
    // The 48-byte file loses 5 bytes and keeps 43: two whole blocks and 11 stray bytes. Block 0 is
    // the magic plus "[", and block 1 is "Whole]\r\nFolderLo".
    bytes.resize(bytes.size() - 5);
    WriteBytes(Path(), bytes);
    CKOVASettingDataV2 data;
    auto r = CKOVASettingFileV2(Path()).Read(data);
    // The whole blocks before the cut still decrypt: the magic and "[Whole]"
    // are intact, the damaged "FolderLocation" line is not recognised.
    ASSERT_TRUE(r.ok()) << r.message;
    // The unrecognised line leaves FolderLocation missing, which reads as PFL_USBMEMORY.
    EXPECT_EQ(data.m_pfl, PFL_USBMEMORY);
}

TEST_F(SettingFileTest, AMissingFileIsAFileErrorWithItsPath) {
    CKOVASettingDataV2 data;
    auto r = CKOVASettingFileV2(Path()).Read(data);
    EXPECT_EQ(r.error, SettingsFileError::File);
    // The errno from opening the missing file, with the path written into the message.
    EXPECT_EQ(r.code, ENOENT);
    EXPECT_EQ(r.path, Path());
    EXPECT_NE(r.message.find(Path()), std::string::npos);
}

TEST_F(SettingFileTest, AnotherKeyIsAParameterOfTheFile) {
    EXPECT_EQ(SettingsKey::Default().bytes, (std::array<uint8_t, 16>{0x3C, 0x5E, 0x7A, 0x91, 0xB2, 0xD4, 0xF6, 0x18,
                                                                     0x2A, 0x4C, 0x6E, 0x80, 0xB3, 0xC5, 0xE7, 0x09}));
    // FromHex accepts the key in upper or lower case.
    EXPECT_EQ(SettingsKey::FromHex("3C5E7A91B2D4F6182A4C6E80B3C5E709"), SettingsKey::Default());
    EXPECT_EQ(SettingsKey::FromHex("3c5e7a91b2d4f6182a4c6e80b3c5e709"), SettingsKey::Default());
    // Exactly 32 hex digits are required: 30 digits, 33 digits and a non-hex character are all
    // refused.
    EXPECT_FALSE(SettingsKey::FromHex("3C5E7A91B2D4F6182A4C6E80B3C5E7"));
    EXPECT_FALSE(SettingsKey::FromHex("3C5E7A91B2D4F6182A4C6E80B3C5E7090"));
    EXPECT_FALSE(SettingsKey::FromHex("3C5E7A91B2D4F6182A4C6E80B3C5E7G9"));

    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    ASSERT_TRUE(CKOVASettingFileV2(Path(), OtherKey()).Write(data).ok());
    // With another key, the bytes equal the independent encryption under that key, so the key is a
    // parameter of the file object.
    EXPECT_EQ(ReadBytes(Path()), EncryptPlain("KOVASETTINGFILE[Whole]\r\nStartupOpenWindow=1\r\nUseFillDelete=1\r\n"
                                              "FolderLocation=1\r\n\r\n[Password]\r\nHash=" +
                                                  std::string(kHashAbc) + "\r\n\r\n",
                                              OtherKey()));
    CKOVASettingDataV2 back;
    // The key is not stored in the file: the default key reads it as foreign bytes and refuses it
    // with BadMagic.
    EXPECT_EQ(CKOVASettingFileV2(Path()).Read(back).error, SettingsFileError::BadMagic);
    ASSERT_TRUE(CKOVASettingFileV2(Path(), OtherKey()).Read(back).ok());
    EXPECT_EQ(back, data);
}

// --- texts that cannot be stored -------------------------------------------------

struct BadTextCase {
    const char* name;
    // Spoils one field of otherwise valid data.
    std::function<void(CKOVASettingDataV2&)> change;
    // A text the error message must contain.
    const char* messagePart;
};

class BadTexts : public SettingFileTest, public ::testing::WithParamInterface<BadTextCase> {};

TEST_P(BadTexts, AreRefusedBeforeTheFileIsTouched) {
    auto good = Defaults();
    good.m_strPasswordHash = kHashAbc;
    // A valid file is written first, so the test can show that a refused write leaves its bytes
    // alone.
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(good).ok());
    const auto before = ReadBytes(Path());

    auto bad = good;
    // One PC is added, so the cases that spoil PC fields have an entry to change.
    bad.m_PasswordLess.emplace_back("00112233445566778899AABBCCDDEEFF", "Windows 10", "PC");
    GetParam().change(bad);
    auto r = CKOVASettingFileV2(Path()).Write(bad);
    EXPECT_EQ(r.error, SettingsFileError::BadText);
    EXPECT_NE(r.message.find(GetParam().messagePart), std::string::npos) << r.message;
    // The message never carries the password hash.
    EXPECT_EQ(r.message.find(kHashAbc), std::string::npos);
    EXPECT_EQ(ReadBytes(Path()), before);
    // No temporary file remains, since the texts are checked before any file is opened or written.
    EXPECT_FALSE(fs::exists(TempPath()));
}

// Text with no CP932 form is refused with the offending character quoted in UTF-8. In messages PCs
// are counted from 1, so the entry at index 0 is "registered PC 1". Zero bytes and line breaks are
// refused in every field checked, the hash included.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTexts,
    ::testing::Values(
        BadTextCase{"hint_without_cp932_form", [](auto& d) { d.m_strPasswordComment = "caf\xC3\xA9"; },
                    "the password hint contains \"\xC3\xA9\""},
        BadTextCase{"hint_with_yen_sign", [](auto& d) { d.m_strPasswordComment = "100\xC2\xA5"; }, "\"\xC2\xA5\""},
        // A line break would let the hint add keys of its own ("Hash=").
        BadTextCase{"hint_with_line_break", [](auto& d) { d.m_strPasswordComment = "x\r\nHash=0"; },
                    "the password hint contains a line break"},
        BadTextCase{"os_name_with_lf", [](auto& d) { d.m_PasswordLess[0].m_strOsName = "a\nb"; },
                    "the OS name of registered PC 1"},
        BadTextCase{"pc_name_with_emoji", [](auto& d) { d.m_PasswordLess[0].m_strComputerName = "\xF0\x9F\x98\x80"; },
                    "the PC name of registered PC 1"},
        BadTextCase{"kova_id_with_zero_byte", [](auto& d) { d.m_PasswordLess[0].m_strKovaID = std::string("A\0B", 3); },
                    "the KOVA ID of registered PC 1 contains a zero byte"},
        BadTextCase{"hash_with_cr", [](auto& d) { d.m_strPasswordHash += "\r"; },
                    "the password hash contains a line break"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --- replacing the file whole ------------------------------------------------------

TEST_F(SettingFileTest, ALongerOldFileIsReplacedWhole) {
    // A 4096-byte filler file. A write that only overwrote the start of the file would leave most
    // of it behind.
    std::vector<uint8_t> old(4096, 0xAB);
    WriteBytes(Path(), old);
    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());
    EXPECT_EQ(fs::file_size(Path()), 144u);  // 15 + 120 bytes of text, padded
    EXPECT_EQ(ReadOk(), data);
    // The write leaves no temporary file behind.
    EXPECT_FALSE(fs::exists(TempPath()));
}

TEST_F(SettingFileTest, AStaleTemporaryFileIsReplaced) {
    // A leftover 1000-byte temporary file must neither reach the result nor remain afterwards.
    WriteBytes(TempPath(), std::vector<uint8_t>(1000, 0x55));
    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());
    EXPECT_FALSE(fs::exists(TempPath()));
    EXPECT_EQ(ReadOk(), data);
}

TEST_F(SettingFileTest, ALinkInPlaceOfTheTemporaryFileIsNotFollowed) {
    KOVA_SKIP_WITHOUT_SYMLINKS();
    const std::string victim = scratch / "victim";
    WriteBytes(victim, {1, 2, 3});
    // The temporary path is a link to another file when the write starts.
    fs::create_symlink(victim, TempPath());
    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());
    // The link's target keeps its three bytes, so the writer did not write through it.
    EXPECT_EQ(ReadBytes(victim), (std::vector<uint8_t>{1, 2, 3}));
    // Neither path is a link afterwards: the settings file is a regular file.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(TempPath())));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Path())));
    EXPECT_EQ(ReadOk(), data);
}

TEST_F(SettingFileTest, ALinkInPlaceOfTheFileIsReplacedNotWrittenThrough) {
    KOVA_SKIP_WITHOUT_SYMLINKS();
    const std::string victim = scratch / "victim";
    WriteBytes(victim, {1, 2, 3});
    // The settings path itself is a link. The write replaces the link with a regular file instead
    // of changing its target.
    fs::create_symlink(victim, Path());
    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());
    EXPECT_EQ(ReadBytes(victim), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Path())));
}

TEST_F(SettingFileTest, TheWrittenFileIsOwnerOnly) {
    KOVA_SKIP_WITHOUT_POSIX_MODES();
    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());
    const auto perms = fs::status(Path()).permissions();
    // Group and other permission bits are all clear on the written file.
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(SettingFileTest, TheWrittenFileCarriesTheHiddenAttributeWhereTheFolderCanHoldIt) {
    const std::string probe = scratch / "probe";
    WriteBytes(probe, {0});
    uint32_t attributes = 0;
    // A probe file first shows whether the scratch folder keeps this attribute bit at all. Where
    // it does not, the test is skipped instead of failing.
    ASSERT_EQ(kova::platform::SetDosAttributes(probe, 0x02), 0);
    ASSERT_EQ(kova::platform::GetDosAttributes(probe, attributes), 0);
    if ((attributes & 0x02) == 0) GTEST_SKIP() << "this file system keeps no DOS attributes";

    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());
    ASSERT_EQ(kova::platform::GetDosAttributes(Path(), attributes), 0);
    // The written file carries the same bit that the probe kept.
    EXPECT_NE(attributes & 0x02, 0u);
}

TEST_F(SettingFileTest, WritingIntoAMissingFolderFailsWithThePath) {
    const std::string path = scratch / "no-such-folder/KOVA.dat";
    auto data = Defaults();
    // The folder does not exist, so the write cannot create its file there.
    auto r = CKOVASettingFileV2(path).Write(data);
    EXPECT_EQ(r.error, SettingsFileError::File);
    EXPECT_EQ(r.code, ENOENT);
    // The message names the missing folder.
    EXPECT_NE(r.message.find("no-such-folder"), std::string::npos);
}

TEST_F(SettingFileTest, WhenTheFileCannotBeReplacedTheOldOneStaysAndNoTemporaryIsLeft) {
    // A directory sits at the settings path, so the final step that puts the new file in place
    // fails.
    fs::create_directory(Path());  // a folder where the file should be
    auto data = Defaults();
    data.m_strPasswordHash = kHashAbc;
    auto r = CKOVASettingFileV2(Path()).Write(data);
    EXPECT_EQ(r.error, SettingsFileError::File);
    EXPECT_EQ(r.path, Path());
    // The directory is still there after the failed write.
    EXPECT_TRUE(fs::is_directory(Path()));
    // The temporary file is removed even though the write failed.
    EXPECT_FALSE(fs::exists(TempPath()));
}

// --- reference files ------------------------------------------------------------

CKOVASettingDataV2 FromJson(const kova::test::JsonValue& j) {
    CKOVASettingDataV2 d;
    // JSON integers are narrowed to the int32_t fields, and field names map one to one onto the
    // data members.
    d.m_bStartupOpenWindow = static_cast<int32_t>(j["startup_open_window"].Int());
    d.m_bUseFillDelete = static_cast<int32_t>(j["use_fill_delete"].Int());
    d.m_pfl = static_cast<int32_t>(j["folder_location"].Int());
    d.m_strPasswordHash = j["password_hash"].Str();
    d.m_strPasswordComment = j["password_comment"].Str();
    // PCs are taken in the JSON array's order.
    for (const auto& pc : j["password_less"].items) {
        d.m_PasswordLess.emplace_back(pc["kova_id"].Str(), pc["os_name"].Str(), pc["computer_name"].Str());
    }
    return d;
}

class ReferenceFile : public SettingFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReferenceFile, ReadsAsExpectedAndIsRewrittenByteForByte) {
    const std::string dir = std::string(KOVA_FIXTURE_DIR) + "/reference/";
    const std::string name = GetParam();
    // The first JSON line holds the expected data for the fixture.
    const auto expected = FromJson(kova::test::ReadJsonLines(dir + "expected/" + name + ".json").at(0));
    const auto original = ReadBytes(dir + name + ".dat");
    // An empty vector would also mean the fixture could not be read, which would make the byte
    // comparison below meaningless.
    ASSERT_FALSE(original.empty());

    CKOVASettingDataV2 data;
    auto r = CKOVASettingFileV2(dir + name + ".dat").Read(data);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(data, expected);

    ASSERT_TRUE(CKOVASettingFileV2(Path()).Write(data).ok());
    // Writing the data that was read must reproduce the reference file byte for byte. Formatting,
    // text encoding, padding and key must all match it.
    EXPECT_EQ(ReadBytes(Path()), original);
    EXPECT_EQ(ReadOk(), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceFile, ::testing::Values("settings-default", "settings-three-pcs"),
                         [](const auto& testCase) {
                             // Test parameter names allow only letters, digits and underscores, so
                             // '-' becomes '_'.
                             std::string n = testCase.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(ReferenceHash, TheJapanesePasswordTypedAsUtf8IsAccepted) {
    const std::string dir = std::string(KOVA_FIXTURE_DIR) + "/reference/";
    CKOVASettingDataV2 data;
    ASSERT_TRUE(CKOVASettingFileV2(dir + "settings-default.dat").Read(data).ok());
    // The hash stored in the default reference file equals the one computed from the password
    // given as UTF-8 text.
    EXPECT_EQ(data.m_strPasswordHash, MakeStoredPasswordHash("パスワード"));
    EXPECT_TRUE(CheckPassword(data, "パスワード"));
    // A different kana spelling of the password is rejected.
    EXPECT_FALSE(CheckPassword(data, "ぱすわーど"));
}

// --- the encrypting file wrapper --------------------------------------------------

TEST_F(SettingFileTest, WrapperKeepsLeadingBytesOfAPartialBlockAndReadsFromAnyPosition) {
    CEnDecrypt cipher(SettingsKey::Default());
    {
        // The scope closes and destroys the file before its bytes are checked on disk.
        MultiCharCode::CEnDecryptMFile file(cipher);
        ASSERT_TRUE(file.Open(Path(), MultiCharCode::CMFile::modeReadWrite | MultiCharCode::CMFile::modeCreate, 0600));
        const std::string first = "0123456789";  // 10 bytes: ends inside block 0
        // 10 bytes end inside block 0.
        file.Write(first.data(), first.size());
        EXPECT_EQ(file.GetPosition(), 10u);
        const std::string second = "abcdefghijKLMNOP";  // crosses into block 1
        // 16 more bytes reach offset 26, finishing block 0 and running into block 1.
        file.Write(second.data(), second.size());
        EXPECT_EQ(file.GetPosition(), 26u);
        file.Close();
    }
    std::string expected = "0123456789abcdefghijKLMNOP";
    expected.resize(32, '\0');
    // The first write's 10 bytes survive the second write into the same block. The file is 32
    // bytes: the plaintext zero-padded to two blocks.
    EXPECT_EQ(DecryptFile(Path()), expected);

    MultiCharCode::CEnDecryptMFile file(cipher);
    ASSERT_TRUE(file.Open(Path(), MultiCharCode::CMFile::modeRead));
    // The plain length is 26, not the 32 bytes the two blocks hold.
    EXPECT_EQ(file.GetPlainLength(), 26u);
    file.Seek(13, MultiCharCode::CMFile::begin);
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 5), 5u);
    // 'a' is at offset 10, so offsets 13 to 17 hold "defgh".
    EXPECT_EQ(std::string(buffer, 5), "defgh");
    EXPECT_EQ(file.GetPosition(), 18u);
    // Reading past the end delivers only what the blocks hold.
    file.Seek(30, MultiCharCode::CMFile::begin);
    // From offset 30, only the 2 padding bytes of block 1 remain, and the position stops at the
    // 32-byte end.
    EXPECT_EQ(file.Read(buffer, 8), 2u);
    EXPECT_EQ(file.GetPosition(), 32u);
}

// --- tokenizer and INI document ---------------------------------------------------

struct TokenCase {
    const char* text;
    const char* delimiters;
    // When true, each delimiter character is a token of its own. Otherwise runs of delimiters only
    // separate, and no empty tokens come out.
    bool delimitersAreTokens;
    std::vector<std::string> tokens;
};

class Tokenizer : public ::testing::TestWithParam<TokenCase> {};

TEST_P(Tokenizer, CutsAsDescribed) {
    const auto& c = GetParam();
    CTokenizer tokenizer(c.text, c.delimiters, c.delimitersAreTokens);
    // CountTokens counts the tokens not yet taken: all of them at the start and 0 once NextToken
    // has run out.
    EXPECT_EQ(tokenizer.CountTokens(), c.tokens.size());
    std::vector<std::string> got;
    while (auto t = tokenizer.NextToken()) got.emplace_back(std::string(c.text).substr(t->position, t->length));
    EXPECT_EQ(got, c.tokens);
    EXPECT_EQ(tokenizer.CountTokens(), 0u);
}

// "[[Whole]]" yields only "Whole", which is how double brackets select a section. "[]" gives no
// token, and "[A][B]" gives two. With delimiters as tokens, "a==b" gives two "=" tokens, and
// blanks stay inside the tokens.
INSTANTIATE_TEST_SUITE_P(Cases, Tokenizer,
                         ::testing::Values(TokenCase{"", "=", false, {}}, TokenCase{"", "=", true, {}},
                                           TokenCase{"a\r\n\r\nb\n", "\r\n", false, {"a", "b"}},
                                           TokenCase{"[[Whole]]", "[]", false, {"Whole"}},
                                           TokenCase{"[]", "[]", false, {}},
                                           TokenCase{"[A][B]", "[]", false, {"A", "B"}},
                                           TokenCase{"key=a==b", "=", true, {"key", "=", "a", "=", "=", "b"}},
                                           TokenCase{"=x", "=", true, {"=", "x"}},
                                           TokenCase{" k = v ", "=", true, {" k ", "=", " v "}}));

TEST(IniDocument, SetValueKeepsOrderReplacesInPlaceAndRemovesOnEmpty) {
    CIniData ini;
    ini.SetValue("S", "a", "1");
    ini.SetValue("S", "b", "2");
    ini.SetValue("T", "x", "");  // the section appears even so
    // Replacing a value keeps the key in its place, so a stays before b.
    ini.SetValue("S", "a", "3");
    // The largest 32-bit unsigned value is written in full as decimal.
    ini.SetNumber("T", "n", 4294967295ul);
    EXPECT_EQ(ini.Format(), "[S]\r\na=3\r\nb=2\r\n\r\n[T]\r\nn=4294967295\r\n\r\n");
    // An empty value removes the key, while the section stays.
    ini.SetValue("S", "a", "");
    EXPECT_FALSE(ini.FindValue("S", "a"));
    EXPECT_EQ(ini.FindValue("S", "b"), "2");
    // Lookups are case-sensitive in both the section name and the key.
    EXPECT_FALSE(ini.FindValue("s", "b"));
    EXPECT_FALSE(ini.FindValue("S", "B"));
    EXPECT_EQ(ini.Format(), "[S]\r\nb=2\r\n\r\n[T]\r\nn=4294967295\r\n\r\n");
}

TEST(IniDocument, ParseAndFormatAgree) {
    CIniData ini;
    // The second [A] merges into the first, with its key appended after k. Blank lines between
    // sections are normalised to exactly one.
    ini.Parse("[A]\r\nk=v=w\r\n\r\n[B]\r\nx=1\r\n[A]\r\nk2=z\r\n");
    EXPECT_EQ(ini.Format(), "[A]\r\nk=v=w\r\nk2=z\r\n\r\n[B]\r\nx=1\r\n\r\n");
    CIniData again;
    // Parsing the formatted text and formatting it again gives the same text.
    again.Parse(ini.Format());
    EXPECT_EQ(again.Format(), ini.Format());
}

}  // namespace

// The settings value, password hashing and the password-less registration rules.
#include <string>

#include <gtest/gtest.h>

#include "core/SettingData.h"

namespace {

using namespace KOVA;

// An input byte string and its expected digest as 32 upper-case hex digits.
struct HashCase {
    const char* bytes;
    const char* hash;
};

class PasswordHash : public ::testing::TestWithParam<HashCase> {};

// MakePasswordHash hashes the given bytes with no conversion. Even the empty input yields a full
// digest.
TEST_P(PasswordHash, IsUpperCaseMd5OfExactlyTheBytes) {
    EXPECT_EQ(MakePasswordHash(GetParam().bytes), GetParam().hash);
}

// RFC 1321 test suite values, in upper case.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321, PasswordHash,
    ::testing::Values(HashCase{"", "D41D8CD98F00B204E9800998ECF8427E"},
                      HashCase{"a", "0CC175B9C0F1B6A831C399E269772661"},
                      HashCase{"abc", "90DAD17FCFF9DC007EECF3757E79146E"},
                      HashCase{"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
                      HashCase{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                               "57EDF4A22BE3C955AC49DA2E2107B67A"}));

// The hash of "パスワード" over its CP932 bytes, as the reference settings file holds it.
constexpr char kJapaneseHash[] = "3120E4D4A15A151CD4DDFA5313EBD9F8";

// MakeStoredPasswordHash converts the UTF-8 text to CP932 when it can and hashes those bytes. The
// result therefore equals MakePasswordHash of the CP932 bytes, and it differs from the hash of the
// UTF-8 bytes.
TEST(StoredPasswordHash, UsesCp932BytesWhenThePasswordHasThem) {
    EXPECT_EQ(MakeStoredPasswordHash("パスワード"), kJapaneseHash);
    EXPECT_EQ(MakePasswordHash("\x83\x70\x83\x58\x83\x8F\x81\x5B\x83\x68"), kJapaneseHash);
    EXPECT_NE(MakePasswordHash("パスワード"), kJapaneseHash);  // the UTF-8 bytes differ
}

// When a character has no CP932 form, the UTF-8 bytes are hashed unchanged.
TEST(StoredPasswordHash, UsesUtf8BytesWhenCp932CannotHoldThePassword) {
    EXPECT_EQ(MakeStoredPasswordHash("caf\xC3\xA9"), MakePasswordHash("caf\xC3\xA9"));
    EXPECT_EQ(MakeStoredPasswordHash("a\xC2\xA5"), MakePasswordHash("a\xC2\xA5"));  // YEN SIGN
}

// ASCII has the same bytes in both encodings, so the stored hash of "abc" is its plain digest.
TEST(StoredPasswordHash, AsciiIsTheSameEitherWay) {
    EXPECT_EQ(MakeStoredPasswordHash("abc"), "90DAD17FCFF9DC007EECF3757E79146E");
}

// name labels the instantiated test, through the lambda at the end of INSTANTIATE_TEST_SUITE_P,
// and accepted is the expected CheckPassword result.
struct CheckCase {
    const char* name;
    std::string storedHash;
    const char* typed;
    bool accepted;
};

class PasswordCheck : public ::testing::TestWithParam<CheckCase> {};

// A hash made from either the CP932 bytes or the UTF-8 bytes of the typed text is accepted.
// Everything else must match exactly, including the letter case of the password and of the stored
// hash. An empty stored hash rejects even an empty password, because the digest of "" is 32
// characters long.
TEST_P(PasswordCheck, ComparesTheHashOfTheTypedPassword) {
    CKOVASettingDataV2 data;
    data.m_strPasswordHash = GetParam().storedHash;
    EXPECT_EQ(CheckPassword(data, GetParam().typed), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordCheck,
    ::testing::Values(CheckCase{"ascii", MakePasswordHash("abc"), "abc", true},
                      CheckCase{"other_letter_case", MakePasswordHash("abc"), "ABC", false},
                      CheckCase{"trailing_blank", MakePasswordHash("abc"), "abc ", false},
                      // set by the Windows edition (CP932 bytes), typed here in UTF-8
                      CheckCase{"cp932_hash", kJapaneseHash, "パスワード", true},
                      // set by the macOS edition (UTF-8 bytes)
                      CheckCase{"utf8_hash", MakePasswordHash("パスワード"), "パスワード", true},
                      CheckCase{"utf8_only_password", MakePasswordHash("caf\xC3\xA9"), "caf\xC3\xA9", true},
                      CheckCase{"other_japanese_password", kJapaneseHash, "パスワート", false},
                      CheckCase{"hash_in_lower_case", "900150983cd24fb0d6963f7d28e17f72", "abc", false},
                      CheckCase{"no_hash_yet", "", "", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The stored hash is the CP932 one, and the hint is kept verbatim, "=" included. Typing the hint
// does not unlock.
TEST(SetPassword, StoresTheHashAndTheHintButNeverThePassword) {
    CKOVASettingDataV2 data;
    SetPassword(data, "パスワード", "ヒントは=です");
    EXPECT_EQ(data.m_strPasswordHash, kJapaneseHash);
    EXPECT_EQ(data.m_strPasswordComment, "ヒントは=です");
    EXPECT_TRUE(CheckPassword(data, "パスワード"));
    EXPECT_FALSE(CheckPassword(data, "ヒントは=です"));
}

// A new value has empty texts, an empty list and zero flags.
TEST(SettingData, ConstructionGivesEmptyTextsAndZeros) {
    CKOVASettingDataV2 data;
    EXPECT_TRUE(data.m_strPasswordHash.empty());
    EXPECT_TRUE(data.m_strPasswordComment.empty());
    EXPECT_TRUE(data.m_PasswordLess.empty());
    EXPECT_EQ(data.m_bStartupOpenWindow, 0);
    EXPECT_EQ(data.m_bUseFillDelete, 0);
    EXPECT_EQ(data.m_pfl, 0);
}

// A copy carries its own list of entries. Editing an entry of the copy, adding one or changing
// flags never reaches the original. operator== must see the copy's edits and then find the
// original equal to its earlier snapshot.
TEST(SettingData, ADiscardedCopyLeavesTheOriginalUnchanged) {
    CKOVASettingDataV2 live;
    live.m_strPasswordHash = MakePasswordHash("abc");
    live.m_PasswordLess.emplace_back("00112233445566778899AABBCCDDEEFF", "Windows 10", "PC");
    live.m_pfl = PFL_USBMEMORY;
    const CKOVASettingDataV2 before = live;
    {
        CKOVASettingDataV2 dialogCopy = live;
        dialogCopy.m_PasswordLess[0].m_strComputerName = "changed";
        dialogCopy.m_PasswordLess.emplace_back("FFEEDDCCBBAA99887766554433221100", "macOS", "Mac");
        dialogCopy.m_pfl = PFL_DESKTOP;
        dialogCopy.m_strPasswordComment = "hint";
        EXPECT_NE(dialogCopy, live);
    }
    EXPECT_EQ(live, before);
    EXPECT_EQ(live.m_PasswordLess[0].m_strComputerName, "PC");
}

// Three registered PCs, the second one stored in lower case.
class Registration : public ::testing::Test {
protected:
    // Registers two PCs, and AddPasswordLess answers 0 for each. The entries give id, system and,
    // third, the computer name. The second id is stored in lower case.
    void SetUp() override {
        ASSERT_EQ(AddPasswordLess(data, {"00112233445566778899AABBCCDDEEFF", "Windows 10", "A"}), 0);
        ASSERT_EQ(AddPasswordLess(data, {"0123456789abcdef0123456789abcdef", "Debian", "B"}), 0);
    }
    CKOVASettingDataV2 data;
};

// The third registration fills the list. A fourth answers IDS_PASSWORDLESS_LIMIT and leaves the
// data equal to its snapshot, so kMaxPasswordLess is 3 here.
TEST_F(Registration, AFourthPcIsRefusedAndNothingChanges) {
    ASSERT_EQ(AddPasswordLess(data, {"FFEEDDCCBBAA99887766554433221100", "macOS", "C"}), 0);
    const auto before = data;
    EXPECT_EQ(AddPasswordLess(data, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Windows 11", "D"}), IDS_PASSWORDLESS_LIMIT);
    EXPECT_EQ(data, before);
    EXPECT_EQ(data.m_PasswordLess.size(), kMaxPasswordLess);
}

// The duplicate check comes before the limit check. A repeated id answers
// IDS_PASSWORDLESS_REGISTERED both with room left and with the list full, and nothing is added.
TEST_F(Registration, TheSamePcIsRefusedAsRegisteredBeforeTheLimit) {
    EXPECT_EQ(AddPasswordLess(data, {"00112233445566778899AABBCCDDEEFF", "Windows 10", "again"}),
              IDS_PASSWORDLESS_REGISTERED);
    ASSERT_EQ(AddPasswordLess(data, {"FFEEDDCCBBAA99887766554433221100", "macOS", "C"}), 0);
    // The list is full, but the duplicate is what is reported.
    EXPECT_EQ(AddPasswordLess(data, {"FFEEDDCCBBAA99887766554433221100", "macOS", "C"}), IDS_PASSWORDLESS_REGISTERED);
    EXPECT_EQ(data.m_PasswordLess.size(), 3u);
}

// IsPasswordLessPC ignores ASCII case, but it needs the whole id: a different last digit or a
// 16-character prefix is not a match. AddPasswordLess compares exactly, so the upper-case form of
// the stored lower-case id is added as a third entry.
TEST_F(Registration, ALowerCaseIdRecognisesThePcButIsNoDuplicateForRegistration) {
    EXPECT_TRUE(IsPasswordLessPC(data, "0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_TRUE(IsPasswordLessPC(data, "00112233445566778899aabbccddeeff"));
    EXPECT_FALSE(IsPasswordLessPC(data, "0123456789ABCDEF0123456789ABCDE0"));
    EXPECT_FALSE(IsPasswordLessPC(data, "0123456789ABCDEF"));
    EXPECT_EQ(AddPasswordLess(data, {"0123456789ABCDEF0123456789ABCDEF", "Debian", "B again"}), 0);
    EXPECT_EQ(data.m_PasswordLess.size(), 3u);
}

// "ÄB" matches "Äb" because B and b fold. The bytes of Ä and ä differ and are not folded.
TEST(PasswordLessRecognition, FoldsOnlyAsciiLetters) {
    CKOVASettingDataV2 data;
    data.m_PasswordLess.emplace_back("ÄB", "", "");
    EXPECT_TRUE(IsPasswordLessPC(data, "Äb"));
    EXPECT_FALSE(IsPasswordLessPC(data, "äb"));  // a multibyte character is compared as it is
}

}  // namespace

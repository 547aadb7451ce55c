// UTF-8 <-> CP932 conversion of the texts the settings file shares with the
// other editions.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "core/MultiCharCode.h"
#include "platform/TextCodec.h"
#include "support/Hex.h"

namespace {

using kova::platform::ConvertCp932ToUtf8;
using kova::platform::ConvertUtf8ToCp932;

std::string Bytes(std::string_view hex) {
    auto v = kova::test::FromHex(hex);
    return std::string(v.begin(), v.end());
}

std::string HexOf(const std::string& s) { return kova::test::ToHex(std::vector<uint8_t>(s.begin(), s.end())); }

struct Pair {
    const char* utf8;
    const char* cp932Hex;
};

class Cp932RoundTrip : public ::testing::TestWithParam<Pair> {};

TEST_P(Cp932RoundTrip, ConvertsBothWays) {
    const Pair& p = GetParam();
    std::string cp932;
    ASSERT_EQ(ConvertUtf8ToCp932(p.utf8, cp932), 0);
    EXPECT_EQ(HexOf(cp932), HexOf(Bytes(p.cp932Hex)));
    std::string back;
    ASSERT_EQ(ConvertCp932ToUtf8(cp932, back), 0);
    EXPECT_EQ(back, p.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Cp932RoundTrip,
    ::testing::Values(Pair{"", ""}, Pair{"Windows 10", "57696E646F7773203130"},
                      Pair{"\\~", "5C7E"},                                  // the ASCII bytes stay themselves
                      Pair{"パスワード", "83708358838F815B8368"},           // katakana and the long vowel mark
                      Pair{"ヒントは=です", "83718393836782CD3D82C582B7"},  // the fixture's hint
                      Pair{"事務所のPC", "8E9696B18F8A82CC5043"},           // kanji
                      Pair{"ｱｲ", "B1B2"},                                   // half-width katakana: one byte each
                      Pair{"①", "8740"}, Pair{"～", "8160"},
                      // Characters with two codes in the table (an NEC and an
                      // IBM extension, or a JIS code): written with the one
                      // Windows writes.
                      Pair{"纊", "FA5C"}, Pair{"￢", "81CA"}, Pair{"∵", "81E6"}, Pair{"≒", "81E0"}, Pair{"ⅰ", "FA40"}));

struct Duplicate {
    const char* cp932Hex;
    const char* utf8;
    const char* canonicalHex;
};

class Cp932Duplicate : public ::testing::TestWithParam<Duplicate> {};

// The other code of such a character reads as the character, and writing it
// back gives the code Windows writes: the text, not the bytes, survives.
TEST_P(Cp932Duplicate, ReadsAsTheCharacterAndIsWrittenWithItsFirstCode) {
    const Duplicate& d = GetParam();
    std::string utf8;
    ASSERT_EQ(ConvertCp932ToUtf8(Bytes(d.cp932Hex), utf8), 0);
    EXPECT_EQ(utf8, d.utf8);
    std::string cp932;
    ASSERT_EQ(ConvertUtf8ToCp932(utf8, cp932), 0);
    EXPECT_EQ(HexOf(cp932), d.canonicalHex);
}

INSTANTIATE_TEST_SUITE_P(Texts, Cp932Duplicate,
                         ::testing::Values(Duplicate{"ED40", "纊", "FA5C"},   // NEC-selected IBM extension
                                           Duplicate{"EEF9", "￢", "81CA"},   // its NOT SIGN
                                           Duplicate{"8790", "≒", "81E0"},    // NEC row 13
                                           Duplicate{"EEEF", "ⅰ", "FA40"}));  // small roman numeral

struct Refusal {
    const char* name;
    std::string input;
    size_t failedAt;
};

class Utf8Refusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(Utf8Refusal, NothingIsReplaced) {
    const Refusal& r = GetParam();
    std::string out = "stale";
    size_t failedAt = 12345;
    EXPECT_EQ(ConvertUtf8ToCp932(r.input, out, &failedAt), EILSEQ);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(failedAt, r.failedAt);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Refusal,
    ::testing::Values(Refusal{"accent", "caf\xC3\xA9", 3},        // é has no CP932 form
                      Refusal{"emoji", "ab\xF0\x9F\x98\x80", 2},  // outside the BMP
                      Refusal{"yen_sign",
                              "a\xC2\xA5"
                              "b",
                              1},                                // would come back as a backslash
                      Refusal{"overline", "x\xE2\x80\xBE", 1},   // would come back as a tilde
                      Refusal{"wave_dash", "a\xE3\x80\x9C", 1},  // would come back as FULLWIDTH TILDE
                      Refusal{"invalid_utf8", "ok\xFF", 2}, Refusal{"truncated_utf8", "ok\xE3\x83", 2}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class Cp932Refusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(Cp932Refusal, InvalidStoredBytesAreReported) {
    const Refusal& r = GetParam();
    std::string out;
    size_t failedAt = 12345;
    EXPECT_EQ(ConvertCp932ToUtf8(r.input, out, &failedAt), EILSEQ);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(failedAt, r.failedAt);
}

INSTANTIATE_TEST_SUITE_P(Texts, Cp932Refusal,
                         ::testing::Values(Refusal{"lone_lead_byte", "AB\x81", 2},
                                           Refusal{"bad_trail_byte", "A\x81\x20", 1},
                                           Refusal{"unassigned_byte", "\x80", 0}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(StoredText, NamesTheCharacterThatCannotBeStored) {
    std::string out;
    std::string bad;
    EXPECT_EQ(MultiCharCode::ToStoredText("ヒント\xC3\xA9!", out, &bad), EILSEQ);
    EXPECT_EQ(bad, "\"\xC3\xA9\"");
    EXPECT_EQ(MultiCharCode::ToStoredText("x\xFF", out, &bad), EILSEQ);
    EXPECT_EQ(bad, "bytes FF");
    EXPECT_EQ(MultiCharCode::FromStoredText("A\x81\x20", out, &bad), EILSEQ);
    EXPECT_EQ(bad, "bytes 81 20");
}

TEST(StoredText, ConvertsLongTexts) {
    // Longer than any fixed buffer a converter might start with.
    std::string utf8;
    for (int i = 0; i < 2000; ++i) utf8 += "ｱ日";
    std::string cp932;
    ASSERT_EQ(MultiCharCode::ToStoredText(utf8, cp932), 0);
    EXPECT_EQ(cp932.size(), 2000u * 3u);
    std::string back;
    ASSERT_EQ(MultiCharCode::FromStoredText(cp932, back), 0);
    EXPECT_EQ(back, utf8);
}

}  // namespace

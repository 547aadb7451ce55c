#include <gtest/gtest.h>

#include "archive/WideText.h"

using namespace TOLMLibV2;

TEST(WideText, Utf8RoundTripsValidAndInvalidBytes) {
    const std::string cases[] = {
        "plain", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",  // 日本語.txt
        "emoji \xF0\x9F\x98\x80", "bad\xFF\xFEname", "\xC0\xAF overlong", "trunc\xE6\x97",
        "\xED\xA0\x80 encoded surrogate",
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf8(FromUtf8(c)), c) << c;
    }
    EXPECT_EQ(FromUtf8("a\xFF"), std::wstring(L"a\xDCFF"));
}

TEST(WideText, Utf16KeepsSurrogatePairsAndLoneEscapes) {
    const std::wstring text = L"x\U0001F600\xDC80";
    const auto units = ToUtf16(text);
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[1], 0xD83D);
    EXPECT_EQ(units[2], 0xDE00);
    EXPECT_EQ(units[3], 0xDC80);
    EXPECT_EQ(FromUtf16(units), text);

    const auto le = ToUtf16Le(L"abc");
    EXPECT_EQ(le, (std::vector<uint8_t>{0x61, 0, 0x62, 0, 0x63, 0}));
    EXPECT_EQ(FromUtf16Le(le.data(), le.size()), L"abc");
}

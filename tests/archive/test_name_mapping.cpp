// Item names between the file system and the archive.
#include "archive/NameMapping.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "archive/WideText.h"

using TOLMLibV2::FromUtf8;
using TOLMLibV2::StoredNameFromSystem;
using TOLMLibV2::SystemNameFromStored;
using TOLMLibV2::ToUtf16;
using TOLMLibV2::ToUtf8;

namespace {

std::string Hex(const std::wstring& s) {
    std::string out;
    char buf[12];
    for (wchar_t c : s) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

struct Case {
    const char* label;
    std::wstring system;
    std::wstring stored;
    std::wstring back;  // the system name after extraction
};

TEST(NameMapping, ForbiddenCharactersGoToPrivateUse) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows edition stores names unchanged (see WindowsKeepsEveryNameAsItIs)";
#endif
    const Case cases[] = {
        {"plain", L"report.txt", L"report.txt", L"report.txt"},
        {"colon", L"a:b", L"a\uF022b", L"a:b"},
        {"trailing dot", L"name.", L"name\uF029", L"name."},
        {"trailing space", L"name ", L"name\uF028", L"name "},
        {"only the last dot", L"a..", L"a.\uF029", L"a.."},
        {"inner space and dot", L"a b.c", L"a b.c", L"a b.c"},
        {"all specials", L"\"*:<>?\\|", L"\uF020\uF021\uF022\uF023\uF024\uF025\uF026\uF027", L"\"*:<>?\\|"},
        {"control characters", std::wstring(L"x\x01y\x1Fz"), L"x\uF001y\uF01Fz", std::wstring(L"x\x01y\x1Fz")},
        {"tab", L"a\tb", L"a\uF009b", L"a\tb"},
        {"DEL is allowed", L"a\x7F", L"a\x7F", L"a\x7F"},
        {"non-BMP untouched", L"\U0001F600.png", L"\U0001F600.png", L"\U0001F600.png"},
        {"Japanese", L"\u79C1\u306E\u30D5\u30A1\u30A4\u30EB", L"\u79C1\u306E\u30D5\u30A1\u30A4\u30EB",
         L"\u79C1\u306E\u30D5\u30A1\u30A4\u30EB"},
        {"empty", L"", L"", L""},
    };
    for (const auto& c : cases) {
        const std::wstring stored = StoredNameFromSystem(c.system);
        EXPECT_EQ(c.stored, stored) << c.label << ": " << Hex(stored);
        EXPECT_EQ(c.back, SystemNameFromStored(stored)) << c.label;
    }
}

TEST(NameMapping, StoredSurrogatePairsStayPairs) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows edition stores names unchanged (see WindowsKeepsEveryNameAsItIs)";
#endif
    const std::u16string units = ToUtf16(StoredNameFromSystem(L"\U0001F600:"));
    EXPECT_EQ((std::u16string{0xD83D, 0xDE00, 0xF022}), units);
}

TEST(NameMapping, DecomposedInputIsComposed) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows edition stores names unchanged (see WindowsKeepsEveryNameAsItIs)";
#endif
    // "e" + combining acute, "u" + combining diaeresis; Hangul jamo.
    EXPECT_EQ(L"caf\u00E9 m\u00FCde", StoredNameFromSystem(L"cafe\u0301 mu\u0308de"));
    EXPECT_EQ(L"\uD55C", StoredNameFromSystem(L"\u1112\u1161\u11AB"));
    // Japanese voiced kana: U+30D5 + U+3099 -> U+30D6.
    EXPECT_EQ(L"\u30D6", StoredNameFromSystem(L"\u30D5\u3099"));
    // Already composed text is left alone, including compatibility characters.
    EXPECT_EQ(L"\uFB01le", StoredNameFromSystem(L"\uFB01le"));
    // Composition and the trailing-dot rule together.
    EXPECT_EQ(L"r\u00E9sum\u00E9\uF029", StoredNameFromSystem(L"re\u0301sume\u0301."));
}

TEST(NameMapping, InvalidUtf8RoundTripsToTheSameBytes) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows edition stores names unchanged (see WindowsKeepsEveryNameAsItIs)";
#endif
    const std::string samples[] = {
        "\xff",
        "bad\xfe\xfd.txt",
        "e\xcc",  // truncated sequence at the end
        "\x80"
        "e\xcc\x81",               // stray continuation byte, then a decomposed letter
        "\xed\xa0\x80-surrogate",  // an encoded surrogate is not UTF-8 either
        "ok\xc3\xa9\xff",
    };
    for (const std::string& bytes : samples) {
        const std::wstring system = FromUtf8(bytes);
        const std::wstring stored = StoredNameFromSystem(system);
        const std::wstring back = SystemNameFromStored(stored);
        if (bytes ==
            "\x80"
            "e\xcc\x81") {
            // The valid stretch after the bad byte is composed; the bad byte stays.
            EXPECT_EQ(L"\xDC80\u00E9", stored);
            EXPECT_EQ("\x80\xc3\xa9", ToUtf8(back));
        } else {
            EXPECT_EQ(bytes, ToUtf8(back)) << Hex(stored);
        }
    }
    // A combining mark right after an invalid byte cannot combine with it.
    EXPECT_EQ(L"\xDCFF\u0301", StoredNameFromSystem(FromUtf8("\xff\xcc\x81")));
}

TEST(NameMapping, ExtractionAlwaysGivesOneName) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows edition stores names unchanged (see WindowsKeepsEveryNameAsItIs)";
#endif
    EXPECT_EQ(L"a\uF022b", SystemNameFromStored(L"a/b"));
    EXPECT_EQ(std::wstring(L"a\uF000b"), SystemNameFromStored(std::wstring(L"a\0b", 3)));
    // Private-use characters outside the table are kept.
    EXPECT_EQ(L"\uF000\uF02A\uF0FF", SystemNameFromStored(L"\uF000\uF02A\uF0FF"));
    // Names stored by a system that did not map them come back unchanged.
    EXPECT_EQ(L"\u79C1.txt", SystemNameFromStored(L"\u79C1.txt"));
}

TEST(NameMapping, EveryTableEntryRoundTrips) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows edition stores names unchanged (see WindowsKeepsEveryNameAsItIs)";
#endif
    for (wchar_t c = 1; c < 0x80; ++c) {
        const std::wstring name = std::wstring(L"x") + c + L"y";
        const std::wstring stored = StoredNameFromSystem(name);
        const bool forbidden = c < 0x20 || std::wstring(L"\"*/:<>?\\|").find(c) != std::wstring::npos;
        EXPECT_EQ(forbidden, stored[1] >= 0xF000) << static_cast<int>(c);
        for (wchar_t s : stored) EXPECT_TRUE(s >= 0x20 || s == 0) << static_cast<int>(c);
        const std::wstring back = SystemNameFromStored(stored);
        // '/' cannot come back as itself; it becomes ':' like on the system that stored it.
        EXPECT_EQ(c == L'/' ? L"x:y" : name, back) << static_cast<int>(c);
    }
}

TEST(NameMapping, WindowsKeepsEveryNameAsItIs) {
#ifndef _WIN32
    GTEST_SKIP() << "Linux maps names (the tests above)";
#else
    const std::wstring names[] = {
        L"report.txt",
        L"a\uF022b",  // a name another edition mapped keeps its private-use character
        L"name\uF029",
        L"cafe\u0301",  // not composed
        L"\U0001F600.png",
        L"\u79C1\u306E\u30D5\u30A1\u30A4\u30EB",
        std::wstring(L"lone \xDC80"),  // a lone surrogate NTFS allows
    };
    for (const std::wstring& name : names) {
        EXPECT_EQ(name, StoredNameFromSystem(name)) << Hex(name);
        EXPECT_EQ(name, SystemNameFromStored(name)) << Hex(name);
    }
    EXPECT_EQ((std::u16string{0xD83D, 0xDE00, u':'}), ToUtf16(StoredNameFromSystem(L"\U0001F600:")));
#endif
}

}  // namespace

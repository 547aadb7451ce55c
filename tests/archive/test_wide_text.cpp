/*
 * Checks how text moves between UTF-8, the wide string type, UTF-16 units and the little-endian
 * UTF-16 bytes used for stored names, and that a name outside the BMP survives a whole archive
 * job. The wide form follows the width of wchar_t: surrogate pairs when it is 2 bytes, one code
 * point per element otherwise. The 16-bit form turns invalid input into one U+FFFD per bad byte or
 * unit. The 32-bit form carries each invalid byte as U+DC00 plus the byte, so system names come
 * back byte for byte. The last test creates, lists and extracts an archive through the job
 * commands.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/ItemRecord.h"
#include "archive/WideText.h"
#include "platform/FileSystem.h"
#include "support/ArchiveJobKit.h"
#include "support/ScratchDir.h"

using namespace TOLMLibV2;

namespace {

// U+1F600 in each form.
const std::string kGrinUtf8 = "\xF0\x9F\x98\x80";
// The same character as a surrogate pair: high unit first, then low unit.
const std::u16string kGrinUtf16 = {0xD83D, 0xDE00};
// The pair above as stored bytes, each unit with its low byte first.
const std::vector<uint8_t> kGrinUtf16Le = {0x3D, 0xD8, 0x00, 0xDE};

// Only one branch is compiled on a given system; the final check compares with the compiler's own
// wide literal, so both branches must agree with it.
TEST(WideText, WideStringsHoldUtf16OrCodePointsByTheSizeOfWchar) {
    const std::wstring grin = FromUtf8(kGrinUtf8);
    if constexpr (sizeof(wchar_t) == 2) {
        ASSERT_EQ(grin.size(), 2u);
        EXPECT_EQ(static_cast<char16_t>(grin[0]), 0xD83D);
        EXPECT_EQ(static_cast<char16_t>(grin[1]), 0xDE00);
    } else {
        ASSERT_EQ(grin.size(), 1u);
        EXPECT_EQ(static_cast<char32_t>(grin[0]), U'\U0001F600');
    }
    EXPECT_EQ(grin, std::wstring(L"\U0001F600"));
}

// A name with a 4-byte UTF-8 character between ASCII letters must pass through every conversion
// unchanged.
TEST(WideText, ANameOutsideTheBmpConvertsBothWays) {
    const std::string name = "a" + kGrinUtf8 + "b.txt";
    const std::wstring wide = FromUtf8(name);
    EXPECT_EQ(ToUtf8(wide), name);
    // The stored form is one surrogate pair, never two pairs and never one unit.
    const std::vector<uint8_t> stored = ToUtf16Le(wide);
    // Each ASCII character becomes its byte followed by 0, and the 4 bytes of the grin sit between
    // 'a' and 'b'.
    const std::vector<uint8_t> expected = {'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 'b', 0, '.', 0, 't', 0, 'x', 0, 't', 0};
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(FromUtf16Le(stored.data(), stored.size()), wide);
    EXPECT_EQ(ToUtf16(wide), u"a\U0001F600b.txt");
    EXPECT_EQ(FromUtf16(u"a\U0001F600b.txt"), wide);
    // Decoding straight from the stored bytes gives the same 4 UTF-8 bytes as the source constant.
    EXPECT_EQ(ToUtf8(FromUtf16Le(kGrinUtf16Le.data(), kGrinUtf16Le.size())), kGrinUtf8);
}

// Each valid case is checked in both directions, so any conversion that loses or adds a unit fails
// on one side or the other.
TEST(WideText, TheSixteenBitFormPairsAndReplaces) {
    // The wide form of Windows, checked on every system.
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string units;
    };
    const Case valid[] = {
        {"ascii", "plain", u"plain"},
        {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"outside the BMP", kGrinUtf8, kGrinUtf16},
        {"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"lowest pair", "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"last before pairs", "\xEF\xBF\xBF", {0xFFFF}},
    };
    for (const Case& c : valid) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf16UnitsFromUtf8(c.utf8), c.units);
        EXPECT_EQ(Utf8FromUtf16Units(c.units), c.utf8);
    }
    // Invalid bytes and lone surrogates have no form there: U+FFFD, one per byte or unit.
    const std::string fffd = "\xEF\xBF\xBD";
    // One bad byte after valid ASCII gives exactly one replacement after the 'a'.
    EXPECT_EQ(Utf16UnitsFromUtf8("a\xFF"), (std::u16string{u'a', 0xFFFD}));
    // A 3-byte encoded surrogate is not UTF-8, so each of its 3 bytes becomes its own U+FFFD.
    EXPECT_EQ(Utf16UnitsFromUtf8("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
    // A 4-byte sequence cut after 3 bytes also gives 3 replacements, one per byte, not one for the
    // whole sequence.
    EXPECT_EQ(Utf16UnitsFromUtf8("\xF0\x9F\x98"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_EQ(Utf8FromUtf16Units(std::u16string{0xD83D}), fffd);
    // Low unit before high unit forms no pair, so each is a lone surrogate and each becomes one
    // U+FFFD.
    EXPECT_EQ(Utf8FromUtf16Units(std::u16string{0xDE00, 0xD83D}), fffd + fffd);
    EXPECT_EQ(Utf8FromUtf16Units(std::u16string{u'x', 0xD83D, u'y'}), "x" + fffd + "y");
    EXPECT_EQ(Utf8FromUtf16Units(std::u16string{0xDC80}), fffd);
}

TEST(WideText, TheThirtyTwoBitFormEscapesInvalidBytes) {
    // The wide form of Linux, checked on every system: each byte that is not
    // part of valid UTF-8 travels as U+DC80..U+DCFF and comes back as itself.
    const std::string cases[] = {
        "plain",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
        "emoji " + kGrinUtf8,
        "bad\xFF\xFEname",
        "\xC0\xAF overlong",
        "trunc\xE6\x97",
        "\xED\xA0\x80 encoded surrogate",
    };
    // Every case, valid or not, must come back as exactly the same bytes.
    for (const std::string& c : cases) EXPECT_EQ(Utf8FromCodePoints(CodePointsFromUtf8(c)), c) << c;
    // Byte 0xFF travels as 0xDC00 + 0xFF = 0xDCFF; valid text around it is left as it is.
    EXPECT_EQ(CodePointsFromUtf8("a\xFF"), (std::u32string{U'a', 0xDCFF}));
    EXPECT_EQ(CodePointsFromUtf8(kGrinUtf8), std::u32string{U'\U0001F600'});
    // A surrogate that is no escaped byte has no name: U+FFFD.
    EXPECT_EQ(Utf8FromCodePoints(std::u32string{0xD83D}), "\xEF\xBF\xBD");
}

// Only valid names are checked on every system; invalid ones round-trip only outside Windows,
// where the escaped form is used.
TEST(WideText, SystemNamesRoundTripInThisSystemsForm) {
    const std::string valid[] = {"plain", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "emoji " + kGrinUtf8};
    for (const std::string& c : valid) EXPECT_EQ(ToUtf8(FromUtf8(c)), c) << c;
#ifdef _WIN32
    // Windows paths are valid UTF-8; what is not becomes U+FFFD.
    EXPECT_EQ(FromUtf8("a\xFF"), std::wstring(L"a\xFFFD"));
#else
    const std::string invalid[] = {"bad\xFF\xFEname", "\xC0\xAF overlong", "trunc\xE6\x97", "\xED\xA0\x80 surrogate"};
    for (const std::string& c : invalid) EXPECT_EQ(ToUtf8(FromUtf8(c)), c) << c;
    EXPECT_EQ(FromUtf8("a\xFF"), std::wstring(L"a\xDCFF"));
    // An escaped byte is stored as its lone surrogate and comes back as the byte.
    const std::wstring escaped = FromUtf8("x\x80");
    const std::vector<uint8_t> stored = ToUtf16Le(escaped);
    // The lone unit is stored as it is, low byte 0x80 first, and no U+FFFD replaces it.
    EXPECT_EQ(stored, (std::vector<uint8_t>{'x', 0, 0x80, 0xDC}));
    EXPECT_EQ(ToUtf8(FromUtf16Le(stored.data(), stored.size())), "x\x80");
#endif
}

// Unlike the 16-bit UTF-8 conversion, ToUtf16 and FromUtf16 copy lone surrogates unchanged.
TEST(WideText, Utf16KeepsSurrogatePairsAndLoneSurrogates) {
    // Text ending in a lone low surrogate, after a character that needs a real pair.
    const std::wstring text = std::wstring(L"x\U0001F600") + static_cast<wchar_t>(0xDC80);
    const std::u16string units = ToUtf16(text);
    EXPECT_EQ(units, (std::u16string{u'x', 0xD83D, 0xDE00, 0xDC80}));
    EXPECT_EQ(FromUtf16(units), text);
    // A pair in the wrong order is two lone units, kept as they are.
    const std::u16string reversed = {0xDE00, 0xD83D};
    EXPECT_EQ(ToUtf16(FromUtf16(reversed)), reversed);

    // Plain ASCII gives two bytes per character, with the high byte 0.
    const auto le = ToUtf16Le(L"abc");
    EXPECT_EQ(le, (std::vector<uint8_t>{0x61, 0, 0x62, 0, 0x63, 0}));
    EXPECT_EQ(FromUtf16Le(le.data(), le.size()), L"abc");
}

// Creates an archive of one file whose name starts with the grin, lists it, checks the stored name
// bytes, extracts it and compares the content.
TEST(WideText, ANameOutsideTheBmpSurvivesAnArchive) {
    kova::test::ScratchDir dir;
    const std::string source = dir / "source";
    const std::string dest = dir / "dest";
    const std::string archive = dir / "grin.kova";
    ASSERT_EQ(kova::platform::MakeDirectory(source), 0);
    ASSERT_EQ(kova::platform::MakeDirectory(dest), 0);
    const std::string name = kGrinUtf8 + " smile.txt";
    kova::test::WriteWholeFile(source + "/" + name, "grin");
    const std::wstring password = L"wide secret";
    // On failure the error text of the job is printed with the assertion.
    ASSERT_EQ(ExecuteCommandW(kova::test::CreateCommand(archive, {source + "/" + name}, password).c_str()), 0)
        << kova::test::LastErrorText();

    std::vector<CItemRecord> items;
    ASSERT_EQ(ListArchiveW(kova::test::Wide(archive).c_str(), password.c_str(), false, items), 0);
    ASSERT_EQ(items.size(), 1u);
    // The listed name is turned into the stored byte form, so the check covers what the archive
    // holds and not only what the platform gives back.
    const std::vector<uint8_t> stored = ToUtf16Le(items[0].general.name);
    const std::vector<uint8_t> expected = {0x3D, 0xD8, 0x00, 0xDE, ' ', 0, 's', 0, 'm', 0, 'i', 0,
                                           'l',  0,    'e',  0,    '.', 0, 't', 0, 'x', 0, 't', 0};
    EXPECT_EQ(stored, expected);

    ASSERT_EQ(ExecuteCommandW(kova::test::ExtractCommand(archive, dest, password).c_str()), 0)
        << kova::test::LastErrorText();
    // The extracted file must carry the same UTF-8 name as the source for this read to find it.
    EXPECT_EQ(kova::test::ReadWholeFile(dest + "/" + name), "grin");
}

}  // namespace

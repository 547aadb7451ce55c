// The string table: both languages for every number the programs show, the
// Japanese texts as the Windows edition carries them, placeholders, and the
// choice of language from a locale name.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "core/Messages.h"
#include "core/SettingData.h"
#include "platform/FileSystem.h"

namespace {

using KOVA::FormatMessageText;
using KOVA::Language;
using KOVA::MessageText;

// Every number the workflows, the recovery and the programs show.
constexpr int kUsedIds[] = {
    102,  103,  104,  105,  106,  107,  108,  109,  111,  113,  114,  115,  116,  117,  118,  119,  121,  122,
    123,  124,  125,  2000, 2001, 2002, 2003, 3000, 3001, 3011, 3012, 3013, 3014, 3015, 3016, 3017, 3020, 3021,
    3022, 3023, 3024, 3025, 3026, 3027, 3028, 3029, 3030, 3031, 3032, 3033, 3034, 3035, 3036, 3040, 3041, 3042,
    4000, 4001, 4002, 4003, 4004, 4005, 4006, 4007, 4008, 4009, 4010, 4011, 4012, 4013, 4014, 4015, 4016, 4017,
    4018, 4100, 4101, 4102, 4103, 4104, 4105, 4106, 4107, 4108, 4200, 4201, 4202, 4203, 4204, 4205, 4206, 4207,
    4208, 4209, 4210, 4211, 4220, 4221, 4222, 4223, 4230, 4231, 4232, 4240, 4300, 4301, 4310,
};

// Counts placeholders (%s, %d, %c, %N$x) of a text, "%%" excluded.
int Placeholders(const std::string& text) {
    // Walks the text byte by byte. Each '%' followed by anything but '%' counts once, and a "%%"
    // pair skips both characters. The letter after '%' is not checked, and a final lone '%' is not
    // counted because the loop stops one byte before the end. Example: "a %s %% %2$d" gives 2.
    int n = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == '%') {
            ++i;
            continue;
        }
        ++n;
    }
    return n;
}

TEST(Messages, EveryUsedNumberHasBothTextsWithTheSamePlaceholders) {
    // The set gives lookups by ID; the size check at the end relies on it holding each ID once.
    std::set<int> table(KOVA::MessageIds().begin(), KOVA::MessageIds().end());
    for (int id : kUsedIds) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(table.count(id));
        const char* ja = MessageText(id, Language::Japanese);
        const char* en = MessageText(id, Language::English);
        ASSERT_NE(ja, nullptr);
        ASSERT_NE(en, nullptr);
        EXPECT_NE(std::string(ja), "");
        EXPECT_NE(std::string(en), "");
        // Equal counts let one value list serve both languages, though the order in which values
        // appear may differ.
        EXPECT_EQ(Placeholders(ja), Placeholders(en));
    }
    // Together with the membership checks, equal sizes mean the table holds no ID missing from
    // kUsedIds, provided that list has no repeats.
    EXPECT_EQ(table.size(), std::size(kUsedIds)) << "a number of the table is not in the list of used numbers";
}

TEST(Messages, IdsAreAscendingAndUnknownNumbersHaveNoText) {
    const auto ids = KOVA::MessageIds();
    // Strictly ascending, so the table has no duplicate IDs.
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
    // Gaps between used IDs and values outside the range have no text, and formatting them gives
    // "#" and the number, for example "#9999" or "#-1".
    for (int id : {0, 101, 110, 120, 126, 1999, 3010, 3018, 3043, 9999, -1}) {
        EXPECT_EQ(MessageText(id, Language::Japanese), nullptr) << id;
        EXPECT_EQ(MessageText(id, Language::English), nullptr) << id;
        EXPECT_EQ(FormatMessageText(id, Language::English, {}), "#" + std::to_string(id));
    }
}

TEST(Messages, NamedNumbersMatchTheTable) {
    // The named constants must equal the numbers the texts are stored under.
    EXPECT_EQ(KOVA::IDS_CAPTION, 102);
    EXPECT_EQ(KOVA::IDS_FOLDER_IN_USE, 118);
    EXPECT_EQ(KOVA::IDS_LOCK_NO_SPACE, 3015);
    EXPECT_EQ(KOVA::IDS_UNLOCK_NO_SPACE, 3016);
    EXPECT_EQ(KOVA::IDS_UNLOCK_DONE, 3041);
    EXPECT_STREQ(MessageText(KOVA::IDS_PASSWORDLESS_LIMIT, Language::Japanese),
                 "登録することができるのは3台までです。");
    EXPECT_STREQ(MessageText(KOVA::IDS_PASSWORDLESS_REGISTERED, Language::Japanese), "このPCはすでに登録済みです。");
}

struct JapaneseCase {
    int id;
    const char* text;
};

// Texts exactly as the Windows edition shows them (trailing space of 103
// and the full-width brackets included).
const JapaneseCase kJapanese[] = {
    {102, "KOVA×AES"},
    {103, "パスワードは必ず入力して下さい。 "},
    {114, "状態:見えています。"},
    {118,
     "「KOVAフォルダ」を使用中のため隠すことができません。（エラー番号：%d）\n使用していると思われるプログラムやウィンドウを閉じてから、もう一度「隠して終了」ボタンを押してください。"},
    {119, " - (%c:)"},
    {3000, "KOVA×AES - 暗号化処理"},
    {3001, "KOVA×AES - 復号化処理"},
    {3012, "ファイルアクセス時にエラーが発生しました。（%s）"},
    {3015,
     "USBメモリ内に十分な空き容量がありません。\nKOVAフォルダの暗号化には、KOVAフォルダの容量と同じ空き容量が必要です。\nKOVAフォルダ内のファイルを減らしたり、USBメモリ内のファイルをPCに移動するなどを行い、空き容量を確保してください。"},
    {3016,
     "十分な空き容量がありません。\nKOVAフォルダの復号化には、KOVAフォルダの容量と同じ空き容量が必要です。\nファイルを移動するなどを行い、空き容量を確保してください。"},
    {3020, "準備しています..."},
    {3033, "復号化が完了したUSBメモリのファイルを削除しています..."},
    {3035, "USBメモリの一時ファイルを削除しています..."},
    {3041, "復号化が完了しました。\nUSBメモリに保存していたデータは、復号化して%s「%s」に展開しました。"},
    {3042, "ファイルの展開先（KOVAフォルダの場所）：%s"},
};

TEST(Messages, JapaneseTextsAreExact) {
    for (const auto& c : kJapanese) EXPECT_STREQ(MessageText(c.id, Language::Japanese), c.text) << c.id;
}

TEST(Messages, FormattingReplacesPlaceholdersInOrder) {
    // The place word comes from the table itself, so the expected sentence depends on
    // IDS_PLACE_DESKTOP's Japanese text.
    const std::string place = MessageText(KOVA::IDS_PLACE_DESKTOP, Language::Japanese);
    EXPECT_EQ(
        FormatMessageText(3041, Language::Japanese, {place, "KOVAフォルダ"}),
        "復号化が完了しました。\nUSBメモリに保存していたデータは、復号化してデスクトップ「KOVAフォルダ」に展開しました。");
    // The value list takes an int for %d and, below, a char for %c.
    EXPECT_NE(FormatMessageText(118, Language::Japanese, {32}).find("（エラー番号：32）"), std::string::npos);
    EXPECT_EQ(FormatMessageText(119, Language::Japanese, {'E'}), " - (E:)");
    EXPECT_EQ(FormatMessageText(3042, Language::English, {"USB memory"}),
              "Unpack to (place of the KOVA folder): USB memory");
}

TEST(Messages, EnglishMayReorderValues) {
    // The English sentence names the folder before the place.
    EXPECT_EQ(
        FormatMessageText(3041, Language::English, {"desktop", "KOVA folder"}),
        "Decryption completed.\nThe data saved on the USB memory was decrypted into \"KOVA folder\" on the desktop.");
    EXPECT_EQ(
        FormatMessageText(3040, Language::English, {"USB memory", "Private"}),
        "Encryption completed.\nThe data of \"Private\" on the USB memory was encrypted and saved on the USB memory.");
}

TEST(Messages, MissingOrWrongValuesLeaveThePlaceholderVisible) {
    // With no value the placeholder stays as written instead of becoming empty.
    EXPECT_EQ(FormatMessageText(3042, Language::English, {}), "Unpack to (place of the KOVA folder): %s");
    // A number where a text is wanted is not taken as a text.
    EXPECT_EQ(FormatMessageText(3042, Language::English, {7}), "Unpack to (place of the KOVA folder): %s");
    // A string where %d is wanted is also refused, leaving "%d" visible.
    EXPECT_NE(FormatMessageText(118, Language::English, {"x"}).find("(Error number: %d)"), std::string::npos);
    // Surplus values are ignored.
    EXPECT_EQ(FormatMessageText(3020, Language::Japanese, {"x", 1}), "準備しています...");
}

TEST(Messages, ValuesAreInsertedLiterally) {
    // A value holding "%s" or "%%" is not formatted again.
    EXPECT_EQ(FormatMessageText(3042, Language::English, {"100%%s"}), "Unpack to (place of the KOVA folder): 100%%s");
}

struct LocaleCase {
    const char* locale;
    Language language;
};

TEST(Messages, LanguageFromLocale) {
    // Case does not matter: "ja" alone or before "_" gives Japanese, while "j" is too short and
    // "jv" differs in the second letter. Empty, "C" and "POSIX" fall back to English.
    const LocaleCase cases[] = {
        {"ja_JP.UTF-8", Language::Japanese},
        {"ja", Language::Japanese},
        {"JA_jp", Language::Japanese},
        {"ja_JP.eucJP", Language::Japanese},
        {"en_US.UTF-8", Language::English},
        {"C", Language::English},
        {"POSIX", Language::English},
        {"", Language::English},
        {"j", Language::English},
        {"de_DE", Language::English},
        {"jv_ID", Language::English},
    };
    for (const auto& c : cases) EXPECT_EQ(KOVA::LanguageFromLocale(c.locale), c.language) << c.locale;
}

TEST(Messages, CurrentLanguageChoosesTheTexts) {
    // The language is process-wide, so it is saved and restored for later tests; the calls without
    // a language argument use it.
    const Language saved = KOVA::GetMessageLanguage();
    KOVA::SetMessageLanguage(Language::Japanese);
    EXPECT_STREQ(MessageText(3014), "復号化に失敗しました。");
    EXPECT_EQ(FormatMessageText(3042, {"USBメモリ"}), "ファイルの展開先（KOVAフォルダの場所）：USBメモリ");
    KOVA::SetMessageLanguage(Language::English);
    EXPECT_STREQ(MessageText(3014), "Decryption failed.");
    KOVA::SetMessageLanguage(saved);
}

TEST(Messages, FileAccessErrorText) {
    // The system text is produced the same way, so the test does not depend on the platform's
    // wording.
    const std::string system = kova::platform::ErrorText(ENOSPC);
    // A non-empty path comes first on its own line, and error 0 leaves out the bracketed system
    // text.
    EXPECT_EQ(KOVA::FileAccessErrorText(ENOSPC, "/usb/a.txt", Language::Japanese),
              "/usb/a.txt\nファイルアクセス時にエラーが発生しました。（" + system + "）");
    EXPECT_EQ(KOVA::FileAccessErrorText(ENOSPC, "", Language::English),
              "An error occurred while accessing a file. (" + system + ")");
    EXPECT_EQ(KOVA::FileAccessErrorText(0, "", Language::Japanese), "ファイルアクセス時にエラーが発生しました。");
}

}  // namespace

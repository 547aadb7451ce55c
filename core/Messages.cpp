/*
 * Holds every shown text in a constant table sorted by number and finds entries by binary search.
 * A static_assert checks that order at compile time, so a badly placed or duplicated entry stops
 * the build instead of breaking the search. The current language is a process-wide atomic, read
 * whenever a call names no language. FormatMessageText fills printf-like placeholders from a list
 * of variant values, and FileAccessErrorText builds on it with the platform's error text.
 */
#include "core/Messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "platform/FileSystem.h"

namespace KOVA {

namespace {

// Both texts are string literals, so the pointers MessageText returns stay valid for the whole
// run.
struct Entry {
    int id;
    const char* japanese;
    const char* english;
};

// Sorted by number; MessageText searches it.
constexpr Entry kTable[] = {
    {102, "KOVA×AES", "KOVA×AES"},
    {103, "パスワードは必ず入力して下さい。 ", "Please enter a password."},
    {104, "パスワードが違います。", "The password is wrong."},
    {105, "パスワードと確認パスワードが一致しません。", "The password and its confirmation do not match."},
    {106, "設定ファイルを保存できませんでした。", "The settings file could not be saved."},
    {107, "設定ファイルが不正です、初期設定します。", "The settings file is invalid; KOVA will be set up afresh."},
    {108, "ヒント", "Hint"},
    {109, "KOVA×AES - 設定", "KOVA×AES - Settings"},
    {111, "アプリケーション初期化に失敗しました。", "The application could not be initialised."},
    {113, "設定を変更するためのパスワードを入力してください。", "Enter the password to change the settings."},
    {114, "状態:見えています。", "State: visible."},
    {115, "状態:隠さずにUSBメモリが取り外されました。もう一度USBメモリを装着してください。",
     "State: the USB memory was removed without hiding the folder. Please insert the USB memory again."},
    {116, "USBメモリが取り外されました。もう一度USBメモリを装着してください。",
     "The USB memory was removed. Please insert the USB memory again."},
    {117, "USBメモリが装着されていません。KOVAフォルダのファイルは暗号化されないまま残ります。このまま終了しますか？",
     "The USB memory is not inserted. The files of the KOVA folder stay unencrypted. Quit anyway?"},
    {118,
     "「KOVAフォルダ」を使用中のため隠すことができません。（エラー番号：%d）\n"
     "使用していると思われるプログラムやウィンドウを閉じてから、もう一度「隠して終了」ボタンを押してください。",
     "The KOVA folder is in use and cannot be hidden. (Error number: %d)\n"
     "Close the programs and windows that may be using it, then choose \"Hide and exit\" again."},
    {119, " - (%c:)", " - (%c:)"},
    {121, "登録することができるのは3台までです。", "At most 3 PCs can be registered."},
    {122, "このPCはすでに登録済みです。", "This PC is already registered."},
    {123, "選択中の設定を削除します。よろしいですか？", "The selected entry will be removed. Are you sure?"},
    {124, "KOVA×AES - パスワードレス登録", "KOVA×AES - Password-less registration"},
    {125, "KOVA×AES - パスワードレス変更", "KOVA×AES - Password-less change"},
    {2000, "OS", "OS"},
    {2001, "PCの名前", "PC name"},
    {2002, "USBメモリ", "USB memory"},
    {2003, "デスクトップ", "desktop"},
    {3000, "KOVA×AES - 暗号化処理", "KOVA×AES - Encryption"},
    {3001, "KOVA×AES - 復号化処理", "KOVA×AES - Decryption"},
    {3011, "暗号化に失敗しました。", "Encryption failed."},
    {3012, "ファイルアクセス時にエラーが発生しました。（%s）", "An error occurred while accessing a file. (%s)"},
    {3013, "ファイルアクセス時にエラーが発生しました。", "An error occurred while accessing a file."},
    {3014, "復号化に失敗しました。", "Decryption failed."},
    {3015,
     "USBメモリ内に十分な空き容量がありません。\n"
     "KOVAフォルダの暗号化には、KOVAフォルダの容量と同じ空き容量が必要です。\n"
     "KOVAフォルダ内のファイルを減らしたり、USBメモリ内のファイルをPCに移動するなどを行い、空き容量を確保してください。",
     "There is not enough free space on the USB memory.\n"
     "Encrypting the KOVA folder needs as much free space as the KOVA folder holds.\n"
     "Make room, for example by removing files from the KOVA folder or by moving files from the USB memory to the PC."},
    {3016,
     "十分な空き容量がありません。\n"
     "KOVAフォルダの復号化には、KOVAフォルダの容量と同じ空き容量が必要です。\n"
     "ファイルを移動するなどを行い、空き容量を確保してください。",
     "There is not enough free space.\n"
     "Decrypting the KOVA folder needs as much free space as the KOVA folder holds.\n"
     "Make room, for example by moving files elsewhere."},
    {3017, "KOVA×AES - 変更", "KOVA×AES - Change"},
    {3020, "準備しています...", "Preparing..."},
    {3021, "デスクトップのファイルをUSBメモリに暗号化しています...",
     "Encrypting the desktop files to the USB memory..."},
    {3022, "USBメモリのファイルを暗号化しています...", "Encrypting the USB memory files..."},
    {3023, "USBメモリのファイルをデスクトップに復号化しています...",
     "Decrypting the USB memory files to the desktop..."},
    {3024, "USBメモリのファイルを復号化しています...", "Decrypting the USB memory files..."},
    {3025, "デスクトップのファイルを検索しています...", "Searching the desktop files..."},
    {3026, "USBメモリのファイルを検索しています...", "Searching the USB memory files..."},
    {3027, "USBメモリからデスクトップへファイルをコピーしています...",
     "Copying files from the USB memory to the desktop..."},
    {3028, "デスクトップからUSBメモリへファイルをコピーしています...",
     "Copying files from the desktop to the USB memory..."},
    {3029, "コピーが完了したデスクトップのファイルを削除しています...", "Deleting the copied desktop files..."},
    {3030, "コピーが完了したUSBメモリのファイルを削除しています...", "Deleting the copied USB memory files..."},
    {3031, "暗号化が完了したデスクトップのファイルを削除しています...", "Deleting the encrypted desktop files..."},
    {3032, "暗号化が完了したUSBメモリのファイルを削除しています...", "Deleting the encrypted USB memory files..."},
    {3033, "復号化が完了したUSBメモリのファイルを削除しています...",
     "Removing the encrypted archive from the USB memory (its files are now decrypted)..."},
    {3034, "デスクトップの一時ファイルを削除しています...", "Deleting the temporary files on the desktop..."},
    {3035, "USBメモリの一時ファイルを削除しています...", "Deleting the temporary files on the USB memory..."},
    {3036, "暗号化したデータを確認しています...", "Verifying the encrypted data..."},
    {3040, "暗号化が完了しました。\n%sの「%s」のデータは、暗号化してUSBメモリに保存しました。",
     "Encryption completed.\nThe data of \"%2$s\" on the %1$s was encrypted and saved on the USB memory."},
    {3041, "復号化が完了しました。\nUSBメモリに保存していたデータは、復号化して%s「%s」に展開しました。",
     "Decryption completed.\nThe data saved on the USB memory was decrypted into \"%2$s\" on the %1$s."},
    {3042, "ファイルの展開先（KOVAフォルダの場所）：%s", "Unpack to (place of the KOVA folder): %s"},
    {4000, "前回の処理が中断されていたため、次の復旧を行いました。",
     "The previous run was interrupted; KOVA recovered as follows."},
    {4001, "作業フォルダ「%s」の暗号化データを保管場所に戻しました。",
     "Returned the encrypted data of the work folder \"%s\" to its hidden place."},
    {4002, "「%s」の暗号化データを保管場所に戻しました。",
     "Returned the encrypted data of \"%s\" to its hidden place."},
    {4003, "暗号化データに含まれていることを確認した%d個のファイルを「%s」から削除しました。",
     "Deleted %d files from \"%s\" after checking that the encrypted data holds them."},
    {4004, "暗号化データに含まれていないファイルがあるため「%s」をそのまま残しました。",
     "Kept \"%s\" as it is: it holds files that the encrypted data does not."},
    {4005, "空の作業フォルダ「%s」を削除しました。", "Removed the empty work folder \"%s\"."},
    {4006, "書きかけの暗号化データ「%s」を削除しました。", "Deleted the unfinished encrypted data \"%s\"."},
    {4007, "「%s」を復旧できませんでした。（%s）", "Could not recover \"%s\". (%s)"},
    {4008, "暗号化データ「%s」を確認できなかったため、そのまま残しました。",
     "Left the encrypted data \"%s\" as it is: it did not pass the check."},
    {4009, "「%s」を元の場所に戻しました。", "Moved \"%s\" back to its place."},
    {4010, "「%s」は暗号化データと内容が異なるため「%s」として残しました。",
     "Kept \"%s\" as \"%s\": it differs from the encrypted data."},
    {4011, "「%s」の隠し属性を元に戻しました。", "Made \"%s\" visible again."},
    {4012, "保管場所の「%s」に目印を付け直しました。", "Marked \"%s\" in the hidden place again."},
    {4013, "書きかけの復号化ファイル「%s」を削除しました。（内容は暗号化データにあります）",
     "Deleted \"%s\", a file whose decryption was interrupted (its content is in the encrypted data)."},
    {4014, "上書き削除の途中だった「%s」を削除しました。（中身はありません）",
     "Deleted \"%s\", left empty by an interrupted overwrite-and-delete."},
    {4015, "「%s」は中断された処理の残りのようですが、その処理の記録がないため何も変更していません。",
     "\"%s\" looks left over by an interrupted run, but there is no record of that run; nothing was changed."},
    {4016, "中断された処理の記録「%s」を読めませんでした（%s）。「%s」に名前を変え、ほかには何も変更していません。",
     "The record of an interrupted run \"%s\" could not be read (%s); it was renamed to \"%s\" and nothing else was changed."},
    {4017, "中断された処理の暗号化データ「%s」を削除しました。（平文のファイルはそろっています）",
     "Deleted \"%s\", the encrypted data of the interrupted run (the plain files are complete)."},
    {4018,
     "中断された処理の記録「%s」はデスクトップのフォルダを指していますが、このPCにはその処理の記録がないか一致しません。"
     "何も変更せず、記録はそのまま残しました。（その処理を行ったPCで復旧されます）",
     "The record of an interrupted run \"%s\" names folders on the desktop, but this PC has no matching record of "
     "that run; nothing was changed and the record was kept (the PC that ran the work recovers it)."},
    {4100,
     "KOVAフォルダのデータは暗号化してUSBメモリに保存しましたが、次のファイルは暗号化されないまま残っています。"
     "これらのファイルは保護されていません。\n%s",
     "The data of the KOVA folder was encrypted and saved on the USB memory, but the following files are "
     "left unencrypted. They are NOT protected.\n%s"},
    {4101,
     "「%s」と「%s」は暗号化データの中で同じ名前になるため、KOVAフォルダを隠すことができません。"
     "どちらかの名前を変更してください。（何も削除していません）",
     "\"%s\" and \"%s\" would get the same name in the encrypted data, so the KOVA folder cannot be hidden. "
     "Rename one of them. (Nothing was deleted.)"},
    {4102, "次の名前はWindowsでは元どおりに戻せません。（隠す処理は続けます）\n%s",
     "These names will not come back whole on Windows (the folder is hidden all the same):\n%s"},
    {4103, "大文字と小文字だけが違う名前", "differs from another name only in letter case"},
    {4104, "Windowsの予約名", "a reserved name on Windows"},
    {4105, "末尾がピリオドまたは空白", "ends in a dot or a space"},
    {4106, "260文字を超えるパス", "a path longer than 260 characters"},
    {4107, "シンボリックリンク（リンク先の文字列だけを保存します）", "a symbolic link (only its link text is stored)"},
    {4108, "デスクトップの「%s」は別のUSBメモリが開いたKOVAフォルダのため、このUSBメモリ用に「%s」を作りました。",
     "\"%s\" on the desktop is the KOVA folder another USB memory opened; \"%s\" was made for this USB memory."},
    {4200, "USBメモリのフォルダ「%s」が見つかりません。USBメモリを装着してから、もう一度起動してください。",
     "The USB memory's folder \"%s\" was not found. Attach the USB memory and start again."},
    {4201, "KOVAフォルダのあるUSBメモリが見つかりません。USBメモリを装着してから、もう一度起動してください。",
     "No USB memory with a KOVA folder was found. Attach the USB memory and start again."},
    {4202,
     "このパスワードでは、このUSBメモリに隠してあるKOVAフォルダを開けません。隠したときのパスワードを入力してください。",
     "This password does not open the KOVA folder hidden on this USB memory. Type the password it was hidden with."},
    {4203, "設定ファイルを今は読み取れません（ファイルは残してあります）。\n%s",
     "The settings file cannot be read just now (it is kept).\n%s"},
    {4204, "KOVAフォルダが「%s」から削除されたか移動されたため、隠さずに終了します。",
     "The KOVA folder was deleted or moved away from \"%s\"; KOVA ends without hiding it."},
    {4205, "このUSBメモリで開いたKOVAフォルダを記録できませんでした。\n%s",
     "Could not record which KOVA folder this USB memory opened.\n%s"},
    {4206, "暗号化アーカイブは作成しましたが、暗号化されていないファイルが残っています。",
     "The archive was made, but files remain unencrypted."},
    {4207, "このUSBメモリ（%s）のKOVAはすでに実行中です。", "KOVA is already running for this USB memory (%s)."},
    {4208, "実行中のKOVAを確認するためのフォルダを使えません。\n%s",
     "The folder that tells running KOVA programs apart cannot be used.\n%s"},
    {4209, "「%s」のKOVAフォルダを開きますか？", "Open the KOVA folder of %s?"},
    {4210,
     "このプログラムのあるドライブ（%s）はUSBメモリではありません。KOVAを使うUSBメモリにこのプログラムを置き、"
     "そこから起動してください。",
     "The drive this program lies on (%s) is not a USB memory. Put the program on the USB memory you use KOVA "
     "with and start it from there."},
    {4211,
     "このプログラムはドライブ文字のある場所から起動されていません（ネットワーク上のフォルダなど）。"
     "USBメモリに置いたこのプログラムを起動してください。",
     "This program was not started from a drive with a letter (it lies in a network folder, for example). "
     "Start the copy on your USB memory."},
    {4220, "「KOVAフォルダ」を使用中のため隠すことができません。\n%s（プロセス番号：%d）が「%s」を使用しています。\n%s",
     "The KOVA folder is in use and cannot be hidden.\n%s (process %d) is using \"%s\".\n%s"},
    {4221, "「KOVAフォルダ」を使用中のため移動できません。\n%s（プロセス番号：%d）が「%s」を使用しています。\n%s",
     "The KOVA folder is in use and cannot be moved.\n%s (process %d) is using \"%s\".\n%s"},
    {4222,
     "このプログラムを終了するか、使用中のファイルやフォルダを閉じてから、もう一度「隠して終了」ボタンを押してください。",
     "End that program, or close the file or leave the folder it uses, then choose \"Hide and exit\" again."},
    {4223, "このプログラムを終了するか、使用中のファイルやフォルダを閉じてから、もう一度設定を変更してください。",
     "End that program, or close the file or leave the folder it uses, then change the setting again."},
    {4230,
     "「%s」は別のUSBメモリ（%s）で開いたKOVAフォルダです。このUSBメモリ（%s、%s）には隠せません。"
     "何も削除していません。そのUSBメモリを装着してから隠してください。",
     "\"%s\" is the KOVA folder another USB memory (%s) opened; it cannot be hidden into this USB memory (%s, at %s). "
     "Nothing was deleted. Attach that USB memory and hide it from there."},
    {4231,
     "「%s」のUSBメモリ（%s）は、KOVAフォルダを開いたUSBメモリ（%s）ではありません。"
     "KOVAフォルダは暗号化されずに残っています。開いたUSBメモリを装着してください。",
     "The USB memory at \"%s\" (%s) is not the one the KOVA folder was opened from (%s). "
     "The KOVA folder stays unencrypted; attach the USB memory it was opened from."},
    {4232, "このUSBメモリの識別情報を書き込めませんでした。\n%s",
     "Could not write the identity of this USB memory.\n%s"},
    {4240, "次のフォルダはほかのユーザーも変更できるため使わず、代わりに自分専用のフォルダを使います。\n%s",
     "Other users can change these folders, so KOVA does not use them and uses private folders instead:\n%s"},
    {4300, "このUSBメモリ（%s）はまだKOVA用に設定されていません。", "This USB memory (%s) is not set up for KOVA yet."},
    {4301, "ヒントに設定ファイルへ保存できない文字（絵文字など）があります。ほかの文字にしてください。",
     "The hint has a character the settings file cannot store (an emoji, for example). Use other characters."},
    {4310,
     "パスワードが%d文字未満です。短いパスワードは、USBメモリの設定ファイルからすぐに割り出されてしまいます。このパスワードを使いますか？",
     "The password has fewer than %d characters. A short password is quickly worked out from the settings file on the USB memory. Use it anyway?"},
};

// The numbers are copied into their own constant array so MessageIds can hand out a span of ints
// that lives as long as the program.
constexpr auto MakeIds() {
    std::array<int, std::size(kTable)> ids{};
    for (size_t i = 0; i < std::size(kTable); ++i) ids[i] = kTable[i].id;
    return ids;
}
constexpr auto kIds = MakeIds();

// The strict comparison catches duplicates as well as disorder; Find's lower_bound depends on
// both.
constexpr bool Sorted() {
    for (size_t i = 1; i < std::size(kTable); ++i)
        if (kTable[i - 1].id >= kTable[i].id) return false;
    return true;
}
static_assert(Sorted(), "the string table must be sorted by number without duplicates");

// Relaxed ordering is enough because only this one value is shared. No other data is published
// through it.
std::atomic<Language> g_language{Language::English};

// lower_bound returns the first entry not below id. A gap in the numbers, such as 110, lands on
// the next entry, and the id check turns that into nullptr.
const Entry* Find(int id) {
    const auto* end = std::end(kTable);
    const auto* it = std::lower_bound(std::begin(kTable), end, id, [](const Entry& e, int v) { return e.id < v; });
    return it != end && it->id == id ? it : nullptr;
}

// The next value of the wanted kind, starting at `next` (values are consumed
// in order; a value of another kind stops the replacement there).
template <typename T>
const T* Take(std::initializer_list<MessageArg> args, size_t index) {
    // Reading past the supplied values gives nullptr rather than touching memory beyond the list.
    if (index >= args.size()) return nullptr;
    return std::get_if<T>(args.begin() + index);
}

}  // namespace

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F. "JA_jp" gives
// Japanese, while "jp" and "C" give English.
Language LanguageFromLocale(std::string_view locale) {
    if (locale.size() >= 2 && std::tolower(static_cast<unsigned char>(locale[0])) == 'j' &&
        std::tolower(static_cast<unsigned char>(locale[1])) == 'a')
        return Language::Japanese;
    return Language::English;
}

// An empty variable counts as unset, so LC_ALL="" with LANG=ja_JP.UTF-8 gives Japanese. The first
// non-empty one decides alone, so LC_ALL=C overrides a Japanese LANG.
Language LanguageOfEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return LanguageFromLocale(value);
    }
    return Language::English;
}

void SetMessageLanguage(Language language) { g_language.store(language, std::memory_order_relaxed); }
Language GetMessageLanguage() { return g_language.load(std::memory_order_relaxed); }

const char* MessageText(int id, Language language) {
    const Entry* e = Find(id);
    // The caller must handle nullptr, which only an unknown number produces.
    if (e == nullptr) return nullptr;
    return language == Language::Japanese ? e->japanese : e->english;
}

const char* MessageText(int id) { return MessageText(id, GetMessageLanguage()); }

std::span<const int> MessageIds() { return kIds; }

// The result is built by hand rather than with printf, so an argument of the wrong kind never
// turns into reading memory.
std::string FormatMessageText(int id, Language language, std::initializer_list<MessageArg> args) {
    const char* text = MessageText(id, language);
    // An unknown number returns early, so the rest of the function only ever walks a table text.
    if (text == nullptr) return "#" + std::to_string(id);
    const std::string_view format(text);
    std::string out;
    out.reserve(format.size() + 64);
    // Plain placeholders take the values in order, while positional ones leave this counter alone.
    size_t next = 0;  // the value the next plain placeholder takes
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A '%' at the very end of the text has nothing after it and is copied as it stands.
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        // "%%", "%s", "%d", "%c", and the positional "%N$s" forms that let a
        // translation put the values in another order.
        size_t j = i + 1;
        size_t index = next;
        bool positional = false;
        // Only one digit is read, so "%1$s" to "%9$s" address at most nine values. The digit
        // counts from one, while the index counts from zero.
        if (format[j] >= '1' && format[j] <= '9' && j + 1 < format.size() && format[j + 1] == '$') {
            index = static_cast<size_t>(format[j] - '1');
            positional = true;
            j += 2;
            // If the text ends right after the "$", the remaining characters are copied and the
            // loop stops.
            if (j >= format.size()) {
                out.append(format.substr(i));
                break;
            }
        }
        const char kind = format[j];
        bool done = true;
        // "%%" is only recognised in plain form. "%1$%" falls through to the last branch and is
        // copied as it stands.
        if (kind == '%' && !positional) {
            out += '%';
        } else if (kind == 's') {
            // Take returns nothing both when the index is past the values and when the value there
            // holds another kind.
            if (const auto* v = Take<std::string_view>(args, index))
                out.append(*v);
            else
                done = false;
        } else if (kind == 'd') {
            if (const auto* v = Take<long long>(args, index))
                out.append(std::to_string(*v));
            else
                done = false;
        } else if (kind == 'c') {
            if (const auto* v = Take<char>(args, index))
                out += *v;
            else
                done = false;
        } else {
            // Any other character after the '%' leaves the whole placeholder in the text as
            // written.
            done = false;
        }
        // A placeholder that got no value is copied verbatim and does not advance next, so the
        // following plain placeholder tries the same value. With 4003 and only {"x"}, the "%d"
        // stays and "%s" gets "x".
        if (!done) {
            out.append(format.substr(i, j - i + 1));
        } else if (kind != '%' && !positional) {
            ++next;
        }
        // The loop's own increment then moves past the placeholder's last character.
        i = j;
    }
    return out;
}

std::string FormatMessageText(int id, std::initializer_list<MessageArg> args) {
    return FormatMessageText(id, GetMessageLanguage(), args);
}

// The system text is trimmed of trailing CR and LF so the message does not end in a blank line. A
// zero code, or a code without text, gives 3013 instead of 3012.
std::string FileAccessErrorText(int code, std::string_view path, Language language) {
    std::string system = code != 0 ? kova::platform::ErrorText(code) : std::string();
    while (!system.empty() && (system.back() == '\r' || system.back() == '\n')) system.pop_back();
    std::string message = system.empty()
                              ? FormatMessageText(IDS_FILE_ACCESS_ERROR, language, {})
                              : FormatMessageText(IDS_FILE_ACCESS_ERROR_TEXT, language, {std::string_view(system)});
    // With a path, the result is the path, a line feed, then the message.
    if (path.empty()) return message;
    std::string out(path);
    out += '\n';
    out += message;
    return out;
}

std::string FileAccessErrorText(int code, std::string_view path) {
    return FileAccessErrorText(code, path, GetMessageLanguage());
}

}  // namespace KOVA

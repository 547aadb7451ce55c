/*
 * Holds the terminal program's user-facing texts in English and Japanese, one row per CliText id
 * in id order; CliText picks a row by id and a column by language. The table is a constant array
 * of pointer pairs to string literals, so nothing is built or freed at run time. Some texts carry
 * capitalized words such as COMMAND, PLACE, FOLDER and NAME, and one a %s; MessageBoxText in
 * ProgressView.cpp replaces the first COMMAND of the in-use texts with the close command line.
 * Prompts and the option-error prefixes end in a space so the typed answer or the value follows on
 * the same line.
 */
#include "apps/kova-cli/Texts.h"

namespace kova::kovacli {

namespace {

// One row of the table: the same message in both languages. Both members point at string literals,
// which have static storage duration, so the pointers CliText hands out stay valid for the whole
// run and callers must neither free nor modify them. Rows are brace-initialized in member order,
// english first, so a row written as {a, b} puts a in english; swapping the two members would swap
// the languages of every row without any compile error.
struct Pair {
    // The text returned for every language value other than Japanese. Entries written as several
    // adjacent literals, like the help footer and the longer hints, are joined by the compiler
    // into one string, so a text may span several lines through embedded "\n" and still be a
    // single row.
    const char* english;
    // The text returned for Japanese. Each capitalized word of an English text, such as COMMAND,
    // PLACE, FOLDER, NAME, DIR or FILE, and the %s of the PC name prompt, appear unchanged in the
    // Japanese text of the same row, so a replacement made by searching for that word works in
    // both languages; the yes/no prompt is identical in both.
    const char* japanese;
};

constexpr Pair kTexts[T_CLI_TEXT_COUNT] = {
    /* T_PASSWORD_PROMPT */ {"Password: ", "パスワード: "},
    /* T_NEW_PASSWORD_PROMPT */ {"New password: ", "新しいパスワード: "},
    /* T_CONFIRM_PROMPT */ {"Confirm password: ", "パスワード確認: "},
    /* T_HINT_PROMPT */ {"Password hint (may be empty): ", "パスワードのヒント（省略可）: "},
    /* T_PLACE_PROMPT */
    {"Place of the KOVA folder, usb or desktop [usb]: ", "KOVAフォルダの場所 usb または desktop [usb]: "},
    /* T_YES_NO_PROMPT */ {"[y/N] ", "[y/N] "},
    /* T_ANSWERED_YES */ {"(answered yes by --yes)", "（--yes により「はい」）"},
    /* T_FIRST_RUN */
    {"First use of this USB memory: set the password for using this software.",
     "このソフトウェアを使用するためのパスワードを設定してください。"},
    /* T_CANCELLED */ {"cancelled", "キャンセルしました"},
    /* T_NO_TERMINAL */ {"no terminal to ask on", "入力を求める端末がありません"},
    /* T_HINT_PASSWORD_STDIN */
    {"give the password on standard input with --password-stdin (and --yes for questions)",
     "--password-stdin でパスワードを標準入力から渡してください（質問には --yes）"},
    /* T_STDIN_ENDED */ {"standard input ended before a password line", "標準入力にパスワードの行がありません"},
    /* T_TERMINAL_FAILED */ {"cannot read from the terminal", "端末から読み取れません"},
    /* T_HINT_DRIVE */
    {"name the USB memory's mount point with --drive DIR", "--drive DIR でUSBメモリのマウント先を指定してください"},
    /* T_BAD_SETTINGS_KEY */
    {"the settings key must be 32 hexadecimal digits", "設定キーは16進数32桁で指定してください"},
    /* T_HINT_ALREADY_RUNNING */
    {"wait until it has ended, then try again", "その処理が終わってから、もう一度実行してください"},
    /* T_HINT_OPEN_FIRST */
    {"run \"kova-cli open\" to set it up", "\"kova-cli open\" で初期設定してください"},
    /* T_HINT_YES */ {"answer with --yes when there is no terminal", "端末がないときは --yes で答えてください"},
    /* T_UNLOCKED_AT */ {"the KOVA folder is open at", "KOVAフォルダの場所"},
    /* T_LOCKED */ {"the KOVA folder is locked", "KOVAフォルダを隠しました"},
    /* T_NOT_LOCKED */
    {"nothing was locked; the KOVA folder stays as it is", "何も隠していません。KOVAフォルダはそのままです"},
    /* T_HINT_CLOSE */
    {"when you are done, lock it with: COMMAND", "使い終わったら次のコマンドで隠してください: COMMAND"},
    /* T_HINT_MEND */
    {"type the password the folder was locked with", "KOVAフォルダを隠したときのパスワードを入力してください"},
    /* T_BAD_PLACE */ {"the place is usb or desktop", "場所は usb か desktop です"},
    /* T_NOTHING_CHANGED */ {"nothing changed; nothing was written", "変更はありません。何も書き込んでいません"},
    /* T_SAVED */ {"settings saved", "設定を保存しました"},
    /* T_NO_ENTRY */ {"no registered PC has that number", "その番号の登録PCはありません"},
    /* T_PASSWORDLESS_ADDED */ {"this PC is registered for password-less use", "このPCをパスワードレスに登録しました"},
    /* T_PASSWORDLESS_NONE */
    {"no PC is registered for password-less use", "パスワードレスに登録しているPCはありません"},
    /* T_THIS_PC */ {"this PC", "このPC"},
    /* T_HINT_ANOTHER_PASSWORD */
    {"type it again; with --password-stdin the new password is the second line",
     "もう一度入力してください。--password-stdin では新しいパスワードは2行目です"},
    /* T_UNLOCK_FAILED */ {"the KOVA folder was not opened", "KOVAフォルダを開けませんでした"},
    /* T_LOCK_FAILED_KEPT */
    {"the KOVA folder was not locked; it stays as it was", "KOVAフォルダを隠せませんでした。元のままです"},
    /* T_HINT_RELOCATED */ {"the KOVA folder is now at", "KOVAフォルダの新しい場所"},
    /* T_PASSWORD_WHILE_LOCKED */
    {"the password cannot change while the KOVA folder is locked: its archive needs the old one; open it first",
     "KOVAフォルダを隠している間はパスワードを変更できません（暗号化アーカイブには元のパスワードが必要です）。先に開いてください"},
    /* T_NOT_FULLY_LOCKED */
    {"the KOVA folder is NOT fully locked: the files above are still plain (the archive is kept)",
     "KOVAフォルダは完全には隠せていません。上のファイルは暗号化されていません（暗号化データは保存済みです）"},
    /* T_HINT_NOT_FULLY_LOCKED */
    {"move or delete those files yourself; \"kova-cli status\" shows them until they are gone",
     "これらのファイルを移動または削除してください。なくなるまで \"kova-cli status\" に表示されます"},
    /* T_AMBIGUOUS_FOLDERS */
    {"more than one folder is marked as a KOVA folder, and which one this USB memory opened is not known; "
     "nothing was locked:",
     "KOVAフォルダの目印が付いたフォルダが複数あり、このUSBメモリで開いたフォルダがどれか分かりません。何も隠していません:"},
    /* T_HINT_AMBIGUOUS_FOLDERS */
    {"remove the marker (desktop.ini) of the folders that are not yours, or run \"kova-cli open\" first",
     "自分のものでないフォルダの目印（desktop.ini）を削除するか、先に \"kova-cli open\" を実行してください"},
    /* T_SETTINGS_KEY_VISIBLE */
    {"a key given with --settings-key is visible to every user of this computer in the process list; "
     "use --settings-key-file FILE or --settings-key-stdin",
     "--settings-key で指定したキーは、このコンピューターのすべてのユーザーがプロセス一覧で見ることができます。"
     "--settings-key-file FILE または --settings-key-stdin を使ってください"},
/* T_SETTINGS_KEY_FILE_UNSAFE */
#ifdef _WIN32
    {"the settings key file must be a regular file of your own that no one else can read or write "
     "(in its security properties, only you, SYSTEM and Administrators)",
     "設定キーのファイルは、自分が所有し他の人が読み書きできない通常のファイルにしてください"
     "（セキュリティのプロパティで、自分・SYSTEM・Administrators のみ）"},
#else
    {"the settings key file must be a regular file of your own that no one else can read or write (chmod 600)",
     "設定キーのファイルは、自分が所有し他の人が読み書きできない通常のファイルにしてください（chmod 600）"},
#endif
    /* T_SETTINGS_KEY_FILE_UNREADABLE */ {"cannot read the settings key file", "設定キーのファイルを読み取れません"},
    /* T_STDIN_ENDED_KEY */
    {"standard input ended before the settings key line", "標準入力に設定キーの行がありません"},
    /* T_SETTINGS_KEPT_AS */
    {"the unreadable settings file was kept as", "読み取れなかった設定ファイルは次の名前で残してあります"},
    /* T_ATTRIBUTES_NOT_KEPT */
    {"the file system of this USB memory cannot keep the hidden and system attributes: on Windows the data folder "
     "and the hidden KOVA folder will show as ordinary folders (their contents stay encrypted)",
     "このUSBメモリのファイルシステムには隠し属性とシステム属性を設定できません。Windowsではデータフォルダと"
     "隠したKOVAフォルダが普通のフォルダとして表示されます（中身は暗号化されたままです）"},
    /* T_ALREADY_LOCKED */
    {"the KOVA folder is already locked; nothing was left to lock",
     "KOVAフォルダはすでに隠してあります。隠すものはありませんでした"},
    /* T_HINT_ALREADY_LOCKED */
    {"\"kova-cli status\" shows its archive; \"kova-cli open\" opens it again",
     "\"kova-cli status\" で暗号化データを確認できます。\"kova-cli open\" でもう一度開けます"},
    /* T_UNMARKED_FOLDER */
    {"nothing was locked: a folder named like the KOVA folder has lost its marker (desktop.ini), so it is not taken for the KOVA folder:",
     "何も隠していません。KOVAフォルダと同じ名前のフォルダが目印（desktop.ini）をなくしているため、KOVAフォルダとして扱いません:"},
    /* T_HINT_UNMARKED_FOLDER */
    {"if it holds your files, run \"kova-cli open\", move the files into the KOVA folder it shows, then close again",
     "自分のファイルが入っている場合は、\"kova-cli open\" で表示されるKOVAフォルダにファイルを移してから、もう一度隠してください"},
    /* T_FOLDER_DEEPER */
    {"nothing was locked: the KOVA folder is not directly in PLACE but in a folder inside it:",
     "何も隠していません。KOVAフォルダが PLACE の直下ではなく、その中のフォルダにあります:"},
    /* T_HINT_FOLDER_DEEPER */
    {"move it back directly into PLACE, then close again", "PLACE の直下に戻してから、もう一度隠してください"},
    /* T_OTHER_DESKTOP */
    {"nothing was locked: the KOVA folder of this USB memory is shown on a desktop, and the desktop PLACE holds none",
     "何も隠していません。このUSBメモリのKOVAフォルダはデスクトップに表示する設定ですが、デスクトップ PLACE にはありません"},
    /* T_HINT_OTHER_DESKTOP_KNOWN */
    {"it was opened at FOLDER; lock it with: COMMAND", "FOLDER に開いています。次のコマンドで隠してください: COMMAND"},
    /* T_HINT_OTHER_DESKTOP */
    {"if it was opened with --desktop DIR, give the same --desktop DIR to close",
     "--desktop DIR を付けて開いた場合は、同じ --desktop DIR を付けて隠してください"},
    /* T_NO_FOLDER */
    {"nothing was locked: there is no KOVA folder in PLACE", "何も隠していません。PLACE にKOVAフォルダがありません"},
    /* T_HINT_NO_FOLDER */
    {"\"kova-cli status\" shows the state of this USB memory",
     "\"kova-cli status\" でこのUSBメモリの状態を確認できます"},
    /* T_IN_USE_AGAIN */
    {"Close the programs and windows that may be using it, then lock it again with: COMMAND",
     "使用していると思われるプログラムやウィンドウを閉じてから、次のコマンドでもう一度隠してください: COMMAND"},
    /* T_UNKNOWN_COMMAND */
    {"unknown command NAME", "不明なコマンドです: NAME"},
    /* T_NO_COMMAND */
    {"no command given", "コマンドがありません"},
    /* T_HINT_HELP */
    {"run \"kova-cli --help\" for the commands and options",
     "コマンドとオプションは \"kova-cli --help\" で確認できます"},
    /* T_EMPTY_DRIVE */
    {"--drive was given an empty path", "--drive に空のパスが指定されました"},
    /* T_LINE_TOO_LONG */
    {"the typed line is longer than the terminal can pass on whole; it was not taken",
     "入力した行が長すぎて端末から完全には受け取れません。使用しませんでした"},
    /* T_OPTION_ERROR */
    {"bad command line: ", "コマンドラインが不正です: "},
    /* T_OPTION_UNEXPECTED */
    {"unexpected arguments: ", "余分な引数があります: "},
    /* T_OPTION_BAD_VALUE */
    {"a value is not allowed: ", "指定できない値です: "},
    /* T_OPTION_NEEDS_VALUE */
    {"an option is missing its value: ", "オプションの値がありません: "},
    /* T_OPTION_EXCLUDES */
    {"these options cannot be given together: ", "同時に指定できないオプションです: "},
    /* T_OPTION_REQUIRED */
    {"a required argument is missing: ", "必要な引数がありません: "},
    /* T_OPTION_UNKNOWN */
    {"unknown option: ", "不明なオプションです: "},
    /* T_ST_DRIVE */
    {"drive", "ドライブ"},
    /* T_ST_NOT_ATTACHED */
    {"not attached", "接続されていません"},
    /* T_ST_DATA_FOLDER */
    {"data folder", "データフォルダ"},
    /* T_ST_NONE */
    {"none", "なし"},
    /* T_ST_SETTINGS */
    {"settings", "設定"},
    /* T_ST_READABLE */
    {"readable", "読み取れます"},
    /* T_ST_NOT_READABLE */
    {"not readable", "読み取れません"},
    /* T_ST_PLACE */
    {"place", "場所"},
    /* T_ST_STATE */
    {"state", "状態"},
    /* T_ST_NOT_SET_UP */
    {"not set up", "未設定"},
    /* T_ST_NOT_FULLY_LOCKED */
    {"not fully locked (plain files remain)", "完全には隠せていません（暗号化されていないファイルがあります）"},
    /* T_ST_UNLOCKED */
    {"unlocked", "開いています"},
    /* T_ST_LOCKED */
    {"locked", "隠しています"},
    /* T_ST_NO_FOLDER */
    {"no KOVA folder", "KOVAフォルダなし"},
    /* T_ST_KOVA_FOLDER */
    {"KOVA folder", "KOVAフォルダ"},
    /* T_ST_ARCHIVE */
    {"archive", "暗号化データ"},
    /* T_ST_PLAIN */
    {"plain", "暗号化されていないファイル"},
    /* T_ST_PASSWORDLESS */
    {"password-less PCs", "パスワードレスのPC"},
    /* T_ST_REGISTERED */
    {"this PC registered", "このPCの登録"},
    /* T_ST_YES */
    {"yes", "あり"},
    /* T_ST_NO */
    {"no", "なし"},
    /* T_HELP_DESCRIPTION */
    {"kova-cli: the KOVA folder of a USB memory, from a terminal",
     "kova-cli: USBメモリのKOVAフォルダを端末から操作します"},
    /* T_HELP_FOOTER */
    {"Keeps the KOVA folder of a USB memory: open unlocks it, close encrypts it into one\n"
     "archive on the USB memory and hides it.\n"
     "\n"
     "Exit status:\n"
     "  0    done (open: the folder is unlocked; close: the folder is locked, or was locked\n"
     "       already: a note says so)\n"
     "  1    failed (the message says why; close: also when there was no folder to lock)\n"
     "  2    usage error (bad option, unknown command, no drive, no terminal for a question)\n"
     "  3    wrong password, or refused (another kova-cli runs on the drive, an answer no,\n"
     "       a limit of the settings, more than one marked KOVA folder to choose from)\n"
     "  4    close: not fully locked; the archive is kept, but the files it names are still\n"
     "       plain (status shows them until they are gone)\n"
     "  130  cancelled (Ctrl-C, or Ctrl-D at a question); the folder is back as it was\n",
     "USBメモリのKOVAフォルダを管理します。open で開き、close でUSBメモリ上の1つの\n"
     "暗号化データにして隠します。\n"
     "\n"
     "終了ステータス:\n"
     "  0    完了（open: KOVAフォルダを開きました。close: 隠しました、またはすでに隠して\n"
     "       ありました。その場合はその旨を表示します）\n"
     "  1    失敗（理由を表示します。close: 隠すフォルダがなかったときも）\n"
     "  2    使い方の誤り（不正なオプション、不明なコマンド、ドライブの指定なし、質問する端末なし）\n"
     "  3    パスワードが違う、または拒否（このドライブで別の kova-cli が実行中、「いいえ」の回答、\n"
     "       設定の制限、目印のあるKOVAフォルダが複数ある）\n"
     "  4    close: 完全には隠せていません。暗号化データは保存済みですが、表示されたファイルは\n"
     "       暗号化されていません（なくなるまで status に表示されます）\n"
     "  130  キャンセル（Ctrl-C、または質問での Ctrl-D）。KOVAフォルダは元のままです\n"},
    /* T_HELP_OPEN */
    {"unlock the KOVA folder (after the password, or at once on a registered PC); the first run sets the password, hint and place",
     "KOVAフォルダを開きます（パスワードの入力後、登録PCではすぐに）。初回はパスワード、ヒント、場所を設定します"},
    /* T_HELP_CLOSE */
    {"hide and exit: encrypt the KOVA folder into the archive on the USB memory and hide it",
     "隠して終了: KOVAフォルダをUSBメモリ上の暗号化データにして隠します"},
    /* T_HELP_STATUS */
    {"show the drive, the settings, the place and state of the KOVA folder and the registered PCs",
     "ドライブ、設定、KOVAフォルダの場所と状態、登録PCを表示します"},
    /* T_HELP_SETTINGS */
    {"after the password, show the settings or change them (a changed place moves the unlocked KOVA folder)",
     "パスワードの入力後、設定を表示または変更します（場所を変えると開いているKOVAフォルダを移動します）"},
    /* T_HELP_PASSWORDLESS */
    {"the PCs that open without a password (at most 3)", "パスワードなしで開けるPC（3台まで）"},
    /* T_HELP_RUN */
    {"open the KOVA folder and stay: show its state, notice a pulled USB memory and a moved or deleted folder; "
     "Ctrl-C, SIGTERM or SIGHUP hides it and exits",
     "KOVAフォルダを開いたまま待機します。状態を表示し、USBメモリの取り外しとフォルダの移動・削除を知らせます。"
     "Ctrl-C、SIGTERM、SIGHUPで隠して終了します"},
    /* T_HELP_DRIVE */
    {"the USB memory's mount point (required unless this program lies on a removable volume)",
     "USBメモリのマウント先（このプログラムがリムーバブルボリューム上にあるときは省略可）"},
    /* T_HELP_DESKTOP */
    {"the desktop folder (default: the XDG desktop folder)", "デスクトップフォルダ（既定: XDGのデスクトップフォルダ）"},
    /* T_HELP_LANG */
    {"language of the messages (default: the locale)", "メッセージの言語（既定: ロケール）"},
    /* T_HELP_PASSWORD_STDIN */
    {"read the password (and nothing else on a first run) from one line of standard input",
     "パスワードを標準入力の1行から読み取ります（初回もパスワードのみ）"},
    /* T_HELP_NO_VERIFY */
    {"close without reading the new archive back before deleting",
     "削除の前に新しい暗号化データを読み戻して確認せずに隠します"},
    /* T_HELP_YES */
    {"answer yes to every question (with --password-stdin a short new password is taken with a warning even without it)",
     "すべての質問に「はい」と答えます（--password-stdin の短い新しいパスワードは、これがなくても警告付きで使います）"},
    /* T_HELP_KEY_FILE */
    {"read the settings file's key (32 hexadecimal digits) from FILE, a file of your own that no one else can read or write (default: the built-in key)",
     "設定ファイルのキー（16進数32桁）を FILE から読み取ります。自分が所有し、他の人が読み書きできないファイルにしてください（既定: 組み込みのキー）"},
    /* T_HELP_KEY_STDIN */
    {"read the settings file's key from the first line of standard input (with --password-stdin the password is the next line)",
     "設定ファイルのキーを標準入力の1行目から読み取ります（--password-stdin のパスワードは次の行）"},
    /* T_HELP_KEY */
    {"the settings file's key as 32 hexadecimal digits; other users can see it in the process list, prefer --settings-key-file or --settings-key-stdin",
     "設定ファイルのキー（16進数32桁）。他のユーザーがプロセス一覧で見られるため、--settings-key-file か --settings-key-stdin を使ってください"},
    /* T_HELP_HELP */ {"print this help and exit", "このヘルプを表示して終了します"},
    /* T_HELP_USAGE */ {"Usage", "使い方"},
    /* T_HELP_OPTIONS */ {"Options", "オプション"},
    /* T_HELP_COMMANDS */ {"Commands", "コマンド"},
    /* T_HANDED_OVER */
    {"KOVA already runs for this USB memory; it was asked to show its state",
     "このUSBメモリのKOVAはすでに実行中です。実行中のKOVAに状態の表示を頼みました"},
    /* T_CHOOSE_DRIVE */
    {"several USB memories hold a KOVA folder:", "KOVAフォルダのあるUSBメモリが複数あります:"},
    /* T_DRIVE_NUMBER_PROMPT */ {"Number of the USB memory to use: ", "使うUSBメモリの番号: "},
    /* T_PC_NAME_PROMPT */ {"Name of this PC [%s]: ", "このPCの名前 [%s]: "},
    /* T_RUNNING */
    {"KOVA keeps the folder open; Ctrl-C hides it and exits", "KOVAフォルダを開いています。Ctrl-Cで隠して終了します"},
    /* T_STATE_FOLDER */ {"KOVA folder", "KOVAフォルダ"},
    /* T_STATE_DRIVE */ {"USB memory", "USBメモリ"},
    // The windowed editions' advice names their button; the terminal names its command.
    /* T_IN_USE_RETRY_CLOSE */
    {"End that program, or close the file or leave the folder it uses, then lock it again with: COMMAND",
     "このプログラムを終了するか、使用中のファイルやフォルダを閉じてから、次のコマンドでもう一度隠してください: COMMAND"},
    // The same in a resident run, whose hide and exit is Ctrl-C.
    /* T_IN_USE_RETRY_INTERRUPT */
    {"End that program, or close the file or leave the folder it uses, then press Ctrl-C again.",
     "このプログラムを終了するか、使用中のファイルやフォルダを閉じてから、もう一度 Ctrl-C を押してください。"},
    /* T_IN_USE_INTERRUPT_AGAIN */
    {"Close the programs and windows that may be using it, then press Ctrl-C again.",
     "使用していると思われるプログラムやウィンドウを閉じてから、もう一度 Ctrl-C を押してください。"},
    // Hide and exit answered no (or not answered) while the USB memory is away.
    /* T_PLAIN_WAITING */
    {"the KOVA folder stays unencrypted at FOLDER; waiting for its USB memory (Ctrl-C asks again)",
     "KOVAフォルダ（FOLDER）は暗号化されないまま残っています。USBメモリを待っています（Ctrl-Cでもう一度確認します）"},
    /* T_PLAIN_ENDED */
    {"the KOVA folder stays unencrypted at FOLDER", "KOVAフォルダ（FOLDER）は暗号化されないまま残っています"},
    /* T_HINT_LOCK_LATER */
    {"attach the USB memory and lock it with: COMMAND", "USBメモリを装着してから次のコマンドで隠してください: COMMAND"},
    // --password-stdin without --yes: the question of a short password is not asked.
    /* T_SHORT_PASSWORD_TAKEN */
    {"the new password has fewer than 8 characters and is easily worked out from the settings file; it is used as "
     "given (--password-stdin). Set a longer one with: kova-cli settings --new-password",
     "新しいパスワードは8文字未満のため、設定ファイルから容易に割り出されます。指定どおりに使います（--password-stdin）。"
     "長いパスワードへの変更: kova-cli settings --new-password"},
};

}  // namespace

// Looks a text up without copying: the result points into the constant table. An id outside 0 to
// T_CLI_TEXT_COUNT - 1 yields an empty string rather than a null pointer, so the result can be
// streamed or turned into a std::string even then. Callers that fill in a word, as MessageBoxText
// does with COMMAND, copy the result into a std::string first, because the table cannot be
// changed.
const char* CliText(CliTextId id, KOVA::Language language) {
    // The lower bound guards against an id made from a negative or converted value, which would
    // index before the array. Both checks come before any access, so kTexts is read only at valid
    // indexes. Example: id T_CLI_TEXT_COUNT returns "", and id T_CLI_TEXT_COUNT - 1 returns the
    // last row, the short-password warning.
    if (id < 0 || id >= T_CLI_TEXT_COUNT) return "";
    // Only KOVA::Language::Japanese selects the Japanese column; any other value of the enum falls
    // back to English, so a language added to the enum without a column here shows the English
    // texts. Example: CliText(T_CANCELLED, KOVA::Language::Japanese) gives the Japanese text of
    // that row, while any other language gives "cancelled".
    return language == KOVA::Language::Japanese ? kTexts[id].japanese : kTexts[id].english;
}

}  // namespace kova::kovacli

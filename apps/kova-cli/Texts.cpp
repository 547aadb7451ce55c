#include "apps/kova-cli/Texts.h"

namespace kova::kovacli {

namespace {

struct Pair {
    const char* english;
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
    /* T_HINT_DRIVE */ {"name the USB memory's mount point with --drive DIR", "--drive DIR でUSBメモリのマウント先を指定してください"},
    /* T_BAD_SETTINGS_KEY */
    {"the settings key must be 32 hexadecimal digits", "設定キーは16進数32桁で指定してください"},
    /* T_HINT_ALREADY_RUNNING */
    {"wait until it has ended, then try again", "その処理が終わってから、もう一度実行してください"},
    /* T_HINT_OPEN_FIRST */
    {"run \"kova-cli open\" to set it up", "\"kova-cli open\" で初期設定してください"},
    /* T_HINT_YES */ {"answer with --yes when there is no terminal", "端末がないときは --yes で答えてください"},
    /* T_UNLOCKED_AT */ {"the KOVA folder is open at", "KOVAフォルダの場所"},
    /* T_LOCKED */ {"the KOVA folder is locked", "KOVAフォルダを隠しました"},
    /* T_NOT_LOCKED */ {"nothing was locked; the KOVA folder stays as it is", "何も隠していません。KOVAフォルダはそのままです"},
    /* T_HINT_CLOSE */
    {"when you are done, lock it with: COMMAND", "使い終わったら次のコマンドで隠してください: COMMAND"},
    /* T_HINT_MEND */
    {"type the password the folder was locked with", "KOVAフォルダを隠したときのパスワードを入力してください"},
    /* T_BAD_PLACE */ {"the place is usb or desktop", "場所は usb か desktop です"},
    /* T_NOTHING_CHANGED */ {"nothing changed; nothing was written", "変更はありません。何も書き込んでいません"},
    /* T_SAVED */ {"settings saved", "設定を保存しました"},
    /* T_NO_ENTRY */ {"no registered PC has that number", "その番号の登録PCはありません"},
    /* T_PASSWORDLESS_ADDED */ {"this PC is registered for password-less use", "このPCをパスワードレスに登録しました"},
    /* T_PASSWORDLESS_NONE */ {"no PC is registered for password-less use", "パスワードレスに登録しているPCはありません"},
    /* T_THIS_PC */ {"this PC", "このPC"},
    /* T_HINT_ANOTHER_PASSWORD */
    {"type it again; with --password-stdin the new password is the second line",
     "もう一度入力してください。--password-stdin では新しいパスワードは2行目です"},
    /* T_UNLOCK_FAILED */ {"the KOVA folder was not opened", "KOVAフォルダを開けませんでした"},
    /* T_LOCK_FAILED_KEPT */ {"the KOVA folder was not locked; it stays as it was", "KOVAフォルダを隠せませんでした。元のままです"},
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
    {"the settings key file must be a regular file of your own that no one else can read or write (chmod 600)",
     "設定キーのファイルは、自分が所有し他の人が読み書きできない通常のファイルにしてください（chmod 600）"},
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
    /* T_HANDED_OVER */
    {"KOVA already runs for this USB memory; it was asked to show its state",
     "このUSBメモリのKOVAはすでに実行中です。実行中のKOVAに状態の表示を頼みました"},
    /* T_CHOOSE_DRIVE */
    {"several USB memories hold a KOVA folder:", "KOVAフォルダのあるUSBメモリが複数あります:"},
    /* T_DRIVE_NUMBER_PROMPT */ {"Number of the USB memory to use: ", "使うUSBメモリの番号: "},
    /* T_PC_NAME_PROMPT */ {"Name of this PC [%s]: ", "このPCの名前 [%s]: "},
    /* T_RUNNING */
    {"KOVA keeps the folder open; Ctrl-C hides it and exits",
     "KOVAフォルダを開いています。Ctrl-Cで隠して終了します"},
    /* T_STATE_FOLDER */ {"KOVA folder", "KOVAフォルダ"},
    /* T_STATE_DRIVE */ {"USB memory", "USBメモリ"},
};

}  // namespace

const char* CliText(CliTextId id, KOVA::Language language) {
    if (id < 0 || id >= T_CLI_TEXT_COUNT) return "";
    return language == KOVA::Language::Japanese ? kTexts[id].japanese : kTexts[id].english;
}

}  // namespace kova::kovacli

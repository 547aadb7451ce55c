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
    /* T_NO_DRIVE */
    {"no USB memory given, and this program does not lie on a removable volume",
     "USBメモリが指定されておらず、このプログラムはリムーバブルボリューム上にありません"},
    /* T_HINT_DRIVE */ {"name the USB memory's mount point with --drive DIR", "--drive DIR でUSBメモリのマウント先を指定してください"},
    /* T_BAD_SETTINGS_KEY */
    {"--settings-key needs 32 hexadecimal digits", "--settings-key には16進数32桁を指定してください"},
    /* T_NO_RUNTIME_DIR */ {"no usable runtime folder for the instance lock", "二重起動防止用の実行時フォルダを使えません"},
    /* T_ALREADY_RUNNING */
    {"another kova-cli is working on this USB memory", "別の kova-cli がこのUSBメモリで処理中です"},
    /* T_HINT_ALREADY_RUNNING */
    {"wait until it has ended, then try again", "その処理が終わってから、もう一度実行してください"},
    /* T_LOCK_FAILED */ {"cannot take the instance lock", "二重起動防止のロックを取得できません"},
    /* T_NOT_SET_UP */ {"this USB memory is not set up for KOVA", "このUSBメモリはKOVA用に設定されていません"},
    /* T_HINT_OPEN_FIRST */
    {"run \"kova-cli open\" to set it up", "\"kova-cli open\" で初期設定してください"},
    /* T_SETTINGS_UNREADABLE */
    {"the settings file cannot be read just now (it is kept)", "設定ファイルを今は読み取れません（ファイルは残してあります）"},
    /* T_HINT_YES */ {"answer with --yes when there is no terminal", "端末がないときは --yes で答えてください"},
    /* T_UNLOCKED_AT */ {"the KOVA folder is open at", "KOVAフォルダの場所"},
    /* T_LOCKED */ {"the KOVA folder is locked", "KOVAフォルダを隠しました"},
    /* T_NOT_LOCKED */ {"nothing was locked; the KOVA folder stays as it is", "何も隠していません。KOVAフォルダはそのままです"},
    /* T_HINT_CLOSE */
    {"when you are done, lock it with: kova-cli --drive DRIVE close",
     "使い終わったら次のコマンドで隠してください: kova-cli --drive DRIVE close"},
    /* T_MEND_REFUSED */
    {"the new password does not open the locked archive on this USB memory; nothing was saved",
     "新しいパスワードではこのUSBメモリの暗号化アーカイブを開けません。何も保存していません"},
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
    /* T_STATE_NOT_SAVED */
    {"could not record which KOVA folder this USB memory opened", "このUSBメモリで開いたKOVAフォルダを記録できませんでした"},
};

}  // namespace

const char* CliText(CliTextId id, KOVA::Language language) {
    if (id < 0 || id >= T_CLI_TEXT_COUNT) return "";
    return language == KOVA::Language::Japanese ? kTexts[id].japanese : kTexts[id].english;
}

}  // namespace kova::kovacli

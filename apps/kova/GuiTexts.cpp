/*
 * Holds the desktop labels as Japanese/English pairs in an array indexed by GuiTextId, with a
 * process-wide language that picks one side of each pair. SetGuiLanguage also passes the language
 * to the core message table, so Gui and Msg answer in the same language.
 */
#include "apps/kova/GuiTexts.h"

#include <array>
#include <atomic>

namespace kova::desktop {

namespace {

struct Pair {
    const char* ja;
    const char* en;
};

// Sized by G_GUI_TEXT_COUNT: the pairs must stay in the enum's order, one per id.
constexpr std::array<Pair, G_GUI_TEXT_COUNT> kTexts{{
    {"OK", "OK"},
    {"キャンセル", "Cancel"},
    {"適用(&A)", "&Apply"},
    {"パスワード", "Password"},
    {"パスワード確認", "Confirm password"},
    {"パスワードのヒント", "Password hint"},
    {"ヒント...", "Hint..."},
    {"KOVAフォルダの場所", "Place of the KOVA folder"},
    {"KOVA×AES - 初期設定", "KOVA×AES - Initial set-up"},
    {"このソフトウェアを使用するためのパスワードを設定してください。", "Set the password for using this software."},
    {"KOVA×AES - 認証", "KOVA×AES - Authentication"},
    {"このソフトウェアを使用するためのパスワードを入力してください。", "Enter the password for using this software."},
    {"「KOVAフォルダ」を隠すときは、使用しているプログラムやウィンドウを閉じてから、「隠して終了」ボタンを押してください。",
     "Before hiding the KOVA folder, close the programs and windows that use it, then press \"Hide and exit\"."},
    {"バージョン情報...", "Version..."},
    {"設定...", "Settings..."},
    {"隠して終了", "Hide and exit"},
    {"閉じる", "Close"},
    {"開く(&O)", "&Open"},
    {"隠して終了(&H)", "&Hide and exit"},
    {"全般", "General"},
    {"起動時にウィンドウを表示しない", "Do not show the window at start-up"},
    {"パスワード", "Password"},
    {"パスワードとヒントを変更します。", "Change the password and the hint."},
    {"パスワードレス", "Password-less"},
    {"パスワードレスに登録しているPCの一覧です。", "The PCs registered for password-less use."},
    {"登録...", "Register..."},
    {"変更...", "Change..."},
    {"削除", "Delete"},
    {"このPCをパスワードレスに登録します。\nこのPCにわかりやすい名前をつけてください。",
     "Register this PC for password-less use.\nGive this PC a name you will recognise."},
    {"KOVA ID", "KOVA ID"},
    {"OS", "OS"},
    {"KOVA×AES - バージョン情報", "KOVA×AES - Version"},
    {"KOVA×AES for Linux\nバージョン %1\n\nUSBメモリの「KOVAフォルダ」をパスワードで守ります。",
     "KOVA×AES for Linux\nVersion %1\n\nKeeps the KOVA folder of a USB memory behind a password."},
    {"KOVAデータフォルダのあるUSBメモリが複数あります。使うUSBメモリを選んでください。",
     "Several USB memories hold a KOVA data folder. Choose the one to use."},
    {"このデスクトップには通知領域がないため、ウィンドウを閉じると「KOVAフォルダ」を隠して終了します。よろしいですか？",
     "This desktop has no notification area: closing the window hides the KOVA folder and exits. Continue?"},
}};

// Atomic, so any thread may read the language; it is English until SetGuiLanguage runs.
std::atomic<KOVA::Language> g_language{KOVA::Language::English};

}  // namespace

void SetGuiLanguage(KOVA::Language language) {
    g_language = language;
    KOVA::SetMessageLanguage(language);
}

KOVA::Language GuiLanguage() { return g_language.load(); }

QString Gui(GuiTextId id) {
    // at() throws std::out_of_range for an id outside the table, such as G_GUI_TEXT_COUNT itself.
    const Pair& pair = kTexts.at(static_cast<size_t>(id));
    // Any language other than Japanese gets the English text.
    return QString::fromUtf8(GuiLanguage() == KOVA::Language::Japanese ? pair.ja : pair.en);
}

QString Msg(int id) {
    const char* text = KOVA::MessageText(id, GuiLanguage());
    // If the table has no text for an id, the id is shown as its number instead: 999 would become
    // "#999", so the gap stays visible.
    return text != nullptr ? QString::fromUtf8(text) : QStringLiteral("#%1").arg(id);
}

}  // namespace kova::desktop

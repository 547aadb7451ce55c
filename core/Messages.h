// The string table: every text the programs show, keyed by its number, in
// Japanese (the texts of the Windows edition's resources, byte for byte) and
// in English. The language is chosen once by the program from the locale;
// the core never reads the environment itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <initializer_list>

namespace KOVA {

enum class Language { Japanese, English };

// Japanese for a locale name starting with "ja" (any letter case:
// "ja_JP.UTF-8", "ja"), English for anything else, the empty name, "C" and
// "POSIX" included.
Language LanguageFromLocale(std::string_view locale);
// The language of the process's locale: the first set of LC_ALL,
// LC_MESSAGES and LANG.
Language LanguageOfEnvironment();

// The language of MessageText/FormatMessageText calls that name none; English
// until a program sets it. Safe to read from any thread.
void SetMessageLanguage(Language language);
Language GetMessageLanguage();

// String numbers. 121 and 122 (the password-less refusals) are named in
// core/SettingData.h.
enum MessageId : int {
    IDS_CAPTION = 102,  // message box caption
    IDS_PASSWORD_REQUIRED = 103,
    IDS_PASSWORD_WRONG = 104,
    IDS_PASSWORD_MISMATCH = 105,
    IDS_SETTINGS_SAVE_FAILED = 106,
    IDS_SETTINGS_INVALID = 107,
    IDS_HINT = 108,
    IDS_SETTINGS_CAPTION = 109,
    IDS_INIT_FAILED = 111,
    IDS_SETTINGS_PASSWORD_PROMPT = 113,
    IDS_STATE_VISIBLE = 114,
    IDS_STATE_REMOVED_UNHIDDEN = 115,
    IDS_DEVICE_REMOVED = 116,
    IDS_DEVICE_ABSENT_QUIT = 117,   // question; the KOVA folder that stays plain as its leading path
    IDS_FOLDER_IN_USE = 118,        // %d: error number
    IDS_DRIVE_SUFFIX = 119,         // %c: drive letter
    IDS_PASSWORDLESS_REMOVE = 123,  // question
    IDS_PASSWORDLESS_ADD_CAPTION = 124,
    IDS_PASSWORDLESS_CHANGE_CAPTION = 125,
    IDS_COLUMN_OS = 2000,
    IDS_COLUMN_PC_NAME = 2001,
    IDS_PLACE_USBMEMORY = 2002,
    IDS_PLACE_DESKTOP = 2003,
    IDS_LOCK_CAPTION = 3000,
    IDS_UNLOCK_CAPTION = 3001,
    IDS_ENCRYPT_FAILED = 3011,
    IDS_FILE_ACCESS_ERROR_TEXT = 3012,  // %s: the system's text
    IDS_FILE_ACCESS_ERROR = 3013,
    IDS_DECRYPT_FAILED = 3014,
    IDS_LOCK_NO_SPACE = 3015,
    IDS_UNLOCK_NO_SPACE = 3016,
    IDS_RELOCATE_CAPTION = 3017,
    IDS_PREPARING = 3020,
    IDS_ENCRYPTING_DESKTOP = 3021,
    IDS_ENCRYPTING_USB = 3022,
    IDS_DECRYPTING_TO_DESKTOP = 3023,
    IDS_DECRYPTING_USB = 3024,
    IDS_SEARCHING_DESKTOP = 3025,
    IDS_SEARCHING_USB = 3026,
    IDS_COPYING_USB_TO_DESKTOP = 3027,
    IDS_COPYING_DESKTOP_TO_USB = 3028,
    IDS_DELETING_COPIED_DESKTOP = 3029,
    IDS_DELETING_COPIED_USB = 3030,
    IDS_DELETING_ENCRYPTED_DESKTOP = 3031,
    IDS_DELETING_ENCRYPTED_USB = 3032,
    IDS_DELETING_DECRYPTED_USB = 3033,
    IDS_DELETING_TEMP_DESKTOP = 3034,
    IDS_DELETING_TEMP_USB = 3035,
    IDS_VERIFYING = 3036,     // this edition's own: the lock's check of its archive
    IDS_LOCK_DONE = 3040,     // %s place, %s folder name
    IDS_UNLOCK_DONE = 3041,   // %s place, %s folder name
    IDS_UNPACK_PLACE = 3042,  // %s place

    // Texts of this edition's own: what the recovery at start did.
    IDS_RECOVERY_DONE = 4000,                     // heading of the list
    IDS_RECOVERY_RETURNED_WORK_FOLDER = 4001,     // %s work folder
    IDS_RECOVERY_RETURNED_KOVA_FOLDER = 4002,     // %s folder
    IDS_RECOVERY_REMOVED_PLAIN_COPIES = 4003,     // %d count, %s folder
    IDS_RECOVERY_KEPT_PLAIN_FILES = 4004,         // %s folder
    IDS_RECOVERY_REMOVED_EMPTY_FOLDER = 4005,     // %s folder
    IDS_RECOVERY_REMOVED_PARTIAL_ARCHIVE = 4006,  // %s archive
    IDS_RECOVERY_FAILED = 4007,                   // %s path, %s system text
    IDS_RECOVERY_UNVERIFIED = 4008,               // %s archive
    IDS_RECOVERY_MOVED_BACK = 4009,               // %s folder
    IDS_RECOVERY_RENAMED_DIFFERENT = 4010,        // %s file, %s new name
    IDS_RECOVERY_RESET_FOLDER = 4011,             // %s folder
    IDS_RECOVERY_MARKED_HIDDEN = 4012,            // %s folder name
    IDS_RECOVERY_REMOVED_UNFINISHED_COPY = 4013,  // %s file
    IDS_RECOVERY_REMOVED_WIPE_RESIDUE = 4014,     // %s file or folder
    IDS_RECOVERY_LEFT_OVER = 4015,                // %s path
    IDS_RECOVERY_JOURNAL_INVALID = 4016,          // %s journal, %s reason, %s new name
    IDS_RECOVERY_REMOVED_ARCHIVE = 4017,          // %s archive
    IDS_RECOVERY_DESKTOP_UNCONFIRMED = 4018,      // %s journal

    // Texts of this edition's own: what a lock could not do whole.
    IDS_LOCK_PLAIN_LEFT = 4100,      // %s the paths left plain, one a line
    IDS_LOCK_NAME_COLLISION = 4101,  // %s, %s the two paths
    IDS_LOCK_WINDOWS_NAMES = 4102,   // %s "reason: path" lines
    IDS_NAME_LETTER_CASE = 4103,
    IDS_NAME_RESERVED = 4104,
    IDS_NAME_TRAILING_DOT = 4105,
    IDS_NAME_LONG_PATH = 4106,
    IDS_NAME_SYMBOLIC_LINK = 4107,
    IDS_DESKTOP_FOLDER_OF_OTHER_DRIVE = 4108,  // %s the other drive's folder, %s the new folder

    // Texts of this edition's own: start-up and the running program.
    IDS_DRIVE_NOT_FOUND = 4200,  // %s the drive folder
    IDS_NO_DRIVE = 4201,
    IDS_MEND_REFUSED = 4202,
    IDS_SETTINGS_UNREADABLE = 4203,     // %s file-access text
    IDS_FOLDER_GONE = 4204,             // %s where the folder was
    IDS_DRIVE_RECORD_NOT_SAVED = 4205,  // %s file-access text
    IDS_NOT_FULLY_LOCKED_END = 4206,
    IDS_ALREADY_RUNNING = 4207,          // %s the drive
    IDS_RUNTIME_FOLDER_UNUSABLE = 4208,  // %s file-access text
    IDS_CHOOSE_DRIVE = 4209,             // question; %s a drive with a KOVA data folder
    IDS_DRIVE_NOT_ON_USB = 4210,         // %s the program's drive
    IDS_PROGRAM_WITHOUT_DRIVE_LETTER = 4211,

    // Texts of this edition's own: which USB memory is which.
    IDS_FOLDER_OF_OTHER_DRIVE = 4230,  // %s folder, %s its drive, %s this drive, %s where it is
    IDS_NOT_THE_OPENED_DRIVE = 4231,   // %s where, %s the drive there, %s the opened drive
    IDS_DRIVE_ID_NOT_SAVED = 4232,     // %s file-access text

    // Texts of this edition's own: who uses the KOVA folder.
    IDS_FOLDER_IN_USE_BY = 4220,       // %s program, %d process id, %s file, %s what to do (4222)
    IDS_FOLDER_IN_USE_BY_MOVE = 4221,  // the same for the relocation, %s what to do (4223)
    IDS_IN_USE_RETRY_HIDE = 4222,
    IDS_IN_USE_RETRY_MOVE = 4223,

    // Texts of this edition's own: the PC's folders.
    IDS_PRIVATE_FOLDERS_INSTEAD = 4240,  // %s "passed over -> used" lines

    IDS_NOT_SET_UP = 4300,  // %s: the drive
    IDS_HINT_NOT_STORABLE = 4301,
    IDS_PASSWORD_SHORT = 4310,  // question; %d the fewest characters without it
};

// The text of a string number in a language; nullptr for an unknown number.
const char* MessageText(int id, Language language);
const char* MessageText(int id);

// Every string number of the table, in ascending order.
std::span<const int> MessageIds();

// One value for a placeholder: %s takes a text, %d an integer, %c a character.
using MessageArg = std::variant<std::string_view, long long, char>;

// The text with its placeholders replaced in order ("%%" is one "%"). A
// placeholder without a value of its kind is left as it stands, so a wrong
// call shows the fault instead of reading past the arguments; surplus values
// are ignored. An unknown number gives "#<number>".
std::string FormatMessageText(int id, Language language, std::initializer_list<MessageArg> args);
std::string FormatMessageText(int id, std::initializer_list<MessageArg> args);

// The file-access text of a failure: the system's text for the code in
// string 3012 (3013 when the system has no text), after the path and a line
// feed when there is a path.
std::string FileAccessErrorText(int code, std::string_view path, Language language);
std::string FileAccessErrorText(int code, std::string_view path);

}  // namespace KOVA

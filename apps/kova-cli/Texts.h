// kova-cli's own texts (prompts, refusals of the command line, hints), in
// the two languages of the string table. The messages of the workflows and
// dialogs come from core/Messages.h by number.
#pragma once

#include "core/Messages.h"

namespace kova::kovacli {

enum CliTextId {
    T_PASSWORD_PROMPT,
    T_NEW_PASSWORD_PROMPT,
    T_CONFIRM_PROMPT,
    T_HINT_PROMPT,
    T_PLACE_PROMPT,
    T_YES_NO_PROMPT,
    T_ANSWERED_YES,
    T_FIRST_RUN,
    T_CANCELLED,
    T_NO_TERMINAL,
    T_HINT_PASSWORD_STDIN,
    T_STDIN_ENDED,
    T_TERMINAL_FAILED,
    T_HINT_DRIVE,
    T_BAD_SETTINGS_KEY,
    T_HINT_ALREADY_RUNNING,
    T_HINT_OPEN_FIRST,
    T_HINT_YES,
    T_UNLOCKED_AT,
    T_LOCKED,
    T_NOT_LOCKED,
    T_HINT_CLOSE,
    T_HINT_MEND,
    T_BAD_PLACE,
    T_NOTHING_CHANGED,
    T_SAVED,
    T_NO_ENTRY,
    T_PASSWORDLESS_ADDED,
    T_PASSWORDLESS_NONE,
    T_THIS_PC,
    T_HINT_ANOTHER_PASSWORD,
    T_UNLOCK_FAILED,
    T_LOCK_FAILED_KEPT,
    T_HINT_RELOCATED,
    T_PASSWORD_WHILE_LOCKED,
    T_NOT_FULLY_LOCKED,
    T_HINT_NOT_FULLY_LOCKED,
    T_AMBIGUOUS_FOLDERS,
    T_HINT_AMBIGUOUS_FOLDERS,
    T_SETTINGS_KEY_VISIBLE,
    T_SETTINGS_KEY_FILE_UNSAFE,
    T_SETTINGS_KEY_FILE_UNREADABLE,
    T_STDIN_ENDED_KEY,
    T_SETTINGS_KEPT_AS,
    T_ATTRIBUTES_NOT_KEPT,
    T_HANDED_OVER,
    T_CHOOSE_DRIVE,
    T_DRIVE_NUMBER_PROMPT,
    T_PC_NAME_PROMPT,
    T_RUNNING,
    T_STATE_FOLDER,
    T_STATE_DRIVE,
    T_CLI_TEXT_COUNT
};

const char* CliText(CliTextId id, KOVA::Language language);

}  // namespace kova::kovacli

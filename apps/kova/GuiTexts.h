// The desktop edition's own texts (labels of the windows, buttons, the tray
// menu), in the two languages of the string table. Every message box text
// comes from core/Messages.h by number.
#pragma once

#include <QString>

#include "core/Messages.h"

namespace kova::desktop {

enum GuiTextId {
    G_OK,
    G_CANCEL,
    G_APPLY,
    G_PASSWORD,
    G_CONFIRMATION,
    G_HINT_LABEL,
    G_HINT_BUTTON,
    G_PLACE_GROUP,
    G_FIRST_RUN_CAPTION,
    G_FIRST_RUN_PROMPT,
    G_AUTH_CAPTION,
    G_AUTH_PROMPT,
    G_MAIN_NOTE,
    G_VERSION_BUTTON,
    G_SETTINGS_BUTTON,
    G_HIDE_EXIT_BUTTON,
    G_CLOSE_BUTTON,
    G_TRAY_OPEN,
    G_TRAY_HIDE_EXIT,
    G_PAGE_GENERAL,
    G_HIDE_AT_START,
    G_PAGE_PASSWORD,
    G_PASSWORD_PAGE_NOTE,
    G_PAGE_PASSWORDLESS,
    G_PASSWORDLESS_NOTE,
    G_REGISTER,
    G_CHANGE,
    G_DELETE,
    G_REGISTER_NOTE,
    G_KOVA_ID,
    G_OS,
    G_VERSION_CAPTION,
    G_VERSION_TEXT,
    G_CHOOSE_DRIVE,
    G_CLOSE_WITHOUT_TRAY,
    G_GUI_TEXT_COUNT
};

// The language every window of this process shows (chosen once at start).
void SetGuiLanguage(KOVA::Language language);
KOVA::Language GuiLanguage();

QString Gui(GuiTextId id);
// A string of the table by number, in the chosen language.
QString Msg(int id);

}  // namespace kova::desktop

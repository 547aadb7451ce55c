/*
 * Shows Win32 message boxes for the session: ShowRequest turns a request into its text in the
 * current message language and passes it to ShowBox, which picks the caption by string number, the
 * buttons and the icon, then maps the pressed button back to an answer.
 */
#include "apps/kova-win/WinMessageBoxes.h"

#include "core/Messages.h"
#include "session/MessageBoxText.h"

namespace kova::win {

namespace w32 = kova::platform::win32;

namespace {

// Any icon other than error, warning or question gets the information icon.
UINT IconOf(KOVA::MessageIcon icon) {
    switch (icon) {
    case KOVA::MessageIcon::Error:
        return MB_ICONERROR;
    case KOVA::MessageIcon::Warning:
        return MB_ICONWARNING;
    case KOVA::MessageIcon::Question:
        return MB_ICONQUESTION;
    default:
        return MB_ICONINFORMATION;
    }
}

}  // namespace

KOVA::MessageAnswer ShowBox(HWND owner, const std::string& text, KOVA::MessageIcon icon, bool yesNo, int32_t captionId,
                            bool defaultNo) {
    const char* caption = KOVA::MessageText(captionId);
    const int answer =
        ::MessageBoxW(owner, w32::Widen(text).c_str(), w32::Widen(caption != nullptr ? caption : "").c_str(),
                      (yesNo ? MB_YESNO : MB_OK) | (yesNo && defaultNo ? MB_DEFBUTTON2 : 0) | IconOf(icon));
    // An OK box answers Ok however it was closed; in a yes/no box anything but IDYES counts as No.
    if (!yesNo) return KOVA::MessageAnswer::Ok;
    return answer == IDYES ? KOVA::MessageAnswer::Yes : KOVA::MessageAnswer::No;
}

KOVA::MessageAnswer ShowRequest(HWND owner, const KOVA::MessageRequest& request) {
    return ShowBox(owner, KOVA::MessageBoxText(request, KOVA::GetMessageLanguage()), request.icon, request.yesNo,
                   request.captionId, request.defaultNo);
}

}  // namespace kova::win

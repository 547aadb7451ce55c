// Message boxes by string number: the caption, the icon the request names,
// OK or yes/no; texts from the drive are shown with control characters
// escaped.
#pragma once

#include <string>

#include "platform/win32/WindowsApi.h"
#include "workflows/ProgressMessages.h"

namespace kova::win {

// `defaultNo`: No is the default button of a yes/no box.
KOVA::MessageAnswer ShowBox(HWND owner, const std::string& text, KOVA::MessageIcon icon, bool yesNo,
                            int32_t captionId = KOVA::WorkflowText::IDS_CAPTION, bool defaultNo = false);
KOVA::MessageAnswer ShowRequest(HWND owner, const KOVA::MessageRequest& request);

}  // namespace kova::win

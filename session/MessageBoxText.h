// The text a windowed edition's message box shows for a request.
#pragma once

#include <string>

#include "core/Messages.h"
#include "workflows/ProgressMessages.h"

namespace KOVA {

// The leading path and a line feed when there is one, then string
// `stringId` formatted with the arguments: a string number's text, or a
// text of the drive (a path, a name) with its control characters escaped.
// A %d placeholder takes its decimal text as a number.
std::string MessageBoxText(const MessageRequest& request, Language language);

}  // namespace KOVA

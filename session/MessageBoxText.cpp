/*
 * Builds a message box text: each argument becomes the text of a string number or an escaped,
 * shown path. The message is formatted first with numeric-looking values passed as numbers, and
 * again with texts alone when a %s is left unfilled. A leading path goes on its own line above.
 */
#include "session/MessageBoxText.h"

#include <vector>

#include "core/MultiCharCode.h"
#include "platform/PathText.h"

namespace KOVA {

std::string MessageBoxText(const MessageRequest& request, Language language) {
    std::vector<std::string> values;
    for (const MessageArgument& argument : request.arguments) {
        const char* text = argument.stringId != 0 ? MessageText(argument.stringId, language) : nullptr;
        // A string number without text shows as "#" and the number, for example "#57".
        values.push_back(argument.stringId != 0
                             ? (text != nullptr ? text : "#" + std::to_string(argument.stringId))
                             : kova::platform::ShownPath(MultiCharCode::EscapeControls(argument.text)));
    }
    // A %d placeholder takes its decimal text as a number; a %s given a number
    // stays as it stands, so the texts are tried when the numbers left one.
    auto arg = [&](size_t i, bool numbers) -> MessageArg {
        const std::string& value = values[i];
        // A value counts as a number only if it holds digits and '-', is not "-" alone, and is
        // under 19 characters, which keeps it within long long. Example: "42" is passed as 42.
        if (numbers && !value.empty() && value != "-" && value.find_first_not_of("-0123456789") == std::string::npos &&
            value.size() < 19) {
            return static_cast<long long>(std::stoll(value));
        }
        return std::string_view(value);
    };
    auto format = [&](bool numbers) {
        // At most three arguments reach the format; further ones are dropped.
        switch (values.size()) {
        case 0:
            return FormatMessageText(request.stringId, language, {});
        case 1:
            return FormatMessageText(request.stringId, language, {arg(0, numbers)});
        case 2:
            return FormatMessageText(request.stringId, language, {arg(0, numbers), arg(1, numbers)});
        default:
            return FormatMessageText(request.stringId, language, {arg(0, numbers), arg(1, numbers), arg(2, numbers)});
        }
    };
    std::string text = format(true);
    // A %s left in the text means a number filled no %d, so the texts alone are used.
    if (text.find("%s") != std::string::npos) text = format(false);
    if (!request.leadingPath.empty()) {
        text = kova::platform::ShownPath(MultiCharCode::EscapeControls(request.leadingPath)) + "\n" + text;
    }
    return text;
}

}  // namespace KOVA

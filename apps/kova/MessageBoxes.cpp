/*
 * Turns a message request into box text and shows it in a modal QMessageBox. An argument that
 * names a string id takes its text from the string table. Any other argument uses its own text
 * with control characters escaped. The text is formatted once with number-like values as numbers,
 * and again with all values as strings if a %s is left over. A leading path goes on its own line
 * above.
 */
#include "apps/kova/MessageBoxes.h"

#include <QPushButton>
#include <vector>

#include "apps/kova/GuiTexts.h"
#include "core/Messages.h"
#include "core/MultiCharCode.h"

namespace kova::desktop {

QString MessageBoxText(const KOVA::MessageRequest& request) {
    std::vector<std::string> values;
    for (const KOVA::MessageArgument& argument : request.arguments) {
        // A nonzero stringId wins over the argument's text.
        values.push_back(argument.stringId != 0 ? Msg(argument.stringId).toStdString()
                                                : MultiCharCode::EscapeControls(argument.text));
    }
    // A %d placeholder takes its decimal text as a number; a %s given a number
    // stays as it stands, so the texts are tried when the numbers left one.
    auto arg = [&](size_t i, bool numbers) -> KOVA::MessageArg {
        const std::string& value = values[i];
        // Only digits and minus signs qualify, not empty and not a lone minus, and under 19
        // characters so that stoll stays within long long. For example, "42" becomes 42, while
        // "4a" stays text.
        if (numbers && !value.empty() && value != "-" &&
            value.find_first_not_of("-0123456789") == std::string::npos && value.size() < 19) {
            return static_cast<long long>(std::stoll(value));
        }
        return std::string_view(value);
    };
    const KOVA::Language lang = GuiLanguage();
    auto format = [&](bool numbers) {
        switch (values.size()) {
            case 0: return KOVA::FormatMessageText(request.stringId, lang, {});
            case 1: return KOVA::FormatMessageText(request.stringId, lang, {arg(0, numbers)});
            case 2: return KOVA::FormatMessageText(request.stringId, lang, {arg(0, numbers), arg(1, numbers)});
            // With three or more values, only the first three reach the formatter.
            default:
                return KOVA::FormatMessageText(request.stringId, lang,
                                               {arg(0, numbers), arg(1, numbers), arg(2, numbers)});
        }
    };
    std::string text = format(true);
    // Example: a value "5" given to a %s goes in as a number and leaves the %s unfilled. The
    // second pass then gives it as text.
    if (text.find("%s") != std::string::npos) text = format(false);
    if (!request.leadingPath.empty()) text = MultiCharCode::EscapeControls(request.leadingPath) + "\n" + text;
    return QString::fromStdString(text);
}

QMessageBox::Icon IconOf(KOVA::MessageIcon icon) {
    switch (icon) {
        case KOVA::MessageIcon::Error: return QMessageBox::Critical;
        case KOVA::MessageIcon::Warning: return QMessageBox::Warning;
        case KOVA::MessageIcon::Question: return QMessageBox::Question;
        // Any other icon shows as Information.
        default: return QMessageBox::Information;
    }
}

KOVA::MessageAnswer ShowBox(QWidget* owner, const QString& text, KOVA::MessageIcon icon, bool yesNo,
                            int32_t captionId) {
    QMessageBox box(IconOf(icon), Msg(captionId), text, QMessageBox::NoButton, owner);
    box.setObjectName(QStringLiteral("kovaMessageBox"));
    if (yesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        // Japanese boxes get Japanese Yes/No labels with the Y and N accelerators.
        if (GuiLanguage() == KOVA::Language::Japanese) {
            box.button(QMessageBox::Yes)->setText(QStringLiteral("はい(&Y)"));
            box.button(QMessageBox::No)->setText(QStringLiteral("いいえ(&N)"));
        }
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    if (!yesNo) return KOVA::MessageAnswer::Ok;
    // Any result other than Yes counts as No.
    return answer == QMessageBox::Yes ? KOVA::MessageAnswer::Yes : KOVA::MessageAnswer::No;
}

KOVA::MessageAnswer ShowRequest(QWidget* owner, const KOVA::MessageRequest& request) {
    return ShowBox(owner, MessageBoxText(request), request.icon, request.yesNo, request.captionId);
}

}  // namespace kova::desktop

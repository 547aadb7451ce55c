/*
 * Shows message requests in modal QMessageBoxes. The session layer's MessageBoxText builds the
 * text in the GUI language, and this code adds the caption, icon, buttons and answer.
 */
#include "apps/kova/QtMessageBoxes.h"

#include <QPushButton>

#include "apps/kova/GuiTexts.h"
#include "core/Messages.h"
#include "session/MessageBoxText.h"

namespace kova::desktop {

QString MessageBoxText(const KOVA::MessageRequest& request) {
    // Formatting is left to the session layer, which receives the current GUI language.
    return QString::fromStdString(KOVA::MessageBoxText(request, GuiLanguage()));
}

QMessageBox::Icon IconOf(KOVA::MessageIcon icon) {
    switch (icon) {
    case KOVA::MessageIcon::Error:
        return QMessageBox::Critical;
    case KOVA::MessageIcon::Warning:
        return QMessageBox::Warning;
    case KOVA::MessageIcon::Question:
        return QMessageBox::Question;
    default:
        // Any other icon shows as Information.
        return QMessageBox::Information;
    }
}

KOVA::MessageAnswer ShowBox(QWidget* owner, const QString& text, KOVA::MessageIcon icon, bool yesNo, int32_t captionId,
                            bool defaultNo) {
    QMessageBox box(IconOf(icon), Msg(captionId), text, QMessageBox::NoButton, owner);
    box.setObjectName(QStringLiteral("kovaMessageBox"));
    // Hints, paths and names come from the drive: never read as HTML.
    box.setTextFormat(Qt::PlainText);
    if (yesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // defaultNo makes No the button that Enter presses.
        box.setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
        // Japanese boxes relabel Yes/No with the Y and N accelerators.
        if (GuiLanguage() == KOVA::Language::Japanese) {
            box.button(QMessageBox::Yes)->setText(QStringLiteral("はい(&Y)"));
            box.button(QMessageBox::No)->setText(QStringLiteral("いいえ(&N)"));
        }
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    // An OK box answers Ok however it was closed.
    if (!yesNo) return KOVA::MessageAnswer::Ok;
    // Yes only when Yes was pressed; any other result is No.
    return answer == QMessageBox::Yes ? KOVA::MessageAnswer::Yes : KOVA::MessageAnswer::No;
}

KOVA::MessageAnswer ShowRequest(QWidget* owner, const KOVA::MessageRequest& request) {
    // The request's own defaultNo reaches the box.
    return ShowBox(owner, MessageBoxText(request), request.icon, request.yesNo, request.captionId, request.defaultNo);
}

}  // namespace kova::desktop

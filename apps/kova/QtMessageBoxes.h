// Message boxes by string number: caption 102, the icon the request names,
// OK or yes/no. Texts from the drive (paths, names) have their control
// characters escaped before they are shown.
#pragma once

#include <QMessageBox>
#include <QString>
#include <string>

#include "workflows/ProgressMessages.h"

class QWidget;

namespace kova::desktop {

// The text of a request: the leading path and a line feed, then the string
// formatted with the arguments.
QString MessageBoxText(const KOVA::MessageRequest& request);
QMessageBox::Icon IconOf(KOVA::MessageIcon icon);

// Shows a modal box owned by `owner` (may be null); Yes/No for yes/no boxes,
// Ok otherwise. `objectName` names the box so that tests can find it.
// `defaultNo`: No is the default button of a yes/no box.
KOVA::MessageAnswer ShowBox(QWidget* owner, const QString& text, KOVA::MessageIcon icon, bool yesNo,
                            int32_t captionId = KOVA::WorkflowText::IDS_CAPTION, bool defaultNo = false);
KOVA::MessageAnswer ShowRequest(QWidget* owner, const KOVA::MessageRequest& request);

}  // namespace kova::desktop

/*
 * Builds the Qt dialogs the session asks for: first-run setup, password entry, a password-less
 * entry's name and the version box. Both password dialogs override accept so that the session's
 * check runs first: zero closes the dialog, and any other number is a refusal whose text is shown
 * while the dialog stays open with a field selected. Typed secrets are copied into std::string
 * only for the check and cleared right after it, and password fields are overwritten with spaces
 * before they are emptied when their dialog is destroyed. Widgets carry object names so that they
 * can be found by name.
 */
#include "apps/kova/Dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "apps/kova/GuiTexts.h"
#include "apps/kova/QtMessageBoxes.h"
#include "core/MultiCharCode.h"
#include "platform/Terminal.h"
#include "session/NewPassword.h"

namespace kova::desktop {

namespace {

// Every field made here echoes its input hidden and carries the given object name.
QLineEdit* PasswordField(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// OK is the default button, so Enter accepts; its pointer goes back through `ok`, and the box is
// parented to the dialog, which deletes it.
QDialogButtonBox* OkCancel(QDialog* dialog, QPushButton*& ok) {
    auto* buttons = new QDialogButtonBox(dialog);
    ok = buttons->addButton(Gui(G_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(Gui(G_CANCEL), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Overwrites what a field held before it is emptied.
void WipeField(QLineEdit* edit) {
    // A null field is skipped, so wiping before a field exists does nothing.
    if (edit == nullptr) return;
    // A six-character password is first replaced by six spaces, then cleared.
    edit->setText(QString(edit->text().size(), QLatin1Char(' ')));
    edit->clear();
}

// Qt's toStdString yields UTF-8, so the checks receive UTF-8 text.
std::string Utf8(const QLineEdit* edit) { return edit->text().toStdString(); }

}  // namespace

// The desktop theme's "kova" icon when the theme has one, otherwise the SVG built into the
// resources.
QIcon ProgramIcon() { return QIcon::fromTheme(QStringLiteral("kova"), QIcon(QStringLiteral(":/kova.svg"))); }

// ---- first run ----------------------------------------------------------------------

CFirstRunDialog::CFirstRunDialog(KOVA::FirstRunCheck check, QWidget* parent)
    : QDialog(parent), m_check(std::move(check)) {
    setObjectName(QStringLiteral("firstRunDialog"));
    setWindowTitle(Gui(G_FIRST_RUN_CAPTION));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(Gui(G_FIRST_RUN_PROMPT), this);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    auto* form = new QFormLayout;
    m_pPassword = PasswordField(this, "password");
    m_pConfirmation = PasswordField(this, "confirmation");
    m_pHint = new QLineEdit(this);
    m_pHint->setObjectName(QStringLiteral("hint"));
    form->addRow(Gui(G_PASSWORD), m_pPassword);
    form->addRow(Gui(G_CONFIRMATION), m_pConfirmation);
    form->addRow(Gui(G_HINT_LABEL), m_pHint);
    layout->addLayout(form);

    auto* group = new QGroupBox(Gui(G_PLACE_GROUP), this);
    auto* places = new QHBoxLayout(group);
    m_pUsbMemory = new QRadioButton(Msg(KOVA::IDS_PLACE_USBMEMORY), group);
    m_pUsbMemory->setObjectName(QStringLiteral("usbMemory"));
    m_pDesktop = new QRadioButton(Msg(KOVA::IDS_PLACE_DESKTOP), group);
    m_pDesktop->setObjectName(QStringLiteral("desktop"));
    // The USB memory stays selected unless the user picks the desktop, so Answers gives
    // PFL_USBMEMORY by default.
    m_pUsbMemory->setChecked(true);
    places->addWidget(m_pUsbMemory);
    places->addWidget(m_pDesktop);
    places->addStretch();
    layout->addWidget(group);
    layout->addWidget(OkCancel(this, m_pOk));
    setMinimumWidth(420);
}

// Only the password and the confirmation are wiped; the hint is left as typed.
CFirstRunDialog::~CFirstRunDialog() { ClearFields(); }

void CFirstRunDialog::ClearFields() {
    WipeField(m_pPassword);
    WipeField(m_pConfirmation);
}

KOVA::FirstRunAnswers CFirstRunDialog::Answers() const {
    KOVA::FirstRunAnswers answers;
    answers.password = Utf8(m_pPassword);
    answers.confirmation = Utf8(m_pConfirmation);
    answers.hint = Utf8(m_pHint);
    // Only the desktop button is tested: whenever it is not checked, the place is the USB memory.
    answers.place = m_pDesktop->isChecked() ? KOVA::PFL_DESKTOP : KOVA::PFL_USBMEMORY;
    return answers;
}

void CFirstRunDialog::accept() {
    KOVA::FirstRunAnswers answers = Answers();
    // Without a check every answer is taken as refusal 0; the secrets are cleared before either
    // branch runs, so they never outlive the check.
    const int32_t refusal = m_check ? m_check(answers) : 0;
    kova::platform::ClearSecret(answers.password);
    kova::platform::ClearSecret(answers.confirmation);
    if (refusal == 0) {
        QDialog::accept();
        return;
    }
    // A question answered no (a short password) has said all there is to say.
    if (refusal != KOVA::kRefusedByAnswer) ShowBox(this, Msg(refusal), KOVA::MessageIcon::Information, false);
    // A refusal about the hint selects the hint field; every other refusal, kRefusedByAnswer
    // included, selects the password so that new typing replaces it.
    QLineEdit* field = refusal == KOVA::IDS_HINT_NOT_STORABLE ? m_pHint : m_pPassword;
    field->selectAll();
    field->setFocus();
}

// ---- password -----------------------------------------------------------------------

CPasswordDialog::CPasswordDialog(const KOVA::PasswordQuestion& question, KOVA::PasswordCheck check, QWidget* parent)
    : QDialog(parent), m_check(std::move(check)), m_hint(QString::fromStdString(question.hint)) {
    setObjectName(QStringLiteral("passwordDialog"));
    setWindowTitle(Gui(G_AUTH_CAPTION));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    // A messageId of 0 means the fixed authentication prompt is shown instead.
    m_pMessage = new QLabel(question.messageId != 0 ? Msg(question.messageId) : Gui(G_AUTH_PROMPT), this);
    // Plain text, so a message is never read as rich text.
    m_pMessage->setTextFormat(Qt::PlainText);
    m_pMessage->setWordWrap(true);
    layout->addWidget(m_pMessage);
    auto* form = new QFormLayout;
    m_pPassword = PasswordField(this, "password");
    form->addRow(Gui(G_PASSWORD), m_pPassword);
    layout->addLayout(form);
    // The location is shown with control characters escaped, as plain text, and hidden when empty.
    m_pLocation = new QLabel(QString::fromStdString(MultiCharCode::EscapeControls(question.location)), this);
    m_pLocation->setObjectName(QStringLiteral("location"));
    m_pLocation->setTextFormat(Qt::PlainText);
    m_pLocation->setVisible(!question.location.empty());
    layout->addWidget(m_pLocation);

    auto* row = new QHBoxLayout;
    m_pHintButton = new QPushButton(Gui(G_HINT_BUTTON), this);
    m_pHintButton->setObjectName(QStringLiteral("hintButton"));
    // Not auto-default, so Enter in the password field reaches OK rather than the hint.
    m_pHintButton->setAutoDefault(false);
    // With an empty hint the button stays disabled, so ShowHint is never reached by clicking.
    m_pHintButton->setEnabled(!m_hint.isEmpty());
    connect(m_pHintButton, &QPushButton::clicked, this, &CPasswordDialog::ShowHint);
    row->addWidget(m_pHintButton);
    row->addStretch();
    row->addWidget(OkCancel(this, m_pOk));
    layout->addLayout(row);
    setMinimumWidth(420);
}

// Only the password field exists to wipe here.
CPasswordDialog::~CPasswordDialog() { WipeField(m_pPassword); }

void CPasswordDialog::ShowHint() {
    // The hint is escaped before display and captioned with IDS_HINT.
    ShowBox(this, QString::fromStdString(MultiCharCode::EscapeControls(m_hint.toStdString())),
            KOVA::MessageIcon::Information, false, KOVA::IDS_HINT);
}

void CPasswordDialog::accept() {
    std::string typed = Utf8(m_pPassword);
    // With no check every password is taken; the typed copy is cleared on both paths before the
    // result is acted on.
    const int32_t refusal = m_check ? m_check(typed) : 0;
    kova::platform::ClearSecret(typed);
    if (refusal == 0) {
        QDialog::accept();
        return;
    }
    // The password stays in the field, selected, so the user can retype at once.
    ShowBox(this, Msg(refusal), KOVA::MessageIcon::Information, false);
    m_pPassword->selectAll();
    m_pPassword->setFocus();
}

// ---- password-less entry ------------------------------------------------------------

CPasswordLessDialog::CPasswordLessDialog(int32_t captionId, const KOVA::CKOVASettingPasswordLessData& entry,
                                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("passwordLessDialog"));
    setWindowTitle(Msg(captionId));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Gui(G_REGISTER_NOTE), this));
    auto* form = new QFormLayout;
    // The KOVA ID and the OS name are read-only and escaped; the computer name is shown unescaped,
    // because it is the editable value Name returns.
    m_pKovaId = new QLineEdit(QString::fromStdString(MultiCharCode::EscapeControls(entry.m_strKovaID)), this);
    m_pKovaId->setReadOnly(true);
    m_pOs = new QLineEdit(QString::fromStdString(MultiCharCode::EscapeControls(entry.m_strOsName)), this);
    m_pOs->setReadOnly(true);
    m_pName = new QLineEdit(QString::fromStdString(entry.m_strComputerName), this);
    m_pName->setObjectName(QStringLiteral("name"));
    form->addRow(Gui(G_KOVA_ID), m_pKovaId);
    form->addRow(Gui(G_OS), m_pOs);
    form->addRow(Msg(KOVA::IDS_COLUMN_PC_NAME), m_pName);
    layout->addLayout(form);
    // The OK pointer is needed only for the call: this dialog has no check, so OK closes it at
    // once.
    QPushButton* ok = nullptr;
    layout->addWidget(OkCancel(this, ok));
    setMinimumWidth(460);
}

std::string CPasswordLessDialog::Name() const { return Utf8(m_pName); }

// ---- version --------------------------------------------------------------------------

CVersionDialog::CVersionDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("versionDialog"));
    setWindowTitle(Gui(G_VERSION_CAPTION));
    setWindowIcon(ProgramIcon());
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    // The program icon drawn at 48 by 48 pixels beside the text.
    icon->setPixmap(ProgramIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);
    auto* column = new QVBoxLayout;
    // The version text's first placeholder receives KOVA_VERSION.
    column->addWidget(new QLabel(Gui(G_VERSION_TEXT).arg(QStringLiteral(KOVA_VERSION)), this));
    // A single OK button; accepting is the only way out besides closing the window.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(buttons);
    layout->addLayout(column);
}

}  // namespace kova::desktop

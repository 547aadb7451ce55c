/*
 * Shows a modal three-page dialog over a CSettingSheet built from the session and view, and moves
 * values between the widgets and the sheet's page fields in both directions. ShowPages writes the
 * page fields into the widgets, and FillList rebuilds the password-less list. TakeControls reads
 * the widgets back. Every toggle, text edit or selection change runs UpdateButtons, which copies
 * the controls into the sheet and enables Apply while any page differs from the working copy. OK
 * and Apply commit through ApplyAll. The list buttons edit the sheet's entries through the view
 * and rebuild the list when it changed.
 */
#include "apps/kova/SettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "apps/kova/Dialogs.h"
#include "apps/kova/GuiTexts.h"
#include "core/MultiCharCode.h"
#include "platform/Terminal.h"

namespace kova::desktop {

namespace {

// Escapes control characters, so OS and computer names show as visible text in the list.
QString Shown(const std::string& text) { return QString::fromStdString(MultiCharCode::EscapeControls(text)); }

}  // namespace

CSettingsDialog::CSettingsDialog(KOVA::CAppSession& session, KOVA::ISessionView& view, QWidget* parent)
    : QDialog(parent), m_session(session), m_view(view), m_sheet(session, view) {
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(Msg(KOVA::IDS_SETTINGS_CAPTION));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("pages"));
    layout->addWidget(tabs);

    // General.
    auto* general = new QWidget(tabs);
    auto* generalLayout = new QVBoxLayout(general);
    m_pHideAtStart = new QCheckBox(Gui(G_HIDE_AT_START), general);
    m_pHideAtStart->setObjectName(QStringLiteral("hideAtStart"));
    generalLayout->addWidget(m_pHideAtStart);
    auto* group = new QGroupBox(Gui(G_PLACE_GROUP), general);
    auto* places = new QVBoxLayout(group);
    m_pUsbMemory = new QRadioButton(Msg(KOVA::IDS_PLACE_USBMEMORY), group);
    m_pUsbMemory->setObjectName(QStringLiteral("usbMemory"));
    m_pDesktop = new QRadioButton(Msg(KOVA::IDS_PLACE_DESKTOP), group);
    m_pDesktop->setObjectName(QStringLiteral("desktop"));
    places->addWidget(m_pUsbMemory);
    places->addWidget(m_pDesktop);
    generalLayout->addWidget(group);
    generalLayout->addStretch();
    tabs->addTab(general, Gui(G_PAGE_GENERAL));

    // Password.
    auto* password = new QWidget(tabs);
    auto* passwordLayout = new QVBoxLayout(password);
    passwordLayout->addWidget(new QLabel(Gui(G_PASSWORD_PAGE_NOTE), password));
    auto* form = new QFormLayout;
    m_pPassword = new QLineEdit(password);
    m_pPassword->setObjectName(QStringLiteral("password"));
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pConfirmation = new QLineEdit(password);
    m_pConfirmation->setObjectName(QStringLiteral("confirmation"));
    m_pConfirmation->setEchoMode(QLineEdit::Password);
    m_pHint = new QLineEdit(password);
    m_pHint->setObjectName(QStringLiteral("hint"));
    form->addRow(Gui(G_PASSWORD), m_pPassword);
    form->addRow(Gui(G_CONFIRMATION), m_pConfirmation);
    form->addRow(Gui(G_HINT_LABEL), m_pHint);
    passwordLayout->addLayout(form);
    passwordLayout->addStretch();
    tabs->addTab(password, Gui(G_PAGE_PASSWORD));

    // Password-less.
    auto* less = new QWidget(tabs);
    auto* lessLayout = new QVBoxLayout(less);
    lessLayout->addWidget(new QLabel(Gui(G_PASSWORDLESS_NOTE), less));
    m_pList = new QTreeWidget(less);
    m_pList->setObjectName(QStringLiteral("list"));
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setHeaderLabels({Msg(KOVA::IDS_COLUMN_OS), Msg(KOVA::IDS_COLUMN_PC_NAME)});
    m_pList->header()->setSectionsClickable(false);
    m_pList->setColumnWidth(0, 150);
    m_pList->header()->setStretchLastSection(true);
    lessLayout->addWidget(m_pList);
    auto* row = new QHBoxLayout;
    row->addStretch();
    m_pRegister = new QPushButton(Gui(G_REGISTER), less);
    m_pRegister->setObjectName(QStringLiteral("register"));
    m_pChange = new QPushButton(Gui(G_CHANGE), less);
    m_pChange->setObjectName(QStringLiteral("change"));
    m_pDelete = new QPushButton(Gui(G_DELETE), less);
    m_pDelete->setObjectName(QStringLiteral("delete"));
    for (QPushButton* button : {m_pRegister, m_pChange, m_pDelete}) {
        // Without auto-default these buttons never become the default when focused, so Enter still
        // triggers OK.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    lessLayout->addLayout(row);
    tabs->addTab(less, Gui(G_PAGE_PASSWORDLESS));

    auto* buttons = new QDialogButtonBox(this);
    m_pOk = buttons->addButton(Gui(G_OK), QDialogButtonBox::AcceptRole);
    m_pOk->setObjectName(QStringLiteral("ok"));
    m_pOk->setDefault(true);
    buttons->addButton(Gui(G_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    m_pApply = buttons->addButton(Gui(G_APPLY), QDialogButtonBox::ApplyRole);
    m_pApply->setObjectName(QStringLiteral("apply"));
    // accepted reaches the overridden accept, which closes only when Apply succeeds; rejected
    // closes without applying.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pApply, &QPushButton::clicked, this, &CSettingsDialog::Apply);
    layout->addWidget(buttons);

    // The widgets are filled before any change signal is connected; the UpdateButtons call below
    // sets the first enabled states.
    ShowPages();
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(m_pHideAtStart), static_cast<QAbstractButton*>(m_pUsbMemory),
          static_cast<QAbstractButton*>(m_pDesktop)}) {
        connect(button, &QAbstractButton::toggled, this, &CSettingsDialog::UpdateButtons);
    }
    for (QLineEdit* edit : {m_pPassword, m_pConfirmation, m_pHint}) {
        connect(edit, &QLineEdit::textChanged, this, &CSettingsDialog::UpdateButtons);
    }
    connect(m_pList, &QTreeWidget::itemSelectionChanged, this, &CSettingsDialog::UpdateButtons);
    connect(m_pRegister, &QPushButton::clicked, this, &CSettingsDialog::Register);
    connect(m_pChange, &QPushButton::clicked, this, &CSettingsDialog::Change);
    connect(m_pDelete, &QPushButton::clicked, this, &CSettingsDialog::Delete);
    UpdateButtons();
    resize(480, 360);
}

CSettingsDialog::~CSettingsDialog() {
    // The typed password and confirmation are wiped when the dialog goes away, whether or not they
    // were applied.
    kova::platform::ClearSecret(m_sheet.m_Password.m_strPassword);
    kova::platform::ClearSecret(m_sheet.m_Password.m_strConfirmation);
}

void CSettingsDialog::ShowPages() {
    // While this flag is set, UpdateButtons ignores the signals that filling the widgets raises.
    // Without it, setting the password text would fire textChanged, and TakeControls would copy
    // the not-yet-updated confirmation widget into the sheet.
    m_bShowing = true;
    m_pHideAtStart->setChecked(m_sheet.m_Whole.m_bHideAtStart != 0);
    (m_sheet.m_Whole.m_nLocationIndex == 1 ? m_pDesktop : m_pUsbMemory)->setChecked(true);
    m_pPassword->setText(QString::fromStdString(m_sheet.m_Password.m_strPassword));
    m_pConfirmation->setText(QString::fromStdString(m_sheet.m_Password.m_strConfirmation));
    m_pHint->setText(QString::fromStdString(m_sheet.m_Password.m_strHint));
    FillList();
    m_bShowing = false;
}

void CSettingsDialog::FillList() {
    // Rows are rebuilt in the order of m_Items, so a row's index equals its entry's index, which
    // Change and Delete rely on.
    m_pList->clear();
    for (const KOVA::CKOVASettingPasswordLessData& entry : m_sheet.m_PasswordLess.m_Items) {
        auto* item = new QTreeWidgetItem(m_pList);
        item->setText(0, Shown(entry.m_strOsName));
        item->setText(1, Shown(entry.m_strComputerName));
    }
}

void CSettingsDialog::TakeControls() {
    // The check box and radio choice are stored as 1 or 0 in the page fields.
    m_sheet.m_Whole.m_bHideAtStart = m_pHideAtStart->isChecked() ? 1 : 0;
    m_sheet.m_Whole.m_nLocationIndex = m_pDesktop->isChecked() ? 1 : 0;
    m_sheet.m_Password.m_strPassword = m_pPassword->text().toStdString();
    m_sheet.m_Password.m_strConfirmation = m_pConfirmation->text().toStdString();
    m_sheet.m_Password.m_strHint = m_pHint->text().toStdString();
}

bool CSettingsDialog::AnyPageModified() const {
    // Each page compares its own fields with the same working copy; any one difference enables
    // Apply.
    const KOVA::CKOVASettingDataV2& working = m_sheet.Working();
    return m_sheet.m_Whole.IsModified(working) || m_sheet.m_Password.IsModified(working) ||
           m_sheet.m_PasswordLess.IsModified(working);
}

void CSettingsDialog::UpdateButtons() {
    if (m_bShowing) return;
    // The controls are copied into the page fields first, so the comparison sees what is on
    // screen.
    TakeControls();
    m_pApply->setEnabled(AnyPageModified());
    const bool selected = !m_pList->selectedItems().isEmpty();
    m_pChange->setEnabled(selected);
    m_pDelete->setEnabled(selected);
}

bool CSettingsDialog::Apply() {
    TakeControls();
    // If ApplyAll refuses, the typed values stay in the fields so they can be corrected.
    const bool applied = m_sheet.ApplyAll();
    if (applied) {
        // The typed password went into the hash: the fields start empty again.
        m_sheet.m_Password.m_strPassword.clear();
        m_sheet.m_Password.m_strConfirmation.clear();
        // Redisplays from the sheet, which empties the password fields and refreshes the list.
        ShowPages();
    }
    UpdateButtons();
    return applied;
}

void CSettingsDialog::accept() {
    // OK closes the dialog only when applying succeeded; otherwise it stays open.
    if (Apply()) QDialog::accept();
}

void CSettingsDialog::Register() {
    // The view lets the sheet ask its questions; the list is rebuilt only when an entry was added.
    if (m_sheet.m_PasswordLess.RegisterThisPC(m_view)) FillList();
    UpdateButtons();
}

void CSettingsDialog::Change() {
    const QList<QTreeWidgetItem*> selected = m_pList->selectedItems();
    if (selected.isEmpty()) return;
    // Starts at the row count, one past the last row, so the minimum over the selection is the
    // topmost selected row; with rows 3 and 1 selected, row 1 is changed.
    int first = m_pList->topLevelItemCount();
    for (QTreeWidgetItem* item : selected) first = std::min(first, m_pList->indexOfTopLevelItem(item));
    if (m_sheet.m_PasswordLess.Change(m_view, static_cast<size_t>(first))) FillList();
    UpdateButtons();
}

void CSettingsDialog::Delete() {
    // The indices are collected in selection order and passed unsorted.
    std::vector<size_t> indices;
    for (QTreeWidgetItem* item : m_pList->selectedItems()) {
        indices.push_back(static_cast<size_t>(m_pList->indexOfTopLevelItem(item)));
    }
    if (m_sheet.m_PasswordLess.Delete(m_view, indices)) FillList();
    UpdateButtons();
}

}  // namespace kova::desktop

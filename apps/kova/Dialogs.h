// The password dialogs (first run, authentication, the settings' password
// check), the password-less entry and the version box. They only ask: the
// session's checks decide, and a refusal is shown as the check's box while
// the dialog stays open with what was typed.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "core/SettingData.h"
#include "session/SessionView.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kova::desktop {

// Dialog 129: password, confirmation, hint and the place of the KOVA folder.
class CFirstRunDialog : public QDialog {
    Q_OBJECT
public:
    CFirstRunDialog(KOVA::FirstRunCheck check, QWidget* parent = nullptr);
    ~CFirstRunDialog() override;
    // The typed answers (valid after an accepted run).
    KOVA::FirstRunAnswers Answers() const;
    void ClearFields();

    QLineEdit* m_pPassword;      // 1000
    QLineEdit* m_pConfirmation;  // 1001
    QLineEdit* m_pHint;          // 1002
    QRadioButton* m_pUsbMemory;  // 1021
    QRadioButton* m_pDesktop;    // 1022
    QPushButton* m_pOk;          // 1

public slots:
    void accept() override;

private:
    KOVA::FirstRunCheck m_check;
};

// Dialog 144 (log-in: the location line) and dialog 130 (the settings: the
// message line): one hidden password field and the hint button, enabled only
// when there is a hint.
class CPasswordDialog : public QDialog {
    Q_OBJECT
public:
    CPasswordDialog(const KOVA::PasswordQuestion& question, KOVA::PasswordCheck check, QWidget* parent = nullptr);
    ~CPasswordDialog() override;

    QLabel* m_pMessage;          // 1005 / the fixed prompt
    QLabel* m_pLocation;         // 1023 (hidden when there is none)
    QLineEdit* m_pPassword;      // 1002
    QPushButton* m_pHintButton;  // 1001
    QPushButton* m_pOk;

public slots:
    void accept() override;
    void ShowHint();

private:
    KOVA::PasswordCheck m_check;
    QString m_hint;
};

// Dialog 134: a password-less entry; the name is the only editable field.
class CPasswordLessDialog : public QDialog {
    Q_OBJECT
public:
    CPasswordLessDialog(int32_t captionId, const KOVA::CKOVASettingPasswordLessData& entry, QWidget* parent = nullptr);
    std::string Name() const;

    QLineEdit* m_pKovaId;  // 1009
    QLineEdit* m_pOs;      // 1010
    QLineEdit* m_pName;    // 1011
};

// The version box.
class CVersionDialog : public QDialog {
    Q_OBJECT
public:
    explicit CVersionDialog(QWidget* parent = nullptr);
};

// The program's icon (the themed icon when there is one).
QIcon ProgramIcon();

}  // namespace kova::desktop

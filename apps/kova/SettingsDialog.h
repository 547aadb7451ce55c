// The settings sheet's window: the pages general, password and password-less
// over the session's CSettingSheet, with OK, Cancel and Apply. Apply is
// enabled while a page differs from the sheet's working copy; OK and Apply
// run ApplyAll, which validates, commits (save or relocation) and shows what
// it refuses.
#pragma once

#include <QDialog>
#include <memory>

#include "session/SettingSheet.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace kova::desktop {

class CSettingsDialog : public QDialog {
    Q_OBJECT
public:
    CSettingsDialog(KOVA::CAppSession& session, KOVA::ISessionView& view, QWidget* parent = nullptr);
    ~CSettingsDialog() override;

    KOVA::CSettingSheet& Sheet() { return m_sheet; }
    // The pages' modified marks against the working copy.
    bool AnyPageModified() const;

    QCheckBox* m_pHideAtStart;   // 1012
    QRadioButton* m_pUsbMemory;  // 1021
    QRadioButton* m_pDesktop;    // 1022
    QLineEdit* m_pPassword;      // 1000
    QLineEdit* m_pConfirmation;  // 1001
    QLineEdit* m_pHint;          // 1002
    QTreeWidget* m_pList;        // 1007
    QPushButton* m_pRegister;    // 1003
    QPushButton* m_pChange;      // 1005
    QPushButton* m_pDelete;      // 1004
    QPushButton* m_pOk;
    QPushButton* m_pApply;

public slots:
    void accept() override;
    bool Apply();
    void UpdateButtons();

private:
    // Controls -> page fields.
    void TakeControls();
    // Page fields -> controls.
    void ShowPages();
    void FillList();
    void Register();
    void Change();
    void Delete();

    KOVA::CAppSession& m_session;
    KOVA::ISessionView& m_view;
    KOVA::CSettingSheet m_sheet;
    bool m_bShowing = false;
};

}  // namespace kova::desktop

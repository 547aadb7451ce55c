// The window of a workflow (dialog 143): the caption of the workflow, the
// list of the steps it went through with the current one marked, the step
// text, the detail text (refreshed by the workflow's 500 ms timer), the
// progress bar (marquee or percentage) and Cancel, enabled only where the
// workflow's step table allows it.
//
// The workflow runs RunModal() on a thread of its own, which becomes the
// workflow's window thread: the host below is called there and hands every
// call to the dialog on the GUI thread (queued; the message box waits for its
// answer). The dialog runs modally until that thread has finished.
#pragma once

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <vector>

#include "workflows/WorkflowRunner.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace kova::desktop {

class CProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit CProgressDialog(QWidget* parent = nullptr);

    // Shows what the workflow's view holds (GUI thread).
    void ShowView(const KOVA::ProgressView& view);
    // The workflow has ended: the dialog may close.
    void Finish();
    // Cancel and Escape: asks the workflow to cancel (at its next check point).
    void SetCancelTarget(KOVA::WorkflowRunner* workflow) { m_workflow = workflow; }

    QLabel* m_pStepText;        // 1005
    QLabel* m_pDetailText;      // 1006
    QProgressBar* m_pProgress;  // 1019
    QPushButton* m_pCancel;     // 2
    QListWidget* m_pSteps;

    // The step texts in the order they were shown.
    const std::vector<int32_t>& StepIds() const { return m_stepIds; }

public slots:
    void reject() override;
    void RequestCancel();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void MarkCurrent();

    KOVA::WorkflowRunner* m_workflow = nullptr;
    std::vector<int32_t> m_stepIds;
    bool m_bCancelRequested = false;
    bool m_bFinished = false;
    int32_t m_captionId = 0;
};

// The workflow's progress host: forwards every call from the window thread
// to the dialog on the GUI thread.
class CQtProgressHost : public KOVA::IProgressHost {
public:
    // The dialog the calls go to; null: nothing is shown (boxes still are).
    void Attach(CProgressDialog* dialog) { m_dialog = dialog; }

    void OnStep(int32_t code, const KOVA::ProgressView& view) override;
    void OnArchiveEvent(unsigned event, const void* record, const KOVA::ProgressView& view) override;
    void OnRefresh(const KOVA::ProgressView& view) override;
    KOVA::MessageAnswer OnMessageBox(const KOVA::MessageRequest& request) override;
    void OnEnd(int32_t result) override;

private:
    void Post(const KOVA::ProgressView& view);
    QPointer<CProgressDialog> m_dialog;
};

// Runs the workflow on a worker thread with the dialog shown modally over
// `parent`; returns once the workflow and its thread have ended.
void RunWorkflowModal(KOVA::WorkflowRunner& workflow, CQtProgressHost& host, QWidget* parent);

}  // namespace kova::desktop

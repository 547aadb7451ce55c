/*
 * Shows a workflow's progress in a modal dialog while the workflow runs on a worker thread. The
 * worker calls CQtProgressHost, which queues a copy of each view to the dialog's thread; for
 * message boxes, it blocks until the GUI thread answers. The dialog lists the steps and cuts long
 * detail paths in the middle. Cancel, Escape and the close request all become one cancel request.
 * The dialog closes only when Finish runs after the worker thread has ended.
 */
#include "apps/kova/QtProgressDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>
#include <memory>

#include "apps/kova/GuiTexts.h"
#include "apps/kova/QtMessageBoxes.h"
#include "core/MultiCharCode.h"

namespace kova::desktop {

CProgressDialog::CProgressDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("progressDialog"));
    // The workflow's caption comes with its first view.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    m_pSteps = new QListWidget(this);
    m_pSteps->setObjectName(QStringLiteral("steps"));
    m_pSteps->setSelectionMode(QAbstractItemView::NoSelection);
    m_pSteps->setFocusPolicy(Qt::NoFocus);
    m_pSteps->setMinimumHeight(110);
    layout->addWidget(m_pSteps);
    m_pStepText = new QLabel(Msg(KOVA::IDS_PREPARING), this);
    m_pStepText->setObjectName(QStringLiteral("stepText"));
    m_pStepText->setTextFormat(Qt::PlainText);
    layout->addWidget(m_pStepText);
    m_pDetailText = new QLabel(this);
    m_pDetailText->setObjectName(QStringLiteral("detailText"));
    m_pDetailText->setTextFormat(Qt::PlainText);
    m_pDetailText->setMinimumWidth(440);
    // A long path must not widen the window: it is cut in the middle instead.
    m_pDetailText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_pDetailText);
    m_pProgress = new QProgressBar(this);
    m_pProgress->setObjectName(QStringLiteral("progress"));
    // A range of 0..0 shows a busy bar until a view sets a percentage.
    m_pProgress->setRange(0, 0);
    layout->addWidget(m_pProgress);
    auto* row = new QHBoxLayout;
    row->addStretch();
    m_pCancel = new QPushButton(Gui(G_CANCEL), this);
    m_pCancel->setObjectName(QStringLiteral("cancel"));
    // Not auto-default, so Enter never presses Cancel.
    m_pCancel->setAutoDefault(false);
    connect(m_pCancel, &QPushButton::clicked, this, &CProgressDialog::RequestCancel);
    row->addWidget(m_pCancel);
    layout->addLayout(row);
}

void CProgressDialog::ShowView(const KOVA::ProgressView& view) {
    // A zero caption keeps the current title; the title changes only when the id does.
    if (view.captionId != 0 && view.captionId != m_captionId) {
        m_captionId = view.captionId;
        setWindowTitle(Msg(view.captionId));
    }
    if (view.stepTextId != 0) {
        m_pStepText->setText(Msg(view.stepTextId));
        // A step is appended only when it differs from the last one, so ids 10, 10, 11 give a
        // two-item list.
        if (m_stepIds.empty() || m_stepIds.back() != view.stepTextId) {
            m_stepIds.push_back(view.stepTextId);
            m_pSteps->addItem(Msg(view.stepTextId));
            MarkCurrent();
        }
    }
    const QString detail = QString::fromStdString(MultiCharCode::EscapeControls(view.detailText));
    // The width is at least 440 pixels, so a label not yet laid out still elides to a usable
    // width.
    m_pDetailText->setText(
        m_pDetailText->fontMetrics().elidedText(detail, Qt::ElideMiddle, std::max(m_pDetailText->width(), 440)));
    // A tool tip that looks like HTML is shown as HTML: the path goes as
    // escaped text.
    m_pDetailText->setToolTip(Qt::convertFromPlainText(detail, Qt::WhiteSpaceNormal));
    if (view.mode == KOVA::ProgressMode::Marquee) {
        m_pProgress->setRange(0, 0);
    } else {
        m_pProgress->setRange(0, 100);
        if (m_pProgress->value() != view.position) m_pProgress->setValue(view.position);
    }
    // Cancel stays off once it was requested or the workflow finished, whatever the view says.
    m_pCancel->setEnabled(view.cancelEnabled && !m_bCancelRequested && !m_bFinished);
}

void CProgressDialog::MarkCurrent() {
    const int last = m_pSteps->count() - 1;
    for (int i = 0; i <= last; ++i) {
        QListWidgetItem* item = m_pSteps->item(i);
        QFont font = item->font();
        // Only the last step is bold with an arrow; earlier ones get the done icon. UserRole
        // records which step is current.
        font.setBold(i == last);
        item->setFont(font);
        item->setIcon(style()->standardIcon(i == last ? QStyle::SP_ArrowRight : QStyle::SP_DialogApplyButton));
        item->setData(Qt::UserRole, i == last);
    }
    m_pSteps->scrollToBottom();
}

void CProgressDialog::RequestCancel() {
    if (m_bFinished) return;
    // The workflow is asked only once; later presses just keep the button disabled.
    if (!m_bCancelRequested) {
        m_bCancelRequested = true;
        if (m_workflow != nullptr) m_workflow->RequestCancel();
    }
    m_pCancel->setEnabled(false);
}

void CProgressDialog::reject() {
    // Escape and the window's close request cancel; only the end closes.
    if (m_bFinished) {
        QDialog::reject();
        return;
    }
    // With Cancel disabled, Escape and close do nothing.
    if (m_pCancel->isEnabled()) RequestCancel();
}

void CProgressDialog::keyPressEvent(QKeyEvent* event) {
    // Enter never closes the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CProgressDialog::closeEvent(QCloseEvent* event) {
    if (m_bFinished) {
        QDialog::closeEvent(event);
        return;
    }
    // The event is ignored so the window stays open; reject() turns the request into a cancel.
    event->ignore();
    reject();
}

void CProgressDialog::Finish() {
    m_bFinished = true;
    m_pCancel->setEnabled(false);
    // done(1) ends the exec() loop in RunWorkflowModal.
    done(1);
}

// ---- the host -------------------------------------------------------------------------

void CQtProgressHost::Post(const KOVA::ProgressView& view) {
    // QPointer gives null once the dialog is gone, so late calls are dropped.
    CProgressDialog* dialog = m_dialog.data();
    if (dialog == nullptr) return;
    // Copied: the workflow's view changes once this call returns.
    QMetaObject::invokeMethod(
        dialog, [dialog, view] { dialog->ShowView(view); }, Qt::QueuedConnection);
}

void CQtProgressHost::OnStep(int32_t, const KOVA::ProgressView& view) { Post(view); }

void CQtProgressHost::OnArchiveEvent(unsigned, const void*, const KOVA::ProgressView& view) { Post(view); }

void CQtProgressHost::OnRefresh(const KOVA::ProgressView& view) { Post(view); }

KOVA::MessageAnswer CQtProgressHost::OnMessageBox(const KOVA::MessageRequest& request) {
    KOVA::MessageAnswer answer = KOVA::MessageAnswer::Ok;
    CProgressDialog* dialog = m_dialog.data();
    QObject* context = dialog != nullptr ? static_cast<QObject*>(dialog) : qApp;
    // A blocking queued call from the target's own thread would wait on itself, so that case shows
    // the box directly.
    if (QThread::currentThread() == context->thread()) {
        return ShowRequest(dialog, request);
    }
    // request and answer are captured by reference, which works because the call blocks until the
    // lambda has run.
    QMetaObject::invokeMethod(
        context, [dialog, &request, &answer] { answer = ShowRequest(dialog, request); }, Qt::BlockingQueuedConnection);
    return answer;
}

void CQtProgressHost::OnEnd(int32_t) {}

void RunWorkflowModal(KOVA::WorkflowRunner& workflow, CQtProgressHost& host, QWidget* parent) {
    CProgressDialog dialog(parent);
    dialog.SetCancelTarget(&workflow);
    // The host is attached before the thread starts, so the first view already reaches the dialog.
    host.Attach(&dialog);
    std::unique_ptr<QThread> worker(QThread::create([&workflow] { workflow.RunModal(); }));
    worker->setObjectName(QStringLiteral("kova-workflow"));
    // Queued: every view the window thread posted before it ended is shown first.
    QObject::connect(worker.get(), &QThread::finished, &dialog, &CProgressDialog::Finish, Qt::QueuedConnection);
    worker->start();
    dialog.exec();
    // exec() returns only after Finish, which follows the thread's end. wait() then joins the
    // thread before the objects it uses go out of scope.
    worker->wait();
    // Detached, so later calls through the host are dropped rather than sent to this dialog.
    host.Attach(nullptr);
}

}  // namespace kova::desktop

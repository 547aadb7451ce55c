// The window of a workflow (dialog 143): the step text, the item being
// worked on, the bar (marquee or percentage) and the cancel button. The
// workflow runs on a worker thread and reaches the window only through
// window messages: its views are posted (copied), its message boxes sent
// and answered on the window's thread, and its end posted last, so that
// every view is shown before the window closes.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "apps/kova-win/Dialog.h"
#include "workflows/WorkflowRunner.h"

namespace kova::win {

// The worker has ended: wParam the dialog result.
inline constexpr UINT WM_PROGRESS_END = WM_APP + 1;

using BoxFunction = std::function<KOVA::MessageAnswer(HWND owner, const KOVA::MessageRequest& request)>;

class CWinProgressHost;

class CProgressDialog : public CDialog {
public:
    CProgressDialog(KOVA::WorkflowRunner& workflow, CWinProgressHost& host, HWND owner = nullptr);
    ~CProgressDialog() override;

protected:
    bool OnInitDialog() override;
    void OnOK() override {}  // Enter never closes the window
    void OnCancel() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Show(const KOVA::ProgressView& view);

    KOVA::WorkflowRunner& m_Workflow;
    CWinProgressHost& m_Host;
    std::thread m_Worker;
    int32_t m_nCaptionId = 0;
    bool m_bMarquee = true;
    bool m_bCancelRequested = false;
    bool m_bFinished = false;
};

// The workflow's side: posts views to the window it is attached to and
// sends it the message boxes.
class CWinProgressHost : public KOVA::IProgressHost {
public:
    // The box shown for a workflow's request, on the window's thread.
    BoxFunction showBox;

    CWinProgressHost();
    void Attach(HWND dialog) { m_hDialog.store(dialog); }
    HWND Dialog() const { return m_hDialog.load(); }
    // Runs `call` on the window's thread after every view posted before it
    // (the call returns once it has run); false without a window.
    bool RunOnWindowThread(const std::function<void()>& call);

    void OnStep(int32_t code, const KOVA::ProgressView& view) override;
    void OnArchiveEvent(unsigned event, const void* record, const KOVA::ProgressView& view) override;
    void OnRefresh(const KOVA::ProgressView& view) override;
    KOVA::MessageAnswer OnMessageBox(const KOVA::MessageRequest& request) override;
    void OnEnd(int32_t result) override;

private:
    void Post(const KOVA::ProgressView& view);

    std::atomic<HWND> m_hDialog{nullptr};
};

// Runs the workflow in dialog 143 owned by `owner` with `host` attached;
// returns once the workflow has ended and its window closed.
void RunWorkflowModal(KOVA::WorkflowRunner& workflow, CWinProgressHost& host, HWND owner);

}  // namespace kova::win

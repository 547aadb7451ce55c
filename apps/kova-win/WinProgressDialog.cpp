#include "apps/kova-win/WinProgressDialog.h"

#include <commctrl.h>

#include <memory>

#include "apps/kova-win/WinMessageBoxes.h"
#include "apps/kova-win/Resource.h"
#include "core/Messages.h"
#include "core/MultiCharCode.h"
#include "platform/PathText.h"

namespace kova::win {

namespace w32 = kova::platform::win32;

namespace {

// A view for the window: lParam, owned by the message.
constexpr UINT kShowView = WM_APP + 16;
// A message box, sent: wParam the request, lParam the answer.
constexpr UINT kShowBox = WM_APP + 17;
// A call on the window's thread: lParam a QueuedCall.
constexpr UINT kRunCall = WM_APP + 18;

struct QueuedCall {
    const std::function<void()>* call;
    HANDLE done;
};

std::string Text(int32_t id) {
    const char* text = KOVA::MessageText(id);
    return text != nullptr ? text : "#" + std::to_string(id);
}

}  // namespace

CProgressDialog::CProgressDialog(KOVA::WorkflowRunner& workflow, CWinProgressHost& host, HWND owner)
    : CDialog(IDD_PROGRESS, owner), m_Workflow(workflow), m_Host(host) {}

CProgressDialog::~CProgressDialog() {
    if (m_Worker.joinable()) m_Worker.join();
    m_Host.Attach(nullptr);
}

bool CProgressDialog::OnInitDialog() {
    SetItemText(IDC_STEP_TEXT, Text(KOVA::IDS_PREPARING));
    SetItemText(IDC_DETAIL_TEXT, "");
    ::SendMessageW(Item(IDC_PROGRESS_BAR), PBM_SETMARQUEE, TRUE, 50);
    m_Host.Attach(Handle());
    const HWND window = Handle();
    m_Worker = std::thread([this, window] {
        m_Workflow.RunModal();
        // Last: every view posted before it is shown first.
        ::PostMessageW(window, WM_PROGRESS_END, 1, 0);
    });
    return true;
}

void CProgressDialog::OnCancel() {
    // The cancel button, or Escape while it is enabled; the window closes
    // only when the worker has ended.
    if (m_bFinished || m_bCancelRequested || !::IsWindowEnabled(Item(IDCANCEL))) return;
    m_bCancelRequested = true;
    m_Workflow.RequestCancel();
    EnableItem(IDCANCEL, false);
}

bool CProgressDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kShowView: {
        const std::unique_ptr<KOVA::ProgressView> view(reinterpret_cast<KOVA::ProgressView*>(lParam));
        Show(*view);
        return true;
    }
    case kShowBox: {
        const auto& request = *reinterpret_cast<const KOVA::MessageRequest*>(wParam);
        *reinterpret_cast<KOVA::MessageAnswer*>(lParam) =
            m_Host.showBox ? m_Host.showBox(Handle(), request) : ShowRequest(Handle(), request);
        return true;
    }
    case kRunCall: {
        const auto* queued = reinterpret_cast<const QueuedCall*>(lParam);
        (*queued->call)();
        ::SetEvent(queued->done);
        return true;
    }
    case WM_PROGRESS_END:
        m_bFinished = true;
        EnableItem(IDCANCEL, false);
        m_Host.Attach(nullptr);
        End(static_cast<int>(wParam));
        return true;
    default:
        return false;
    }
}

void CProgressDialog::Show(const KOVA::ProgressView& view) {
    if (view.captionId != 0 && view.captionId != m_nCaptionId) {
        m_nCaptionId = view.captionId;
        ::SetWindowTextW(Handle(), w32::Widen(Text(view.captionId)).c_str());
    }
    if (view.stepTextId != 0) SetItemText(IDC_STEP_TEXT, Text(view.stepTextId));
    // The item comes from the drive: shown with control characters escaped
    // (a long path is shortened in the middle by the control itself).
    SetItemText(IDC_DETAIL_TEXT, kova::platform::ShownPath(MultiCharCode::EscapeControls(view.detailText)));
    const HWND bar = Item(IDC_PROGRESS_BAR);
    const bool marquee = view.mode == KOVA::ProgressMode::Marquee;
    if (marquee != m_bMarquee) {
        m_bMarquee = marquee;
        const LONG style = ::GetWindowLongW(bar, GWL_STYLE);
        ::SetWindowLongW(bar, GWL_STYLE, marquee ? (style | PBS_MARQUEE) : (style & ~PBS_MARQUEE));
        ::SendMessageW(bar, PBM_SETMARQUEE, marquee ? TRUE : FALSE, 50);
        if (!marquee) ::SendMessageW(bar, PBM_SETRANGE32, 0, 100);
    }
    if (!marquee) ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(view.position), 0);
    EnableItem(IDCANCEL, view.cancelEnabled && !m_bCancelRequested && !m_bFinished);
}

// ---- the host -------------------------------------------------------------------------

CWinProgressHost::CWinProgressHost() = default;

void CWinProgressHost::Post(const KOVA::ProgressView& view) {
    const HWND dialog = m_hDialog.load();
    if (dialog == nullptr) return;
    // Copied: the workflow's view changes once this call returns.
    auto copy = std::make_unique<KOVA::ProgressView>(view);
    if (::PostMessageW(dialog, kShowView, 0, reinterpret_cast<LPARAM>(copy.get()))) copy.release();
}

void CWinProgressHost::OnStep(int32_t, const KOVA::ProgressView& view) { Post(view); }

void CWinProgressHost::OnArchiveEvent(unsigned, const void*, const KOVA::ProgressView& view) { Post(view); }

void CWinProgressHost::OnRefresh(const KOVA::ProgressView& view) { Post(view); }

KOVA::MessageAnswer CWinProgressHost::OnMessageBox(const KOVA::MessageRequest& request) {
    const HWND dialog = m_hDialog.load();
    if (dialog == nullptr) return showBox ? showBox(nullptr, request) : ShowRequest(nullptr, request);
    // Sent: answered on the window's thread (at once when this is that thread).
    KOVA::MessageAnswer answer = KOVA::MessageAnswer::Ok;
    ::SendMessageW(dialog, kShowBox, reinterpret_cast<WPARAM>(&request), reinterpret_cast<LPARAM>(&answer));
    return answer;
}

void CWinProgressHost::OnEnd(int32_t) {}

bool CWinProgressHost::RunOnWindowThread(const std::function<void()>& call) {
    const HWND dialog = m_hDialog.load();
    if (dialog == nullptr) return false;
    w32::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    QueuedCall queued{&call, done.Get()};
    if (!::PostMessageW(dialog, kRunCall, 0, reinterpret_cast<LPARAM>(&queued))) return false;
    ::WaitForSingleObject(done.Get(), INFINITE);
    return true;
}

void RunWorkflowModal(KOVA::WorkflowRunner& workflow, CWinProgressHost& host, HWND owner) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    CProgressDialog dialog(workflow, host, owner);
    if (dialog.RunModal() == -1) {
        // Without its window the workflow runs all the same: its boxes come
        // without an owner and nothing shows its steps.
        workflow.RunModal();
    }
}

}  // namespace kova::win

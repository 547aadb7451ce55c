// The workflow window: a small workflow of the real framework runs on its
// worker thread while the window shows its steps; the worker reads the
// window through the window's thread, behind every view posted before.
#include <gtest/gtest.h>

#include <windows.h>
// (after windows.h)
#include <commctrl.h>

#include <iterator>
#include <string>
#include <vector>

#include "apps/kova-win/WinProgressDialog.h"
#include "apps/kova-win/Resource.h"
#include "core/Messages.h"
#include "core/SettingData.h"
#include "support/SmallWorkflow.h"

namespace {

namespace w32 = kova::platform::win32;
using kova::win::CWinProgressHost;

// One snapshot of the window's controls, taken after a step of the workflow.
struct Seen {
    std::string stepText;
    bool cancelEnabled = false;
    bool marquee = false;
    // Bar position; compared only when the bar is not a marquee.
    int value = 0;
};

// What the window shows after each step of the small workflow, read on the
// window's thread behind every view posted before.
void Look(CWinProgressHost& host, std::vector<Seen>& seen, bool thenCancel) {
    // The lambda runs on the window's thread, so every view posted before it has been shown. It
    // returns false when there is no window.
    const bool ran = host.RunOnWindowThread([&host, &seen, thenCancel] {
        const HWND dialog = host.Dialog();
        Seen s;
        wchar_t text[256] = {};
        ::GetDlgItemTextW(dialog, IDC_STEP_TEXT, text, 256);
        s.stepText = w32::Narrow(text);
        s.cancelEnabled = ::IsWindowEnabled(::GetDlgItem(dialog, IDCANCEL)) != FALSE;
        const HWND bar = ::GetDlgItem(dialog, IDC_PROGRESS_BAR);
        // PBS_MARQUEE marks a bar without a position, for steps without a percentage.
        s.marquee = (::GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE) != 0;
        s.value = static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0));
        seen.push_back(s);
        // The cancel click is sent on the window's own thread, as a user's click would arrive. The
        // worker then sees it at its next check.
        if (thenCancel) {
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDCANCEL)));
        }
    });
    EXPECT_TRUE(ran) << "no window";
}

// The workflow's boxes are recorded instead of shown.
void RecordBoxes(CWinProgressHost& host, std::vector<KOVA::MessageRequest>& boxes) {
    // Each box request is recorded and answered Ok without a window. `boxes` is captured by
    // reference, so it must outlive the run.
    host.showBox = [&boxes](HWND, const KOVA::MessageRequest& request) {
        boxes.push_back(request);
        return KOVA::MessageAnswer::Ok;
    };
}

std::string Text(int id) { return KOVA::MessageText(id); }

TEST(ProgressDialog, ShowsEachStepWithItsBarAndEnablesCancelWhereTheStepAllows) {
    KOVA::CKOVASettingDataV2 settings;
    CWinProgressHost host;
    std::vector<KOVA::MessageRequest> boxes;
    RecordBoxes(host, boxes);
    std::vector<Seen> seen;
    // `false`: the callback after each step only looks and never cancels.
    kova::test::SmallWorkflow workflow(settings, host, false, [&](bool cancel) { Look(host, seen, cancel); });
    kova::win::RunWorkflowModal(workflow.Runner(), host, nullptr);
    EXPECT_TRUE(workflow.Runner().Succeeded());
    // Once the window closed, the host holds no dialog handle.
    EXPECT_EQ(host.Dialog(), nullptr) << "detached once the window closed";
    const auto& expected = kova::test::kSmallWorkflowViews;
    // One snapshot per expected view, in order.
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Seen& s = seen[i];
        EXPECT_EQ(s.stepText, Text(expected[i].text));
        EXPECT_EQ(s.cancelEnabled, expected[i].cancel);
        EXPECT_EQ(s.marquee, expected[i].marquee);
        // A marquee's position is not compared.
        if (!expected[i].marquee) {
            EXPECT_EQ(s.value, expected[i].value);
        }
    }
    EXPECT_TRUE(boxes.empty());
}

// The small workflow with a yes/no box at its end.
class AskingWorkflow : public kova::test::SmallWorkflow {
public:
    using SmallWorkflow::SmallWorkflow;
    // Starts at Ok, so finding No afterwards proves the box's answer got back to the worker.
    KOVA::MessageAnswer answer = KOVA::MessageAnswer::Ok;

    // Sends a yes/no success box through the runner and keeps the answer ShowMessage returns.
    void CompletionBox() override {
        KOVA::MessageRequest request;
        request.stringId = KOVA::WorkflowText::IDS_SUCCESS_ENC;
        request.yesNo = true;
        answer = Runner().ShowMessage(request);
    }
};

TEST(ProgressDialog, AWorkflowsBoxIsAnsweredOnTheWindowsThreadOwnedByTheWindow) {
    KOVA::CKOVASettingDataV2 settings;
    CWinProgressHost host;
    DWORD boxThread = 0;
    HWND boxOwner = nullptr;
    int32_t boxString = 0;
    host.showBox = [&](HWND owner, const KOVA::MessageRequest& request) {
        boxThread = ::GetCurrentThreadId();
        boxOwner = owner;
        boxString = request.stringId;
        return KOVA::MessageAnswer::No;
    };
    HWND window = nullptr;
    // Keeps the window's handle seen at each step, to compare with the owner the box was given.
    AskingWorkflow workflow(settings, host, false, [&](bool) { window = host.Dialog(); });
    kova::win::RunWorkflowModal(workflow.Runner(), host, nullptr);
    EXPECT_EQ(boxString, KOVA::WorkflowText::IDS_SUCCESS_ENC);
    EXPECT_EQ(boxThread, ::GetCurrentThreadId()) << "the window's thread runs the test";
    EXPECT_NE(boxOwner, nullptr);
    // The box is owned by the workflow window itself, not shown without an owner.
    EXPECT_EQ(boxOwner, window);
    EXPECT_EQ(workflow.answer, KOVA::MessageAnswer::No) << "the answer reaches the worker";
}

TEST(ProgressDialog, CancelEndsTheWorkflowAtItsNextCheckWithoutABox) {
    KOVA::CKOVASettingDataV2 settings;
    CWinProgressHost host;
    std::vector<KOVA::MessageRequest> boxes;
    RecordBoxes(host, boxes);
    std::vector<Seen> seen;
    // `true`: the first look also clicks cancel.
    kova::test::SmallWorkflow workflow(settings, host, true, [&](bool cancel) { Look(host, seen, cancel); });
    kova::win::RunWorkflowModal(workflow.Runner(), host, nullptr);
    EXPECT_FALSE(workflow.Runner().Succeeded());
    EXPECT_TRUE(workflow.Runner().Cancelled());
    // Only one view was seen: the workflow stopped at its next check after the cancel.
    ASSERT_EQ(seen.size(), 1u);
    // Cancel was enabled at that step, so the click counted.
    EXPECT_TRUE(seen[0].cancelEnabled);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace

namespace {

// Not a test: a workflow that stays on its percentage step for a few
// seconds, for a screenshot of the window on a real display
// (--gtest_also_run_disabled_tests).
class SlowWorkflow final : public KOVA::Workflow {
public:
    SlowWorkflow(const KOVA::CKOVASettingDataV2& settings, CWinProgressHost& host)
        : m_runner(settings, host, KOVA::WorkflowKind::Lock, *this) {}
    KOVA::WorkflowRunner& Runner() { return m_runner; }

    // Step 1 is sent, then the worker sleeps 8 s so the window stays on it, then the run is marked
    // successful.
    void Steps() override {
        m_runner.SendStep(1);
        ::Sleep(8000);
        m_runner.MarkSucceeded();
    }
    std::string FinalFolder() const override { return "/nowhere"; }
    const KOVA::StepTable& Table() const override {
        // Maps step code 1 to a percentage view with the IDS_ENCRYPTING_USB text.
        static const KOVA::StepTable table = {{1, KOVA::StepAction::Percentage, KOVA::IDS_ENCRYPTING_USB}};
        return table;
    }
    void OnStep(int32_t code) override {
        // Any other step code sets nothing.
        if (code != 1) return;
        m_runner.SetDetailView("E:/KOVAフォルダ/書類/メモ.txt");
        m_runner.SetPercentage(100, 40);
    }

private:
    KOVA::WorkflowRunner m_runner;
};

TEST(ChildMode, DISABLED_ShowProgress) {
    KOVA::CKOVASettingDataV2 settings;
    CWinProgressHost host;
    // Any box is answered Ok at once, so nothing waits for a click.
    host.showBox = [](HWND, const KOVA::MessageRequest&) { return KOVA::MessageAnswer::Ok; };
    SlowWorkflow workflow(settings, host);
    kova::win::RunWorkflowModal(workflow.Runner(), host, nullptr);
}

}  // namespace

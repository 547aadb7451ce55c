// A small workflow of the real framework for the tests of a workflow
// window: a busy step, a percentage step (at 25 %), an uncancellable step.
// After each step the worker calls `look` (true after the busy step when
// the window should be cancelled there); a window's test reads its
// controls there, through the window's own thread.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "core/Messages.h"
#include "workflows/ProgressBase.h"

namespace kova::test {

// What a window shows after each step of the small workflow, in order.
struct SmallWorkflowView {
    int32_t text;  // the step text's string number
    bool cancel;   // the cancel button enabled
    bool marquee;  // the bar in marquee mode (else a percentage)
    int value;     // the percentage
};
inline constexpr SmallWorkflowView kSmallWorkflowViews[] = {
    {KOVA::IDS_SEARCHING_USB, true, true, 0},
    {KOVA::IDS_ENCRYPTING_USB, true, false, 25},
    {KOVA::IDS_DELETING_ENCRYPTED_USB, false, false, 0},
};

class SmallWorkflow : public KOVA::CProgressBaseDlg {
public:
    enum : int32_t { STEP_BUSY = 10, STEP_PERCENT = 11, STEP_FIXED = 12 };
    SmallWorkflow(const KOVA::CKOVASettingDataV2& settings, KOVA::IProgressHost& host, bool cancelAfterBusy,
                  std::function<void(bool thenCancel)> look)
        : CProgressBaseDlg(settings, host, KOVA::WorkflowKind::Lock),
          m_cancelAfterBusy(cancelAfterBusy),
          m_look(std::move(look)) {}

protected:
    void Run() override {
        RunShape(
            [this] {
                SendStep(STEP_BUSY);
                m_look(m_cancelAfterBusy);
                Check();
                SendStep(STEP_PERCENT);
                m_look(false);
                Check();
                SendStep(STEP_FIXED);
                m_look(false);
                m_nSucceeded = 1;
            },
            [] {}, [] {}, [] { return std::string("/nowhere"); });
    }
    void OnStep(int32_t code) override {
        switch (code) {
        case STEP_BUSY:
            BusyStep(KOVA::IDS_SEARCHING_USB);
            break;
        case STEP_PERCENT:
            PercentageStep(KOVA::IDS_ENCRYPTING_USB);
            SetPercentage(200, 50);
            break;
        case STEP_FIXED:
            UncancellableStep(KOVA::IDS_DELETING_ENCRYPTED_USB);
            break;
        case KOVA::STEP_ERROR_REPORT:
            ErrorReport();
            break;
        case KOVA::STEP_COMPLETION:
            Completion();
            break;
        default:
            break;
        }
    }

private:
    bool m_cancelAfterBusy;
    std::function<void(bool)> m_look;
};

}  // namespace kova::test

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
#include "workflows/WorkflowRunner.h"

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

class SmallWorkflow : public KOVA::Workflow {
public:
    enum : int32_t { STEP_BUSY = 10, STEP_PERCENT = 11, STEP_FIXED = 12 };
    SmallWorkflow(const KOVA::CKOVASettingDataV2& settings, KOVA::IProgressHost& host, bool cancelAfterBusy,
                  std::function<void(bool thenCancel)> look)
        : m_runner(settings, host, KOVA::WorkflowKind::Lock, *this),
          m_cancelAfterBusy(cancelAfterBusy),
          m_look(std::move(look)) {}

    KOVA::WorkflowRunner& Runner() { return m_runner; }

    void Steps() override {
        m_runner.SendStep(STEP_BUSY);
        m_look(m_cancelAfterBusy);
        m_runner.Check();
        m_runner.SendStep(STEP_PERCENT);
        m_look(false);
        m_runner.Check();
        m_runner.SendStep(STEP_FIXED);
        m_look(false);
        m_runner.MarkSucceeded();
    }
    std::string FinalFolder() const override { return "/nowhere"; }
    const KOVA::StepTable& Table() const override {
        static const KOVA::StepTable table = {
            {STEP_BUSY, KOVA::StepAction::Busy, KOVA::IDS_SEARCHING_USB},
            {STEP_PERCENT, KOVA::StepAction::Percentage, KOVA::IDS_ENCRYPTING_USB},
            {STEP_FIXED, KOVA::StepAction::Uncancellable, KOVA::IDS_DELETING_ENCRYPTED_USB},
        };
        return table;
    }
    void OnStep(int32_t code) override {
        if (code == STEP_PERCENT) m_runner.SetPercentage(200, 50);
    }

private:
    KOVA::WorkflowRunner m_runner;
    bool m_cancelAfterBusy;
    std::function<void(bool)> m_look;
};

}  // namespace kova::test

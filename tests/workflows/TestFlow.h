// A small workflow for tests: its body, rollback and closing are functions
// set by the test, and its step table knows the shared view actions, so a
// test can drive the runner and the step objects on their own. The step
// methods make the step objects the real workflows make.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "workflows/ArchiveStep.h"
#include "workflows/FileSteps.h"
#include "workflows/WorkflowRunner.h"

namespace kova::test {

// Step codes of the test flow's table.
enum : int32_t {
    FLOW_BUSY = 3,        // busy step 3026
    FLOW_PERCENT = 5,     // percentage step 3022
    FLOW_DELETE = 7,      // uncancellable step 3032, refreshing (deletion counters)
    FLOW_DELETE_END = 8,  // deletion end
    FLOW_COPY = 11,       // percentage mode + refresh timer, refreshing (copy counters)
    FLOW_COPY_END = 12,   // end of copy
    FLOW_DISABLE = 101,   // disable cancel
};

// A workflow whose Steps, Rollback and Closing each call the matching test-set function when one
// is set, and otherwise do nothing; every other member forwards to the one WorkflowRunner it owns,
// which is built with this object as its workflow, so the runner's calls into the workflow land on
// the overrides below.
class CTestFlow final : public KOVA::Workflow {
public:
    using CopyMode = KOVA::CopyMode;

    // Lock is the default kind; the settings, host and kind go straight to the runner, which the
    // test then drives through the forwarding members.
    CTestFlow(const KOVA::CKOVASettingDataV2& settings, KOVA::IProgressHost& host,
              KOVA::WorkflowKind kind = KOVA::WorkflowKind::Lock)
        : m_runner(settings, host, kind, *this) {}

    // Run by Steps with this flow, so a body can call SendStep, Check, the step methods and
    // Succeed or FailWith; left empty, Steps does nothing.
    std::function<void(CTestFlow&)> body;
    std::function<void(CTestFlow&)> rollback;
    std::function<void(CTestFlow&)> closing;
    // Returned unchanged by FinalFolder; empty until a test sets it.
    std::string folder;
    bool showDeletionErrors = true;
    // Compared by exact, case-sensitive equality in IsOwnArchiveName; duplicates do no harm, and
    // an empty list makes every name foreign.
    std::vector<std::string> ownArchives;

    KOVA::WorkflowRunner& Runner() { return m_runner; }
    const KOVA::WorkflowRunner& Runner() const { return m_runner; }

    // ---- the runner's face ------------------------------------------------------------
    int RunModal() { return m_runner.RunModal(); }
    void OnCancel() { m_runner.OnCancel(); }
    void RequestCancel() { m_runner.RequestCancel(); }
    void OnOK() { m_runner.OnOK(); }
    void OnTimer(unsigned timerId) { m_runner.OnTimer(timerId); }
    bool Succeeded() const { return m_runner.Succeeded(); }
    bool Cancelled() const { return m_runner.Cancelled(); }
    int32_t CancelRequest() const { return m_runner.CancelRequest(); }
    int32_t ErrorCode() const { return m_runner.ErrorCode(); }
    const std::string& ErrorPath() const { return m_runner.ErrorPath(); }
    TOLMLibV2::_TOLMV2_ERRORDATA LibraryResult() const { return m_runner.LibraryResult(); }
    const std::string& ResultFolder() const { return m_runner.ResultFolder(); }
    const std::string& ArchivePath() const { return m_runner.ArchivePath(); }
    const KOVA::ProgressView& View() const { return m_runner.View(); }
    KOVA::ProgressCounters GetCounters() const { return m_runner.GetCounters(); }
    const std::optional<KOVA::FolderUser>& FolderInUseBy() const { return m_runner.FolderInUseBy(); }

    // ---- worker side --------------------------------------------------------------------
    void SendStep(int32_t code) { m_runner.SendStep(code); }
    void Check() const { m_runner.Check(); }
    void Succeed() { m_runner.MarkSucceeded(); }
    // The [[noreturn]] attribute promises the call never comes back, so code after a FailWith or
    // FailInUse in a body is never reached.
    [[noreturn]] void FailWith(int32_t code, const std::string& path) { m_runner.FailWith(code, path); }
    [[noreturn]] void FailInUse(KOVA::FolderUser user) { m_runner.FailInUse(std::move(user)); }

    // A fresh SearchStep is built on each call with the given start and end step codes, then run
    // to fill `found`.
    void Search(const std::string& root, bool recurse, bool archiveTest, bool cancellable, bool failuresFail,
                int32_t startStep, int32_t endStep, KOVA::CFindList& found) {
        KOVA::SearchStep(m_runner, startStep, endStep)
            .Run(root, recurse, archiveTest, cancellable, failuresFail, found);
    }
    // The start step defaults to the code of FLOW_PERCENT in this flow's table.
    void CopyStep(const std::string& source, const std::string& destination, const KOVA::CFindList& found,
                  CopyMode mode, int32_t startStep = 5, int32_t endStep = 6) {
        KOVA::CopyStep(m_runner, mode, startStep, endStep).Run(source, destination, found);
    }
    // The deletion; its left-overs stay readable after it (LeftOvers()).
    void DeletionStep(const KOVA::CFindList& list, bool cancellable, bool failuresFail, bool showPaths,
                      int32_t startStep, int32_t endStep) {
        // Locals are destroyed in reverse order, so `keep` is destroyed before `step` and can
        // still read its left-overs.
        KOVA::DeletionStep step(m_runner, startStep, endStep);
        // Its destructor copies the left-overs when the scope ends either way, also when Run
        // leaves by an exception (a failure or cancel), so LeftOvers() shows what a failed or
        // cancelled deletion left behind.
        struct Keep {
            KOVA::DeletionStep& step;
            std::vector<KOVA::LeftOver>& out;
            ~Keep() { out = step.LeftOvers(); }
        } keep{step, m_leftOvers};
        step.Run(list, cancellable, failuresFail, showPaths);
    }
    // Holds the result of the latest DeletionStep only; each call overwrites it, and it is empty
    // before the first.
    const std::vector<KOVA::LeftOver>& LeftOvers() const { return m_leftOvers; }
    void FreeSpaceCheck(const std::string& where, uint64_t needed) { KOVA::CheckFreeSpace(m_runner, where, needed); }
    // Each archive method builds a fresh ArchiveStep on the runner, so nothing of one call's step
    // object carries over to the next.
    bool EncryptionStep(const KOVA::CFindList& found, const std::string& destination, int32_t startStep,
                        int32_t endStep) {
        return KOVA::ArchiveStep(m_runner).Encrypt(found, destination, startStep, endStep);
    }
    bool DecryptionStep(const KOVA::CFindList& found, const std::string& destination, int32_t startStep,
                        int32_t endStep) {
        return KOVA::ArchiveStep(m_runner).Decrypt(found, destination, startStep, endStep);
    }
    void RunCreateJob(const std::string& archivePath, const std::vector<std::string>& items, int32_t endStep) {
        KOVA::ArchiveStep(m_runner).RunCreateJob(archivePath, items, endStep);
    }
    void RunExtractJob(const std::vector<std::string>& archives, const std::string& destination, int32_t endStep) {
        KOVA::ArchiveStep(m_runner).RunExtractJob(archives, destination, endStep);
    }
    void RunVerifyJob(const std::string& archivePath, int32_t endStep) {
        KOVA::ArchiveStep(m_runner).RunVerifyJob(archivePath, endStep);
    }

    // ---- the workflow -------------------------------------------------------------------
    void Steps() override {
        if (body) body(*this);
    }
    void Rollback() override {
        if (rollback) rollback(*this);
    }
    void Closing() override {
        if (closing) closing(*this);
    }
    std::string FinalFolder() const override { return folder; }
    // The table is a function-local static, built once and shared by every CTestFlow; the fourth
    // field of the deletion and copy entries names the counters that their refreshes show.
    const KOVA::StepTable& Table() const override {
        using KOVA::StepAction;
        static const KOVA::StepTable table = {
            {FLOW_BUSY, StepAction::Busy, KOVA::WorkflowText::IDS_SEARCHING_USB},
            {FLOW_PERCENT, StepAction::Percentage, KOVA::WorkflowText::IDS_ENCRYPTING_USB},
            {FLOW_DELETE, StepAction::Uncancellable, KOVA::WorkflowText::IDS_DELETING_ENC_USB,
             KOVA::CounterKind::Deletion},
            {FLOW_DELETE_END, StepAction::DeletionEnd},
            {FLOW_COPY, StepAction::CopyProgress, 0, KOVA::CounterKind::Copy},
            {FLOW_COPY_END, StepAction::CopyEnd},
            {FLOW_DISABLE, StepAction::DisableCancel},
        };
        return table;
    }
    // Returns the field set by the test, true unless it changed it.
    bool ShowDeletionErrors() const override { return showDeletionErrors; }
    bool IsOwnArchiveName(const std::string& name) const override {
        for (const auto& own : ownArchives)
            if (own == name) return true;
        return false;
    }

private:
    KOVA::WorkflowRunner m_runner;
    // Written only by DeletionStep's guard; the constructor leaves it empty.
    std::vector<KOVA::LeftOver> m_leftOvers;
};

}  // namespace kova::test

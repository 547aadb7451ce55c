// A small workflow for tests: its body, rollback and closing are functions
// set by the test, and its step table knows the shared primitives, so a test
// can drive the framework and the file steps on their own.
#pragma once

#include <functional>
#include <string>

#include "workflows/FileSteps.h"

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

class CTestFlow : public KOVA::CFileStepsDlg {
public:
    CTestFlow(const KOVA::CKOVASettingDataV2& settings, KOVA::IProgressHost& host,
              KOVA::WorkflowKind kind = KOVA::WorkflowKind::Lock)
        : CFileStepsDlg(settings, host, kind) {}
    ~CTestFlow() override = default;

    std::function<void(CTestFlow&)> body;
    std::function<void(CTestFlow&)> rollback;
    std::function<void(CTestFlow&)> closing;
    std::string folder;
    bool showDeletionErrors = true;
    std::vector<std::string> ownArchives;

    using CProgressBaseDlg::Check;
    using CProgressBaseDlg::FailInUse;
    using CProgressBaseDlg::FailWith;
    using CProgressBaseDlg::m_LibraryResult;
    using CProgressBaseDlg::m_Lock;
    using CProgressBaseDlg::m_nCopiedItems;
    using CProgressBaseDlg::m_nCopyItems;
    using CProgressBaseDlg::m_nDeleteBytes;
    using CProgressBaseDlg::m_nDeletedBytes;
    using CProgressBaseDlg::m_nDeletedItems;
    using CProgressBaseDlg::m_nDeleteItems;
    using CProgressBaseDlg::m_nErrorCode;
    using CProgressBaseDlg::m_nSucceeded;
    using CProgressBaseDlg::m_strArchivePath;
    using CProgressBaseDlg::m_strDetailText;
    using CProgressBaseDlg::m_strErrorPath;
    using CProgressBaseDlg::m_strLibraryErrorText;
    using CProgressBaseDlg::RunCreateJob;
    using CProgressBaseDlg::RunExtractJob;
    using CProgressBaseDlg::RunVerifyJob;
    using CProgressBaseDlg::SendStep;

protected:
    void Run() override {
        RunShape(
            [this] {
                if (body) body(*this);
            },
            [this] {
                if (rollback) rollback(*this);
            },
            [this] {
                if (closing) closing(*this);
            },
            [this] { return folder; });
    }
    void OnStep(int32_t code) override {
        switch (code) {
        case KOVA::STEP_ERROR_REPORT:
            ErrorReport();
            break;
        case FLOW_BUSY:
            BusyStep(KOVA::WorkflowText::IDS_SEARCHING_USB);
            break;
        case FLOW_PERCENT:
            PercentageStep(KOVA::WorkflowText::IDS_ENCRYPTING_USB);
            break;
        case FLOW_DELETE:
            UncancellableStep(KOVA::WorkflowText::IDS_DELETING_ENC_USB);
            break;
        case FLOW_DELETE_END:
            DeletionEnd();
            break;
        case FLOW_COPY:
            SetPercentageMode();
            StartRefreshTimer();
            break;
        case FLOW_COPY_END:
            CopyEnd();
            break;
        case FLOW_DISABLE:
            DisableCancel();
            break;
        case KOVA::STEP_COMPLETION:
            Completion();
            break;
        default:
            break;
        }
    }
    void OnRefreshTimer() override {
        if (m_nCurrentStep == FLOW_DELETE) RefreshFrom(CounterKind::Deletion);
        if (m_nCurrentStep == FLOW_COPY) RefreshFrom(CounterKind::Copy);
    }
    bool ShowDeletionErrors() const override { return showDeletionErrors; }
    bool IsOwnArchiveName(const std::string& name) const override {
        for (const auto& own : ownArchives)
            if (own == name) return true;
        return CProgressBaseDlg::IsOwnArchiveName(name);
    }
};

}  // namespace kova::test

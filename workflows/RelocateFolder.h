// The relocation workflow: the unlocked KOVA folder is moved to the other
// place (USB memory <-> desktop) by copying it there, saving the new settings
// and deleting the folder at the old place. Nothing is encrypted here.
#pragma once

#include <cstdint>
#include <string>

#include "core/Core.h"
#include "core/SettingData.h"
#include "workflows/FileSteps.h"
#include "workflows/Journal.h"
#include "workflows/WorkflowRunner.h"

namespace KOVA {

class RelocateFolder final : public Workflow {
public:
    // Step codes of this workflow (besides 1, 2 and 200).
    enum : int32_t {
        STEP_SEARCH = 3,
        STEP_SEARCH_END = 4,
        STEP_COPY = 5,
        STEP_COPY_END = 6,
        STEP_DELETE = 7,
        STEP_DELETE_END = 8,
        STEP_DISABLE_CANCEL = 101,
        STEP_ROLLBACK_END = 102,
        STEP_ROLLBACK_SEARCH = 103,
        STEP_ROLLBACK_SEARCH_END = 104,
        STEP_ROLLBACK_DELETE = 105,
        STEP_ROLLBACK_DELETE_END = 106,
    };

    // `newData` is saved through `core` once the copy is complete; its m_pfl
    // is the new place and its m_bUseFillDelete chooses the deletion method.
    // `oldData` is the settings in force (its m_pfl the old place). Neither is
    // owned; both must outlive the workflow and must not be the core's live
    // settings (the save replaces those).
    RelocateFolder(const CKOVASettingDataV2& newData, const CKOVASettingDataV2& oldData, ICore& core,
                   IProgressHost& host);
    ~RelocateFolder() override;

    WorkflowRunner& Runner() { return m_runner; }
    const WorkflowRunner& Runner() const { return m_runner; }

    // This PC's record of the run's journal (the drive's journal alone never
    // lets the recovery touch the desktop); empty: none is kept.
    void SetLocalJournal(std::string path) { m_journal.SetLocalCopy(std::move(path)); }

    // The folder a settings data's place stands for: m_pfl 1 the drive root
    // of the core's USB memory, 2 the desktop; "" for any other value.
    static std::string FolderPlace(const CKOVASettingDataV2& data, ICore& core);

    // The five texts chosen from the old place (0 for an unknown place).
    int32_t SearchTextId() const { return m_searchText; }
    int32_t CopyTextId() const { return m_copyText; }
    int32_t DeleteTextId() const { return m_deleteText; }
    int32_t RollbackSearchTextId() const { return m_rollbackSearchText; }
    int32_t RollbackDeleteTextId() const { return m_rollbackDeleteText; }

    void Steps() override;
    void Rollback() override;
    void Closing() override;
    std::string FinalFolder() const override { return m_keptFolder; }
    const StepTable& Table() const override { return m_table; }
    bool ReportError() override;

private:
    // Refused (16, with the process recorded) while a process uses the
    // folder; then moves it away to `temporary` and back. 0, or the system
    // error of a refusal with the error path set.
    int InUseTest(const std::string& folder, const std::string& temporary);

    WorkflowRunner m_runner;
    const CKOVASettingDataV2& m_newData;
    const CKOVASettingDataV2& m_oldData;
    ICore& m_core;
    CFindList m_found;
    std::string m_newFolder;   // the copy, while the rollback may remove it
    std::string m_keptFolder;  // the copy once the settings name it
    std::string m_oldFolder;   // the folder at the old place
    CJournalWriter m_journal;
    int32_t m_searchText = 0;
    int32_t m_copyText = 0;
    int32_t m_deleteText = 0;
    int32_t m_rollbackSearchText = 0;
    int32_t m_rollbackDeleteText = 0;
    StepTable m_table;
};

}  // namespace KOVA

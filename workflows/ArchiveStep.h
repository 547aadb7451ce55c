// The calls into the archive library, in one place: the requests of the
// creation and extraction jobs, the jobs run with the workflow's window as
// their progress sink, the verification of a made archive, and the archive
// events shown on the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "workflows/FileSteps.h"
#include "workflows/WorkflowRunner.h"

namespace KOVA {

// The requests of the workflows' archive jobs (paths UTF-8, password the
// stored hash), with the process's archive job settings. Creation: AES with a
// 32-byte key and 16-byte blocks in CBC mode. Extraction: straight into the
// destination, replacing files that are there without asking.
TOLMLibV2::CreateRequest MakeCreateRequest(const std::string& archivePath, const std::vector<std::string>& items,
                                           const std::string& password);
TOLMLibV2::ExtractRequest MakeExtractRequest(const std::string& destination, const std::string& archivePath,
                                             const std::string& password);
// Runs those jobs (`sink` may be null). An empty item list or an empty archive
// path gives the result -1 with the library error {1, -1}, without a job.
TOLMLibV2::JobOutcome CreateWorkflowArchive(const std::string& archivePath, const std::vector<std::string>& items,
                                            const std::string& password, TOLMLibV2::IProgressSink* sink = nullptr);
TOLMLibV2::JobOutcome ExtractWorkflowArchive(const std::string& destination, const std::string& archivePath,
                                             const std::string& password, TOLMLibV2::IProgressSink* sink = nullptr);

// The archive jobs of one workflow run. Each job throws WorkflowRunner::Cancel
// for a cancelled job and the failure otherwise (library result recorded in
// the runner); on any exception it sends `endStep` (the creation and the
// verification also delete the archive first).
class ArchiveStep {
public:
    explicit ArchiveStep(WorkflowRunner& runner) : m_runner(runner) {}

    // The encryption step: an archive named by 8 random characters in
    // `destination` of the top-level entries except "desktop.ini" (the
    // runner's archive path). Returns false (nothing sent, no archive) when
    // there is nothing to encrypt.
    bool Encrypt(const CFindList& found, const std::string& destination, int32_t startStep, int32_t endStep);
    // The decryption step: extracts every archive of `found` (flag 1, part 0)
    // into `destination`. Returns false (nothing sent) when there is none.
    bool Decrypt(const CFindList& found, const std::string& destination, int32_t startStep, int32_t endStep);

    void RunCreateJob(const std::string& archivePath, const std::vector<std::string>& items, int32_t endStep);
    void RunExtractJob(const std::vector<std::string>& archives, const std::string& destination, int32_t endStep);
    // Reads the archive back and checks every item against its digests.
    void RunVerifyJob(const std::string& archivePath, int32_t endStep);

private:
    // Records a failed job's outcome in the runner and fails; throws
    // WorkflowRunner::Cancel for a cancelled one.
    [[noreturn]] void TakeFailedOutcome(const TOLMLibV2::JobOutcome& outcome);

    WorkflowRunner& m_runner;
};

}  // namespace KOVA

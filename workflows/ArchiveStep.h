// The calls into the archive library, in one place: the command lines of the
// creation and extraction jobs, the jobs run with the workflow's window as
// the library's notify target, the verification of a made archive, and the
// archive events shown on the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "workflows/FileSteps.h"
#include "workflows/WorkflowRunner.h"

namespace KOVA {

// The command lines of the archive jobs (paths UTF-8, password the stored hash).
std::wstring BuildCreateCommand(const std::string& archivePath, const std::vector<std::string>& items,
                                const std::string& password);
std::wstring BuildExtractCommand(const std::string& destination, const std::string& archivePath,
                                 const std::string& password);
// ExecuteCommandW of those lines; -1 without calling the library for an empty
// item list or an empty archive path.
int ExecuteCreateCommand(const std::string& archivePath, const std::vector<std::string>& items,
                         const std::string& password);
int ExecuteExtractCommand(const std::string& destination, const std::string& archivePath, const std::string& password);

// The library's text of its last error (a path, for a system error).
std::string LibraryErrorText();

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
    WorkflowRunner& m_runner;
};

}  // namespace KOVA

/*
 * Turns the workflow's encryption and decryption steps into archive library jobs and shows their
 * progress in the workflow window. Encrypt and Decrypt pick entries from the find list, check free
 * space, send the start step and run a job. The Run*Job methods run their job with a CArchiveSink
 * on the stack and turn a failed outcome into a recorded library result and an exception.
 * CArchiveSink gets the library's events on the worker thread, drops per-item events that come too
 * soon and passes the rest to the window thread, where the event table updates the view and gives
 * the reply.
 */
#include "workflows/ArchiveStep.h"

#include <algorithm>
#include <optional>

#include "archive/WideText.h"
#include "core/Path.h"
#include "platform/FileSystem.h"

namespace KOVA {

namespace {

// Only the name's ASCII capitals are folded (so "DESKTOP.INI" becomes "desktop.ini") and the
// result is compared with the constant as stored; a length mismatch returns false before any
// character is compared.
bool IsDesktopIni(const std::string& path) {
    const std::string name = Path::FileName(path);
    if (name.size() != Path::kDesktopIniName.size()) return false;
    return std::equal(name.begin(), name.end(), Path::kDesktopIniName.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// A path as the library takes it (a path typed with the system's own
// separator brought to the library's form).
std::wstring LibraryPath(const std::string& path) { return TOLMLibV2::FromUtf8(kova::platform::PathFromUser(path)); }

// Both the result and the library-kind error carry JOB_SYSTEM_ERROR, so even a job that was never
// run leaves an error record whose kind is not none.
TOLMLibV2::JobOutcome NotRun() {
    TOLMLibV2::JobOutcome outcome;
    outcome.result = TOLMLibV2::JOB_SYSTEM_ERROR;
    outcome.error = {TOLMLibV2::ERRORKIND_LIBRARY, TOLMLibV2::JOB_SYSTEM_ERROR};
    return outcome;
}

// The workflow's window as the progress sink of one job: per-item events
// reach the window at most every ItemEventInterval(), the others always; the
// event table updates the view and computes the reply.
class CArchiveSink : public TOLMLibV2::IProgressSink {
public:
    explicit CArchiveSink(WorkflowRunner& runner) : m_runner(runner) {}

    bool IsListening() const override { return m_runner.WindowAlive(); }
    intptr_t OnCreateEvent(TOLMLibV2::NotifyEvent event, const TOLMLibV2::CreateProgressInfo& info) override {
        return DispatchArchiveEvent(event, &info);
    }
    intptr_t OnExtractEvent(TOLMLibV2::NotifyEvent event, const TOLMLibV2::ExtractProgressInfo& info) override {
        return DispatchArchiveEvent(event, &info);
    }
    void OnJobEnd(TOLMLibV2::NotifyEvent event, const TOLMLibV2::JobEndInfo& info) override {
        DispatchArchiveEvent(event, &info);
    }
    intptr_t OnOverwriteQuery(const TOLMLibV2::OverwriteQueryInfo& info) override {
        return DispatchArchiveEvent(TOLMLibV2::NOTIFY_EXTRACT_OVERWRITE, &info);
    }

private:
    // -1 asks the library to stop the job and 0 lets it go on; begin and progress events answer
    // with this, while end events answer 0.
    intptr_t CancelReply() const { return m_runner.CancelRequested() ? -1 : 0; }

    intptr_t DispatchArchiveEvent(unsigned event, const void* record) {
        using namespace TOLMLibV2;
        const auto now = std::chrono::steady_clock::now();
        switch (event) {
        case NOTIFY_CREATE_BEGIN:
        case NOTIFY_EXTRACT_BEGIN:
            // The first item of every job is shown at once.
            m_nextItemEvent = now;
            break;
        case NOTIFY_CREATE_ITEM_BEGIN:
        case NOTIFY_CREATE_PROGRESS:
        case NOTIFY_CREATE_ITEM_END:
        case NOTIFY_EXTRACT_ITEM_BEGIN:
        case NOTIFY_EXTRACT_PROGRESS:
        case NOTIFY_EXTRACT_ITEM_END:
            // A dropped item event skips the window but still answers with the cancel reply, so a
            // cancel is seen at once. With an interval of 100 ms and item events at 0, 30 and 120
            // ms after the begin event: 0 passes (next deadline 100), 30 is dropped, and 120
            // passes (next deadline 220).
            if (now < m_nextItemEvent) return CancelReply();
            m_nextItemEvent = now + m_runner.Host().ItemEventInterval();
            break;
        default:
            break;
        }
        intptr_t reply = 0;
        // The hook and the event table run on the window thread; reply is written inside the
        // lambda and returned after SendToWindow comes back.
        m_runner.SendToWindow([&] {
            m_runner.Hooks().ObserveArchiveEvent(event, record);
            reply = OnArchiveEvent(event, record);
        });
        return reply;
    }

    // The event table (window thread).
    intptr_t OnArchiveEvent(unsigned event, const void* record) {
        using namespace TOLMLibV2;
        IProgressHost& host = m_runner.Host();
        // The percentage is stored before the host is called, so the host sees it in the view it
        // gets.
        const auto progress = [&](uint64_t total, uint64_t done) {
            m_runner.SetPercentage(total, done);
            host.OnArchiveEvent(event, record, m_runner.View());
            return CancelReply();
        };
        switch (event) {
        case NOTIFY_CREATE_BEGIN:
        case NOTIFY_EXTRACT_BEGIN:
            host.OnArchiveEvent(event, record, m_runner.View());
            return CancelReply();
        case NOTIFY_CREATE_END:
        case NOTIFY_EXTRACT_END: {
            const auto* info = static_cast<const JobEndInfo*>(record);
            // Only an end record with bSuccess equal to 1 marks the job done; a null record still
            // reaches the host.
            if (info != nullptr && info->bSuccess == 1) m_runner.JobDone();
            host.OnArchiveEvent(event, record, m_runner.View());
            return 0;
        }
        case NOTIFY_CREATE_ITEM_BEGIN:
        case NOTIFY_CREATE_PROGRESS:
        case NOTIFY_CREATE_ITEM_END: {
            const auto* info = static_cast<const CreateProgressInfo*>(record);
            if (info == nullptr) return progress(0, 0);
            if (event == NOTIFY_CREATE_ITEM_BEGIN) {
                m_runner.SetDetailView(info->pszItemPath != nullptr ? ToUtf8(info->pszItemPath) : std::string());
            } else if (event == NOTIFY_CREATE_ITEM_END) {
                // Creation clears the detail line at each item's end, whereas extraction leaves
                // the last destination shown until the next item begins.
                m_runner.SetDetailView({});
            }
            return progress(info->nTotalBytes, info->nDoneBytes);
        }
        case NOTIFY_EXTRACT_ITEM_BEGIN:
        case NOTIFY_EXTRACT_PROGRESS:
        case NOTIFY_EXTRACT_ITEM_END: {
            const auto* info = static_cast<const ExtractProgressInfo*>(record);
            if (info == nullptr) return progress(0, 0);
            if (event == NOTIFY_EXTRACT_ITEM_BEGIN) {
                m_runner.SetDetailView(info->pszDestinationPath != nullptr ? ToUtf8(info->pszDestinationPath)
                                                                           : std::string());
            }
            return progress(info->nTotalBytes, info->nDoneBytes);
        }
        case NOTIFY_EXTRACT_OVERWRITE:
            host.OnArchiveEvent(event, record, m_runner.View());
            return OVERWRITE_THIS;
        default:
            host.OnArchiveEvent(event, record, m_runner.View());
            return 0;
        }
    }

    WorkflowRunner& m_runner;
    // Worker side: when the next per-item archive event is handed over.
    std::chrono::steady_clock::time_point m_nextItemEvent{};
};

}  // namespace

// ---- requests -----------------------------------------------------------------------

TOLMLibV2::CreateRequest MakeCreateRequest(const std::string& archivePath, const std::vector<std::string>& items,
                                           const std::string& password) {
    TOLMLibV2::CreateRequest request;
    request.archivePath = LibraryPath(archivePath);
    for (const auto& item : items) request.sources.push_back(LibraryPath(item));
    request.password.Assign(TOLMLibV2::FromUtf8(password));
    request.cipher = {.algorithm = 2, .chainMode = 2, .keyLength = 32, .blockLength = 16};
    // Each request takes the process's archive job settings as they are at the moment it is built.
    request.settings = TOLMLibV2::GetArchiveJobSettings();
    return request;
}

TOLMLibV2::ExtractRequest MakeExtractRequest(const std::string& destination, const std::string& archivePath,
                                             const std::string& password) {
    TOLMLibV2::ExtractRequest request;
    request.archivePath = LibraryPath(archivePath);
    request.destination = LibraryPath(destination);
    request.password.Assign(TOLMLibV2::FromUtf8(password));
    request.existing = TOLMLibV2::ExistingFiles::Overwrite;
    request.folder = TOLMLibV2::OutputFolder::Destination;
    request.settings = TOLMLibV2::GetArchiveJobSettings();
    return request;
}

TOLMLibV2::JobOutcome CreateWorkflowArchive(const std::string& archivePath, const std::vector<std::string>& items,
                                            const std::string& password, TOLMLibV2::IProgressSink* sink) {
    // An empty item list returns before any request is built, so the library never gets a job with
    // no sources; an empty archive path is handled the same way in extraction.
    if (items.empty()) return NotRun();
    return TOLMLibV2::CreateArchive(MakeCreateRequest(archivePath, items, password), sink);
}

TOLMLibV2::JobOutcome ExtractWorkflowArchive(const std::string& destination, const std::string& archivePath,
                                             const std::string& password, TOLMLibV2::IProgressSink* sink) {
    if (archivePath.empty()) return NotRun();
    return TOLMLibV2::ExtractArchive(MakeExtractRequest(destination, archivePath, password), sink);
}

// ---- the steps ------------------------------------------------------------------------

bool ArchiveStep::Encrypt(const CFindList& found, const std::string& destination, int32_t startStep, int32_t endStep) {
    // Clears the earlier library result, so a failure recorded before cannot outlive this step.
    m_runner.SetLibraryResult({});
    m_runner.SetArchivePath(Path::MakeRandomName(destination, "", 8, ""));
    std::vector<std::string> items;
    uint64_t total = 0;
    // Only flag-1 entries become sources, but every non-folder entry other than desktop.ini counts
    // toward the space needed, whatever its flag.
    for (const auto& item : found) {
        const bool ini = IsDesktopIni(item.m_strPath);
        if (item.m_nFlag == 1 && !ini) items.push_back(item.m_strPath);
        if (!item.IsFolder() && !ini) total += item.m_nSize;
    }
    if (items.empty()) return false;
    CheckFreeSpace(m_runner, destination, total);
    m_runner.SendStep(startStep);
    RunCreateJob(m_runner.ArchivePath(), items, endStep);
    // This point is reached only after a successful job; on failure RunCreateJob sends the end
    // step itself before rethrowing.
    m_runner.SendStep(endStep);
    return true;
}

bool ArchiveStep::Decrypt(const CFindList& found, const std::string& destination, int32_t startStep, int32_t endStep) {
    m_runner.SetLibraryResult({});
    uint64_t total = 0;
    std::vector<std::string> archives;
    for (const auto& item : found) {
        // Every flag-1 entry adds to the space, every part included, but only part 0 is extracted:
        // an archive in parts 0, 1 and 2 adds three sizes and gives one extraction.
        if (item.m_nFlag != 1) continue;
        total += item.m_nSize;
        if (item.m_nPartNumber == 0) archives.push_back(item.m_strPath);
    }
    if (archives.empty()) return false;
    CheckFreeSpace(m_runner, destination, total);
    m_runner.SendStep(startStep);
    RunExtractJob(archives, destination, endStep);
    m_runner.SendStep(endStep);
    return true;
}

void ArchiveStep::TakeFailedOutcome(const TOLMLibV2::JobOutcome& outcome) {
    // A cancelled outcome is checked first and throws Cancel without recording any library result.
    if (outcome.Cancelled()) throw WorkflowRunner::Cancel();
    TOLMLibV2::_TOLMV2_ERRORDATA error = outcome.error;
    // A failure without an error record gets one built from its result code, so the recorded kind
    // is never none.
    if (error.nKind == TOLMLibV2::ERRORKIND_NONE) error = {TOLMLibV2::ERRORKIND_LIBRARY, outcome.result};
    m_runner.SetLibraryResult(error, TOLMLibV2::ToUtf8(outcome.errorText));
    WorkflowRunner::Fail();
}

void ArchiveStep::RunCreateJob(const std::string& archivePath, const std::vector<std::string>& items, int32_t endStep) {
    CArchiveSink sink(m_runner);
    try {
        // The hook runs inside the try, so an exception from it also deletes the archive files and
        // sends the end step.
        m_runner.Hooks().BeforeArchiveCreated(archivePath);
        const auto outcome = CreateWorkflowArchive(archivePath, items, m_runner.Settings().m_strPasswordHash, &sink);
        if (!outcome.Succeeded()) TakeFailedOutcome(outcome);
    } catch (...) {
        // Whatever was thrown (cancel, failure or the hook's own exception), the archive files are
        // deleted before the end step is sent and the exception is rethrown.
        TOLMLibV2::DeleteArchiveFilesW(TOLMLibV2::FromUtf8(archivePath).c_str());
        m_runner.SendStep(endStep);
        throw;
    }
}

void ArchiveStep::RunVerifyJob(const std::string& archivePath, int32_t endStep) {
    CArchiveSink sink(m_runner);
    try {
        TOLMLibV2::TestRequest request;
        request.archivePath = TOLMLibV2::FromUtf8(archivePath);
        request.password.Assign(TOLMLibV2::FromUtf8(m_runner.Settings().m_strPasswordHash));
        const TOLMLibV2::ArchiveJobSettings settings = TOLMLibV2::GetArchiveJobSettings();
        request.settings = {settings.partSize, settings.threads, false};
        const auto outcome = TOLMLibV2::TestArchive(request, &sink);
        // A test that reports success but still carries an error record counts as failed; creation
        // checks only Succeeded().
        if (!outcome.Succeeded() || outcome.error.nKind != TOLMLibV2::ERRORKIND_NONE) TakeFailedOutcome(outcome);
    } catch (...) {
        TOLMLibV2::DeleteArchiveFilesW(TOLMLibV2::FromUtf8(archivePath).c_str());
        m_runner.SendStep(endStep);
        throw;
    }
}

void ArchiveStep::RunExtractJob(const std::vector<std::string>& archives, const std::string& destination,
                                int32_t endStep) {
    CArchiveSink sink(m_runner);
    try {
        // The archives are extracted in list order into the same destination; the first failure
        // throws and the archives after it are not extracted.
        for (const auto& archive : archives) {
            m_runner.Check();
            const auto outcome =
                ExtractWorkflowArchive(destination, archive, m_runner.Settings().m_strPasswordHash, &sink);
            if (!outcome.Succeeded() || outcome.error.nKind != TOLMLibV2::ERRORKIND_NONE) TakeFailedOutcome(outcome);
        }
    } catch (...) {
        // Unlike creation and verification, nothing is deleted here: files extracted before the
        // failure stay in the destination.
        m_runner.SendStep(endStep);
        throw;
    }
}

}  // namespace KOVA

// The runner of a workflow: one worker thread that runs the workflow's steps,
// one "window thread" that shows them, and the rules every workflow shares.
//
// A workflow (lock, unlock, relocation) is a Workflow: its steps, its
// rollback, its closing work and its step table. The runner owns:
//
//   * the shape of a run: step 1, the steps (a cancel request leaves them as
//     cancelled, any other failure as failed), step 2 (the error report), the
//     rollback when the run did not succeed (the cancel request cleared
//     first), the result folder when it did, the closing work (exceptions
//     swallowed), step 200 (the completion box and the end);
//   * the progress view and its step table: what each step code does to the
//     view (busy, percentage, uncancellable, ...) and which counters the
//     refresh timer shows during that step;
//   * the cancel request, from any thread, and the failure state (error code
//     and path, the archive library's result, the process using the folder).
//
// Step codes are sent synchronously (WM_PROGRESS_STEP): the worker waits until
// the host has seen the step. RunModal() (or Start() followed by Wait())
// turns the calling thread into the window thread: it runs a small message
// loop that executes every step, archive event and host call, so a host is
// only ever called on that one thread. While the refresh timer runs the loop
// refreshes the detail text and the percentage and calls
// IProgressHost::OnRefresh every 500 ms. When no loop runs (a step called
// directly on a test's thread), every "send" runs inline on the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/TOLMLibV2.h"
#include "core/SettingData.h"
#include "workflows/ProgressHost.h"
#include "workflows/ProgressMessages.h"

namespace KOVA {

// Which of the shared behaviours a workflow has (caption, error report texts).
enum class WorkflowKind { Lock, Unlock, Relocation };

// What a step code does to the view.
enum class StepAction {
    None,
    Busy,                   // marquee, the step text, the detail text of the worker
    Percentage,             // percentage mode at 0, the step text, no detail
    PercentageWithRefresh,  // Percentage, and the refresh timer started
    CopyProgress,           // percentage mode at 0, the step text, the refresh timer (detail kept)
    Uncancellable,          // Cancel disabled, Percentage, the refresh timer started
    CopyEnd,                // 100 %, no detail, the refresh timer stopped
    DeletionEnd,            // CopyEnd, then the first deletion error shown (when shown) and cleared
    DisableCancel,
};

// The counters the refresh timer shows during a step.
enum class CounterKind { None, Deletion, Copy };

// One row of a workflow's step table.
struct StepRow {
    int32_t code = 0;
    StepAction action = StepAction::None;
    int32_t textId = 0;
    CounterKind refresh = CounterKind::None;
};
using StepTable = std::vector<StepRow>;

// The detail text and the counters the worker updates and the refresh shows.
struct ProgressCounters {
    std::string detailText;
    uint64_t itemsToDelete = 0, itemsDeleted = 0;
    uint64_t bytesToDelete = 0, bytesDeleted = 0;
    uint64_t itemsToCopy = 0, itemsCopied = 0;
};

// What a workflow gives its runner. Steps, Rollback and Closing run on the
// worker thread; the others on the window thread.
class Workflow {
public:
    virtual ~Workflow() = default;
    // The workflow body; a failure throws (WorkflowRunner::Fail ...).
    virtual void Steps() = 0;
    // After a failure or a cancel (the cancel request cleared).
    virtual void Rollback() {}
    // After the rollback or the success; exceptions are swallowed.
    virtual void Closing() {}
    // The folder of a successful run (the runner's ResultFolder; read after the steps).
    virtual std::string FinalFolder() const { return {}; }
    // What each step code shows; codes 2 and 200 are the runner's own.
    virtual const StepTable& Table() const = 0;
    // Anything a step shows beyond its table row (after the row).
    virtual void OnStep(int32_t code) { (void)code; }
    // The error report of step 2: true when the workflow showed its own,
    // false for the shared one.
    virtual bool ReportError() { return false; }
    // The box of step 200 before the end, when it applies.
    virtual void CompletionBox() {}
    // Whether a deletion error is shown at the end of a deletion.
    virtual bool ShowDeletionErrors() const { return true; }
    // Whether a library error text names one of the workflow's own archives
    // (besides the archive the run created).
    virtual bool IsOwnArchiveName(const std::string& name) const {
        (void)name;
        return false;
    }
    // Just before the creation job makes `archivePath`; may fail the run.
    virtual void BeforeArchiveCreated(const std::string& archivePath) { (void)archivePath; }
    // Every archive event, before the shared event table handles it.
    virtual void ObserveArchiveEvent(unsigned event, const void* record) {
        (void)event;
        (void)record;
    }
};

class WorkflowRunner {
public:
    // Thrown by a step to leave the workflow on a cancel request.
    class Cancel {};
    // The failure value every other failure throws.
    static constexpr int kFailure = 1;

    WorkflowRunner(const CKOVASettingDataV2& settings, IProgressHost& host, WorkflowKind kind, Workflow& workflow);
    ~WorkflowRunner();
    WorkflowRunner(const WorkflowRunner&) = delete;
    WorkflowRunner& operator=(const WorkflowRunner&) = delete;

    // Start + Wait: returns the dialog result (1).
    int RunModal();
    // Resets the state and the view and starts the worker.
    void Start();
    // Runs the loop on the calling thread until the end is posted and the
    // worker has ended; returns the dialog result.
    int Wait();

    // The Cancel button or Escape: the cancel request becomes 1. Any thread.
    void OnCancel();
    void RequestCancel() { OnCancel(); }
    // Enter never closes the window.
    void OnOK() {}

    // ---- results, read after the end ---------------------------------------------
    bool Succeeded() const { return m_succeeded; }
    bool Cancelled() const { return m_cancelled; }
    int32_t CancelRequest() const { return m_cancelRequest.load(); }
    int32_t ErrorCode() const { return m_errorCode; }
    const std::string& ErrorPath() const { return m_errorPath; }
    TOLMLibV2::_TOLMV2_ERRORDATA LibraryResult() const { return m_libraryResult; }
    // The process the in-use test found using the folder (with error code 16).
    const std::optional<FolderUser>& FolderInUseBy() const { return m_folderUser; }
    const std::string& ResultFolder() const { return m_resultFolder; }
    const std::string& ArchivePath() const { return m_archivePath; }
    int32_t CurrentStep() const { return m_currentStep; }
    // The view as the host last saw it (read on the window thread or after the end).
    const ProgressView& View() const { return m_view; }
    const CKOVASettingDataV2& Settings() const { return m_settings; }
    WorkflowKind Kind() const { return m_kind; }
    Workflow& Hooks() { return m_workflow; }
    IProgressHost& Host() { return m_host; }
    // Whether the window side still runs (the archive library's notify target).
    bool WindowAlive() const { return m_windowAlive.load(); }

    ProgressCounters GetCounters() const;
    std::string GetDetailText() const;
    // Changes the counters under their lock (worker side).
    void UpdateProgress(const std::function<void(ProgressCounters&)>& change);

    // A timer tick; the refresh timer's id refreshes the view from the
    // counters of the current step and calls the host's OnRefresh.
    void OnTimer(unsigned timerId);

    // ---- worker side ----------------------------------------------------------------
    // WM_PROGRESS_STEP: the step table and the host on the window thread;
    // returns when both are done.
    void SendStep(int32_t code);
    // Throws Cancel when the cancel request is 1.
    void Check() const;
    bool CancelRequested() const { return m_cancelRequest.load() == 1; }
    [[noreturn]] static void Fail() { throw kFailure; }
    // error code := code, error path := path, throw the failure.
    [[noreturn]] void FailWith(int32_t code, const std::string& path);
    // The folder is in use by `user`: error code 16 with the file it uses.
    [[noreturn]] void FailInUse(FolderUser user);
    // Records an error without leaving the step (0 clears it).
    void SetError(int32_t code, const std::string& path);
    void SetFolderUser(FolderUser user) { m_folderUser = std::move(user); }
    void SetLibraryResult(const TOLMLibV2::_TOLMV2_ERRORDATA& result, std::string errorText = {}) {
        m_libraryResult = result;
        m_libraryErrorText = std::move(errorText);
    }
    void SetArchivePath(std::string path) { m_archivePath = std::move(path); }
    void MarkSucceeded() { m_succeeded = true; }
    // Runs `fn` on the window thread and waits for it.
    void SendToWindow(const std::function<void()>& fn);

    // ---- window side: the view ------------------------------------------------------
    void BusyStep(int32_t textId);
    void PercentageStep(int32_t textId);
    void UncancellableStep(int32_t textId);
    void DisableCancel();
    void DeletionEnd();
    void CopyEnd();
    // The end of a successful archive job: 100 %, no detail.
    void JobDone() {
        m_view.position = 100;
        m_view.detailText.clear();
    }
    void SetMarquee();
    void SetPercentageMode();
    void SetPercentage(uint64_t total, uint64_t done);
    void SetDetailView(std::string text) { m_view.detailText = std::move(text); }
    void SetStepText(int32_t textId) { m_view.stepTextId = textId; }
    void StartRefreshTimer();
    void StopRefreshTimer();
    void RefreshFrom(CounterKind kind);
    MessageAnswer ShowMessage(const MessageRequest& request);
    // The shared error report of step 2.
    void ReportFailure();

private:
    struct Call {
        std::function<void()> fn;
        bool done = false;
    };
    void WorkerMain();
    void RunShape();
    void ApplyStep(int32_t code);
    void Completion();
    void PostEnd(int32_t result);
    bool IsOwnArchiveName(const std::string& name) const;

    const CKOVASettingDataV2& m_settings;
    IProgressHost& m_host;
    WorkflowKind m_kind;
    Workflow& m_workflow;

    bool m_succeeded = false;
    bool m_cancelled = false;
    std::atomic<int32_t> m_cancelRequest{0};
    unsigned m_timer = 0;

    int32_t m_errorCode = 0;
    std::string m_errorPath;
    TOLMLibV2::_TOLMV2_ERRORDATA m_libraryResult{};
    std::string m_libraryErrorText;  // the path of a library system error (UTF-8)
    std::optional<FolderUser> m_folderUser;
    std::string m_archivePath;

    // Guards the counters; never held while a step or an event is sent.
    mutable std::mutex m_counterLock;
    ProgressCounters m_counters;

    std::string m_resultFolder;
    int32_t m_currentStep = 0;
    ProgressView m_view;

    std::thread m_worker;
    std::mutex m_queueLock;
    std::condition_variable m_queueSignal;
    std::deque<Call*> m_queue;
    bool m_loopActive = false;
    bool m_endPosted = false;
    bool m_workerDone = false;
    int32_t m_endResult = 1;
    std::atomic<bool> m_windowAlive{false};
    std::thread::id m_windowThread;
    std::chrono::steady_clock::time_point m_nextTick{};
};

}  // namespace KOVA

// The workflow model shared by the lock, unlock and relocation workflows.
//
// A workflow runs its steps (`Run`) on a worker thread of its own. Everything
// a window would show is kept in the model and handed to an IProgressHost:
//
//   * step codes, sent synchronously (WM_PROGRESS_STEP): the worker waits
//     until the host has seen the step;
//   * archive events with their replies (WM_ARCHIVE_NOTIFY): the model is the
//     progress sink of each archive job it runs and forwards each event to
//     the host before it computes the reply, so the host may cancel;
//   * message boxes (string id, arguments, icon, yes/no answer);
//   * the end (WM_PROGRESS_END).
//
// Threads. RunModal() (or Start() followed by Wait()) turns the calling thread
// into the "window thread": it runs a small message loop that executes every
// step handler, event handler and host call, so a host is only ever called on
// that one thread. The refresh of the detail text and the percentage is the
// model's own timer in that loop: while the refresh timer runs (started by the
// uncancellable step, stopped by the deletion end and the end of a copy), the
// loop calls OnRefreshTimer and then IProgressHost::OnRefresh every 500 ms.
// A host never has to poll.
//
// The cancel request (OnCancel / RequestCancel) may come from any thread,
// including a signal-watching thread of a program.
//
// When no loop runs (a step method called directly on a test's thread), every
// "send" runs inline on the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/TOLMLibV2.h"
#include "core/SettingData.h"
#include "platform/Processes.h"
#include "workflows/ProgressHost.h"

namespace KOVA {

// A process that uses the KOVA folder, as the in-use test found it. The
// texts come from the system and the drive as they are; a view escapes them.
struct FolderUser {
    int pid = 0;
    std::string image;  // the program file, else the process's short name
    std::string path;   // the file or folder it uses
    friend bool operator==(const FolderUser&, const FolderUser&) = default;
};

// The user to name among those the scan found: another process before this
// one (a shell whose current folder is inside, rather than the program that
// was started from it), else the first found. `users` is not empty.
FolderUser ChooseFolderUser(const std::vector<kova::platform::PathUser>& users);

// The message that names the user of the folder: the lock's (`lock`) or
// the relocation's text, with the program, the process id, the file and
// what to do.
MessageRequest FormatFolderInUse(const FolderUser& user, bool lock);

// The workflows' string of the system text for an error code with the path:
// the file-access text.
MessageRequest FormatFileAccessError(int32_t code, const std::string& path, MessageIcon icon);

// Position of the progress bar for `done` of `total` (the percentage rule).
int32_t PercentageOf(uint64_t total, uint64_t done);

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

// Which of the shared behaviours a workflow has (caption, error report texts).
enum class WorkflowKind { Lock, Unlock, Relocation };

class CProgressBaseDlg {
public:
    // Thrown by the worker to leave the workflow on a cancel request.
    class cancel_t {};
    // The failure value every other failure throws.
    static constexpr int kFailure = 1;

    CProgressBaseDlg(const CKOVASettingDataV2& settings, IProgressHost& host, WorkflowKind kind);
    virtual ~CProgressBaseDlg();
    CProgressBaseDlg(const CProgressBaseDlg&) = delete;
    CProgressBaseDlg& operator=(const CProgressBaseDlg&) = delete;

    // OnInitDialog + the loop until the end: returns the dialog result (1).
    int RunModal();
    // OnInitDialog: resets the flags and the view and starts the worker.
    void Start();
    // Runs the loop on the calling thread until the end is posted and the
    // worker has ended; returns the dialog result.
    int Wait();

    // The Cancel button or Escape: the cancel request becomes 1. Any thread.
    void OnCancel();
    void RequestCancel() { OnCancel(); }
    // Enter never closes the dialog.
    void OnOK() {}

    // Results, read after the end.
    int32_t Succeeded() const { return m_nSucceeded; }
    int32_t Cancelled() const { return m_nCancelled; }
    int32_t CancelRequest() const { return m_nCancelRequest.load(); }
    int32_t ErrorCode() const { return m_nErrorCode; }
    const std::string& ErrorPath() const { return m_strErrorPath; }
    TOLMLibV2::_TOLMV2_ERRORDATA LibraryResult() const { return m_LibraryResult; }
    // The process the in-use test found using the folder (with error code 16).
    const std::optional<FolderUser>& FolderInUseBy() const { return m_FolderUser; }
    const std::string& ResultFolder() const { return m_strResultFolder; }
    const std::string& ArchivePath() const { return m_strArchivePath; }
    int32_t CurrentStep() const { return m_nCurrentStep; }
    // The view as the host last saw it (read on the window thread or after the end).
    const ProgressView& View() const { return m_View; }
    const CKOVASettingDataV2& Settings() const { return m_SettingData; }

    // Counters, read under the lock.
    struct Counters {
        uint64_t itemsToDelete = 0, itemsDeleted = 0;
        uint64_t bytesToDelete = 0, bytesDeleted = 0;
        uint64_t itemsToCopy = 0, itemsCopied = 0;
    };
    Counters GetCounters() const;
    std::string GetDetailText() const;

    // A timer tick; the refresh timer's id runs OnRefreshTimer and then the
    // host's OnRefresh. Window thread only.
    void OnTimer(unsigned timerId);

protected:
    // ---- what each workflow provides ---------------------------------------
    // The workflow body on the worker thread; the base does nothing.
    virtual void Run() {}
    // The step table (window thread); the base only records the step.
    virtual void OnStep(int32_t code);
    // The refresh during the refreshing steps (window thread).
    virtual void OnRefreshTimer() {}
    // The archive event table (window thread); returns the reply.
    virtual intptr_t OnArchiveEvent(unsigned event, void* record);
    // The completion box, when it applies (before the end is posted).
    virtual void CompletionBox() {}
    // The error report of step 2.
    virtual void ErrorReport();
    // Whether a deletion error is shown (the lock's display option 1).
    virtual bool ShowDeletionErrors() const { return true; }
    // Whether a library error text names one of the workflow's own archives.
    virtual bool IsOwnArchiveName(const std::string& name) const;
    // Called on the worker just before the creation job makes `archivePath`
    // (the journal names the archive there); may fail the workflow.
    virtual void BeforeArchiveCreated(const std::string& archivePath) { (void)archivePath; }

    // ---- worker side --------------------------------------------------------
    // WM_PROGRESS_STEP: runs the step table and the host on the window thread
    // and returns when both are done.
    void SendStep(int32_t code);
    // Throws cancel_t when the cancel request is 1.
    void Check() const;
    [[noreturn]] static void Fail() { throw kFailure; }
    // error code := code, error path := path, throw the failure.
    [[noreturn]] void FailWith(int32_t code, const std::string& path);
    // The folder is in use by `user`: error code 16 with the file it uses.
    [[noreturn]] void FailInUse(FolderUser user);
    // Runs `fn` on the window thread and waits for it.
    void SendToWindow(const std::function<void()>& fn);

    // The shape of Run: step 1, the steps (cancel_t -> cancelled), step 2, the
    // rollback when not succeeded, result folder := `folder()` when succeeded,
    // the closing work (exceptions swallowed), step 200.
    void RunShape(const std::function<void()>& steps, const std::function<void()>& rollback,
                  const std::function<void()>& closing, const std::function<std::string()>& folder);

    // The archive jobs, with the dialog as the library's notify target. Both
    // throw cancel_t for a cancelled job and the failure otherwise (library
    // result recorded); on any exception they reset the notify target and
    // send `endStep` (the creation also deletes the partial archive first).
    void RunCreateJob(const std::string& archivePath, const std::vector<std::string>& items, int32_t endStep);
    void RunExtractJob(const std::vector<std::string>& archives, const std::string& destination, int32_t endStep);
    // Reads the archive back and checks every item against its digests
    // (TestArchiveW); same rules as the jobs above.
    void RunVerifyJob(const std::string& archivePath, int32_t endStep);

    // ---- step primitives (window thread) -------------------------------------
    void BusyStep(int32_t textId);
    void PercentageStep(int32_t textId);
    void UncancellableStep(int32_t textId);
    void DisableCancel();
    void DeletionEnd();
    // Progress 100, detail emptied, refresh timer stopped (end of a copy).
    void CopyEnd();
    void Completion();
    void SetMarquee();
    void SetPercentageMode();
    void SetPercentage(uint64_t total, uint64_t done);
    void SetDetailView(std::string text) { m_View.detailText = std::move(text); }
    void StartRefreshTimer();
    void StopRefreshTimer();
    // Refresh of the detail text and the percentage from the given counters.
    enum class CounterKind { Deletion, Copy };
    void RefreshFrom(CounterKind kind);
    // Shows a message box (window thread).
    MessageAnswer ShowMessage(const MessageRequest& request);
    // Posts WM_PROGRESS_END.
    void PostEnd(int32_t result);

    // ---- shared workflow state -----------------------------------------------
    const CKOVASettingDataV2& m_SettingData;
    IProgressHost& m_Host;
    WorkflowKind m_Kind;

    int32_t m_nSucceeded = 0;
    std::atomic<int32_t> m_nCancelRequest{0};
    int32_t m_nCancelled = 0;
    unsigned m_nTimer = 0;

    int32_t m_nErrorCode = 0;
    std::string m_strErrorPath;
    TOLMLibV2::_TOLMV2_ERRORDATA m_LibraryResult{};
    std::string m_strLibraryErrorText;  // the path of a library system error (UTF-8)
    std::optional<FolderUser> m_FolderUser;
    std::string m_strArchivePath;

    // Guards the detail text and the counters; never held while a step or an
    // event is sent.
    mutable std::mutex m_Lock;
    std::string m_strDetailText;
    uint64_t m_nDeleteItems = 0, m_nDeletedItems = 0;
    uint64_t m_nDeleteBytes = 0, m_nDeletedBytes = 0;
    uint64_t m_nCopyItems = 0, m_nCopiedItems = 0;

    std::string m_strResultFolder;
    int32_t m_nCurrentStep = 0;
    ProgressView m_View;

private:
    class CArchiveSink;
    struct Call {
        std::function<void()> fn;
        bool done = false;
    };
    void WorkerMain();
    intptr_t DispatchArchiveEvent(unsigned event, void* record);

    // Records a failed job's outcome; throws cancel_t for a cancelled one.
    void TakeFailedOutcome(const TOLMLibV2::JobOutcome& outcome);

    std::unique_ptr<CArchiveSink> m_pArchiveSink;
    std::thread m_Worker;
    std::mutex m_QueueLock;
    std::condition_variable m_QueueSignal;
    std::deque<Call*> m_Queue;
    bool m_bLoopActive = false;
    bool m_bEndPosted = false;
    bool m_bWorkerDone = false;
    int32_t m_nEndResult = 1;
    std::atomic<bool> m_bWindowAlive{false};
    std::thread::id m_WindowThread;
    std::chrono::steady_clock::time_point m_NextTick{};
    // Worker side: when the next per-item archive event is handed over.
    std::chrono::steady_clock::time_point m_NextItemEvent{};
};

}  // namespace KOVA

/*
 * Implements the workflow model. A worker thread runs the workflow's Run, and the thread that
 * calls Start and Wait becomes the window thread, executing every step handler, archive event and
 * host call the worker sends through a small queue. SendToWindow puts a Call on that queue under
 * the queue lock and blocks the worker until Wait has run it, or runs it inline when no loop is
 * active. Archive jobs built by the request helpers report through a private sink that throttles
 * per-item events and routes them through the same queue, and their failed outcomes become the
 * recorded library result. RunShape fixes the order of start step, steps, error report step,
 * rollback or result folder, closing work and completion step, and ErrorReport turns the recorded
 * error code or library result into one message.
 */
#include "workflows/ProgressBase.h"

#include <cerrno>
#include <cwctype>

#include <unistd.h>

#include "archive/WideText.h"
#include "platform/FileSystem.h"

// These checks tie the workflow's error codes to errno values, so a code returned by the system,
// such as ENOSPC from a full disk, compares equal to them and can be passed to ErrorText
// unchanged.
static_assert(KOVA::kErrorDiskFull == ENOSPC);
static_assert(KOVA::kErrorBusy == EBUSY);
static_assert(KOVA::kErrorNotFound == ENOENT);
static_assert(KOVA::kErrorNotFolder == ENOTDIR);

namespace KOVA {

namespace {

// Compares after widening both UTF-8 strings, so the length test and the lowering are per wide
// character rather than per byte; towlower follows the current C locale. For example, "ABC" and
// "abc" widen to three characters each and match position by position.
bool EqualNoCase(const std::string& a, const std::string& b) {
    const std::wstring wa = TOLMLibV2::FromUtf8(a);
    const std::wstring wb = TOLMLibV2::FromUtf8(b);
    if (wa.size() != wb.size()) return false;
    for (size_t i = 0; i < wa.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(wa[i])) != std::towlower(static_cast<wint_t>(wb[i]))) return false;
    }
    return true;
}

// A path as the library takes it (a path typed with the system's own
// separator brought to the library's form).
std::wstring LibraryPath(const std::string& path) { return TOLMLibV2::FromUtf8(kova::platform::PathFromUser(path)); }

// The outcome of a job that was never started has JOB_SYSTEM_ERROR as both its result and its
// library error code. TakeFailedOutcome then records it as a library error, and ErrorReport shows
// the encrypt or decrypt failure text.
TOLMLibV2::JobOutcome NotRun() {
    TOLMLibV2::JobOutcome outcome;
    outcome.result = TOLMLibV2::JOB_SYSTEM_ERROR;
    outcome.error = {TOLMLibV2::ERRORKIND_LIBRARY, TOLMLibV2::JOB_SYSTEM_ERROR};
    return outcome;
}

}  // namespace

// ---- free functions ----------------------------------------------------------

MessageRequest FormatFileAccessError(int32_t code, const std::string& path, MessageIcon icon) {
    // Trailing CR and LF characters are stripped so the text can be inserted into the message. If
    // nothing remains, the plain variant without system text is chosen.
    std::string system = kova::platform::ErrorText(code);
    while (!system.empty() && (system.back() == '\r' || system.back() == '\n')) system.pop_back();
    MessageRequest request;
    if (!system.empty()) {
        request.stringId = WorkflowText::IDS_FILE_ACCESS_ERROR;
        request.arguments.push_back({0, system});
    } else {
        request.stringId = WorkflowText::IDS_FILE_ACCESS_ERROR_PLAIN;
    }
    // The path travels in leadingPath, not among the arguments, in both variants, and the code
    // goes with it.
    request.leadingPath = path;
    request.errorCode = code;
    request.icon = icon;
    return request;
}

// Takes the first user whose pid is not this process, else falls back to the first entry; front()
// requires a non-empty list. For example, with users for pids {own, 812, 900}, pid 812 is named.
FolderUser ChooseFolderUser(const std::vector<kova::platform::PathUser>& users) {
    const int self = static_cast<int>(::getpid());
    const kova::platform::PathUser* chosen = &users.front();
    for (const kova::platform::PathUser& user : users) {
        if (user.pid != self) {
            chosen = &user;
            break;
        }
    }
    return {chosen->pid, chosen->image, chosen->path};
}

// The arguments go in a fixed order: program image, process id as decimal text, used path, then
// the retry hint chosen by `lock`. The error code is always kErrorBusy.
MessageRequest FormatFolderInUse(const FolderUser& user, bool lock) {
    MessageRequest request;
    request.stringId = lock ? WorkflowText::IDS_IN_USE_BY : WorkflowText::IDS_MOVE_IN_USE_BY;
    request.arguments.push_back({0, user.image});
    request.arguments.push_back({0, std::to_string(user.pid)});
    request.arguments.push_back({0, user.path});
    // This argument carries a string id with no text, unlike the ones above that carry id 0 with
    // literal text, so the hint is one of the workflow's own strings.
    request.arguments.push_back({lock ? WorkflowText::IDS_IN_USE_RETRY_HIDE : WorkflowText::IDS_IN_USE_RETRY_MOVE, {}});
    request.errorCode = kErrorBusy;
    request.icon = MessageIcon::Error;
    return request;
}

// Returns 100 for a zero total or when done reaches total. Otherwise it divides done by one
// hundredth of total, truncating. Totals under 100 are first scaled by 100: total 40 with done 10
// becomes 4000 and 1000, giving step 40 and result 25. With total 1000 and done 333, step is 10
// and the result is 33.
int32_t PercentageOf(uint64_t totalBytes, uint64_t doneBytes) {
    int64_t total = static_cast<int64_t>(totalBytes);
    int64_t done = static_cast<int64_t>(doneBytes);
    if (total == 0 || done >= total) return 100;
    if (total < 100) {
        total *= 100;
        done *= 100;
    }
    const int64_t step = total / 100;
    return step == 0 ? 0 : static_cast<int32_t>(done / step);
}

// Every path goes through LibraryPath, so the user's separators are brought to the library's form
// before widening. The job settings are fetched again at each call. The cipher fields are fixed
// values, independent of the settings.
TOLMLibV2::CreateRequest MakeCreateRequest(const std::string& archivePath, const std::vector<std::string>& items,
                                           const std::string& password) {
    TOLMLibV2::CreateRequest request;
    request.archivePath = LibraryPath(archivePath);
    for (const auto& item : items) request.sources.push_back(LibraryPath(item));
    request.password.Assign(TOLMLibV2::FromUtf8(password));
    request.cipher = {.algorithm = 2, .chainMode = 2, .keyLength = 32, .blockLength = 16};
    request.settings = TOLMLibV2::GetArchiveJobSettings();
    return request;
}

// Existing files are overwritten, and output goes directly into `destination`.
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
    // An empty item list returns the NotRun outcome before any request is built, so no library job
    // starts and the sink receives no event.
    if (items.empty()) return NotRun();
    return TOLMLibV2::CreateArchive(MakeCreateRequest(archivePath, items, password), sink);
}

TOLMLibV2::JobOutcome ExtractWorkflowArchive(const std::string& destination, const std::string& archivePath,
                                             const std::string& password, TOLMLibV2::IProgressSink* sink) {
    // Only an empty archive path is refused here; an empty destination is passed on to the
    // library.
    if (archivePath.empty()) return NotRun();
    return TOLMLibV2::ExtractArchive(MakeExtractRequest(destination, archivePath, password), sink);
}

// ---- the archive sink ----------------------------------------------------------

// Hands each event of a job to the model on the job's thread; the model
// forwards it to the window thread. The host sees the library's records.
class CProgressBaseDlg::CArchiveSink : public TOLMLibV2::IProgressSink {
public:
    // Holds a reference to the dialog. The dialog owns the sink through m_pArchiveSink, so the
    // sink never outlives it.
    explicit CArchiveSink(CProgressBaseDlg& dialog) : m_Dialog(dialog) {}
    // The library sees a listener only while the window flag is set; Wait clears that flag after
    // joining the worker.
    bool IsListening() const override { return m_Dialog.m_bWindowAlive.load(); }
    intptr_t OnCreateEvent(TOLMLibV2::NotifyEvent event, const TOLMLibV2::CreateProgressInfo& info) override {
        return Dispatch(event, &info);
    }
    intptr_t OnExtractEvent(TOLMLibV2::NotifyEvent event, const TOLMLibV2::ExtractProgressInfo& info) override {
        return Dispatch(event, &info);
    }
    // The end event's reply is discarded; OnArchiveEvent returns 0 for end events in any case.
    void OnJobEnd(TOLMLibV2::NotifyEvent event, const TOLMLibV2::JobEndInfo& info) override { Dispatch(event, &info); }
    // An overwrite query is routed as the extract overwrite event, so the host sees it through its
    // ordinary event table.
    intptr_t OnOverwriteQuery(const TOLMLibV2::OverwriteQueryInfo& info) override {
        return Dispatch(TOLMLibV2::NOTIFY_EXTRACT_OVERWRITE, &info);
    }

private:
    // All four callbacks funnel here on the job's thread. DispatchArchiveEvent throttles the
    // events and forwards the rest to the window thread.
    intptr_t Dispatch(TOLMLibV2::NotifyEvent event, const void* record) {
        // The event handlers take the record as the library hands it over;
        // they only read it.
        return m_Dialog.DispatchArchiveEvent(event, const_cast<void*>(record));
    }

    CProgressBaseDlg& m_Dialog;
};

// ---- the model ------------------------------------------------------------------

CProgressBaseDlg::CProgressBaseDlg(const CKOVASettingDataV2& settings, IProgressHost& host, WorkflowKind kind)
    : m_SettingData(settings), m_Host(host), m_Kind(kind), m_pArchiveSink(std::make_unique<CArchiveSink>(*this)) {
    // Until Start runs, the constructing thread counts as the window thread, so OnCancel called
    // there also disables Cancel in the view.
    m_bWindowAlive = true;
    m_WindowThread = std::this_thread::get_id();
}

CProgressBaseDlg::~CProgressBaseDlg() {
    // The owner waits for the end before destroying a workflow; this only
    // keeps a forgotten Wait from terminating the process.
    if (m_Worker.joinable()) m_Worker.join();
}

// Start followed by Wait on the same thread, so the caller becomes the window thread. It returns
// the end result, which is 1 unless PostEnd posted another value.
int CProgressBaseDlg::RunModal() {
    Start();
    return Wait();
}

// Resets the results and the view before the worker exists. Starting a std::thread makes these
// writes visible to the worker, so it never races them.
void CProgressBaseDlg::Start() {
    m_nSucceeded = 0;
    m_nCancelRequest = 0;
    m_nCancelled = 0;
    m_nErrorCode = 0;
    m_strErrorPath.clear();
    m_LibraryResult = {};
    m_strLibraryErrorText.clear();
    m_FolderUser.reset();
    // The view is rebuilt from its defaults, then set to marquee mode with Cancel enabled, before
    // the caption is chosen by kind.
    m_View = ProgressView{};
    SetMarquee();
    m_View.cancelEnabled = true;
    switch (m_Kind) {
    case WorkflowKind::Lock:
        m_View.captionId = WorkflowText::IDS_CAPTION_ENCRYPT;
        break;
    case WorkflowKind::Unlock:
        m_View.captionId = WorkflowText::IDS_CAPTION_DECRYPT;
        break;
    case WorkflowKind::Relocation:
        m_View.captionId = WorkflowText::IDS_CAPTION_CHANGE;
        break;
    }
    m_View.stepTextId = WorkflowText::IDS_PREPARING;
    m_View.detailText.clear();
    {
        // These flags are shared with SendToWindow and WorkerMain, so they are written under the
        // queue lock. m_bLoopActive must be true before the worker starts, so that its first
        // SendStep queues instead of running inline.
        std::lock_guard<std::mutex> guard(m_QueueLock);
        m_WindowThread = std::this_thread::get_id();
        m_bLoopActive = true;
        m_bEndPosted = false;
        m_bWorkerDone = false;
        // The end result defaults to 1 when no PostEnd changes it.
        m_nEndResult = 1;
    }
    m_bWindowAlive = true;
    m_Worker = std::thread([this] { WorkerMain(); });
}

// After Run returns, it sets the done flag under the queue lock and wakes Wait. Wait leaves its
// loop only once that flag is set and every queued call has run.
void CProgressBaseDlg::WorkerMain() {
    try {
        Run();
    } catch (...) {
        // Run catches everything itself; nothing may leave the worker.
    }
    std::lock_guard<std::mutex> guard(m_QueueLock);
    m_bWorkerDone = true;
    m_QueueSignal.notify_all();
}

// Each pass serves, in priority order: a queued call, then the posted end (delivered once), then
// exit if the worker is done, otherwise a due refresh tick or a wait for the next signal.
int CProgressBaseDlg::Wait() {
    bool endDelivered = false;
    std::unique_lock<std::mutex> lock(m_QueueLock);
    for (;;) {
        if (!m_Queue.empty()) {
            Call* call = m_Queue.front();
            m_Queue.pop_front();
            // The lock is released while the call runs, so PostEnd and the timer functions can
            // take it. The worker stays blocked until done is set.
            lock.unlock();
            try {
                call->fn();
            } catch (...) {
                // A handler never throws; keep the worker from waiting forever.
            }
            lock.lock();
            // Setting done under the lock and notifying releases the worker, whose Call lives on
            // the worker's own stack.
            call->done = true;
            m_QueueSignal.notify_all();
            continue;
        }
        // The end is delivered at most once per Wait, only after all queued calls, and the refresh
        // timer is stopped before the host learns of it.
        if (m_bEndPosted && !endDelivered) {
            endDelivered = true;
            const int32_t result = m_nEndResult;
            lock.unlock();
            StopRefreshTimer();
            m_Host.OnEnd(result);
            lock.lock();
            continue;
        }
        // The loop is left only when the queue is empty and the worker is done, so calls sent
        // after the end still execute.
        if (m_bWorkerDone) break;
        if (m_nTimer != 0) {
            const auto now = std::chrono::steady_clock::now();
            // A late tick fires once and the next one is scheduled from now, so missed ticks are
            // not replayed.
            if (now >= m_NextTick) {
                m_NextTick = now + kRefreshInterval;
                const unsigned timer = m_nTimer;
                lock.unlock();
                OnTimer(timer);
                lock.lock();
                continue;
            }
            // Waiting only until the next tick lets a queued call or the end wake the loop
            // earlier.
            m_QueueSignal.wait_until(lock, m_NextTick);
        } else {
            m_QueueSignal.wait(lock);
        }
    }
    m_bLoopActive = false;
    const int32_t result = m_nEndResult;
    lock.unlock();
    // The worker has already set its done flag, so this join only waits for WorkerMain to return.
    // Afterwards the window flag drops and the sink stops listening.
    if (m_Worker.joinable()) m_Worker.join();
    m_bWindowAlive = false;
    return result;
}

// Runs `fn` inline when no loop is active or when called on the window thread itself; otherwise it
// queues a Call and blocks until Wait marks it done.
void CProgressBaseDlg::SendToWindow(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> lock(m_QueueLock);
    if (!m_bLoopActive || std::this_thread::get_id() == m_WindowThread) {
        lock.unlock();
        fn();
        lock.lock();
        // Without a loop the posted end is delivered as soon as the handler that
        // posted it has returned.
        if (!m_bLoopActive && m_bEndPosted) {
            // Clearing the flag makes each posted end reach the host only once.
            m_bEndPosted = false;
            const int32_t result = m_nEndResult;
            lock.unlock();
            StopRefreshTimer();
            m_Host.OnEnd(result);
        }
        return;
    }
    // The Call lives in this stack frame. Returning only after done is set keeps the queued
    // pointer valid while Wait runs it.
    Call call{fn, false};
    m_Queue.push_back(&call);
    m_QueueSignal.notify_all();
    m_QueueSignal.wait(lock, [&call] { return call.done; });
}

// The compare-exchange changes the request from 0 to 1 and leaves any other value untouched. Check
// and the sink's replies test for exactly 1.
void CProgressBaseDlg::OnCancel() {
    int32_t expected = 0;
    m_nCancelRequest.compare_exchange_strong(expected, 1);
    // The view belongs to the window thread; a request from elsewhere shows at
    // the next step or event.
    if (std::this_thread::get_id() == m_WindowThread) m_View.cancelEnabled = false;
}

// All six counters are copied under m_Lock, so together they describe one moment of the worker's
// progress.
CProgressBaseDlg::Counters CProgressBaseDlg::GetCounters() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    Counters c;
    c.itemsToDelete = m_nDeleteItems;
    c.itemsDeleted = m_nDeletedItems;
    c.bytesToDelete = m_nDeleteBytes;
    c.bytesDeleted = m_nDeletedBytes;
    c.itemsToCopy = m_nCopyItems;
    c.itemsCopied = m_nCopiedItems;
    return c;
}

std::string CProgressBaseDlg::GetDetailText() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_strDetailText;
}

// Ignores any id other than the refresh timer's, and also ticks that arrive after StopRefreshTimer
// has set m_nTimer to zero.
void CProgressBaseDlg::OnTimer(unsigned timerId) {
    if (timerId != REFRESH_TIMER_ID || m_nTimer != timerId) return;
    OnRefreshTimer();
    m_Host.OnRefresh(m_View);
}

void CProgressBaseDlg::OnStep(int32_t) {}

// On the window thread, a pending cancel request first greys Cancel, which OnCancel cannot do from
// another thread. The step is then recorded, the workflow's table runs, and the host sees the
// updated view.
void CProgressBaseDlg::SendStep(int32_t code) {
    SendToWindow([this, code] {
        if (m_nCancelRequest.load() != 0) m_View.cancelEnabled = false;
        m_nCurrentStep = code;
        OnStep(code);
        m_Host.OnStep(code, m_View);
    });
}

void CProgressBaseDlg::Check() const {
    if (m_nCancelRequest.load() == 1) throw cancel_t();
}

void CProgressBaseDlg::FailWith(int32_t code, const std::string& path) {
    m_nErrorCode = code;
    m_strErrorPath = path;
    Fail();
}

// The path is copied before the user is moved into m_FolderUser, because the move may leave
// user.path empty.
void CProgressBaseDlg::FailInUse(FolderUser user) {
    const std::string path = user.path;
    m_FolderUser = std::move(user);
    FailWith(kErrorBusy, path);
}

// Any exception ends the steps: cancel_t marks the workflow cancelled, and anything else leaves
// the error its thrower recorded. Rollback runs only while m_nSucceeded is still 0, so the steps
// must set it on success. Exceptions from rollback and closing are dropped, so the completion step
// is always sent.
void CProgressBaseDlg::RunShape(const std::function<void()>& steps, const std::function<void()>& rollback,
                                const std::function<void()>& closing, const std::function<std::string()>& folder) {
    SendStep(STEP_START);
    try {
        steps();
    } catch (const cancel_t&) {
        m_nCancelled = 1;
    } catch (...) {
        // The failure recorded what the error report is to say.
    }
    // This step is sent in every case; ErrorReport itself returns early when the workflow
    // succeeded or was cancelled.
    SendStep(STEP_ERROR_REPORT);
    if (m_nSucceeded == 0) {
        try {
            if (rollback) rollback();
        } catch (...) {
        }
    } else if (folder) {
        m_strResultFolder = folder();
    }
    try {
        if (closing) closing();
    } catch (...) {
    }
    SendStep(STEP_COMPLETION);
}

// ---- archive jobs -------------------------------------------------------------------

void CProgressBaseDlg::TakeFailedOutcome(const TOLMLibV2::JobOutcome& outcome) {
    // A cancelled outcome becomes cancel_t, so RunShape counts it as cancelled, not failed.
    if (outcome.Cancelled()) throw cancel_t();
    m_LibraryResult = outcome.error;
    // An outcome without an error kind is recorded as a library error carrying the job's result
    // code, so ErrorReport still has something to show.
    if (m_LibraryResult.nKind == TOLMLibV2::ERRORKIND_NONE) {
        m_LibraryResult = {TOLMLibV2::ERRORKIND_LIBRARY, outcome.result};
    }
    m_strLibraryErrorText = TOLMLibV2::ToUtf8(outcome.errorText);
    Fail();
}

// BeforeArchiveCreated runs inside the try block. A failure there therefore also deletes the
// archive files and sends endStep before the exception is rethrown to RunShape.
void CProgressBaseDlg::RunCreateJob(const std::string& archivePath, const std::vector<std::string>& items,
                                    int32_t endStep) {
    try {
        BeforeArchiveCreated(archivePath);
        const auto outcome =
            CreateWorkflowArchive(archivePath, items, m_SettingData.m_strPasswordHash, m_pArchiveSink.get());
        if (!outcome.Succeeded()) TakeFailedOutcome(outcome);
    } catch (...) {
        // Archive files are deleted on any failure or cancel, and endStep is sent before the
        // rethrow, so the step table sees the job end on every failing path.
        TOLMLibV2::DeleteArchiveFilesW(TOLMLibV2::FromUtf8(archivePath).c_str());
        SendStep(endStep);
        throw;
    }
}

void CProgressBaseDlg::RunVerifyJob(const std::string& archivePath, int32_t endStep) {
    try {
        TOLMLibV2::TestRequest request;
        request.archivePath = TOLMLibV2::FromUtf8(archivePath);
        request.password.Assign(TOLMLibV2::FromUtf8(m_SettingData.m_strPasswordHash));
        const TOLMLibV2::ArchiveJobSettings settings = TOLMLibV2::GetArchiveJobSettings();
        // The job uses the part size and thread count from the current archive settings, with the
        // third field set to false.
        request.settings = {settings.partSize, settings.threads, false};
        const auto outcome = TOLMLibV2::TestArchive(request, m_pArchiveSink.get());
        // A successful result that still carries an error kind also counts as a failure, and the
        // archive is then deleted like a failed creation.
        if (!outcome.Succeeded() || outcome.error.nKind != TOLMLibV2::ERRORKIND_NONE) TakeFailedOutcome(outcome);
    } catch (...) {
        TOLMLibV2::DeleteArchiveFilesW(TOLMLibV2::FromUtf8(archivePath).c_str());
        SendStep(endStep);
        throw;
    }
}

// Archives are extracted in order into one destination. The cancel check before each one can stop
// the loop between archives, and the first failure ends the whole job. Nothing is deleted on
// failure.
void CProgressBaseDlg::RunExtractJob(const std::vector<std::string>& archives, const std::string& destination,
                                     int32_t endStep) {
    try {
        for (const auto& archive : archives) {
            Check();
            const auto outcome =
                ExtractWorkflowArchive(destination, archive, m_SettingData.m_strPasswordHash, m_pArchiveSink.get());
            if (!outcome.Succeeded() || outcome.error.nKind != TOLMLibV2::ERRORKIND_NONE) TakeFailedOutcome(outcome);
        }
    } catch (...) {
        SendStep(endStep);
        throw;
    }
}

// Runs on the job's thread. Item and progress events arriving before m_NextItemEvent are not
// forwarded and are answered at once, with -1 if a cancel is requested, else 0. Begin events reset
// the clock. For example, with a 200 ms host interval, an item event 50 ms after the last
// forwarded one is skipped.
intptr_t CProgressBaseDlg::DispatchArchiveEvent(unsigned event, void* record) {
    using namespace TOLMLibV2;
    const auto now = std::chrono::steady_clock::now();
    switch (event) {
    case NOTIFY_CREATE_BEGIN:
    case NOTIFY_EXTRACT_BEGIN:
        // The first item of every job is shown at once.
        m_NextItemEvent = now;
        break;
    case NOTIFY_CREATE_ITEM_BEGIN:
    case NOTIFY_CREATE_PROGRESS:
    case NOTIFY_CREATE_ITEM_END:
    case NOTIFY_EXTRACT_ITEM_BEGIN:
    case NOTIFY_EXTRACT_PROGRESS:
    case NOTIFY_EXTRACT_ITEM_END:
        if (now < m_NextItemEvent) return m_nCancelRequest.load() == 1 ? -1 : 0;
        m_NextItemEvent = now + m_Host.ItemEventInterval();
        break;
    default:
        break;
    }
    intptr_t reply = 0;
    // The reply is written inside the window call and read after SendToWindow returns, which waits
    // for the call to finish, so capturing by reference holds.
    SendToWindow([&] { reply = OnArchiveEvent(event, record); });
    return reply;
}

intptr_t CProgressBaseDlg::OnArchiveEvent(unsigned event, void* record) {
    using namespace TOLMLibV2;
    const auto cancelReply = [this]() -> intptr_t { return m_nCancelRequest.load() == 1 ? -1 : 0; };
    const auto progress = [&](uint64_t total, uint64_t done) {
        SetPercentage(total, done);
        m_Host.OnArchiveEvent(event, record, m_View);
        return cancelReply();
    };
    switch (event) {
    case NOTIFY_CREATE_BEGIN:
    case NOTIFY_EXTRACT_BEGIN:
        m_Host.OnArchiveEvent(event, record, m_View);
        return cancelReply();
    case NOTIFY_CREATE_END:
    case NOTIFY_EXTRACT_END: {
        const auto* info = static_cast<const JobEndInfo*>(record);
        // Only a successful end fills the bar and clears the detail; a failed end leaves the last
        // progress shown. End events are always answered with 0.
        if (info != nullptr && info->bSuccess == 1) {
            m_View.position = 100;
            m_View.detailText.clear();
        }
        m_Host.OnArchiveEvent(event, record, m_View);
        return 0;
    }
    case NOTIFY_CREATE_ITEM_BEGIN:
    case NOTIFY_CREATE_PROGRESS:
    case NOTIFY_CREATE_ITEM_END: {
        const auto* info = static_cast<const CreateProgressInfo*>(record);
        // A missing record still notifies the host; PercentageOf(0, 0) sets the position to 100.
        if (info == nullptr) return progress(0, 0);
        if (event == NOTIFY_CREATE_ITEM_BEGIN) {
            m_View.detailText = info->pszItemPath != nullptr ? ToUtf8(info->pszItemPath) : std::string();
        } else if (event == NOTIFY_CREATE_ITEM_END) {
            m_View.detailText.clear();
        }
        return progress(info->nTotalBytes, info->nDoneBytes);
    }
    case NOTIFY_EXTRACT_ITEM_BEGIN:
    case NOTIFY_EXTRACT_PROGRESS:
    case NOTIFY_EXTRACT_ITEM_END: {
        const auto* info = static_cast<const ExtractProgressInfo*>(record);
        if (info == nullptr) return progress(0, 0);
        if (event == NOTIFY_EXTRACT_ITEM_BEGIN) {
            m_View.detailText = info->pszDestinationPath != nullptr ? ToUtf8(info->pszDestinationPath) : std::string();
        }
        return progress(info->nTotalBytes, info->nDoneBytes);
    }
    case NOTIFY_EXTRACT_OVERWRITE:
        m_Host.OnArchiveEvent(event, record, m_View);
        // The query is answered with OVERWRITE_THIS after the host has seen it, without checking
        // for a cancel.
        return OVERWRITE_THIS;
    default:
        m_Host.OnArchiveEvent(event, record, m_View);
        return 0;
    }
}

// ---- step primitives ----------------------------------------------------------------

void CProgressBaseDlg::SetMarquee() { m_View.mode = ProgressMode::Marquee; }

void CProgressBaseDlg::SetPercentageMode() {
    m_View.mode = ProgressMode::Percentage;
    m_View.position = 0;
}

void CProgressBaseDlg::SetPercentage(uint64_t total, uint64_t done) {
    const int32_t position = PercentageOf(total, done);
    if (position != m_View.position) m_View.position = position;
}

// Returns early when the timer is already running, so a repeated start keeps the existing
// schedule. The first tick comes one interval after the start.
void CProgressBaseDlg::StartRefreshTimer() {
    if (m_nTimer != 0) return;
    std::lock_guard<std::mutex> guard(m_QueueLock);
    m_nTimer = REFRESH_TIMER_ID;
    m_NextTick = std::chrono::steady_clock::now() + kRefreshInterval;
    m_View.refreshTimer = true;
}

void CProgressBaseDlg::StopRefreshTimer() {
    std::lock_guard<std::mutex> guard(m_QueueLock);
    m_nTimer = 0;
    m_View.refreshTimer = false;
}

// The detail is taken from the text the worker maintains under m_Lock, not from the view.
void CProgressBaseDlg::BusyStep(int32_t textId) {
    SetMarquee();
    m_View.stepTextId = textId;
    m_View.detailText = GetDetailText();
}

void CProgressBaseDlg::PercentageStep(int32_t textId) {
    SetPercentageMode();
    m_View.stepTextId = textId;
    m_View.detailText.clear();
}

void CProgressBaseDlg::UncancellableStep(int32_t textId) {
    m_View.cancelEnabled = false;
    SetPercentageMode();
    m_View.stepTextId = textId;
    m_View.detailText.clear();
    StartRefreshTimer();
}

void CProgressBaseDlg::DisableCancel() { m_View.cancelEnabled = false; }

// A deletion error is shown only as information and is then cleared, so ErrorReport never treats
// it as the workflow's failure.
void CProgressBaseDlg::DeletionEnd() {
    m_View.position = 100;
    m_View.detailText.clear();
    StopRefreshTimer();
    if (m_nErrorCode != 0 && ShowDeletionErrors()) {
        ShowMessage(FormatFileAccessError(m_nErrorCode, m_strErrorPath, MessageIcon::Information));
    }
    m_nErrorCode = 0;
    m_strErrorPath.clear();
}

void CProgressBaseDlg::CopyEnd() {
    m_View.position = 100;
    m_View.detailText.clear();
    StopRefreshTimer();
}

// The completion box is shown before the end is posted, because the posted end lets Wait deliver
// OnEnd and then exit.
void CProgressBaseDlg::Completion() {
    CompletionBox();
    PostEnd(1);
}

// Values are copied under m_Lock and the view is updated after the lock is released. Deletion
// progress follows bytes when the fill-delete setting is 1, else items. For example, 3 of 12 items
// becomes 300 of 1200, giving step 12 and 25 percent.
void CProgressBaseDlg::RefreshFrom(CounterKind kind) {
    std::string detail;
    uint64_t total = 0;
    uint64_t done = 0;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        detail = m_strDetailText;
        if (kind == CounterKind::Copy) {
            total = m_nCopyItems;
            done = m_nCopiedItems;
        } else if (m_SettingData.m_bUseFillDelete == 1) {
            total = m_nDeleteBytes;
            done = m_nDeletedBytes;
        } else {
            total = m_nDeleteItems;
            done = m_nDeletedItems;
        }
    }
    m_View.detailText = detail;
    SetPercentage(total, done);
}

MessageAnswer CProgressBaseDlg::ShowMessage(const MessageRequest& request) { return m_Host.OnMessageBox(request); }

// Only flags the end. Wait delivers it to the host, or SendToWindow does when no loop runs.
void CProgressBaseDlg::PostEnd(int32_t result) {
    std::lock_guard<std::mutex> guard(m_QueueLock);
    m_bEndPosted = true;
    m_nEndResult = result;
    m_QueueSignal.notify_all();
}

// ---- error report -----------------------------------------------------------------------

bool CProgressBaseDlg::IsOwnArchiveName(const std::string& name) const {
    // No name matches while no archive path is set.
    return !m_strArchivePath.empty() && EqualNoCase(name, m_strArchivePath);
}

// Nothing is shown once the workflow succeeded or was cancelled. A recorded system error code
// takes precedence over the library result. A full disk gives the no-space text, which has its own
// variant for the lock. A busy folder during the lock names its user when one was found. Other
// codes use the file-access text with the error path.
void CProgressBaseDlg::ErrorReport() {
    if (m_nSucceeded != 0 || m_nCancelled != 0) return;
    const bool lock = m_Kind == WorkflowKind::Lock;
    const int32_t noSpace = lock ? WorkflowText::IDS_NO_SPACE_USB : WorkflowText::IDS_NO_SPACE;
    MessageRequest request;
    request.icon = MessageIcon::Error;
    if (m_nErrorCode != 0) {
        if (m_nErrorCode == kErrorDiskFull) {
            request.stringId = noSpace;
            request.errorCode = m_nErrorCode;
        } else if (lock && m_nErrorCode == kErrorBusy && m_FolderUser) {
            request = FormatFolderInUse(*m_FolderUser, true);
        } else if (lock && m_nErrorCode == kErrorBusy) {
            // In use, but by nobody the process list shows (a mount inside it).
            request.stringId = WorkflowText::IDS_IN_USE;
            request.arguments.push_back({0, std::to_string(m_nErrorCode)});
            request.errorCode = m_nErrorCode;
        } else {
            // Any other failure (no permission, a read-only drive, a missing
            // folder) is named with the system's text and its path.
            request = FormatFileAccessError(m_nErrorCode, m_strErrorPath, MessageIcon::Error);
        }
    } else if (m_LibraryResult.nKind == TOLMLibV2::ERRORKIND_LIBRARY) {
        request.stringId = lock ? WorkflowText::IDS_ENCRYPT_FAILED : WorkflowText::IDS_DECRYPT_FAILED;
    } else if (m_LibraryResult.nKind == TOLMLibV2::ERRORKIND_SYSTEM) {
        // When the library's error text names the workflow's own archive, the path is dropped and
        // the file-access message is shown without it.
        std::string name = m_strLibraryErrorText;
        if (IsOwnArchiveName(name)) name.clear();
        if (m_LibraryResult.nCode == kErrorDiskFull) {
            request.stringId = noSpace;
            request.errorCode = m_LibraryResult.nCode;
        } else {
            request = FormatFileAccessError(m_LibraryResult.nCode, name, MessageIcon::Error);
        }
    } else {
        // With neither an error code nor a library or system error kind, no message is shown.
        return;
    }
    ShowMessage(request);
}

}  // namespace KOVA

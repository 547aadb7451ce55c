/*
 * Runs one workflow on a worker thread while the thread that calls Wait acts as the window thread,
 * so every step, view change and host call happens on that one thread. Start resets the run state
 * and launches WorkerMain, which runs RunShape: the steps, the error report, the rollback or the
 * result folder, the closing work and the completion. Each SendStep hands a lambda to
 * SendToWindow, which queues a Call and blocks the worker until Wait has run it. Wait serves that
 * queue, delivers the posted end, ticks the refresh timer, and returns after the worker has
 * finished. Counters are shared under m_counterLock, and the queue, end flags and timer under
 * m_queueLock.
 */
#include "workflows/WorkflowRunner.h"

#include <cerrno>
#include <cwctype>

#include "archive/WideText.h"
#include "workflows/ArchiveStep.h"

// These checks pin the error constants to the errno values, so errno codes can be stored and
// compared directly, and the build fails if they ever differ.
static_assert(KOVA::kErrorDiskFull == ENOSPC);
static_assert(KOVA::kErrorBusy == EBUSY);
static_assert(KOVA::kErrorNotFound == ENOENT);
static_assert(KOVA::kErrorNotFolder == ENOTDIR);

namespace KOVA {

namespace {

// Compares UTF-8 names case-insensitively by widening both and lowering each code unit with
// towlower. Names of different wide lengths are never equal, so "Data.kva" and "data.KVA" match
// but "a" and "ab" do not.
bool EqualNoCase(const std::string& a, const std::string& b) {
    const std::wstring wa = TOLMLibV2::FromUtf8(a);
    const std::wstring wb = TOLMLibV2::FromUtf8(b);
    if (wa.size() != wb.size()) return false;
    for (size_t i = 0; i < wa.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(wa[i])) != std::towlower(static_cast<wint_t>(wb[i]))) return false;
    }
    return true;
}

}  // namespace

WorkflowRunner::WorkflowRunner(const CKOVASettingDataV2& settings, IProgressHost& host, WorkflowKind kind,
                               Workflow& workflow)
    : m_settings(settings), m_host(host), m_kind(kind), m_workflow(workflow) {
    // Until Start runs, m_loopActive is false, so any SendToWindow call runs inline on the caller.
    m_windowAlive = true;
    m_windowThread = std::this_thread::get_id();
}

WorkflowRunner::~WorkflowRunner() {
    // The owner waits for the end before destroying a workflow; this only
    // keeps a forgotten Wait from terminating the process.
    if (m_worker.joinable()) m_worker.join();
}

// ---- the run ---------------------------------------------------------------------

int WorkflowRunner::RunModal() {
    // Start and Wait run on the same thread, which therefore becomes the window thread.
    Start();
    return Wait();
}

void WorkflowRunner::Start() {
    // Start resets the result and failure state and rebuilds the view, so a runner can be started
    // again after an earlier run.
    m_succeeded = false;
    m_cancelRequest = 0;
    m_cancelled = false;
    m_errorCode = 0;
    m_errorPath.clear();
    m_libraryResult = {};
    m_libraryErrorText.clear();
    m_folderUser.reset();
    m_view = ProgressView{};
    SetMarquee();
    m_view.cancelEnabled = true;
    switch (m_kind) {
    case WorkflowKind::Lock:
        m_view.captionId = WorkflowText::IDS_CAPTION_ENCRYPT;
        break;
    case WorkflowKind::Unlock:
        m_view.captionId = WorkflowText::IDS_CAPTION_DECRYPT;
        break;
    case WorkflowKind::Relocation:
        m_view.captionId = WorkflowText::IDS_CAPTION_CHANGE;
        break;
    }
    m_view.stepTextId = WorkflowText::IDS_PREPARING;
    m_view.detailText.clear();
    {
        // SendToWindow and Wait read these flags under m_queueLock, so they are set under it as
        // well.
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_windowThread = std::this_thread::get_id();
        m_loopActive = true;
        m_endPosted = false;
        m_workerDone = false;
        m_endResult = 1;
    }
    m_windowAlive = true;
    // The worker is launched last, so its first SendStep already sees m_loopActive set and queues
    // its call instead of running it inline.
    m_worker = std::thread([this] { WorkerMain(); });
}

void WorkflowRunner::WorkerMain() {
    try {
        RunShape();
    } catch (...) {
        // RunShape catches everything itself; nothing may leave the worker.
    }
    // The flag is set under the lock and followed by a notify, so a Wait blocked on the condition
    // variable wakes up and can leave its loop.
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_workerDone = true;
    m_queueSignal.notify_all();
}

void WorkflowRunner::RunShape() {
    SendStep(STEP_START);
    try {
        // A Fail throws the int kFailure, which the catch-all below absorbs. Only Cancel marks the
        // run as cancelled.
        m_workflow.Steps();
    } catch (const Cancel&) {
        m_cancelled = true;
    } catch (...) {
        // The failure recorded what the error report is to say.
    }
    // Step 2 is sent on every run. ReportFailure itself stays silent when the run succeeded or was
    // cancelled.
    SendStep(STEP_ERROR_REPORT);
    if (!m_succeeded) {
        // The rollback runs to its end: a cancel request is no longer heard.
        m_cancelRequest = 0;
        try {
            m_workflow.Rollback();
        } catch (...) {
        }
    } else {
        m_resultFolder = m_workflow.FinalFolder();
    }
    try {
        m_workflow.Closing();
    } catch (...) {
    }
    // Step 200 runs Completion on the window thread, which posts the end that Wait delivers.
    SendStep(STEP_COMPLETION);
}

int WorkflowRunner::Wait() {
    bool endDelivered = false;
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (;;) {
        // Queued calls are served first, then the end is delivered once, then a finished worker
        // ends the loop, and only then does the timer tick.
        if (!m_queue.empty()) {
            Call* call = m_queue.front();
            m_queue.pop_front();
            // The handler runs unlocked because handlers such as StartRefreshTimer,
            // StopRefreshTimer and PostEnd take m_queueLock themselves, and std::mutex is not
            // recursive.
            lock.unlock();
            try {
                call->fn();
            } catch (...) {
                // A handler never throws; keep the worker from waiting forever.
            }
            lock.lock();
            // The Call lives on the worker's stack inside SendToWindow, so it stays valid until
            // the worker sees done and returns.
            call->done = true;
            m_queueSignal.notify_all();
            continue;
        }
        // The endDelivered flag makes OnEnd run once per Wait. After step 200, the end is posted
        // inside the queued call, delivered on the next pass, and the loop then waits for
        // m_workerDone.
        if (m_endPosted && !endDelivered) {
            endDelivered = true;
            const int32_t result = m_endResult;
            lock.unlock();
            StopRefreshTimer();
            m_host.OnEnd(result);
            lock.lock();
            continue;
        }
        if (m_workerDone) break;
        if (m_timer != 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= m_nextTick) {
                m_nextTick = now + kRefreshInterval;
                const unsigned timer = m_timer;
                lock.unlock();
                OnTimer(timer);
                lock.lock();
                continue;
            }
            // A notify that arrives before the tick wakes the loop early to serve the queue;
            // otherwise the loop wakes at the tick.
            m_queueSignal.wait_until(lock, m_nextTick);
        } else {
            m_queueSignal.wait(lock);
        }
    }
    // With the loop inactive, any later SendToWindow runs inline.
    m_loopActive = false;
    const int32_t result = m_endResult;
    lock.unlock();
    // The worker is joined outside the lock, because it may still need m_queueLock to set
    // m_workerDone.
    if (m_worker.joinable()) m_worker.join();
    m_windowAlive = false;
    return result;
}

void WorkflowRunner::SendToWindow(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> lock(m_queueLock);
    // Running inline on the window thread itself avoids waiting on a queue that only this thread
    // would serve.
    if (!m_loopActive || std::this_thread::get_id() == m_windowThread) {
        lock.unlock();
        fn();
        lock.lock();
        // Without a loop the posted end is delivered as soon as the handler that
        // posted it has returned.
        if (!m_loopActive && m_endPosted) {
            // Clearing the flag keeps a single posted end from being delivered twice in inline
            // mode.
            m_endPosted = false;
            const int32_t result = m_endResult;
            lock.unlock();
            StopRefreshTimer();
            m_host.OnEnd(result);
        }
        return;
    }
    Call call{fn, false};
    m_queue.push_back(&call);
    m_queueSignal.notify_all();
    // The predicate guards against spurious wakeups; the worker resumes only after Wait has set
    // done.
    m_queueSignal.wait(lock, [&call] { return call.done; });
}

void WorkflowRunner::OnCancel() {
    int32_t expected = 0;
    // Only a change from 0 to 1 takes effect, so repeated clicks change nothing.
    m_cancelRequest.compare_exchange_strong(expected, 1);
    // The view belongs to the window thread; a request from elsewhere shows at
    // the next step or event.
    if (std::this_thread::get_id() == m_windowThread) m_view.cancelEnabled = false;
}

// ---- counters ----------------------------------------------------------------------

ProgressCounters WorkflowRunner::GetCounters() const {
    std::lock_guard<std::mutex> guard(m_counterLock);
    return m_counters;
}

std::string WorkflowRunner::GetDetailText() const {
    std::lock_guard<std::mutex> guard(m_counterLock);
    return m_counters.detailText;
}

void WorkflowRunner::UpdateProgress(const std::function<void(ProgressCounters&)>& change) {
    std::lock_guard<std::mutex> guard(m_counterLock);
    change(m_counters);
}

void WorkflowRunner::OnTimer(unsigned timerId) {
    // Ticks with another id, or ticks that arrive after StopRefreshTimer has set m_timer to 0, are
    // ignored.
    if (timerId != REFRESH_TIMER_ID || m_timer != timerId) return;
    // The first row with the current step code and a refresh kind chooses the counters. The host
    // is refreshed even when no row matches.
    for (const StepRow& row : m_workflow.Table()) {
        if (row.code == m_currentStep && row.refresh != CounterKind::None) {
            RefreshFrom(row.refresh);
            break;
        }
    }
    m_host.OnRefresh(m_view);
}

// ---- steps and failures ---------------------------------------------------------------

void WorkflowRunner::SendStep(int32_t code) {
    SendToWindow([this, code] {
        // This is where a cancel requested from another thread disables the button.
        if (m_cancelRequest.load() != 0) m_view.cancelEnabled = false;
        m_currentStep = code;
        ApplyStep(code);
        m_host.OnStep(code, m_view);
    });
}

// Codes 2 and 200 bypass the table and the workflow's OnStep. Any other code applies its first
// matching row, then calls OnStep even when no row matched.
void WorkflowRunner::ApplyStep(int32_t code) {
    if (code == STEP_ERROR_REPORT) {
        if (!m_workflow.ReportError()) ReportFailure();
        return;
    }
    if (code == STEP_COMPLETION) {
        Completion();
        return;
    }
    for (const StepRow& row : m_workflow.Table()) {
        if (row.code != code) continue;
        switch (row.action) {
        case StepAction::None:
            break;
        case StepAction::Busy:
            BusyStep(row.textId);
            break;
        case StepAction::Percentage:
            PercentageStep(row.textId);
            break;
        case StepAction::PercentageWithRefresh:
            PercentageStep(row.textId);
            StartRefreshTimer();
            break;
        case StepAction::CopyProgress:
            SetPercentageMode();
            // A textId of 0 keeps the previous step text.
            if (row.textId != 0) m_view.stepTextId = row.textId;
            StartRefreshTimer();
            break;
        case StepAction::Uncancellable:
            UncancellableStep(row.textId);
            break;
        case StepAction::CopyEnd:
            CopyEnd();
            break;
        case StepAction::DeletionEnd:
            DeletionEnd();
            break;
        case StepAction::DisableCancel:
            DisableCancel();
            break;
        }
        break;
    }
    m_workflow.OnStep(code);
}

void WorkflowRunner::Check() const {
    // Only the value 1 throws, and after the rollback clears the request, Check never throws
    // again.
    if (m_cancelRequest.load() == 1) throw Cancel();
}

void WorkflowRunner::FailWith(int32_t code, const std::string& path) {
    SetError(code, path);
    Fail();
}

void WorkflowRunner::SetError(int32_t code, const std::string& path) {
    m_errorCode = code;
    m_errorPath = path;
}

void WorkflowRunner::FailInUse(FolderUser user) {
    // The path is copied before user is moved from.
    const std::string path = user.path;
    m_folderUser = std::move(user);
    FailWith(kErrorBusy, path);
}

// ---- the view ---------------------------------------------------------------------------

void WorkflowRunner::SetMarquee() { m_view.mode = ProgressMode::Marquee; }

void WorkflowRunner::SetPercentageMode() {
    m_view.mode = ProgressMode::Percentage;
    m_view.position = 0;
}

void WorkflowRunner::SetPercentage(uint64_t total, uint64_t done) {
    const int32_t position = PercentageOf(total, done);
    if (position != m_view.position) m_view.position = position;
}

void WorkflowRunner::StartRefreshTimer() {
    // A repeat call while the timer runs returns early, so the pending tick time is kept.
    if (m_timer != 0) return;
    // The lock is needed because Wait reads m_timer and m_nextTick under m_queueLock.
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_timer = REFRESH_TIMER_ID;
    m_nextTick = std::chrono::steady_clock::now() + kRefreshInterval;
    m_view.refreshTimer = true;
}

void WorkflowRunner::StopRefreshTimer() {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_timer = 0;
    m_view.refreshTimer = false;
}

void WorkflowRunner::BusyStep(int32_t textId) {
    SetMarquee();
    m_view.stepTextId = textId;
    m_view.detailText = GetDetailText();
}

void WorkflowRunner::PercentageStep(int32_t textId) {
    SetPercentageMode();
    m_view.stepTextId = textId;
    m_view.detailText.clear();
}

void WorkflowRunner::UncancellableStep(int32_t textId) {
    m_view.cancelEnabled = false;
    SetPercentageMode();
    m_view.stepTextId = textId;
    m_view.detailText.clear();
    StartRefreshTimer();
}

void WorkflowRunner::DisableCancel() { m_view.cancelEnabled = false; }

void WorkflowRunner::DeletionEnd() {
    m_view.position = 100;
    m_view.detailText.clear();
    StopRefreshTimer();
    // The first deletion error is shown only as information and then cleared, so step 2 does not
    // report it as the failure.
    if (m_errorCode != 0 && m_workflow.ShowDeletionErrors()) {
        ShowMessage(FormatFileAccessError(m_errorCode, m_errorPath, MessageIcon::Information));
    }
    m_errorCode = 0;
    m_errorPath.clear();
}

void WorkflowRunner::CopyEnd() {
    m_view.position = 100;
    m_view.detailText.clear();
    StopRefreshTimer();
}

void WorkflowRunner::Completion() {
    m_workflow.CompletionBox();
    // The end result is 1, the dialog result that Wait returns.
    PostEnd(1);
}

void WorkflowRunner::RefreshFrom(CounterKind kind) {
    std::string detail;
    uint64_t total = 0;
    uint64_t done = 0;
    {
        std::lock_guard<std::mutex> guard(m_counterLock);
        detail = m_counters.detailText;
        if (kind == CounterKind::Copy) {
            total = m_counters.itemsToCopy;
            done = m_counters.itemsCopied;
        } else if (m_settings.m_bUseFillDelete == 1) {
            total = m_counters.bytesToDelete;
            done = m_counters.bytesDeleted;
        } else {
            total = m_counters.itemsToDelete;
            done = m_counters.itemsDeleted;
        }
    }
    // The view is updated after the counter lock is released, so the lock is never held while the
    // view changes.
    m_view.detailText = detail;
    SetPercentage(total, done);
}

MessageAnswer WorkflowRunner::ShowMessage(const MessageRequest& request) { return m_host.OnMessageBox(request); }

void WorkflowRunner::PostEnd(int32_t result) {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_endPosted = true;
    m_endResult = result;
    m_queueSignal.notify_all();
}

// ---- error report --------------------------------------------------------------------------

bool WorkflowRunner::IsOwnArchiveName(const std::string& name) const {
    if (m_workflow.IsOwnArchiveName(name)) return true;
    // Besides the workflow's own names, a name also matches the archive this run created,
    // regardless of case.
    return !m_archivePath.empty() && EqualNoCase(name, m_archivePath);
}

void WorkflowRunner::ReportFailure() {
    if (m_succeeded || m_cancelled) return;
    const bool lock = m_kind == WorkflowKind::Lock;
    const int32_t noSpace = lock ? WorkflowText::IDS_NO_SPACE_USB : WorkflowText::IDS_NO_SPACE;
    MessageRequest request;
    request.icon = MessageIcon::Error;
    // A recorded error code takes precedence over the library result.
    if (m_errorCode != 0) {
        if (m_errorCode == kErrorDiskFull) {
            request.stringId = noSpace;
            request.errorCode = m_errorCode;
        } else if (lock && m_errorCode == kErrorBusy && m_folderUser) {
            request = FormatFolderInUse(*m_folderUser, true);
        } else if (lock && m_errorCode == kErrorBusy) {
            // In use, but by nobody the process list shows (a mount inside it).
            request.stringId = WorkflowText::IDS_IN_USE;
            request.arguments.push_back({0, std::to_string(m_errorCode)});
            request.errorCode = m_errorCode;
        } else {
            // Any other failure (no permission, a read-only drive, a missing
            // folder) is named with the system's text and its path.
            request = FormatFileAccessError(m_errorCode, m_errorPath, MessageIcon::Error);
        }
    } else if (m_libraryResult.nKind == TOLMLibV2::ERRORKIND_LIBRARY) {
        request.stringId = lock ? WorkflowText::IDS_ENCRYPT_FAILED : WorkflowText::IDS_DECRYPT_FAILED;
    } else if (m_libraryResult.nKind == TOLMLibV2::ERRORKIND_SYSTEM) {
        std::string name = m_libraryErrorText;
        // The name is blanked so that a message never points at one of the run's own archives.
        if (IsOwnArchiveName(name)) name.clear();
        if (m_libraryResult.nCode == kErrorDiskFull) {
            request.stringId = noSpace;
            request.errorCode = m_libraryResult.nCode;
        } else {
            request = FormatFileAccessError(m_libraryResult.nCode, name, MessageIcon::Error);
        }
    } else {
        // When neither an error code nor a known library kind is recorded, nothing is shown.
        return;
    }
    ShowMessage(request);
}

}  // namespace KOVA

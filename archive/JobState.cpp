/*
 * Keeps the process-wide job state in one CGlobalVariables instance: notify target and message,
 * running flag, and last outcome as data plus text, each in its own guarded value. Jobs enter with
 * TryEnterJob and leave with LeaveJob. CatchJobFailures maps the body's failures, and
 * SetErrorOutcome writes the result in two steps, data before text. A per-thread system error
 * number lets code that throws a failure without a number still report its system cause.
 */
#include "archive/JobState.h"

#include <cstring>

#include "archive/ArchiveJob.h"
#include "archive/JobFailures.h"
#include "archive/MFCEx/Exceptions.h"
#include "archive/Notify.h"

namespace TOLMLibV2 {

namespace {
// thread_local, so threads recording system errors at the same time do not overwrite each other's
// value.
thread_local int t_currentSystemError = 0;
}  // namespace

CGlobalVariables& CGlobalVariables::Instance() {
    static CGlobalVariables instance;
    return instance;
}

int SetNotifyWindow(INotifyTarget* target, unsigned message) {
    auto& g = CGlobalVariables::Instance();
    // A target that is not alive is stored as null, and the return value tells the caller whether
    // events now have a target.
    INotifyTarget* stored = (target != nullptr && target->IsAlive()) ? target : nullptr;
    g.m_notifyWindow.Set(stored);
    g.m_notifyMessage.Set(message);
    return stored != nullptr ? 1 : 0;
}

int ResetNotifyWindow() {
    auto& g = CGlobalVariables::Instance();
    g.m_notifyWindow.Set(nullptr);
    g.m_notifyMessage.Set(0u);
    return 1;
}

int IsJobRunning() { return CGlobalVariables::Instance().m_running.Get(); }

_TOLMV2_ERRORDATA GetErrorData() { return CGlobalVariables::Instance().m_errorData.Get(); }

unsigned GetErrorStringW(void* buffer, unsigned bufferBytes) {
    const std::wstring text = CGlobalVariables::Instance().m_errorText.Get();
    // The size counts the terminator; e.g. 3 characters with a 2-byte wchar_t give 8, and an empty
    // text gives 0.
    const unsigned needed = text.empty() ? 0u : static_cast<unsigned>((text.size() + 1) * sizeof(wchar_t));
    if (buffer != nullptr && bufferBytes != 0) {
        std::memset(buffer, 0, bufferBytes);
        if (bufferBytes >= sizeof(wchar_t)) {
            // One wchar_t is kept for the terminator, which the memset already wrote; e.g. 7 bytes
            // with a 2-byte wchar_t take 2 characters.
            size_t characters = (bufferBytes - sizeof(wchar_t)) / sizeof(wchar_t);
            if (characters > text.size()) characters = text.size();
            std::memcpy(buffer, text.data(), characters * sizeof(wchar_t));
        }
    }
    return needed;
}

void SetErrorOutcome(_TOLMV2_ERRORDATA data, std::wstring text) {
    auto& g = CGlobalVariables::Instance();
    // Two separate guarded steps, so a reader in between may see the new data with the old text.
    g.m_errorData.Set(data);
    g.m_errorText.Set(std::move(text));
}

void ClearErrorOutcome() { SetErrorOutcome({ERRORKIND_NONE, 0}); }

bool TryEnterJob() {
    // Test and set run inside one Update, so two threads cannot both see 0 and both enter.
    return CGlobalVariables::Instance().m_running.Update([](int& flag) {
        if (flag != 0) return false;
        flag = 1;
        return true;
    });
}

void LeaveJob() { CGlobalVariables::Instance().m_running.Set(0); }

void SetCurrentSystemError(int error) { t_currentSystemError = error; }
int CurrentSystemError() { return t_currentSystemError; }
void ClearCurrentSystemError() { t_currentSystemError = 0; }

namespace detail {

JobOutcome CatchJobFailures(const std::function<void()>& body) {
    // Cleared first, so a number left by an earlier job is not blamed for this body's failure
    // without a number.
    ClearCurrentSystemError();
    JobOutcome outcome;
    // The outer try guards the handlers themselves; result and error are assigned before any
    // string copy, so they survive a throw there.
    try {
        try {
            body();
        } catch (JobError e) {
            if (e == ERROR_CANCEL) {
                outcome.error = {ERRORKIND_LIBRARY, JOB_CANCELLED};
                outcome.result = JOB_CANCELLED;
            } else {
                outcome.error = {ERRORKIND_LIBRARY, JOB_FAILED};
                outcome.result = JOB_FAILED;
            }
        } catch (const CDamagedItemError& e) {
            outcome.error = {ERRORKIND_LIBRARY, JOB_FAILED};
            outcome.result = JOB_FAILED;
            outcome.errorText = e.path;
            outcome.damagedItem = e.path;
        } catch (const MFCEx::CFileExceptionW& e) {
            outcome.error = {ERRORKIND_SYSTEM, e.m_lOsError};
            outcome.result = JOB_SYSTEM_ERROR;
            outcome.errorText = e.m_strFileName;
        } catch (...) {
            // E.g. after SetCurrentSystemError(13) and then a thrown CNoErrorNumberFailure, the
            // outcome is {2, 13}; without that record it is {1, -1}.
            const int error = CurrentSystemError();
            outcome.error = error != 0 ? _TOLMV2_ERRORDATA{ERRORKIND_SYSTEM, error}
                                       : _TOLMV2_ERRORDATA{ERRORKIND_LIBRARY, JOB_SYSTEM_ERROR};
            outcome.result = JOB_SYSTEM_ERROR;
        }
    } catch (...) {
        // Copying the file name ran out of memory: keep the outcome without it.
        outcome.errorText.clear();
        outcome.damagedItem.clear();
    }
    return outcome;
}

}  // namespace detail

void StoreErrorOutcome(JobOutcome& outcome) {
    SetErrorOutcome(outcome.error, std::move(outcome.errorText));
    // Cleared after the move, since a moved-from string has unspecified contents.
    outcome.errorText.clear();
}

int RunJobBody(const std::function<void()>& body) {
    JobOutcome outcome = detail::CatchJobFailures(body);
    // The result is taken before storing, because StoreErrorOutcome empties the text; on success
    // the default outcome stores {0, 0} with an empty text.
    const int result = outcome.result;
    StoreErrorOutcome(outcome);
    return result;
}

}  // namespace TOLMLibV2

// The process-wide job state of the archive library and the mapping of a
// job's failures to its outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/SemaphoreValue.h"

namespace TOLMLibV2 {

class INotifyTarget;
struct JobOutcome;

// Outcome of the last job or check.
// kind 0: no error (code 0); 1: library error (a job or check result);
// 2: system error (the system error code).
struct _TOLMV2_ERRORDATA {  // NOLINT(bugprone-reserved-identifier): the name its callers know
    int32_t nKind = 0;
    int32_t nCode = 0;
    friend bool operator==(const _TOLMV2_ERRORDATA&, const _TOLMV2_ERRORDATA&) = default;
};

inline constexpr int32_t ERRORKIND_NONE = 0;
inline constexpr int32_t ERRORKIND_LIBRARY = 1;
inline constexpr int32_t ERRORKIND_SYSTEM = 2;

// The one set of job-state values of the process. Each value has its own
// guard; no operation holds two guards at once.
class CGlobalVariables {
public:
    static CGlobalVariables& Instance();

    CSemaphoreValue<INotifyTarget*> m_notifyWindow{nullptr};
    CSemaphoreValue<unsigned> m_notifyMessage{0u};
    CSemaphoreValue<int> m_running{0};
    CSemaphoreValue<_TOLMV2_ERRORDATA> m_errorData{};
    CSemaphoreValue<std::wstring> m_errorText{};

    CGlobalVariables(const CGlobalVariables&) = delete;
    CGlobalVariables& operator=(const CGlobalVariables&) = delete;

private:
    CGlobalVariables() = default;
};

// Registers the target of progress events and the message number used for
// every event. The target is stored only when it is alive (otherwise null is
// stored); the message number is stored either way. The target must stay
// valid until it is replaced or ResetNotifyWindow is called. Returns 1 when a
// live target was stored, else 0.
int SetNotifyWindow(INotifyTarget* target, unsigned message);
// Stores null and 0. Always returns 1.
int ResetNotifyWindow();

// 1 while a job runs (safe from any thread).
int IsJobRunning();
// The outcome of the last job or check (safe from any thread).
_TOLMV2_ERRORDATA GetErrorData();
// Copies the error text (the path that goes with a system error) as a
// terminated wide string. Returns the bytes needed for the text and its
// terminator ((characters + 1) * sizeof(wchar_t)), or 0 when the text is
// empty. When buffer is not null and bufferBytes is not 0, the buffer is first
// filled with zeros and then receives as many whole characters as fit in front
// of a terminator; a buffer smaller than one wchar_t receives nothing.
unsigned GetErrorStringW(void* buffer, unsigned bufferBytes);

// Stores the error data, then the error text.
void SetErrorOutcome(_TOLMV2_ERRORDATA data, std::wstring text = {});
// Stores {0, 0} and an empty text.
void ClearErrorOutcome();

// Test-and-set of the running flag in one guarded step: true when the flag
// was clear and is now set, false when a job already runs.
bool TryEnterJob();
// Clears the running flag.
void LeaveJob();

// The system error code of the failure being handled on this thread, 0 when
// none. Code that meets a failing system call records the error here before
// it throws a failure without a number; the job turns such a failure into a
// system error outcome.
void SetCurrentSystemError(int error);
int CurrentSystemError();
void ClearCurrentSystemError();

// Runs a job body and turns its failures into the job's outcome:
//   ERROR_CANCEL              -> {1, 12}, result 12
//   another JobError value   -> {1, 10}, result 10
//   CDamagedItemError         -> {1, 10}, text the item's path, result 10
//   MFCEx::CFileExceptionW    -> {2, its system error}, text its file name, result -1
//   anything else             -> {2, current system error} when one is set,
//                                else {1, -1}; result -1
// On success the outcome is cleared and the result is 0. The current system
// error is cleared before the body runs. Nothing escapes.
int RunJobBody(const std::function<void()>& body);

// Stores a job's outcome as the outcome of the last job (the command entry
// points); the outcome's text is moved out.
void StoreErrorOutcome(JobOutcome& outcome);

namespace detail {
// The mapping of RunJobBody, returned instead of stored.
JobOutcome CatchJobFailures(const std::function<void()>& body);
}  // namespace detail

}  // namespace TOLMLibV2

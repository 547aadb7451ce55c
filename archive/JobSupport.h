// Small pieces the archive jobs share: an owned system file handle, file
// errors with their path, and running a job with its end event.
#pragma once

#include <string>
#include <system_error>

#include "archive/ArchiveJob.h"
#include "archive/JobState.h"
#include "archive/MFCEx/Exceptions.h"
#include "archive/Notify.h"
#include "archive/WideText.h"
#include "platform/FileSystem.h"

namespace TOLMLibV2::detail {

inline int ErrorCode(std::errc e) { return static_cast<int>(e); }

[[noreturn]] inline void ThrowFileError(int code, const std::string& path) {
    throw MFCEx::CFileExceptionW(code, FromUtf8(path));
}

// A system file handle closed when it goes out of scope.
class CHandle {
public:
    CHandle() = default;
    ~CHandle() {
        if (m_handle != kova::platform::kInvalidHandle) kova::platform::Close(m_handle);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    kova::platform::NativeHandle& Ref() { return m_handle; }
    kova::platform::NativeHandle Get() const { return m_handle; }
    // Closes now and reports the system's answer.
    int Close() {
        const int error = kova::platform::Close(m_handle);
        m_handle = kova::platform::kInvalidHandle;
        return error;
    }

private:
    kova::platform::NativeHandle m_handle = kova::platform::kInvalidHandle;
};

// Runs a job body under the outcome mapping, shows the outcome to
// `beforeEnd` (when set), then sends the end event (whose reply is ignored)
// with the job's success.
template <class Body>
JobOutcome RunJobWithEndEvent(CNotifySender& sender, NotifyEvent endEvent, const std::wstring& archivePath,
                              const OutcomeHook& beforeEnd, Body&& body) {
    JobOutcome outcome = CatchJobFailures(std::forward<Body>(body));
    if (beforeEnd) beforeEnd(outcome);
    JobEndInfo end;
    end.bSuccess = outcome.Succeeded() ? 1 : 0;
    end.pszArchivePath = archivePath.c_str();
    try {
        sender.Send(endEvent, &end);
    } catch (...) {
        // The reply to the end event is ignored.
    }
    return outcome;
}

}  // namespace TOLMLibV2::detail

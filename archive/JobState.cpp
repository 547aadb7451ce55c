#include "archive/JobState.h"

#include <cstring>

#include "archive/JobFailures.h"
#include "archive/MFCEx/Exceptions.h"
#include "archive/Notify.h"

namespace TOLMLibV2 {

namespace {
thread_local int t_currentSystemError = 0;
}  // namespace

CGlobalVariables& CGlobalVariables::Instance() {
    static CGlobalVariables instance;
    return instance;
}

int SetNotifyWindow(INotifyTarget* target, unsigned message) {
    auto& g = CGlobalVariables::Instance();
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
    const unsigned needed = text.empty() ? 0u : static_cast<unsigned>((text.size() + 1) * sizeof(wchar_t));
    if (buffer != nullptr && bufferBytes != 0) {
        std::memset(buffer, 0, bufferBytes);
        if (bufferBytes >= sizeof(wchar_t)) {
            size_t characters = (bufferBytes - sizeof(wchar_t)) / sizeof(wchar_t);
            if (characters > text.size()) characters = text.size();
            std::memcpy(buffer, text.data(), characters * sizeof(wchar_t));
        }
    }
    return needed;
}

void SetErrorOutcome(_TOLMV2_ERRORDATA data, std::wstring text) {
    auto& g = CGlobalVariables::Instance();
    g.m_errorData.Set(data);
    g.m_errorText.Set(std::move(text));
}

void ClearErrorOutcome() { SetErrorOutcome({ERRORKIND_NONE, 0}); }

bool TryEnterJob() {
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

int RunJobBody(const std::function<void()>& body) {
    ClearCurrentSystemError();
    _TOLMV2_ERRORDATA data{ERRORKIND_NONE, 0};
    std::wstring text;
    int result = JOB_SUCCESS;
    try {
        try {
            body();
        } catch (_tagEroor e) {
            if (e == EROOR_CANCEL) {
                data = {ERRORKIND_LIBRARY, JOB_CANCELLED};
                result = JOB_CANCELLED;
            } else {
                data = {ERRORKIND_LIBRARY, JOB_FAILED};
                result = JOB_FAILED;
            }
        } catch (const CDamagedItemError& e) {
            data = {ERRORKIND_LIBRARY, JOB_FAILED};
            result = JOB_FAILED;
            text = e.path;
        } catch (const MFCEx::CFileExceptionW& e) {
            data = {ERRORKIND_SYSTEM, e.m_lOsError};
            result = JOB_SYSTEM_ERROR;
            text = e.m_strFileName;
        } catch (...) {
            const int error = CurrentSystemError();
            data = error != 0 ? _TOLMV2_ERRORDATA{ERRORKIND_SYSTEM, error}
                              : _TOLMV2_ERRORDATA{ERRORKIND_LIBRARY, JOB_SYSTEM_ERROR};
            result = JOB_SYSTEM_ERROR;
        }
    } catch (...) {
        // Copying the file name ran out of memory: keep the outcome without it.
        text.clear();
    }
    SetErrorOutcome(data, std::move(text));
    return result;
}

}  // namespace TOLMLibV2

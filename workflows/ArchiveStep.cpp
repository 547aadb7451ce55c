#include "workflows/ArchiveStep.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "archive/WideText.h"
#include "core/Path.h"

namespace KOVA {

namespace {

bool IsDesktopIni(const std::string& path) {
    const std::string name = Path::FileName(path);
    if (name.size() != Path::kDesktopIniName.size()) return false;
    return std::equal(name.begin(), name.end(), Path::kDesktopIniName.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

void WaitForJobEnd() {
    while (TOLMLibV2::IsJobRunning() != 0) std::this_thread::sleep_for(kJobPollInterval);
}

// The workflow's window as the library's notify target for one job: per-item
// events reach the window at most every ItemEventInterval(), the others always;
// the event table updates the view and computes the reply.
class CNotifyBinding : public TOLMLibV2::INotifyTarget {
public:
    explicit CNotifyBinding(WorkflowRunner& runner) : m_runner(runner) {
        const bool alive = m_runner.WindowAlive();
        TOLMLibV2::SetNotifyWindow(alive ? this : nullptr, alive ? WM_ARCHIVE_NOTIFY : 0);
    }
    ~CNotifyBinding() override { TOLMLibV2::ResetNotifyWindow(); }
    CNotifyBinding(const CNotifyBinding&) = delete;
    CNotifyBinding& operator=(const CNotifyBinding&) = delete;

    intptr_t Send(unsigned message, uintptr_t eventCode, void* record) override {
        if (message != WM_ARCHIVE_NOTIFY) return 0;
        return DispatchArchiveEvent(static_cast<unsigned>(eventCode), record);
    }
    bool IsAlive() const override { return m_runner.WindowAlive(); }

private:
    intptr_t CancelReply() const { return m_runner.CancelRequested() ? -1 : 0; }

    intptr_t DispatchArchiveEvent(unsigned event, void* record) {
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
            if (now < m_nextItemEvent) return CancelReply();
            m_nextItemEvent = now + m_runner.Host().ItemEventInterval();
            break;
        default:
            break;
        }
        intptr_t reply = 0;
        m_runner.SendToWindow([&] {
            m_runner.Hooks().ObserveArchiveEvent(event, record);
            reply = OnArchiveEvent(event, record);
        });
        return reply;
    }

    // The event table (window thread).
    intptr_t OnArchiveEvent(unsigned event, void* record) {
        using namespace TOLMLibV2;
        IProgressHost& host = m_runner.Host();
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

// ---- command lines ---------------------------------------------------------------

std::wstring BuildCreateCommand(const std::string& archivePath, const std::vector<std::string>& items,
                                const std::string& password) {
    std::wstring line = L"a -etAES -ekl32 -ebl16 -ecmCBC";
    line += L" -p" + TOLMLibV2::QuoteCommandArgument(TOLMLibV2::FromUtf8(password));
    line += L" " + TOLMLibV2::QuoteCommandArgument(TOLMLibV2::FromUtf8(archivePath));
    for (const auto& item : items) line += L" " + TOLMLibV2::QuoteCommandArgument(TOLMLibV2::FromUtf8(item));
    return line;
}

std::wstring BuildExtractCommand(const std::string& destination, const std::string& archivePath,
                                 const std::string& password) {
    std::wstring line = L"e";
    line += L" -p" + TOLMLibV2::QuoteCommandArgument(TOLMLibV2::FromUtf8(password));
    line += L" -edir" + TOLMLibV2::QuoteCommandArgument(TOLMLibV2::FromUtf8(destination));
    line += L" -ao1";
    line += L" -edo0";
    line += L" " + TOLMLibV2::QuoteCommandArgument(TOLMLibV2::FromUtf8(archivePath));
    return line;
}

int ExecuteCreateCommand(const std::string& archivePath, const std::vector<std::string>& items,
                         const std::string& password) {
    if (items.empty()) return -1;
    const std::wstring line = BuildCreateCommand(archivePath, items, password);
    return TOLMLibV2::ExecuteCommandW(line.c_str());
}

int ExecuteExtractCommand(const std::string& destination, const std::string& archivePath, const std::string& password) {
    if (archivePath.empty()) return -1;
    const std::wstring line = BuildExtractCommand(destination, archivePath, password);
    return TOLMLibV2::ExecuteCommandW(line.c_str());
}

std::string LibraryErrorText() {
    const unsigned bytes = TOLMLibV2::GetErrorStringW(nullptr, 0);
    if (bytes == 0) return {};
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    TOLMLibV2::GetErrorStringW(buffer.data(), static_cast<unsigned>(buffer.size() * sizeof(wchar_t)));
    return TOLMLibV2::ToUtf8(buffer.data());
}

// ---- the steps ------------------------------------------------------------------------

bool ArchiveStep::Encrypt(const CFindList& found, const std::string& destination, int32_t startStep, int32_t endStep) {
    m_runner.SetLibraryResult({});
    m_runner.SetArchivePath(Path::MakeRandomName(destination, "", 8, ""));
    std::vector<std::string> items;
    uint64_t total = 0;
    for (const auto& item : found) {
        const bool ini = IsDesktopIni(item.m_strPath);
        if (item.m_nFlag == 1 && !ini) items.push_back(item.m_strPath);
        if (!item.IsFolder() && !ini) total += item.m_nSize;
    }
    if (items.empty()) return false;
    CheckFreeSpace(m_runner, destination, total);
    m_runner.SendStep(startStep);
    RunCreateJob(m_runner.ArchivePath(), items, endStep);
    m_runner.SendStep(endStep);
    return true;
}

bool ArchiveStep::Decrypt(const CFindList& found, const std::string& destination, int32_t startStep, int32_t endStep) {
    m_runner.SetLibraryResult({});
    uint64_t total = 0;
    std::vector<std::string> archives;
    for (const auto& item : found) {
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

void ArchiveStep::RunCreateJob(const std::string& archivePath, const std::vector<std::string>& items, int32_t endStep) {
    std::optional<CNotifyBinding> binding(std::in_place, m_runner);
    try {
        m_runner.Hooks().BeforeArchiveCreated(archivePath);
        const int result = ExecuteCreateCommand(archivePath, items, m_runner.Settings().m_strPasswordHash);
        if (result == 0) {
            WaitForJobEnd();
            return;
        }
        const auto error = TOLMLibV2::GetErrorData();
        if (error.nKind == TOLMLibV2::ERRORKIND_LIBRARY && error.nCode == TOLMLibV2::JOB_CANCELLED) {
            throw WorkflowRunner::Cancel();
        }
        m_runner.SetLibraryResult(error);
        WorkflowRunner::Fail();
    } catch (...) {
        binding.reset();
        TOLMLibV2::DeleteArchiveFilesW(TOLMLibV2::FromUtf8(archivePath).c_str());
        m_runner.SendStep(endStep);
        throw;
    }
}

void ArchiveStep::RunVerifyJob(const std::string& archivePath, int32_t endStep) {
    std::optional<CNotifyBinding> binding(std::in_place, m_runner);
    try {
        const std::wstring path = TOLMLibV2::FromUtf8(archivePath);
        const std::wstring password = TOLMLibV2::FromUtf8(m_runner.Settings().m_strPasswordHash);
        const int result = TOLMLibV2::TestArchiveW(path.c_str(), password.c_str(), false);
        if (result == 0) WaitForJobEnd();
        const auto error = TOLMLibV2::GetErrorData();
        if (result != 0 || error.nKind != TOLMLibV2::ERRORKIND_NONE) {
            if (error.nKind == TOLMLibV2::ERRORKIND_LIBRARY && error.nCode == TOLMLibV2::JOB_CANCELLED) {
                throw WorkflowRunner::Cancel();
            }
            m_runner.SetLibraryResult(error.nKind == TOLMLibV2::ERRORKIND_NONE
                                          ? TOLMLibV2::_TOLMV2_ERRORDATA{TOLMLibV2::ERRORKIND_LIBRARY, result}
                                          : error);
            WorkflowRunner::Fail();
        }
    } catch (...) {
        binding.reset();
        TOLMLibV2::DeleteArchiveFilesW(TOLMLibV2::FromUtf8(archivePath).c_str());
        m_runner.SendStep(endStep);
        throw;
    }
}

void ArchiveStep::RunExtractJob(const std::vector<std::string>& archives, const std::string& destination,
                                int32_t endStep) {
    std::optional<CNotifyBinding> binding(std::in_place, m_runner);
    auto handle = [this](const TOLMLibV2::_TOLMV2_ERRORDATA& error) {
        if (error.nKind == TOLMLibV2::ERRORKIND_LIBRARY && error.nCode == TOLMLibV2::JOB_CANCELLED) {
            throw WorkflowRunner::Cancel();
        }
        m_runner.SetLibraryResult(error);
        WorkflowRunner::Fail();
    };
    try {
        for (const auto& archive : archives) {
            m_runner.Check();
            const int result = ExecuteExtractCommand(destination, archive, m_runner.Settings().m_strPasswordHash);
            if (result != 0) handle(TOLMLibV2::GetErrorData());
            WaitForJobEnd();
            const auto error = TOLMLibV2::GetErrorData();
            if (error.nKind != TOLMLibV2::ERRORKIND_NONE) handle(error);
        }
    } catch (...) {
        binding.reset();
        m_runner.SendStep(endStep);
        throw;
    }
}

}  // namespace KOVA

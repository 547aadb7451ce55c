// Child processes on Windows. The child gets no console (DETACHED_PROCESS:
// like a process in a session of its own, it has no terminal of ours to
// ask on) and a process group of its own; its standard streams are files,
// and only those three handles are inherited.
#include "platform/Process.h"

#include "platform/win32/WindowsApi.h"

#include <map>
#include <vector>
#include <mutex>

#include "platform/win32/InterruptEvent.h"

namespace kova::platform {

namespace {

using win32::LastError;
using win32::UniqueHandle;
using win32::Widen;

// The exit code of a process ended by KillProcess: 128 + 9, as a killed
// process reports on the other systems.
constexpr UINT kKilledStatus = 137;

// The handles of the children started here, by process id, until their end
// has been collected.
std::mutex g_childrenLock;
std::map<int, UniqueHandle> g_children;

HANDLE ChildHandle(int pid) {
    std::lock_guard<std::mutex> lock(g_childrenLock);
    const auto it = g_children.find(pid);
    return it == g_children.end() ? nullptr : it->second.Get();
}

void ForgetChild(int pid) {
    std::lock_guard<std::mutex> lock(g_childrenLock);
    g_children.erase(pid);
}

int OpenStream(const std::string& path, bool write, UniqueHandle& out) {
    std::wstring native;
    if (path.empty()) {
        native = L"NUL";
    } else if (const int rc = win32::NativePath(path, native); rc != 0) {
        return rc;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    out.Reset(::CreateFileW(native.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                            write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return out.Valid() ? 0 : LastError();
}

int StatusOf(HANDLE process, int& status) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return LastError();
    status = static_cast<int>(code);
    return 0;
}

}  // namespace

int SpawnProcess(const std::vector<std::string>& argv, const std::string& inputPath, const std::string& outputPath,
                 const std::string& errorPath, int& pid) {
    pid = -1;
    if (argv.empty() || argv[0].empty()) return EINVAL;
    std::wstring program;
    if (const int rc = win32::NativePath(argv[0], program); rc != 0) return rc;
    UniqueHandle input, output, error;
    if (const int rc = OpenStream(inputPath, false, input); rc != 0) return rc;
    if (const int rc = OpenStream(outputPath, true, output); rc != 0) return rc;
    if (errorPath == outputPath) {
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), output.Get(), ::GetCurrentProcess(), &copy, 0, TRUE,
                               DUPLICATE_SAME_ACCESS)) {
            return LastError();
        }
        error.Reset(copy);
    } else if (const int rc = OpenStream(errorPath, true, error); rc != 0) {
        return rc;
    }

    // Only the three stream handles are inherited, whatever other threads
    // of this process have open meanwhile.
    HANDLE inherited[3] = {input.Get(), output.Get(), error.Get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributeBuffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return LastError();
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr)) {
        return LastError();
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = output.Get();
    startup.StartupInfo.hStdError = error.Get();
    startup.lpAttributeList = attributes;
    std::wstring commandLine = Widen(QuoteCommandLine(argv));
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(
            program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
            nullptr, nullptr, &startup.StartupInfo, &process)) {
        return LastError();
    }
    ::CloseHandle(process.hThread);
    pid = static_cast<int>(process.dwProcessId);
    std::lock_guard<std::mutex> lock(g_childrenLock);
    g_children[pid] = UniqueHandle(process.hProcess);
    return 0;
}

int InterruptProcess(int pid) {
    // A process of this program listens for its request event while a job
    // runs; another one sharing our console gets Ctrl-Break (Ctrl-C is off
    // in a process group of its own).
    const UniqueHandle request = win32::OpenInterruptEvent(static_cast<DWORD>(pid));
    if (request.Valid()) return ::SetEvent(request.Get()) ? 0 : LastError();
    if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid))) return 0;
    return LastError();
}

int KillProcess(int pid) {
    UniqueHandle opened;
    HANDLE process = ChildHandle(pid);
    if (process == nullptr) {
        opened.Reset(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
        if (!opened.Valid()) return LastError();
        process = opened.Get();
    }
    return ::TerminateProcess(process, kKilledStatus) ? 0 : LastError();
}

int WaitProcess(int pid, int& status) {
    const HANDLE process = ChildHandle(pid);
    if (process == nullptr) return ECHILD;
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return LastError();
    const int rc = StatusOf(process, status);
    ForgetChild(pid);
    return rc;
}

bool ProcessEnded(int pid, int& status) {
    const HANDLE process = ChildHandle(pid);
    if (process == nullptr || ::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
    if (StatusOf(process, status) != 0) return false;
    ForgetChild(pid);
    return true;
}

}  // namespace kova::platform

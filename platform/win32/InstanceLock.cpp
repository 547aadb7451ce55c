// One running program per drive on Windows: the drive letter's named mutex,
// a lock file opened without sharing in the user's own runtime folder, and
// a named pipe of the user's own on which a later start asks the running
// one to show its main window.
#include "platform/InstanceLock.h"

#include "platform/win32/WindowsApi.h"

#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/UserDirs.h"

namespace kova::platform {

namespace {

using win32::LastError;
using win32::UniqueHandle;

// Turns the NativeHandle kept in members back into a Win32 HANDLE; every stored handle goes the
// other way with the inverse reinterpret_cast.
HANDLE AsHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Every use subtracts one from sizeof to leave out the terminating NUL, so exactly five bytes
// travel on the pipe.
constexpr char kOpenRequest[] = "open\n";

// The security descriptor from ConvertStringSecurityDescriptorToSecurityDescriptorW must be freed
// with LocalFree; this deleter lets a unique_ptr do that on every return path of Listen.
struct LocalDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The process user's SID as text ("S-1-5-21-..."); empty when unknown.
std::wstring UserSidText() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    UniqueHandle token(raw);
    // The first call passes no buffer only to learn the needed size; its expected failure is
    // ignored, and a size still 0 means the query itself failed.
    DWORD size = 0;
    ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    // The SID lives inside the TOKEN_USER bytes, so the buffer must outlive the conversion; the
    // returned text is LocalAlloc memory, copied and then freed.
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring result = text;
    ::LocalFree(text);
    return result;
}

// The pipe of a channel path: pipes have one namespace for all users, so
// the name carries the user's SID besides the path's file name, and only
// that user may open it.
std::wstring PipeName(const std::string& path) {
    // Either slash kind splits the path, e.g. "C:/app/run/ch" gives "ch"; a path without a slash
    // is used whole.
    const size_t slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Listen and SignalRunningInstance build the name the same way, so they only meet when the
    // same user passes a path with the same file name.
    return L"\\\\.\\pipe\\kova-" + UserSidText() + L"-" + win32::Widen(file);
}

// Waits for an overlapped operation at most `timeout` ms (or until `stop`
// is set); cancels it otherwise. True when it completed successfully.
bool Finish(HANDLE handle, OVERLAPPED& overlapped, DWORD timeout, HANDLE stop, DWORD& transferred) {
    transferred = 0;
    const HANDLE events[2] = {overlapped.hEvent, stop};
    // Without a stop event only the operation's event is waited on; a signalled stop (index 1), a
    // timeout or a failed wait all count as not finished.
    const DWORD rc = ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, timeout);
    // GetOverlappedResult with bWait TRUE then blocks until the cancelled operation has really
    // ended, so the OVERLAPPED and the caller's buffer are no longer in use when this returns.
    if (rc != WAIT_OBJECT_0) ::CancelIoEx(handle, &overlapped);
    const BOOL done = ::GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
    // A completed wait still gives false when the operation itself failed, for example on a broken
    // pipe.
    return rc == WAIT_OBJECT_0 && done;
}

// An overlapped call that runs on in the background returns FALSE with ERROR_IO_PENDING, which
// counts as started; it must be called right after the API call, before anything overwrites the
// last error.
bool Start(BOOL started) { return started || ::GetLastError() == ERROR_IO_PENDING; }

}  // namespace

int RuntimeDirectory(std::string& out, std::string* passedOver) {
    out.clear();
    // The folder below the local application data folder has no rival to pass over.
    if (passedOver != nullptr) passedOver->clear();
    // Without a state directory there is nothing to prepare; `out` stays empty on every failure.
    const std::string state = StateDirectory();
    if (state.empty()) return ENOENT;
    const std::string folder = state + "/run";
    if (const int rc = PrepareOwnFolder(folder); rc != 0) return rc;
    out = folder;
    return 0;
}

int FolderIdentity(const std::string& path, std::string& out) {
    out.clear();
    std::wstring native;
    if (const int rc = win32::NativePath(path, native); rc != 0) return rc;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all; without
    // FILE_FLAG_OPEN_REPARSE_POINT a junction is followed and its target is identified.
    UniqueHandle folder(::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.Valid()) return LastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder.Get(), &info)) return LastError();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    char text[64];
    // The volume serial and the 64-bit file index in hex, e.g. serial 0x1a2b with index high 1 and
    // low 5 gives "1a2b-100000005"; 64 chars hold the longest form.
    std::snprintf(text, sizeof text, "%lx-%llx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
    out = text;
    return 0;
}

CFileLock::~CFileLock() { Release(); }

int CFileLock::Acquire(const std::string& path) {
    // Releasing first means a repeated Acquire never holds two files; on any failure m_fd stays
    // invalid.
    Release();
    std::wstring native;
    if (const int rc = win32::NativePath(path, native); rc != 0) return rc;
    // Opened without sharing: a second holder gets a sharing violation.
    // The system closes the file when the holder ends, also in a crash.
    const HANDLE file = ::CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? EWOULDBLOCK
                                                                               : win32::ErrnoFromWin32(code);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Because the link itself was opened, a lock path that is a reparse point or a directory is
    // refused with ELOOP rather than locked through.
    if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(file);
        return ELOOP;
    }
    m_fd = reinterpret_cast<NativeHandle>(file);
    return 0;
}

void CFileLock::Release() {
    if (m_fd == kInvalidHandle) return;
    ::CloseHandle(AsHandle(m_fd));
    m_fd = kInvalidHandle;
}

CInstanceMutex::~CInstanceMutex() { Release(); }

int CInstanceMutex::Acquire(const std::string& drive) {
    Release();
    const std::string name = InstanceMutexName(drive);
    if (name.empty()) return EINVAL;
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win32::Widen(name).c_str());
    if (mutex == nullptr) return LastError();
    // Only 10 ms: a mutex held by a running instance gives WAIT_TIMEOUT, reported as EWOULDBLOCK.
    const DWORD rc = ::WaitForSingleObject(mutex, 10);
    // An abandoned mutex: its holder ended without releasing it; now it is ours.
    if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) {
        m_mutex = reinterpret_cast<NativeHandle>(mutex);
        return 0;
    }
    // LastError is meaningful only for WAIT_FAILED, the one other result of the wait.
    const int error = rc == WAIT_TIMEOUT ? EWOULDBLOCK : LastError();
    ::CloseHandle(mutex);
    return error;
}

// A Win32 mutex is owned by a thread, so Release must run on the thread whose Acquire took it for
// ReleaseMutex to let go.
void CInstanceMutex::Release() {
    if (m_mutex == kInvalidHandle) return;
    ::ReleaseMutex(AsHandle(m_mutex));
    ::CloseHandle(AsHandle(m_mutex));
    m_mutex = kInvalidHandle;
}

// ---- the instance channel ---------------------------------------------------------

CInstanceChannel::~CInstanceChannel() { Close(); }

int CInstanceChannel::Listen(const std::string& path, std::weak_ptr<INoticeTarget> target, uint32_t message,
                             intptr_t first) {
    // Close ends any earlier serving thread first; the members are set only once every handle
    // exists.
    Close();
    const std::wstring sid = UserSidText();
    // Without the SID no descriptor can be written, so Listen fails before any pipe is made.
    if (sid.empty()) return LastError();
    // Only the user may open the pipe; no one from another machine.
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr)) {
        return LastError();
    }
    const std::unique_ptr<void, LocalDeleter> descriptor(raw);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // FILE_FLAG_FIRST_PIPE_INSTANCE: a pipe of that name made by someone
    // else first is refused, not joined.
    const HANDLE pipe = ::CreateNamedPipeW(
        PipeName(path).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0, &attributes);
    // A single pipe instance with 64-byte buffers: one client is served at a time, and the next
    // gets ERROR_PIPE_BUSY until DisconnectNamedPipe.
    if (pipe == INVALID_HANDLE_VALUE) return LastError();
    // Manual reset: once set, the stop event stays signalled, so each check in Serve and each
    // Finish sees it.
    const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        const int rc = LastError();
        ::CloseHandle(pipe);
        return rc;
    }
    m_path = path;
    m_listenFd = reinterpret_cast<NativeHandle>(pipe);
    m_stopFd = reinterpret_cast<NativeHandle>(stop);
    m_target = std::move(target);
    m_message = message;
    m_first = first;
    // The thread reads the members set just above, so it starts last; Close joins it, which also
    // runs from the destructor.
    m_thread = std::thread([this] { Serve(); });
    return 0;
}

void CInstanceChannel::Serve() {
    const HANDLE pipe = AsHandle(m_listenFd);
    const HANDLE stop = AsHandle(m_stopFd);
    // One manual-reset event serves every overlapped step, so it is reset before each step; if it
    // cannot be made, the thread ends without serving.
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) return;
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.Get();
        ::ResetEvent(event.Get());
        DWORD transferred = 0;
        const BOOL connected = ::ConnectNamedPipe(pipe, &overlapped);
        bool ready = false;
        // ERROR_PIPE_CONNECTED means a client connected before this call, which counts as
        // connected, not as an error.
        if (connected || ::GetLastError() == ERROR_PIPE_CONNECTED) {
            ready = true;
        } else if (::GetLastError() == ERROR_IO_PENDING) {
            ready = Finish(pipe, overlapped, INFINITE, stop, transferred);
        }
        // Checked after every connect so a stop wins even when a client arrived at the same
        // moment.
        if (::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
        if (ready) {
            char request[sizeof kOpenRequest] = {};
            size_t got = 0;
            // A byte-mode pipe may deliver the five bytes in pieces; each piece gets 1 s, and a
            // timeout, error or zero-byte read stops collecting.
            while (got < sizeof kOpenRequest - 1) {
                ::ResetEvent(event.Get());
                overlapped = OVERLAPPED{};
                overlapped.hEvent = event.Get();
                if (!Start(::ReadFile(pipe, request + got, static_cast<DWORD>(sizeof kOpenRequest - 1 - got), nullptr,
                                      &overlapped)) ||
                    !Finish(pipe, overlapped, 1000, stop, transferred) || transferred == 0) {
                    break;
                }
                got += transferred;
            }
            // Anything but exactly the five request bytes gets no answer; the client is simply
            // disconnected.
            if (got == sizeof kOpenRequest - 1 && std::string_view(request, got) == kOpenRequest) {
                bool taken = false;
                // The target is held weakly; when it is gone or refuses the notice the answer is
                // '0'.
                if (auto receiver = m_target.lock()) taken = receiver->PostNotice(m_message, m_first, 0);
                const char answer = taken ? '1' : '0';
                ::ResetEvent(event.Get());
                overlapped = OVERLAPPED{};
                overlapped.hEvent = event.Get();
                if (Start(::WriteFile(pipe, &answer, 1, nullptr, &overlapped)) &&
                    Finish(pipe, overlapped, 1000, stop, transferred)) {
                    // Let the caller read the answer before the pipe is cut.
                    char rest = 0;
                    ::ResetEvent(event.Get());
                    overlapped = OVERLAPPED{};
                    overlapped.hEvent = event.Get();
                    // This read ends when the client closes its end or a second, 1 s timeout
                    // passes; its result is ignored.
                    if (Start(::ReadFile(pipe, &rest, 1, nullptr, &overlapped))) {
                        Finish(pipe, overlapped, 1000, stop, transferred);
                    }
                }
            }
        }
        ::DisconnectNamedPipe(pipe);
        if (::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
    }
}

void CInstanceChannel::Close() {
    const HANDLE stop = AsHandle(m_stopFd);
    // The stop event is set and the thread joined before any handle is closed, because Serve waits
    // on the pipe and on that event; on a channel that never listened every step is skipped.
    if (m_thread.joinable()) {
        ::SetEvent(stop);
        m_thread.join();
    }
    if (m_listenFd != kInvalidHandle) {
        ::CloseHandle(AsHandle(m_listenFd));
        m_listenFd = kInvalidHandle;
    }
    if (m_stopFd != kInvalidHandle) {
        ::CloseHandle(stop);
        m_stopFd = kInvalidHandle;
    }
}

int SignalRunningInstance(const std::string& path) {
    const std::wstring name = PipeName(path);
    UniqueHandle pipe;
    // At most two opens: a busy pipe, the one instance serving another client, is waited for up to
    // 5 s and then tried once more.
    for (int attempt = 0; attempt < 2 && !pipe.Valid(); ++attempt) {
        // SECURITY_IDENTIFICATION: the listener may learn who asks, not act as us.
        pipe.Reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe.Valid()) break;
        const DWORD code = ::GetLastError();
        // ENOENT: no pipe under this name, so no instance of this user listens on this path.
        if (code == ERROR_FILE_NOT_FOUND) return ENOENT;
        if (code != ERROR_PIPE_BUSY) return win32::ErrnoFromWin32(code);
        if (!::WaitNamedPipeW(name.c_str(), 5000)) return ETIMEDOUT;
    }
    // Reached only when both attempts found the pipe busy.
    if (!pipe.Valid()) return ECONNREFUSED;
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) return LastError();
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    DWORD transferred = 0;
    // Each step gets 5 s and no stop event; a short write counts as a broken exchange.
    if (!Start(::WriteFile(pipe.Get(), kOpenRequest, sizeof kOpenRequest - 1, nullptr, &overlapped)) ||
        !Finish(pipe.Get(), overlapped, 5000, nullptr, transferred) || transferred != sizeof kOpenRequest - 1) {
        return EPIPE;
    }
    char answer = 0;
    ::ResetEvent(event.Get());
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.Get();
    if (!Start(::ReadFile(pipe.Get(), &answer, 1, nullptr, &overlapped)) ||
        !Finish(pipe.Get(), overlapped, 5000, nullptr, transferred) || transferred != 1) {
        return ETIMEDOUT;
    }
    // '1' means the running instance took the notice; '0' gives ECONNREFUSED.
    return answer == '1' ? 0 : ECONNREFUSED;
}

}  // namespace kova::platform

// The console: questions and secret input for the command-line programs.
// Text goes to and comes from the console itself (CONIN$, CONOUT$) as UTF-16,
// so that it does not depend on the console's code page.
#include "platform/Terminal.h"

#include "platform/win32/WindowsApi.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace kova::platform {

namespace {

using win32::LastError;
using win32::UniqueHandle;

// A console line is taken without a limit of its own; these keep the
// contract of the other systems.
constexpr size_t kLineLimit = 4095;
constexpr size_t kSecretLimit = 64 * 1024;

std::atomic<bool> g_promptInterrupted{false};
// The console input and its mode before the prompt, for the handler to put
// back when the console is closed or the session ends (the process does
// not come back from that).
std::atomic<HANDLE> g_promptInput{nullptr};
std::atomic<DWORD> g_promptMode{0};

BOOL WINAPI PromptCtrlHandler(DWORD event) {
    g_promptInterrupted.store(true);
    if (const HANDLE input = g_promptInput.load(); input != nullptr) ::SetConsoleMode(input, g_promptMode.load());
    // Ctrl-C and Ctrl-Break end the question, not the process.
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Installs the prompt's handler (it runs before any installed earlier) and
// takes it away again.
class PromptCtrlGuard {
public:
    PromptCtrlGuard(HANDLE input, DWORD mode) {
        g_promptInterrupted.store(false);
        g_promptMode.store(mode);
        g_promptInput.store(input);
        m_installed = ::SetConsoleCtrlHandler(PromptCtrlHandler, TRUE) != FALSE;
    }
    ~PromptCtrlGuard() {
        if (m_installed) ::SetConsoleCtrlHandler(PromptCtrlHandler, FALSE);
        g_promptInput.store(nullptr);
    }
    PromptCtrlGuard(const PromptCtrlGuard&) = delete;
    PromptCtrlGuard& operator=(const PromptCtrlGuard&) = delete;
    bool Fired() const { return g_promptInterrupted.load(); }

private:
    bool m_installed = false;
};

UniqueHandle OpenConsole(const wchar_t* name) {
    return UniqueHandle(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(handle, &mode) != FALSE;
}

int WriteConsoleText(HANDLE output, const std::string& text) {
    const std::wstring wide = win32::Widen(text);
    size_t done = 0;
    while (done < wide.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
        if (!::WriteConsoleW(output, wide.data() + done, chunk, &written, nullptr)) return LastError();
        if (written == 0) return EIO;
        done += written;
    }
    return 0;
}

// Reads one line (up to its newline) in the console's line mode. ECANCELED
// on Ctrl-C or Ctrl-Break and on the end-of-input key (Ctrl-Z) given alone;
// EMSGSIZE beyond `limit` UTF-16 units (the rest of the line is read and dropped).
int ReadConsoleLine(HANDLE input, std::wstring& line, size_t limit, const PromptCtrlGuard& guard) {
    line.clear();
    line.reserve(limit + 2);  // never reallocated: no copy of a secret is left behind
    bool tooLong = false;
    wchar_t buffer[512];
    int result = 0;
    for (;;) {
        DWORD got = 0;
        const BOOL ok = ::ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr);
        if (guard.Fired()) {
            result = ECANCELED;
            break;
        }
        if (!ok) {
            result = ::GetLastError() == ERROR_OPERATION_ABORTED ? ECANCELED : LastError();
            break;
        }
        if (got == 0) {  // the input ended
            result = ECANCELED;
            break;
        }
        bool ended = false;
        for (DWORD i = 0; i < got; ++i) {
            const wchar_t c = buffer[i];
            if (c == L'\n') {
                ended = true;
                break;
            }
            if (c == L'\r') continue;
            if (line.size() >= limit) {
                tooLong = true;
                continue;
            }
            line.push_back(c);
        }
        if (ended) break;
    }
    WipeMemory(buffer, sizeof buffer);
    if (result == 0 && tooLong) result = EMSGSIZE;
    // Ctrl-Z on an empty line: the question was not answered.
    if (result == 0 && line == L"\x1A") result = ECANCELED;
    return result;
}

int Prompt(const std::string& prompt, std::string& out, bool echo) {
    ClearSecret(out);
    UniqueHandle input = OpenConsole(L"CONIN$");
    UniqueHandle output = OpenConsole(L"CONOUT$");
    if (!IsConsole(input.Get()) || !IsConsole(output.Get())) return ENXIO;
    DWORD saved = 0;
    if (!::GetConsoleMode(input.Get(), &saved)) return LastError();
    PromptCtrlGuard guard(input.Get(), saved);
    // Line mode with the console's own editing; Ctrl-C reaches the handler.
    DWORD mode = saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    mode = echo ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    const bool changed = mode != saved;
    if (changed && !::SetConsoleMode(input.Get(), mode)) return LastError();
    // The prompt once the console is set: what is typed after it is kept.
    int result = WriteConsoleText(output.Get(), prompt);
    std::wstring line;
    if (result == 0) result = ReadConsoleLine(input.Get(), line, echo ? kLineLimit : kSecretLimit, guard);
    if (changed) ::SetConsoleMode(input.Get(), saved);
    if (!echo) (void)WriteConsoleText(output.Get(), "\r\n");  // the newline typed was not shown
    if (result == 0) {
        std::string text = win32::Narrow(line);
        if (echo && text.size() >= kLineLimit) {
            result = EMSGSIZE;
        } else if (!echo && text.size() > kSecretLimit) {
            result = EMSGSIZE;
        } else {
            out.assign(text);
        }
        ClearSecret(text);
    }
    ClearSecret(line);
    return result;
}

}  // namespace

bool StandardInputIsTerminal() { return IsConsole(::GetStdHandle(STD_INPUT_HANDLE)); }
bool StandardOutputIsTerminal() { return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }
bool StandardErrorIsTerminal() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

bool HasControllingTerminal() {
    const UniqueHandle input = OpenConsole(L"CONIN$");
    return IsConsole(input.Get());
}

int StandardErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 0;
}

int ReadSecretFromTerminal(const std::string& prompt, std::string& out) { return Prompt(prompt, out, false); }

int ReadLineFromTerminal(const std::string& prompt, std::string& out) { return Prompt(prompt, out, true); }

}  // namespace kova::platform

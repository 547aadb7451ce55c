#include "platform/Terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace kova::platform {

namespace {

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
constexpr size_t kWatchedCount = sizeof kWatchedSignals / sizeof kWatchedSignals[0];

std::atomic<int> g_promptSignal{0};

extern "C" void RecordPromptSignal(int signal) { g_promptSignal.store(signal); }

// Handlers that only record the signal, installed without SA_RESTART so that
// a waiting read returns EINTR; the previous handlers come back on destruction.
class PromptSignalGuard {
public:
    PromptSignalGuard() {
        g_promptSignal.store(0);
        struct sigaction action {};
        action.sa_handler = RecordPromptSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        for (size_t i = 0; i < kWatchedCount; ++i) {
            m_installed[i] = sigaction(kWatchedSignals[i], &action, &m_previous[i]) == 0;
        }
    }
    ~PromptSignalGuard() {
        for (size_t i = 0; i < kWatchedCount; ++i) {
            if (m_installed[i]) sigaction(kWatchedSignals[i], &m_previous[i], nullptr);
        }
    }
    PromptSignalGuard(const PromptSignalGuard&) = delete;
    PromptSignalGuard& operator=(const PromptSignalGuard&) = delete;
    bool Fired() const { return g_promptSignal.load() != 0; }

private:
    struct sigaction m_previous[kWatchedCount] {};
    bool m_installed[kWatchedCount] = {};
};

class TerminalHandle {
public:
    TerminalHandle() { m_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }
    ~TerminalHandle() {
        if (m_fd >= 0) ::close(m_fd);
    }
    TerminalHandle(const TerminalHandle&) = delete;
    TerminalHandle& operator=(const TerminalHandle&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

int WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Reads bytes up to a newline or the end of input. Returns ECANCELED when a
// watched signal arrived.
int ReadLine(int fd, std::string& out, const PromptSignalGuard& guard) {
    out.clear();
    for (;;) {
        if (guard.Fired()) return ECANCELED;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0 || c == '\n') return 0;
        out.push_back(c);
    }
}

int Prompt(const std::string& prompt, std::string& out, bool echo) {
    ClearSecret(out);
    TerminalHandle tty;
    if (tty.Fd() < 0) return errno == ENXIO || errno == ENOENT ? ENXIO : errno;
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty.Fd(), &saved) == 0;
    if (!isTerminal) return ENXIO;

    PromptSignalGuard guard;
    if (const int error = WriteAll(tty.Fd(), prompt); error != 0) return error;
    bool changed = false;
    if (!echo) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON | ISIG;
        if (::tcsetattr(tty.Fd(), TCSAFLUSH, &quiet) != 0) return errno;
        changed = true;
    }
    std::string line;
    line.reserve(256);
    int result = ReadLine(tty.Fd(), line, guard);
    if (changed) {
        ::tcsetattr(tty.Fd(), TCSAFLUSH, &saved);
        (void)WriteAll(tty.Fd(), "\n");  // the newline the user typed was not echoed
    }
    if (result == 0 && guard.Fired()) result = ECANCELED;
    if (result == 0) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.assign(line);
    }
    ClearSecret(line);
    return result;
}

}  // namespace

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool HasControllingTerminal() {
    TerminalHandle tty;
    return tty.Fd() >= 0 && ::isatty(tty.Fd()) == 1;
}

int StandardErrorColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

int ReadSecretFromTerminal(const std::string& prompt, std::string& out) { return Prompt(prompt, out, false); }

int ReadLineFromTerminal(const std::string& prompt, std::string& out) { return Prompt(prompt, out, true); }

void ClearSecret(std::string& text) {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

void ClearSecret(std::wstring& text) {
    volatile wchar_t* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

}  // namespace kova::platform

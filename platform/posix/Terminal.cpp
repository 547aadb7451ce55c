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

// A canonical-mode line holds at most this many bytes before its newline;
// the terminal drops what is typed beyond, so a line that long may be cut.
constexpr size_t kCanonicalLineLimit = 4095;
// The longest secret taken (read without the terminal's line editing, so
// without its limit).
constexpr size_t kSecretLimit = 64 * 1024;

// Reads bytes up to a newline with the terminal's own line editing.
// ECANCELED when a watched signal arrived or the input ended (Ctrl-D on an
// empty line); EMSGSIZE for a line the terminal may have cut.
int ReadCanonicalLine(int fd, std::string& out, const PromptSignalGuard& guard) {
    out.clear();
    for (;;) {
        if (guard.Fired()) return ECANCELED;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ECANCELED;
        if (c == '\n') return out.size() >= kCanonicalLineLimit ? EMSGSIZE : 0;
        out.push_back(c);
    }
}

// Removes the last UTF-8 character of `text`, zeroing its bytes.
void EraseLastCharacter(std::string& text) {
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.back());
        text.back() = '\0';
        text.pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
}

// Reads a secret byte by byte with the terminal in non-canonical mode, so
// that its line limit does not apply; the erase and kill keys of `settings`
// edit the line as the terminal would. ECANCELED on a watched signal or on
// the end-of-input key with nothing typed; EMSGSIZE beyond kSecretLimit
// (the rest of the line is read and dropped).
int ReadSecretLine(int fd, const termios& settings, std::string& out, const PromptSignalGuard& guard) {
    out.clear();
    out.reserve(kSecretLimit);  // never reallocated: no copy of the secret is left behind
    bool tooLong = false;
    const auto key = [&](int index) { return static_cast<unsigned char>(settings.c_cc[index]); };
    for (;;) {
        if (guard.Fired()) return ECANCELED;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ECANCELED;
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r') return tooLong ? EMSGSIZE : 0;
        if (byte == key(VEOF) && byte != _POSIX_VDISABLE) {
            if (out.empty() && !tooLong) return ECANCELED;
            continue;
        }
        if ((byte == key(VERASE) && byte != _POSIX_VDISABLE) || byte == 0x7F || byte == '\b') {
            EraseLastCharacter(out);
            continue;
        }
        if (byte == key(VKILL) && byte != _POSIX_VDISABLE) {
            while (!out.empty()) EraseLastCharacter(out);
            tooLong = false;
            continue;
        }
        if (out.size() >= kSecretLimit) {
            tooLong = true;
            continue;
        }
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
    bool changed = false;
    if (!echo) {
        // No echo, and no line editing by the terminal (it would cut a long
        // line); Ctrl-C still raises SIGINT.
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON));
        quiet.c_lflag |= ISIG;
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        if (::tcsetattr(tty.Fd(), TCSAFLUSH, &quiet) != 0) return errno;
        changed = true;
    }
    // The prompt once the terminal is set: what is typed after it is kept.
    if (const int error = WriteAll(tty.Fd(), prompt); error != 0) {
        if (changed) ::tcsetattr(tty.Fd(), TCSAFLUSH, &saved);
        return error;
    }
    std::string line;
    int result = 0;
    if (echo) {
        line.reserve(256);
        result = ReadCanonicalLine(tty.Fd(), line, guard);
    } else {
        result = ReadSecretLine(tty.Fd(), saved, line, guard);
    }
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

}  // namespace kova::platform

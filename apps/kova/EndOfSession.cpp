/*
 * Routes SIGTERM, SIGHUP, SIGINT and the session manager's commit-data request to one callback on
 * the GUI thread. The signal handler only writes a byte into one end of a socket pair. A notifier
 * on the other end wakes the event loop, which drains the bytes and runs the callback. A false
 * answer to commit-data cancels the logout.
 */
#include "apps/kova/EndOfSession.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kova::desktop {

namespace {

volatile sig_atomic_t g_signalFd = -1;

extern "C" void OnTerminationSignal(int) {
    // errno is restored so that the interrupted code does not see the write's error.
    const int saved = errno;
    const int fd = g_signalFd;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

}  // namespace

CEndOfSession::CEndOfSession(std::function<bool()> onEnd) : m_onEnd(std::move(onEnd)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0) {
        m_error = errno;
    } else {
        g_signalFd = m_fds[0];
        m_notifier = std::make_unique<QSocketNotifier>(m_fds[1], QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &CEndOfSession::OnSignal);
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, &CEndOfSession::OnCommitData, Qt::DirectConnection);
    }
}

CEndOfSession::~CEndOfSession() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Handlers go back to the default before the descriptors close, so no signal writes into a
    // closed descriptor.
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
    g_signalFd = -1;
    m_notifier.reset();
    for (int& fd : m_fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void CEndOfSession::OnSignal() {
    char buffer[64];
    // Drains every pending byte, so a burst of signals runs the callback once.
    while (::read(m_fds[1], buffer, sizeof buffer) > 0) {
    }
    if (m_onEnd) m_onEnd();
}

void CEndOfSession::OnCommitData(QSessionManager& manager) {
    if (m_onEnd && !m_onEnd()) manager.cancel();
}

}  // namespace kova::desktop

// Interrupt requests (Ctrl-C) for long-running command-line jobs: while an
// InterruptWatch lives, SIGINT, SIGTERM and SIGHUP (a closed terminal) do not
// end the process; they are counted, and the job polls the count at its next
// opportunity. On Windows the console's Ctrl-C, Ctrl-Break, close, log-off
// and shut-down events are counted, and the process's own interrupt request
// (see InterruptProcess).
#pragma once

namespace kova::platform {

class InterruptWatch {
public:
    // Installs the counting handlers and resets the count to 0; a watch made
    // while another lives counts on with it (nothing is reset or lost).
    InterruptWatch();
    // The outermost one restores the handlers that were installed before.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Signals received since the outermost watch was installed.
    static unsigned Count();
    static bool Requested() { return Count() > 0; }
    // Counts one request as if the signal had arrived (tests, other front ends).
    static void Request();

private:
    bool m_installed = false;
};

}  // namespace kova::platform

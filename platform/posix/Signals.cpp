#include "platform/Signals.h"

#include <signal.h>

#include <atomic>

namespace kova::platform {

namespace {

std::atomic<unsigned> g_count{0};
struct sigaction g_previousInt {};
struct sigaction g_previousTerm {};
struct sigaction g_previousHup {};
bool g_intInstalled = false;
bool g_termInstalled = false;
bool g_hupInstalled = false;
unsigned g_depth = 0;  // watches alive; they live on the program's main thread

extern "C" void CountInterrupt(int) { g_count.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

InterruptWatch::InterruptWatch() {
    // Watches nest (a command's around a progress view's): the outermost one
    // installs the handlers and starts the count; the inner ones count with
    // it, so that no signal is lost between them.
    if (g_depth++ > 0) return;
    g_count.store(0);
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    g_intInstalled = sigaction(SIGINT, &action, &g_previousInt) == 0;
    g_termInstalled = sigaction(SIGTERM, &action, &g_previousTerm) == 0;
    // A closed terminal: the work is rolled back as for Ctrl-C, not cut off.
    g_hupInstalled = sigaction(SIGHUP, &action, &g_previousHup) == 0;
    m_installed = g_intInstalled || g_termInstalled || g_hupInstalled;
}

InterruptWatch::~InterruptWatch() {
    --g_depth;
    if (!m_installed) return;
    if (g_intInstalled) sigaction(SIGINT, &g_previousInt, nullptr);
    if (g_termInstalled) sigaction(SIGTERM, &g_previousTerm, nullptr);
    if (g_hupInstalled) sigaction(SIGHUP, &g_previousHup, nullptr);
}

unsigned InterruptWatch::Count() { return g_count.load(std::memory_order_relaxed); }

void InterruptWatch::Request() { g_count.fetch_add(1, std::memory_order_relaxed); }

}  // namespace kova::platform

/*
 * Forwards each console query to the platform's terminal, signal and clock functions. Only NowMs
 * keeps state: it widens the platform's 32-bit millisecond tick into a 64-bit count that keeps
 * rising after the tick wraps.
 */
#include "apps/kova-archive/Console.h"

#include "platform/Clock.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"

namespace kova::cli {

namespace pf = kova::platform;

bool CSystemConsole::ErrorIsTerminal() const { return pf::StandardErrorIsTerminal(); }

int CSystemConsole::ErrorColumns() const { return pf::StandardErrorColumns(); }

bool CSystemConsole::HasTerminal() const { return pf::HasControllingTerminal(); }

int CSystemConsole::ReadSecret(const std::string& prompt, std::string& out) {
    return pf::ReadSecretFromTerminal(prompt, out);
}

int CSystemConsole::AskLine(const std::string& prompt, std::string& out) {
    return pf::ReadLineFromTerminal(prompt, out);
}

bool CSystemConsole::CancelRequested() { return pf::InterruptWatch::Requested(); }

uint64_t CSystemConsole::NowMs() {
    // The platform tick wraps at 32 bits; carry the wraps into 64 bits.
    const uint64_t tick = pf::TickCountMs();
    // A tick below the previous one means a wrap. For example, last 4294967200 and now 100 add
    // 2^32, giving 4294967396. m_started keeps the first call from counting as a wrap.
    if (m_started && tick < m_lastTick) m_high += uint64_t{1} << 32;
    m_started = true;
    m_lastTick = tick;
    return m_high + tick;
}

}  // namespace kova::cli

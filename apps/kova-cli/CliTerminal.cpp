/*
 * Connects the terminal interface to the platform: the checks on standard error, secret and plain
 * reads from the terminal, the interrupt count, a millisecond clock made 64-bit, and the message
 * locale taken from the environment.
 */
#include "apps/kova-cli/CliTerminal.h"

#include <cstdlib>

#include "platform/Clock.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"

namespace kova::kovacli {

namespace pf = kova::platform;

bool CSystemTerminal::ErrorIsTerminal() const { return pf::StandardErrorIsTerminal(); }

int CSystemTerminal::ErrorColumns() const { return pf::StandardErrorColumns(); }

int CSystemTerminal::ReadSecret(const std::string& prompt, std::string& out) {
    return pf::ReadSecretFromTerminal(prompt, out);
}

int CSystemTerminal::ReadLine(const std::string& prompt, std::string& out) {
    return pf::ReadLineFromTerminal(prompt, out);
}

unsigned CSystemTerminal::InterruptCount() { return pf::InterruptWatch::Count(); }

uint64_t CSystemTerminal::NowMs() {
    // The platform tick wraps at 32 bits; carry the wraps into 64 bits.
    const uint64_t tick = pf::TickCountMs();
    // A tick below the last one means one wrap. For example, a last tick of 0xFFFFFF00 and a new
    // one of 0x100 add 2^32 and return 2^32 + 0x100. Two calls more than one wrap apart count only
    // one.
    if (m_started && tick < m_lastTick) m_high += uint64_t{1} << 32;
    m_started = true;
    m_lastTick = tick;
    return m_high + tick;
}

std::string CSystemTerminal::MessageLocale() const {
    // The locale variables are checked in the usual order, LC_ALL, then LC_MESSAGES, then LANG.
    // The first non-empty one wins, else the result is empty.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return {};
}

}  // namespace kova::kovacli

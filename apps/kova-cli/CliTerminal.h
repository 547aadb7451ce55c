// What kova-cli needs from the person at the terminal: secret and plain
// questions, Ctrl-C presses, whether standard error shows progress, a clock
// and the locale. Tests give a scripted terminal so that commands run
// in-process.
#pragma once

#include <cstdint>
#include <string>

namespace kova::kovacli {

class ITerminal {
public:
    virtual ~ITerminal() = default;
    // Standard error is a terminal: progress is drawn there.
    virtual bool ErrorIsTerminal() const = 0;
    // Columns of that terminal (0: unknown).
    virtual int ErrorColumns() const = 0;
    // Reads one line without echo. 0; ECANCELED on Ctrl-C; ENXIO without a
    // terminal; or a system error code.
    virtual int ReadSecret(const std::string& prompt, std::string& out) = 0;
    // Reads one line with echo; same results.
    virtual int ReadLine(const std::string& prompt, std::string& out) = 0;
    // Ctrl-C presses while a workflow runs (counted from the start of the
    // program's interrupt watch).
    virtual unsigned InterruptCount() = 0;
    // Milliseconds of a monotonic clock.
    virtual uint64_t NowMs() = 0;
    // The locale that chooses the language of the messages ("" for none).
    virtual std::string MessageLocale() const = 0;
};

// The process's own terminal: /dev/tty, standard error, SIGINT, LC_ALL /
// LC_MESSAGES / LANG.
class CSystemTerminal : public ITerminal {
public:
    bool ErrorIsTerminal() const override;
    int ErrorColumns() const override;
    int ReadSecret(const std::string& prompt, std::string& out) override;
    int ReadLine(const std::string& prompt, std::string& out) override;
    unsigned InterruptCount() override;
    uint64_t NowMs() override;
    std::string MessageLocale() const override;

private:
    uint64_t m_lastTick = 0;
    uint64_t m_high = 0;
    bool m_started = false;
};

}  // namespace kova::kovacli

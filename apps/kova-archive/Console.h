// What kova-archive needs from the person at the terminal: whether standard
// error shows a progress bar, secret and plain questions, Ctrl-C requests and
// a millisecond clock. Tests give their own console so that commands run
// in-process without a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace kova::cli {

class IConsole {
public:
    virtual ~IConsole() = default;
    // Standard error is a terminal: progress is drawn there.
    virtual bool ErrorIsTerminal() const = 0;
    // Columns of that terminal (0: unknown).
    virtual int ErrorColumns() const = 0;
    // A terminal is there to ask questions on.
    virtual bool HasTerminal() const = 0;
    // Reads one line without echo; 0, ECANCELED on Ctrl-C, or a system error.
    virtual int ReadSecret(const std::string& prompt, std::string& out) = 0;
    // Reads one line with echo; same results.
    virtual int AskLine(const std::string& prompt, std::string& out) = 0;
    // The user asked to stop (Ctrl-C).
    virtual bool CancelRequested() = 0;
    // Milliseconds of a monotonic clock.
    virtual uint64_t NowMs() = 0;
};

// The real terminal of the process (controlling terminal, standard error,
// interrupt count, monotonic clock).
class CSystemConsole : public IConsole {
public:
    bool ErrorIsTerminal() const override;
    int ErrorColumns() const override;
    bool HasTerminal() const override;
    int ReadSecret(const std::string& prompt, std::string& out) override;
    int AskLine(const std::string& prompt, std::string& out) override;
    bool CancelRequested() override;
    uint64_t NowMs() override;

private:
    uint64_t m_lastTick = 0;
    uint64_t m_high = 0;
    bool m_started = false;
};

}  // namespace kova::cli

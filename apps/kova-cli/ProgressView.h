// The terminal as the window of a workflow: step texts, a progress bar with
// bytes, rate and the detail path on standard error (only when it is a
// terminal, refreshed at the workflow's 500 ms rhythm), message boxes as
// messages and questions, and Ctrl-C as the cancel request.
#pragma once

#include <cstdint>
#include <string>

#include "apps/kova-cli/Cli.h"
#include "workflows/ProgressHost.h"

namespace kova::kovacli {

// "1023 B", "1.5 KiB", "12.0 MiB", "2.00 GiB".
std::string FormatBytes(uint64_t bytes);

// One progress line of at most `width` characters: a bar of the percentage,
// done and total bytes, rate, then as much of the detail path as fits (its
// end kept; control characters shown as '?'). `total` 0 leaves the byte
// figures out.
std::string FormatProgressLine(int32_t percent, uint64_t done, uint64_t total, uint64_t bytesPerSecond,
                               const std::string& detail, size_t width);

// The text of a message box: the leading path and a line feed, then the
// string formatted with its arguments, in the context's language.
std::string MessageBoxText(const CContext& context, const KOVA::MessageRequest& request);

class CTerminalProgressHost : public KOVA::IProgressHost {
public:
    explicit CTerminalProgressHost(CContext& context);
    ~CTerminalProgressHost() override;

    // The workflow whose counters the bar shows (may be set after construction).
    void Attach(const KOVA::WorkflowRunner* model) { m_model = model; }

    void OnStep(int32_t code, const KOVA::ProgressView& view) override;
    void OnArchiveEvent(unsigned event, const void* record, const KOVA::ProgressView& view) override;
    void OnRefresh(const KOVA::ProgressView& view) override;
    KOVA::MessageAnswer OnMessageBox(const KOVA::MessageRequest& request) override;
    void OnEnd(int32_t result) override;

    // Messages shown (for tests: every box's string id in order).
    const std::vector<int32_t>& ShownMessages() const { return m_shown; }

private:
    void Draw(const KOVA::ProgressView& view, bool force);
    void ClearBar();

    CContext& m_context;
    const KOVA::WorkflowRunner* m_model = nullptr;
    bool m_showBar = false;
    bool m_barVisible = false;
    int32_t m_lastStepText = -1;
    int32_t m_lastPercent = -1;
    uint64_t m_lastDrawMs = 0;
    uint64_t m_rateStartMs = 0;
    uint64_t m_rateStartBytes = 0;
    uint64_t m_done = 0;
    uint64_t m_total = 0;
    bool m_bytesKnown = false;
    std::vector<int32_t> m_shown;
};

// Runs a workflow modally with a terminal host; a watcher turns the first
// Ctrl-C into the cancel request (later ones are ignored: the rollback is not
// cancellable). The workflow has been constructed with `host`.
void RunWithTerminal(CContext& context, KOVA::WorkflowRunner& workflow, CTerminalProgressHost& host);

}  // namespace kova::kovacli

// The notify target of kova-archive: draws a progress bar on a terminal,
// turns Ctrl-C into a cancelling reply and answers overwrite questions.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "apps/kova-archive/Console.h"
#include "archive/Notify.h"

namespace kova::cli {

// "1023 B", "1.5 KiB", "12.0 MiB", "2.00 GiB".
std::string FormatBytes(uint64_t bytes);

// One progress line of at most `width` columns (counted in characters):
// percent, done and total bytes, rate, then as much of the item name as fits
// (its end kept). Control characters in the name are shown as '?'.
std::string FormatProgressLine(uint64_t done, uint64_t total, uint64_t bytesPerSecond, const std::string& item,
                               size_t width);

// Parses an answer to the overwrite question: "y"/"yes" -> OVERWRITE_THIS,
// "n"/"no" -> SKIP_THIS, "A"/"a"/"all" -> OVERWRITE_ALL, "N"/"none" ->
// SKIP_ALL; anything else gives 0 (ask again).
int ParseOverwriteAnswer(const std::string& answer);

class CProgressTarget : public TOLMLibV2::INotifyTarget {
public:
    // `showBar`: draw on `err` (a terminal). Without it nothing is drawn.
    CProgressTarget(IConsole& console, std::ostream& err, bool showBar);

    intptr_t Send(unsigned message, uintptr_t eventCode, void* record) override;
    bool IsAlive() const override { return true; }

    // A cancelling reply was given.
    bool Cancelled() const { return m_cancelled; }
    // Events received, by code (tests and diagnostics).
    unsigned EventCount(unsigned code) const { return code < 32 ? m_counts[code] : 0; }
    // Files skipped because nobody could be asked.
    unsigned SkippedWithoutAsking() const { return m_skippedWithoutAsking; }

private:
    void Update(uint64_t done, uint64_t total, const wchar_t* item, bool force);
    void ClearBar();
    intptr_t AnswerOverwrite(const TOLMLibV2::OverwriteQueryInfo& info);

    IConsole& m_console;
    std::ostream& m_err;
    bool m_showBar;
    bool m_cancelled = false;
    bool m_barVisible = false;
    uint64_t m_startMs = 0;
    uint64_t m_lastDrawMs = 0;
    bool m_drawn = false;
    std::string m_item;
    unsigned m_counts[32] = {};
    unsigned m_skippedWithoutAsking = 0;
};

}  // namespace kova::cli

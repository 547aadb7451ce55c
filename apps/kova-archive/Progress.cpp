/*
 * Turns archive job notifications into terminal output. Send counts each event and answers a
 * Ctrl-C with a cancelling reply. It also restarts the timer when a job begins, feeds progress to
 * Update, clears the bar at job end and passes overwrite questions to AnswerOverwrite. The bar is
 * one line rewritten in place by a carriage return and an erase-line escape. ClearBar removes it
 * before other text is written to the error stream, and FormatProgressLine fits the line to the
 * terminal width.
 */
#include "apps/kova-archive/Progress.h"

#include <cerrno>
#include <cstdio>

#include "apps/kova-archive/Listing.h"
#include "archive/WideText.h"

namespace kova::cli {

using namespace TOLMLibV2;

namespace {

constexpr uint64_t kRedrawMs = 100;

// Characters of a UTF-8 text (continuation bytes not counted).
size_t CharacterCount(const std::string& text) {
    size_t n = 0;
    // Only bytes that are not continuation bytes (10xxxxxx) start a character.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// The last `keep` characters of a UTF-8 text.
std::string TailCharacters(const std::string& text, size_t keep) {
    size_t count = CharacterCount(text);
    size_t i = 0;
    // Drops whole characters from the front: one lead byte, then any continuation bytes after it.
    // For example, "héllo" with keep 3 drops "h" and the two bytes of "é", leaving "llo".
    while (count > keep && i < text.size()) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        --count;
    }
    return text.substr(i);
}

bool IsCancellable(uintptr_t code) {
    // End events and the overwrite question never get a cancelling reply. For the question, Ctrl-C
    // arrives through the terminal read in AnswerOverwrite instead.
    return code != NOTIFY_CREATE_END && code != NOTIFY_EXTRACT_END && code != NOTIFY_EXTRACT_OVERWRITE;
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    // Values under 1024 stay exact. Otherwise the value is divided down to under 1024, and digits
    // shrink as it grows: 1536 gives "1.50 KiB", 12582912 gives "12.0 MiB". PiB is the last unit,
    // so 2^64 bytes shows as "16384 PiB".
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10.0 ? "%.2f %s" : (value < 100.0 ? "%.1f %s" : "%.0f %s"), value,
                  kUnits[unit]);
    return text;
}

std::string FormatProgressLine(uint64_t done, uint64_t total, uint64_t bytesPerSecond, const std::string& item,
                               size_t width) {
    // A total of 0 shows 100%, and done at or past the total is capped at 100%.
    const unsigned percent =
        total == 0 ? 100u : static_cast<unsigned>(std::min<uint64_t>(100, (done >= total ? 100 : done * 100 / total)));
    char head[128];
    std::snprintf(head, sizeof head, "%3u%% %s / %s  %s/s", percent, FormatBytes(done).c_str(),
                  FormatBytes(total).c_str(), FormatBytes(bytesPerSecond).c_str());
    std::string line = head;
    std::string name;
    // Control bytes are replaced before the name is measured; bytes above 0x7F pass unchanged as
    // parts of UTF-8 characters.
    for (char c : item) name.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    // The head is ASCII, so cutting it by bytes is cutting by columns. The name needs two
    // separating spaces plus at least one character, so with 2 columns left or fewer it is left
    // out.
    if (line.size() >= width) return line.substr(0, width);
    const size_t room = width - line.size();
    if (!name.empty() && room > 2) {
        const size_t keep = room - 2;
        if (CharacterCount(name) > keep) {
            // For example, room 12 gives keep 10, so a 20-character name becomes "..." plus its
            // last 7 characters.
            name = keep > 3 ? "..." + TailCharacters(name, keep - 3) : TailCharacters(name, keep);
        }
        line += "  " + name;
    }
    return line;
}

int ParseOverwriteAnswer(const std::string& answer) {
    // Matching is case-sensitive only where it must be: "N" means none but "n" means no, while "A"
    // and "a" both mean all.
    if (answer == "y" || answer == "Y" || answer == "yes") return OVERWRITE_THIS;
    if (answer == "n" || answer == "no") return SKIP_THIS;
    if (answer == "A" || answer == "a" || answer == "all") return OVERWRITE_ALL;
    if (answer == "N" || answer == "none") return SKIP_ALL;
    return 0;
}

CProgressTarget::CProgressTarget(IConsole& console, std::ostream& err, bool showBar)
    : m_console(console), m_err(err), m_showBar(showBar) {}

intptr_t CProgressTarget::Send(unsigned message, uintptr_t eventCode, void* record) {
    if (message != NOTIFY_ARCHIVE_MESSAGE || record == nullptr) return 0;
    // Codes from 32 up are handled but not counted, since the array has 32 slots.
    if (eventCode < 32) ++m_counts[eventCode];
    if (IsCancellable(eventCode) && m_console.CancelRequested()) {
        m_cancelled = true;
        ClearBar();
        return 1;
    }
    switch (eventCode) {
    case NOTIFY_CREATE_BEGIN:
    case NOTIFY_EXTRACT_BEGIN:
        // Resetting m_drawn makes the first update of a new job draw at once, whatever the last
        // draw time was.
        m_startMs = m_console.NowMs();
        m_drawn = false;
        m_item.clear();
        break;
    case NOTIFY_CREATE_ITEM_BEGIN:
    case NOTIFY_CREATE_PROGRESS:
    case NOTIFY_CREATE_ITEM_END: {
        // The record's type follows from the event code: create events carry CreateProgressInfo,
        // extract events ExtractProgressInfo.
        const auto& info = *static_cast<const CreateProgressInfo*>(record);
        Update(info.nDoneBytes, info.nTotalBytes, info.pszItemPath, false);
        break;
    }
    case NOTIFY_EXTRACT_ITEM_BEGIN:
    case NOTIFY_EXTRACT_PROGRESS:
    case NOTIFY_EXTRACT_ITEM_END: {
        const auto& info = *static_cast<const ExtractProgressInfo*>(record);
        Update(info.nDoneBytes, info.nTotalBytes,
               info.pszDestinationPath != nullptr ? info.pszDestinationPath : info.pszItemName, false);
        break;
    }
    case NOTIFY_CREATE_END:
    case NOTIFY_EXTRACT_END:
        ClearBar();
        break;
    case NOTIFY_EXTRACT_OVERWRITE:
        // The decision (or 0 after a Ctrl-C at the prompt) goes back to the library as the reply.
        return AnswerOverwrite(*static_cast<const OverwriteQueryInfo*>(record));
    default:
        break;
    }
    return 0;
}

void CProgressTarget::Update(uint64_t done, uint64_t total, const wchar_t* item, bool force) {
    if (!m_showBar) return;
    const uint64_t now = m_console.NowMs();
    // The name is stored even when this call is throttled, so the next draw shows the latest item.
    if (item != nullptr) m_item = ToUtf8(item);
    // Throttles redraws to one per 100 ms unless forced; the first update after a job begins
    // always draws.
    if (m_drawn && !force && now - m_lastDrawMs < kRedrawMs) return;
    m_drawn = true;
    m_lastDrawMs = now;
    const uint64_t elapsed = now > m_startMs ? now - m_startMs : 0;
    // The rate is in bytes per second. For example, 5,000,000 bytes after 2000 ms give 2,500,000.
    const uint64_t rate = elapsed == 0 ? 0 : done * 1000 / elapsed;
    const int columns = m_console.ErrorColumns();
    // One column less than the terminal, or 79 when the width is unknown (0) or 1.
    const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 79;
    // The carriage return goes to the line start and ESC [K erases the old bar before the new one
    // is written.
    m_err << '\r' << "\x1b[K" << FormatProgressLine(done, total, rate, m_item, width) << std::flush;
    m_barVisible = true;
}

void CProgressTarget::ClearBar() {
    // Does nothing when no bar is showing, so output without a terminal gains no escape sequences.
    if (!m_barVisible) return;
    m_err << '\r' << "\x1b[K" << std::flush;
    m_barVisible = false;
}

intptr_t CProgressTarget::AnswerOverwrite(const OverwriteQueryInfo& info) {
    // The path holds names from the archive: shown escaped.
    const std::string path =
        info.pszDestinationPath != nullptr ? PrintableName(info.pszDestinationPath) : std::string();
    ClearBar();
    // Without a terminal nothing can be asked, so the file is kept and counted.
    if (!m_console.HasTerminal()) {
        // Nobody to ask: keep the existing file.
        ++m_skippedWithoutAsking;
        m_err << "kova-archive: warning: kept the existing " << path << " (no terminal to ask; -ao1 overwrites)\n";
        return SKIP_THIS;
    }
    for (;;) {
        std::string answer;
        const int error = m_console.AskLine("overwrite " + path + "? [y]es/[n]o/[A]ll/[N]one ", answer);
        if (error == ECANCELED) {
            m_cancelled = true;
            return 0;  // cancels the job
        }
        if (error != 0) {
            ++m_skippedWithoutAsking;
            m_err << "kova-archive: warning: kept the existing " << path << " (the terminal could not be read)\n";
            return SKIP_THIS;
        }
        // An unknown answer leaves the loop running, so the question is asked again until it
        // parses or the read fails.
        if (const int decision = ParseOverwriteAnswer(answer); decision != 0) return decision;
    }
}

}  // namespace kova::cli

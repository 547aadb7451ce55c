/*
 * Turns a workflow's progress callbacks into terminal output. CTerminalProgressHost takes step,
 * archive, refresh, message and end callbacks, and Draw rewrites one status line on standard error
 * in place with a carriage return and an erase-line escape. Byte counts come from archive event
 * records or, failing those, from the attached workflow's deletion counters, and a rate is derived
 * from them. Message boxes become text through MessageBoxText and are shown or asked through the
 * context after the bar is erased. RunWithTerminal attaches the workflow, runs it modally and
 * polls the interrupt count on a second thread to request cancellation.
 */
#include "apps/kova-cli/ProgressView.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <thread>

#include "apps/kova-cli/Texts.h"
#include "archive/Notify.h"
#include "archive/WideText.h"
#include "core/Messages.h"
#include "core/MultiCharCode.h"
#include "platform/Signals.h"

namespace kova::kovacli {

namespace {

// Shortest gap between two unforced redraws; sooner calls are skipped unless the step changed, 100
// % was just reached or OnRefresh forced it.
constexpr uint64_t kRedrawMs = 500;
// Each cell stands for 5 percent, since percent * 20 / 100 cells are filled.
constexpr size_t kBarCells = 20;

// Characters (not bytes) of a UTF-8 text.
size_t CharacterCount(const std::string& text) {
    size_t count = 0;
    // A byte counts unless its top two bits are 10, which marks a UTF-8 continuation byte; "é" is
    // two bytes and counts once.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

// The last `keep` characters of a UTF-8 text.
std::string KeepEnd(const std::string& text, size_t keep) {
    size_t count = 0;
    size_t i = text.size();
    // Walks back to the keep-th lead byte, so the cut never splits a character; with fewer
    // characters than keep, or keep 0, the loop reaches 0 and the whole text is returned. Example:
    // "abé" with keep 2 stops at 'b' and returns "bé".
    while (i > 0) {
        --i;
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++count == keep) break;
    }
    return text.substr(i);
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // Divides until the value is under 1024 or TiB, the last unit, is reached. Example: 1536 gives
    // 1.5 at unit 0, "1.5 KiB".
    while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // GiB and TiB values under 10 get two decimals: 2147483648 gives "2.00 GiB", 12582912 gives
    // "12.0 MiB". The largest value, about 16777216 TiB, still fits the 32 bytes.
    std::snprintf(text, sizeof text, value < 10.0 && unit >= 2 ? "%.2f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string FormatProgressLine(int32_t percent, uint64_t done, uint64_t total, uint64_t bytesPerSecond,
                               const std::string& detail, size_t width) {
    // Clamping keeps filled within 0..20, so kBarCells - filled cannot wrap.
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    // Integer division rounds down: 37 % fills 7 cells, 99 % fills 19, only 100 fills all 20.
    const size_t filled = static_cast<size_t>(percent) * kBarCells / 100;
    std::string line = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    line += number;
    if (total > 0) {
        line += "  " + FormatBytes(done) + " / " + FormatBytes(total);
        if (bytesPerSecond > 0) line += "  " + FormatBytes(bytesPerSecond) + "/s";
    }
    // Control characters are escaped before measuring, so a file name cannot put terminal codes
    // into the line.
    const std::string shown = MultiCharCode::EscapeControls(detail);
    // The detail needs the two separating spaces plus room. Example: with no byte figures,
    // "[#######.............]  37%" is 27 characters, so width 79 leaves room 50.
    if (!shown.empty() && CharacterCount(line) + 2 < width) {
        const size_t room = width - CharacterCount(line) - 2;
        line += "  ";
        if (CharacterCount(shown) <= room) {
            line += shown;
        } else if (room > 3) {
            line += "..." + KeepEnd(shown, room - 3);
        }
    }
    return line;
}

std::string MessageBoxText(const CContext& context, const KOVA::MessageRequest& request) {
    std::vector<std::string> values;
    for (const KOVA::MessageArgument& argument : request.arguments) {
        // A text argument names something of the drive (a path, a name).
        if (argument.stringId == KOVA::IDS_IN_USE_RETRY_HIDE) {
            // The advice of the windowed editions names their button.
            // In a resident run its hide and exit is Ctrl-C.
            std::string advice =
                CliText(context.Resident() ? T_IN_USE_RETRY_INTERRUPT : T_IN_USE_RETRY_CLOSE, context.Lang());
            if (const size_t at = advice.find("COMMAND"); at != std::string::npos) {
                advice.replace(at, 7, context.CloseCommandLine());
            }
            values.push_back(advice);
            continue;
        }
        values.push_back(argument.stringId != 0 ? context.Text(argument.stringId)
                                                : MultiCharCode::EscapeControls(argument.text));
    }
    // %d placeholders take their decimal text as a number.
    auto arg = [&](size_t i) -> KOVA::MessageArg {
        const std::string& value = values[i];
        // Only texts of digits and minus signs are tried as numbers; a lone "-" stays text, and a
        // value std::stoll cannot hold throws and falls back to text.
        if (!value.empty() && value.find_first_not_of("-0123456789") == std::string::npos && value != "-") {
            try {
                return static_cast<long long>(std::stoll(value));
            } catch (...) {
            }
        }
        return std::string_view(value);
    };
    std::string text;
    // A %s placeholder given a number is left as it stands; format with the
    // texts when the number form did not fill every placeholder.
    auto format = [&](bool numbers) {
        auto pick = [&](size_t i) -> KOVA::MessageArg { return numbers ? arg(i) : std::string_view(values[i]); };
        // With more than four values only the first four are passed.
        switch (values.size()) {
        case 0:
            return context.Format(request.stringId, {});
        case 1:
            return context.Format(request.stringId, {pick(0)});
        case 2:
            return context.Format(request.stringId, {pick(0), pick(1)});
        case 3:
            return context.Format(request.stringId, {pick(0), pick(1), pick(2)});
        default:
            return context.Format(request.stringId, {pick(0), pick(1), pick(2), pick(3)});
        }
    };
    text = format(true);
    // A "%s" left in the result means a text placeholder got a number, so the message is formatted
    // again with every argument as text.
    if (text.find("%s") != std::string::npos) text = format(false);
    // Only the first line is kept; without a line feed, find gives npos and substr keeps the whole
    // text, then the terminal's advice follows on a new line.
    if (request.stringId == KOVA::IDS_FOLDER_IN_USE) {
        // The second line names a button of the window editions; here the command does that
        // (Ctrl-C in a resident run).
        text = text.substr(0, text.find('\n')) + "\n" +
               CliText(context.Resident() ? T_IN_USE_INTERRUPT_AGAIN : T_IN_USE_AGAIN, context.Lang());
        if (const size_t at = text.find("COMMAND"); at != std::string::npos) {
            text.replace(at, 7, context.CloseCommandLine());
        }
    }
    if (!request.leadingPath.empty()) text = MultiCharCode::EscapeControls(request.leadingPath) + "\n" + text;
    return text;
}

// Whether standard error is a terminal is decided once here; when it is not, Draw returns at once
// while messages are still shown.
CTerminalProgressHost::CTerminalProgressHost(CContext& context)
    : m_context(context), m_showBar(context.IO().terminal.ErrorIsTerminal()) {}

CTerminalProgressHost::~CTerminalProgressHost() { ClearBar(); }

void CTerminalProgressHost::ClearBar() {
    // Nothing is written unless a bar was drawn, so output that is not a terminal never gets the
    // erase sequence.
    if (!m_barVisible) return;
    m_context.IO().err << "\r\033[K";
    m_context.IO().err.flush();
    m_barVisible = false;
}

void CTerminalProgressHost::Draw(const KOVA::ProgressView& view, bool force) {
    if (!m_showBar) return;
    ITerminal& terminal = m_context.IO().terminal;
    const uint64_t now = terminal.NowMs();
    // m_lastStepText starts at -1, so the first view is a new step. A new step erases the bar,
    // prints its text on a line of its own (id 0 prints none), forgets the previous step's byte
    // figures and forces a draw.
    if (view.stepTextId != m_lastStepText) {
        ClearBar();
        m_lastStepText = view.stepTextId;
        if (view.stepTextId != 0) {
            m_context.IO().err << kProgramName << ": " << m_context.Text(view.stepTextId) << '\n';
        }
        force = true;
        m_bytesKnown = false;
        m_lastPercent = -1;
    }
    const int32_t percent = view.mode == KOVA::ProgressMode::Percentage ? view.position : 0;
    // The end of a step is always shown, whatever the rhythm.
    if (percent == 100 && m_lastPercent != 100) force = true;
    if (!force && now - m_lastDrawMs < kRedrawMs) return;
    m_lastPercent = percent;
    m_lastDrawMs = now;

    uint64_t done = 0;
    uint64_t total = 0;
    // Archive event bytes take precedence; the workflow's counters are used only on a timer
    // refresh, with a workflow attached, fill deletion on and something to delete.
    if (m_bytesKnown) {
        done = m_done;
        total = m_total;
    } else if (m_model != nullptr && view.refreshTimer) {
        const auto counters = m_model->GetCounters();
        if (counters.bytesToDelete > 0 && m_model->Settings().m_bUseFillDelete != 0) {
            done = counters.bytesDeleted;
            total = counters.bytesToDelete;
        }
    }
    uint64_t rate = 0;
    if (total > 0) {
        // The baseline is reset on first use and whenever done falls below it; the rate is bytes
        // since then per second. Example: 52428800 bytes over 5000 ms gives 10485760, shown as
        // "10.0 MiB/s".
        if (m_rateStartMs == 0 || done < m_rateStartBytes) {
            m_rateStartMs = now;
            m_rateStartBytes = done;
        } else if (now > m_rateStartMs) {
            rate = (done - m_rateStartBytes) * 1000 / (now - m_rateStartMs);
        }
    }
    const int columns = terminal.ErrorColumns();
    // One column less than the terminal reports; 79 when it reports 10 or fewer.
    const size_t width = columns > 10 ? static_cast<size_t>(columns) - 1 : 79;
    // A marquee is a full '~' bar plus the detail, not fitted to width, hence the cut below.
    std::string line = view.mode == KOVA::ProgressMode::Marquee
                           ? std::string("[") + std::string(kBarCells, '~') + "]      " +
                                 MultiCharCode::EscapeControls(view.detailText)
                           : FormatProgressLine(percent, done, total, rate, view.detailText, width);
    if (CharacterCount(line) > width) line = line.substr(0, width);
    // No line feed is written, so ClearBar must run before any other output.
    m_context.IO().err << "\r\033[K" << line;
    m_context.IO().err.flush();
    m_barVisible = true;
}

void CTerminalProgressHost::OnStep(int32_t, const KOVA::ProgressView& view) { Draw(view, false); }

void CTerminalProgressHost::OnArchiveEvent(unsigned event, const void* record, const KOVA::ProgressView& view) {
    if (record != nullptr) {
        // Create and extract events carry byte records, except their END events, which both ranges
        // leave out.
        if (event >= TOLMLibV2::NOTIFY_CREATE_BEGIN && event <= TOLMLibV2::NOTIFY_CREATE_ITEM_END &&
            event != TOLMLibV2::NOTIFY_CREATE_END) {
            const auto* info = static_cast<const TOLMLibV2::CreateProgressInfo*>(record);
            m_done = info->nDoneBytes;
            m_total = info->nTotalBytes;
            m_bytesKnown = true;
        } else if (event >= TOLMLibV2::NOTIFY_EXTRACT_BEGIN && event <= TOLMLibV2::NOTIFY_EXTRACT_ITEM_END &&
                   event != TOLMLibV2::NOTIFY_EXTRACT_END) {
            const auto* info = static_cast<const TOLMLibV2::ExtractProgressInfo*>(record);
            m_done = info->nDoneBytes;
            m_total = info->nTotalBytes;
            m_bytesKnown = true;
        }
    }
    Draw(view, false);
}

void CTerminalProgressHost::OnRefresh(const KOVA::ProgressView& view) { Draw(view, true); }

KOVA::MessageAnswer CTerminalProgressHost::OnMessageBox(const KOVA::MessageRequest& request) {
    // Erased first so the message does not run on after the bar.
    ClearBar();
    m_shown.push_back(request.stringId);
    const std::string text = MessageBoxText(m_context, request);
    if (request.yesNo) {
        return m_context.Ask(text) ? KOVA::MessageAnswer::Yes : KOVA::MessageAnswer::No;
    }
    // Error icons show as errors, every other icon as information; a box that is not yes/no
    // answers Ok.
    m_context.Show(request.icon == KOVA::MessageIcon::Error ? MessageKind::Error : MessageKind::Information, text);
    return KOVA::MessageAnswer::Ok;
}

void CTerminalProgressHost::OnEnd(int32_t) { ClearBar(); }

void RunWithTerminal(CContext& context, KOVA::WorkflowRunner& workflow, CTerminalProgressHost& host) {
    host.Attach(&workflow);
    kova::platform::InterruptWatch watch;  // Ctrl-C no longer ends the process
    ITerminal& terminal = context.IO().terminal;
    // Interrupts counted before the run are ignored; only a change from this count cancels.
    const unsigned baseline = terminal.InterruptCount();
    std::atomic<bool> ended{false};
    std::thread watcher([&] {
        while (!ended.load()) {
            if (terminal.InterruptCount() != baseline) {
                // One cancel request; the rollback that follows is not cancellable.
                workflow.RequestCancel();
                // Leaving after the first request is what makes later Ctrl-C presses have no
                // effect.
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    workflow.RunModal();
    ended.store(true);
    // The watcher captures locals by reference, so it is joined before they go out of scope.
    watcher.join();
    // Detached so the host keeps no pointer to the workflow after this call.
    host.Attach(nullptr);
}

}  // namespace kova::kovacli

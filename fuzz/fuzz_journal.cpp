// Feeds arbitrary bytes to the journal parser (the journal is read from the
// drive). What it accepts must format again, and the formatted text must
// parse to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "workflows/Journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    KOVA::CJournal journal;
    std::string reason;
    if (!KOVA::ParseJournal(text, journal, reason)) return 0;
    const std::string formatted = KOVA::FormatJournal(journal);
    if (formatted.empty()) __builtin_trap();
    KOVA::CJournal again;
    if (!KOVA::ParseJournal(formatted, again, reason)) __builtin_trap();
    if (KOVA::FormatJournal(again) != formatted) __builtin_trap();
    return 0;
}

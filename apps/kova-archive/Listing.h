// The item listing of kova-archive: one line per item as text, or one JSON
// object per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ItemRecord.h"

namespace kova::cli {

// A point in time as seconds since 1970-01-01 UTC and nanoseconds.
struct WriteTime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

// The item's write time: from the POSIX record when present, else the Windows
// record (file time 0 means none), else the DOS date and time.
std::optional<WriteTime> ItemWriteTime(const TOLMLibV2::CItemRecord& item);

// "2024-05-01 12:34:56" (UTC); with nanoseconds "2024-05-01T12:34:56.123456789Z".
std::string FormatTimeText(const WriteTime& time);
std::string FormatTimeIso(const WriteTime& time);

// A JSON string literal (with the quotes) for a wide text: quote, backslash
// and control characters escaped, a lone surrogate (a name byte that is not
// UTF-8) as a \u escape, everything else as UTF-8.
std::string JsonString(std::wstring_view text);

// A name for a terminal: control characters and lone surrogates as \x.. or
// \u...., a backslash doubled; everything else as UTF-8.
std::string PrintableName(std::wstring_view text);

// "D" folder, "L" link, "R" read-only, "H" hidden, "S" system, "A" archive;
// "-" for each absent letter: "D-R-SA" style, six columns.
std::string AttributeLetters(const TOLMLibV2::CItemRecord& item);

// The whole listing. Items must be the directory of one archive. Names and
// paths are shown as extraction on this system writes them; JSON also gives
// each name as stored ("stored_name").
std::string FormatListingText(const std::vector<TOLMLibV2::CItemRecord>& items);
std::string FormatListingJson(const std::vector<TOLMLibV2::CItemRecord>& items);

}  // namespace kova::cli

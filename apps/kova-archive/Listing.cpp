/*
 * Turns an archive's item records into a listing. RelativePaths joins each item's name with its
 * parents' names. ItemWriteTime takes the first time record present and converts it to Unix
 * seconds, and the text and JSON formatters then write one line per item. Each name is read
 * through NextCharacter, which joins 16-bit surrogate pairs into code points. JsonString or
 * PrintableName then escapes what JSON or a terminal cannot take and writes the rest as UTF-8.
 */
#include "apps/kova-archive/Listing.h"

#include <cstdio>
#include <unordered_map>

#include "archive/FileAttributes.h"
#include "archive/NameMapping.h"
#include "archive/WideText.h"

namespace kova::cli {

using namespace TOLMLibV2;

namespace {

// A Gregorian calendar date; the year is signed because day counts before the epoch give earlier
// years.
struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilDate CivilFromDays(int64_t days) {
    // Moves the origin to 0000-03-01, so each computed year runs March to February and the leap
    // day comes last. 146097 is the day count of 400 Gregorian years (one era). The negative
    // branch makes the division round down instead of toward zero.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Year within the era (0 to 399): the subtractions remove the leap days of every 4th, 100th
    // and 400th year before dividing by 365.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // mp is the month counted from March (0 to 11), because five months from March hold 153 days.
    // Trace of day 0: dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10, day 1, month 1, year
    // 1970.
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    // mp 10 and 11 are January and February of the next calendar year, hence the +1 on the year
    // below for month <= 2.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

std::string FormatTime(const WriteTime& time, bool iso) {
    // C++ division truncates toward zero, so the remainder is floored by hand. For -1 s, rest
    // becomes 86399 and days -1, giving 1969-12-31 23:59:59.
    int64_t days = time.seconds / 86400;
    int64_t rest = time.seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const CivilDate date = CivilFromDays(days);
    char text[80];
    const int hour = static_cast<int>(rest / 3600);
    const int minute = static_cast<int>(rest / 60 % 60);
    const int second = static_cast<int>(rest % 60);
    if (iso) {
        // %09u pads the nanoseconds to nine digits, so 5 ns prints as .000000005.
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%09uZ", static_cast<long long>(date.year),
                      date.month, date.day, hour, minute, second, time.nanoseconds);
    } else {
        std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(date.year),
                      date.month, date.day, hour, minute, second);
    }
    return text;
}

// FileTime counts 100-ns ticks, and 0 means no time stored. The ticks are rebased to the Unix
// epoch and split into whole seconds of 10,000,000 ticks. The remainder is floored like
// FormatTime's and times 100 gives nanoseconds.
std::optional<WriteTime> FromFileTime(FileTime time) {
    if (time == 0) return std::nullopt;
    const int64_t ticks = static_cast<int64_t>(time) - static_cast<int64_t>(kUnixEpochAsFileTime);
    int64_t seconds = ticks / 10000000;
    int64_t rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return WriteTime{seconds, static_cast<uint32_t>(rest * 100)};
}

// Picks 1 to 4 bytes by the size of the code point. For example, U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Uppercase hex, zero-padded to `digits`; Hex(0x1B, 4) gives "001B".
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Relative paths of all items, built from the parent links; an item whose
// chain is broken shows its own name.
std::unordered_map<uint64_t, std::wstring> RelativePaths(const std::vector<CItemRecord>& items) {
    // Indexing by id makes each parent step one lookup; with duplicate ids the last record wins.
    std::unordered_map<uint64_t, const CItemRecord*> byId;
    for (const CItemRecord& item : items) byId[item.id] = &item;
    std::unordered_map<uint64_t, std::wstring> paths;
    for (const CItemRecord& item : items) {
        std::wstring path = SystemNameFromStored(item.general.name);
        uint64_t parent = item.parentId;
        size_t guard = 0;
        // guard stops the walk after items.size()+1 steps, so a parent cycle ends. A parent id not
        // in the list stops it too, keeping the names joined so far.
        while (parent != 0 && guard++ <= items.size()) {
            auto it = byId.find(parent);
            if (it == byId.end()) break;
            // Prepends the parent's name with '/', so a path is built leaf first; for example c
            // becomes b/c, then a/b/c.
            path = SystemNameFromStored(it->second->general.name) + L"/" + path;
            parent = it->second->parentId;
        }
        paths[item.id] = std::move(path);
    }
    return paths;
}

const char* TypeName(const CItemRecord& item) {
    if (item.general.IsFolder()) return "folder";
    if (item.posix && item.posix->IsSymlink()) return "link";
    return "file";
}

}  // namespace

// DosDateTimeToFileTime may give no value; then the item has no time, and listings show "-" or
// null.
std::optional<WriteTime> ItemWriteTime(const CItemRecord& item) {
    if (item.posix) return WriteTime{item.posix->writeSeconds, item.posix->writeNanoseconds};
    if (item.win) return FromFileTime(item.win->lastWrite);
    if (const auto time = DosDateTimeToFileTime(item.general.lastWrite)) return FromFileTime(*time);
    return std::nullopt;
}

std::string FormatTimeText(const WriteTime& time) { return FormatTime(time, false); }

std::string FormatTimeIso(const WriteTime& time) { return FormatTime(time, true); }

namespace {

// The character at `i` (moving `i` past it): where wchar_t has 16 bits a
// valid surrogate pair is one character; a lone surrogate stays itself.
char32_t NextCharacter(std::wstring_view text, size_t& i) {
    // A high surrogate at the end of the text, or one not followed by a low surrogate, comes back
    // alone with i moved one unit. As an example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600.
    const auto c = static_cast<char32_t>(text[i++]);
    // With a 32-bit wchar_t each unit already is a code point, so the pairing is compiled out.
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0xD800 && c <= 0xDBFF && i < text.size()) {
            const auto low = static_cast<char32_t>(text[i]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                ++i;
                return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            }
        }
    }
    return c;
}

}  // namespace

std::string JsonString(std::wstring_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const char32_t c = NextCharacter(text, i);
        // The five common characters get their short JSON escapes; `continue` skips the generic
        // handling below.
        switch (c) {
        case U'"':
            out += "\\\"";
            continue;
        case U'\\':
            out += "\\\\";
            continue;
        case U'\n':
            out += "\\n";
            continue;
        case U'\r':
            out += "\\r";
            continue;
        case U'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
            out += "\\u" + Hex(static_cast<unsigned>(c), 4);
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            AppendUtf8(out, c);
        }
    }
    out += "\"";
    return out;
}

std::string PrintableName(std::wstring_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char32_t c = NextCharacter(text, i);
        if (c == U'\\') {
            out += "\\\\";
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out += "\\x" + Hex(static_cast<unsigned>(c - 0xDC00), 2);
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF)) {
            out += c < 0x100 ? "\\x" + Hex(static_cast<unsigned>(c), 2) : "\\u" + Hex(static_cast<unsigned>(c), 4);
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::string AttributeLetters(const CItemRecord& item) {
    // The Windows record's attributes are used instead of the general ones when it is present.
    // Each letter has a fixed position, so rows line up.
    const uint32_t a = item.win ? item.win->attributes : item.general.attributes;
    std::string letters = "------";
    if (item.general.IsFolder()) letters[0] = 'D';
    if (item.posix && item.posix->IsSymlink()) letters[1] = 'L';
    if (a & FILE_ATTRIBUTE_READONLY_) letters[2] = 'R';
    if (a & FILE_ATTRIBUTE_HIDDEN_) letters[3] = 'H';
    if (a & FILE_ATTRIBUTE_SYSTEM_) letters[4] = 'S';
    if (a & FILE_ATTRIBUTE_ARCHIVE_) letters[5] = 'A';
    return letters;
}

std::string FormatListingText(const std::vector<CItemRecord>& items) {
    const auto paths = RelativePaths(items);
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "%8s %8s %14s  %-19s  %-6s  %s\n", "ID", "PARENT", "SIZE", "WRITTEN (UTC)", "ATTR",
                  "PATH");
    out += line;
    for (const CItemRecord& item : items) {
        const auto time = ItemWriteTime(item);
        // The widths match the header row. The temporaries from FormatTimeText and
        // AttributeLetters live until the call ends, so their c_str() pointers stay valid. The
        // path goes last without padding.
        std::snprintf(line, sizeof line, "%8llu %8llu %14llu  %-19s  %-6s  ", static_cast<unsigned long long>(item.id),
                      static_cast<unsigned long long>(item.parentId),
                      static_cast<unsigned long long>(item.general.size), time ? FormatTimeText(*time).c_str() : "-",
                      AttributeLetters(item).c_str());
        out += line;
        // at() finds every id here, because RelativePaths stored an entry for each item's id.
        out += PrintableName(paths.at(item.id));
        out += '\n';
    }
    return out;
}

std::string FormatListingJson(const std::vector<CItemRecord>& items) {
    const auto paths = RelativePaths(items);
    std::string out;
    // One object per line with no enclosing array; an empty item list gives an empty string.
    for (const CItemRecord& item : items) {
        const auto time = ItemWriteTime(item);
        out += "{\"id\":" + std::to_string(item.id);
        out += ",\"parent\":" + std::to_string(item.parentId);
        out += ",\"type\":\"" + std::string(TypeName(item)) + "\"";
        // "name" is the name as extraction on this system writes it, "stored_name" is the raw
        // stored name and "path" joins the parent names.
        out += ",\"name\":" + JsonString(SystemNameFromStored(item.general.name));
        out += ",\"stored_name\":" + JsonString(item.general.name);
        out += ",\"path\":" + JsonString(paths.at(item.id));
        out += ",\"size\":" + std::to_string(item.general.size);
        // The time is an ISO string with nanoseconds, or null when no time record gives one.
        out += ",\"write_time\":" + (time ? "\"" + FormatTimeIso(*time) + "\"" : std::string("null"));
        out += ",\"attributes\":" + std::to_string(item.win ? item.win->attributes : item.general.attributes);
        // "mode" is null when the item has no POSIX record.
        out += ",\"mode\":" + (item.posix ? std::to_string(item.posix->mode) : std::string("null"));
        out += "}\n";
    }
    return out;
}

}  // namespace kova::cli

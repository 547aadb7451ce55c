/*
 * Converts between the system's wide text, UTF-8, UTF-16 units and UTF-16LE bytes, choosing the
 * route at compile time from the width of wchar_t. The 16-bit route pairs and splits surrogates
 * and turns each undecodable UTF-8 byte or lone surrogate into U+FFFD. The 32-bit route keeps code
 * points and carries each undecodable byte as U+DC00 plus the byte, so it converts back to that
 * same byte. Both routes share one strict UTF-8 decoder and one encoder.
 */
#include "archive/WideText.h"

namespace TOLMLibV2 {

namespace {

static_assert(sizeof(wchar_t) == 2 || sizeof(wchar_t) == 4, "wide text is UTF-16 or UTF-32");
// Decides at compile time whether wide text takes the UTF-16 route or the code point route below.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

constexpr char32_t kReplacement = 0xFFFD;
// DecodeUtf8 accepts every byte below 0x80, so only bytes 0x80..0xFF are escaped, giving
// U+DC80..U+DCFF, the range IsEscapedByte checks.
constexpr char32_t kEscapeBase = 0xDC00;  // invalid byte b travels as U+DC00 + b (b >= 0x80)

bool IsEscapedByte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }
bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Callers pass only values up to 0x10FFFF. For example, U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 =
// 0xA9.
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

// Decodes one well-formed UTF-8 sequence at `i`; returns its length or 0.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t c;
    char32_t min;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        c = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        c = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        c = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // The per-length minimum rejects overlong forms, so C0 80, which decodes to 0 (below 0x80),
    // fails; values past U+10FFFF and encoded surrogates fail too.
    if (c < min || c > 0x10FFFF || IsSurrogate(c)) return 0;
    out = c;
    return n;
}

// Appends one code point as UTF-16 units; a lone surrogate stays one unit.
template <typename Unit>
void AppendUtf16(std::basic_string<Unit>& out, char32_t c) {
    if (c > 0x10FFFF) c = kReplacement;
    // U+1F600 leaves 0xF600, which splits into 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<Unit>(0xD800 + (c >> 10)));
        out.push_back(static_cast<Unit>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<Unit>(c));
    }
}

// Reads the character at `i` of UTF-16 units: a valid pair gives one code
// point and advances by two, anything else one unit as it is.
template <typename Unit>
char32_t NextUtf16(std::basic_string_view<Unit> units, size_t& i) {
    // Reads the unit as an unsigned 16-bit value, whatever the signedness of Unit.
    const auto u = static_cast<char32_t>(static_cast<char16_t>(units[i]));
    // A high surrogate that is the last unit, or that is followed by a unit that is not a low
    // surrogate, comes back alone.
    if (IsHighSurrogate(u) && i + 1 < units.size()) {
        const auto low = static_cast<char32_t>(static_cast<char16_t>(units[i + 1]));
        if (IsLowSurrogate(low)) {
            i += 2;
            return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    ++i;
    return u;
}

template <typename Unit>
std::string Utf8FromUnits16(std::basic_string_view<Unit> units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size();) {
        const char32_t c = NextUtf16(units, i);
        // A lone surrogate has no UTF-8 form here, so each one becomes U+FFFD.
        AppendUtf8(out, IsSurrogate(c) ? kReplacement : c);
    }
    return out;
}

template <typename Unit>
std::basic_string<Unit> Units16FromUtf8(std::string_view bytes) {
    std::basic_string<Unit> out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const size_t n = DecodeUtf8(bytes, i, c);
        // Each byte that starts no valid sequence yields its own U+FFFD, and the scan resumes at
        // the next byte, so the truncated E2 82 gives two replacements.
        AppendUtf16(out, n == 0 ? kReplacement : c);
        i += n == 0 ? 1 : n;
    }
    return out;
}

template <typename Unit>
std::string Utf8FromUnits32(std::basic_string_view<Unit> text) {
    std::string out;
    out.reserve(text.size());
    for (Unit unit : text) {
        const auto c = static_cast<char32_t>(unit);
        if (IsEscapedByte(c)) {
            // Undoes the escape made by CodePointsFromUtf8: U+DCE9 becomes the single raw byte
            // 0xE9, whatever the source of the code point.
            out.push_back(static_cast<char>(c - kEscapeBase));
        } else if (IsSurrogate(c) || c > 0x10FFFF) {
            AppendUtf8(out, kReplacement);  // cannot be named on this system
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

template <typename Unit>
std::basic_string<Unit> Units32FromUtf8(std::string_view bytes) {
    std::basic_string<Unit> out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const size_t n = DecodeUtf8(bytes, i, c);
        if (n == 0) {
            // Escapes this one byte and retries at the next byte. Decoded characters are never
            // surrogates, so escapes stay distinct from real text.
            out.push_back(static_cast<Unit>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
            ++i;
        } else {
            out.push_back(static_cast<Unit>(c));
            i += n;
        }
    }
    return out;
}

}  // namespace

// Entry points with fixed unit types that reach both routes, whatever the width of wchar_t.
std::string Utf8FromUtf16Units(std::u16string_view units) { return Utf8FromUnits16(units); }
std::u16string Utf16UnitsFromUtf8(std::string_view bytes) { return Units16FromUtf8<char16_t>(bytes); }
std::string Utf8FromCodePoints(std::u32string_view text) { return Utf8FromUnits32(text); }
std::u32string CodePointsFromUtf8(std::string_view bytes) { return Units32FromUtf8<char32_t>(bytes); }

std::string ToUtf8(std::wstring_view text) {
    if constexpr (kWideIsUtf16) {
        return Utf8FromUnits16(text);
    } else {
        return Utf8FromUnits32(text);
    }
}

std::wstring FromUtf8(std::string_view bytes) {
    if constexpr (kWideIsUtf16) {
        return Units16FromUtf8<wchar_t>(bytes);
    } else {
        return Units32FromUtf8<wchar_t>(bytes);
    }
}

std::u16string ToUtf16(std::wstring_view text) {
    if constexpr (kWideIsUtf16) {
        // Already UTF-16: the units are copied, pairs and all.
        return std::u16string(text.begin(), text.end());
    } else {
        std::u16string out;
        out.reserve(text.size());
        // Code points above U+FFFF go out as pairs, escaped bytes stay lone units, and values past
        // U+10FFFF become U+FFFD.
        for (wchar_t c : text) AppendUtf16(out, static_cast<char32_t>(c));
        return out;
    }
}

std::wstring FromUtf16(std::u16string_view units) {
    if constexpr (kWideIsUtf16) {
        return std::wstring(units.begin(), units.end());
    } else {
        std::wstring out;
        out.reserve(units.size());
        // Valid pairs join into one code point, and lone surrogates pass through as they are.
        for (size_t i = 0; i < units.size();) out.push_back(static_cast<wchar_t>(NextUtf16(units, i)));
        return out;
    }
}

std::vector<uint8_t> ToUtf16Le(std::wstring_view text) {
    const std::u16string units = ToUtf16(text);
    std::vector<uint8_t> out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        // Low byte first, then high byte, for little-endian order.
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

std::wstring FromUtf16Le(const uint8_t* bytes, size_t length) {
    std::u16string units;
    units.reserve(length / 2);
    // The bound i + 1 < length ignores a trailing odd byte.
    for (size_t i = 0; i + 1 < length; i += 2) {
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return FromUtf16(units);
}

}  // namespace TOLMLibV2

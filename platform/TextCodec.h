// Conversion between UTF-8 and CP932 (the Japanese Windows code page, a
// superset of Shift-JIS), used for texts shared with the Windows and macOS
// editions. Both functions return 0 on success or a system error code
// (EILSEQ: a character that has no form in the target encoding, or a byte
// sequence that is not valid in the source encoding; towards CP932 also a
// character that would read back as another one, such as YEN SIGN stored as
// the backslash byte); nothing is ever
// replaced or dropped. On failure `out` is left empty and `failedAt`, when
// given, receives the byte offset in `in` of the first sequence that could
// not be converted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::platform {

int ConvertUtf8ToCp932(std::string_view in, std::string& out, size_t* failedAt = nullptr);
int ConvertCp932ToUtf8(std::string_view in, std::string& out, size_t* failedAt = nullptr);

// The length of the well-formed UTF-8 sequence at `offset` (shortest form,
// no surrogates, at most U+10FFFF) with its code point; 0 when the bytes
// there are not one.
inline size_t DecodeUtf8At(std::string_view text, size_t offset, char32_t& code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (offset + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace kova::platform

#include "devices/USBEnumerate.h"

#include <algorithm>
#include <cstdio>

namespace KOVA {

namespace {

// Length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF) with its code point; 0 when there is none.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string CleanDeviceText(std::string_view raw) {
    constexpr size_t kLimit = 255;
    if (raw.size() > kLimit) raw = raw.substr(0, kLimit);
    std::string out;
    out.reserve(raw.size());
    char escaped[8];
    for (size_t i = 0; i < raw.size();) {
        char32_t code = 0;
        const size_t length = DecodeUtf8(raw, i, code);
        if (length == 0 || code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) {
            // One byte at a time, so that nothing of the raw text is lost.
            const size_t n = length == 0 ? 1 : length;
            for (size_t k = 0; k < n; ++k) {
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(raw[i + k]));
                out += escaped;
            }
            i += n;
            continue;
        }
        if (code == '\\') {
            out += "\\\\";
        } else {
            out.append(raw.substr(i, length));
        }
        i += length;
    }
    return out;
}

const std::string& CUSBEnumerateExTreeData::MountPoint() const {
    static const std::string none;
    return m_MountPoints.empty() ? none : m_MountPoints.front();
}

bool CUSBEnumerateExTreeData::IsMountedAt(std::string_view mountPoint) const {
    return !mountPoint.empty() &&
           std::find(m_MountPoints.begin(), m_MountPoints.end(), mountPoint) != m_MountPoints.end();
}

}  // namespace KOVA

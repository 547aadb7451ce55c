// Conversions between wide strings, UTF-8 system paths and the UTF-16LE text
// of the archive format.
//
// A wide string is the system's own wide text: UTF-16 code units where
// wchar_t has 16 bits (Windows), code points where it has 32 (Linux). A pair
// of surrogates is one character in either form and is never split.
//
// On Linux a byte of a system name that is not valid UTF-8 is carried as the
// lone surrogate U+DC80..U+DCFF (the byte plus 0xDC00), so every name read
// from the system converts back to the same bytes. Windows names are UTF-16
// already and its system paths are always valid UTF-8: there an invalid byte
// and a lone surrogate both become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TOLMLibV2 {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);

// Wide text to UTF-16 code units and back. A valid pair stays one character;
// a lone surrogate stays a single unit.
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view units);

// UTF-16 little-endian bytes, without terminator.
std::vector<uint8_t> ToUtf16Le(std::wstring_view text);
// `length` must be even.
std::wstring FromUtf16Le(const uint8_t* bytes, size_t length);

// The 16-bit wide form used where wchar_t has 16 bits, available on every
// system: UTF-16 to UTF-8 with U+FFFD for a lone surrogate, and UTF-8 to
// UTF-16 with U+FFFD for each byte that is not part of a valid sequence.
std::string Utf8FromUtf16Units(std::u16string_view units);
std::u16string Utf16UnitsFromUtf8(std::string_view bytes);

// The 32-bit wide form used where wchar_t has 32 bits: code points, invalid
// bytes escaped as U+DC80..U+DCFF and turned back into the same bytes.
std::string Utf8FromCodePoints(std::u32string_view text);
std::u32string CodePointsFromUtf8(std::string_view bytes);

}  // namespace TOLMLibV2

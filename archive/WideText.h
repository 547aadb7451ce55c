// Conversions between wide strings, UTF-8 system paths and the UTF-16LE text
// of the archive format.
//
// A wide string holds Unicode code points. A byte of a system name that is not
// valid UTF-8 is carried as the lone surrogate U+DC80..U+DCFF (the byte plus
// 0xDC00), so every name read from the system converts back to the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TOLMLibV2 {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);

// Code points to UTF-16 code units (lone surrogates stay single units) and back
// (a valid pair becomes one code point; a lone surrogate stays as it is).
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view units);

// UTF-16 little-endian bytes, without terminator.
std::vector<uint8_t> ToUtf16Le(std::wstring_view text);
// `length` must be even.
std::wstring FromUtf16Le(const uint8_t* bytes, size_t length);

}  // namespace TOLMLibV2

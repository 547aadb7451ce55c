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

}  // namespace kova::platform

// UTF-8 <-> CP932 through the system's code page 932 tables, strictly:
// MB_ERR_INVALID_CHARS towards UTF-8, no best-fit mapping and no default
// character towards CP932, and every character converted back to check that
// it reads as itself.
#include "platform/TextCodec.h"

#include <cerrno>

#include "platform/Secret.h"
#include "platform/win32/WindowsApi.h"

namespace kova::platform {

namespace {

constexpr UINT kCp932 = 932;

// Single bytes the system's table gives private or control characters
// (0x80, 0xA0, 0xFD-0xFF) although the published CP932 leaves them
// unassigned; texts shared with the other editions never hold them.
bool IsUnassignedSingleByte(unsigned char byte) { return byte == 0x80 || byte == 0xA0 || byte >= 0xFD; }

bool IsLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// One CP932 character (1 or 2 bytes) to UTF-16; false when it has no form.
bool DecodeCharacter(std::string_view bytes, std::wstring& wide) {
    wide.clear();
    if (bytes.size() == 1 && IsUnassignedSingleByte(static_cast<unsigned char>(bytes[0]))) return false;
    wchar_t buffer[4];
    const int n =
        ::MultiByteToWideChar(kCp932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), buffer, 4);
    if (n <= 0) return false;
    wide.assign(buffer, static_cast<size_t>(n));
    return true;
}

// One code point (1 or 2 UTF-16 units) to CP932; false when it has no form
// of its own.
bool EncodeCharacter(std::wstring_view wide, std::string& bytes) {
    bytes.clear();
    char buffer[8];
    BOOL usedDefault = FALSE;
    const int n = ::WideCharToMultiByte(kCp932, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                        buffer, sizeof buffer, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    bytes.assign(buffer, static_cast<size_t>(n));
    // A character the table writes as the code of another one would not
    // read back as written.
    std::wstring back;
    return DecodeCharacter(bytes, back) && back == wide;
}

std::wstring Utf16Of(char32_t code) {
    std::wstring wide;
    if (code >= 0x10000) {
        code -= 0x10000;
        wide.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        wide.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
        wide.push_back(static_cast<wchar_t>(code));
    }
    return wide;
}

int Refuse(std::string& out, size_t at, size_t* failedAt) {
    ClearSecret(out);
    if (failedAt != nullptr) *failedAt = at;
    return EILSEQ;
}

}  // namespace

int ConvertUtf8ToCp932(std::string_view in, std::string& out, size_t* failedAt) {
    out.clear();
    std::string result;
    result.reserve(in.size());
    std::string bytes;
    for (size_t offset = 0; offset < in.size();) {
        char32_t code = 0;
        const size_t length = DecodeUtf8At(in, offset, code);
        if (length == 0 || !EncodeCharacter(Utf16Of(code), bytes)) {
            ClearSecret(bytes);
            return Refuse(result, offset, failedAt);
        }
        result += bytes;
        offset += length;
    }
    ClearSecret(bytes);
    out = std::move(result);
    return 0;
}

int ConvertCp932ToUtf8(std::string_view in, std::string& out, size_t* failedAt) {
    out.clear();
    std::wstring wide;
    wide.reserve(in.size());
    std::wstring one;
    for (size_t offset = 0; offset < in.size();) {
        const size_t length = IsLeadByte(static_cast<unsigned char>(in[offset])) ? 2 : 1;
        if (offset + length > in.size() || !DecodeCharacter(in.substr(offset, length), one)) {
            ClearSecret(one);
            ClearSecret(wide);
            if (failedAt != nullptr) *failedAt = offset;
            return EILSEQ;
        }
        wide += one;
        offset += length;
    }
    ClearSecret(one);
    out = win32::Narrow(wide);
    ClearSecret(wide);
    return 0;
}

}  // namespace kova::platform

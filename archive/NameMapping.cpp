/*
 * Both directions return the name unchanged on Windows. Elsewhere StoredNameFromSystem composes
 * the name to NFC run by run, leaving lone surrogates untouched. It then swaps each character a
 * Windows name cannot hold for its private-use code and marks a trailing space or dot.
 * SystemNameFromStored only maps characters back and does not normalise again, so the file system
 * receives the composed form.
 */
#include "archive/NameMapping.h"

#ifdef _WIN32

namespace TOLMLibV2 {

// Windows names are stored and restored as the system gives them.
std::wstring StoredNameFromSystem(std::wstring name) { return name; }
std::wstring SystemNameFromStored(std::wstring stored) { return stored; }

}  // namespace TOLMLibV2

#else

#include <cstdlib>
#include <memory>

#include <utf8proc.h>

#include "archive/WideText.h"

namespace TOLMLibV2 {

namespace {

constexpr wchar_t kPrivateBase = 0xF000;

// In a name, a code in this range carries a byte that was not valid UTF-8, so such codes are kept
// away from utf8proc.
bool IsSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// NFC of a stretch of valid code points. A stretch utf8proc refuses is kept
// as it is rather than losing the name.
std::wstring ComposeStretch(std::wstring_view stretch) {
    const std::string utf8 = ToUtf8(stretch);
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()), static_cast<utf8proc_ssize_t>(utf8.size()),
                     &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(out, &std::free);
    // A negative count is utf8proc's error code, and the stretch then comes back unchanged. The
    // owner frees whatever was allocated on every path.
    if (n < 0 || out == nullptr) return std::wstring(stretch);
    return FromUtf8(std::string_view(reinterpret_cast<const char*>(out), static_cast<size_t>(n)));
}

// Composes each run of non-surrogates on its own and copies surrogate runs as they are, so
// composition never reaches across an undecodable byte: "e", U+DC81, "e" U+0301 gives "e", U+DC81,
// "é".
std::wstring ComposeValidStretches(const std::wstring& name) {
    std::wstring out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        size_t j = i;
        if (IsSurrogate(name[i])) {
            while (j < name.size() && IsSurrogate(name[j])) ++j;
            out.append(name, i, j - i);
        } else {
            while (j < name.size() && !IsSurrogate(name[j])) ++j;
            out += ComposeStretch(std::wstring_view(name).substr(i, j - i));
        }
        i = j;
    }
    return out;
}

wchar_t StoredCharacter(wchar_t c) {
    // Control codes are offset by kPrivateBase, so U+0009 is stored as U+F009 and SystemCharacter
    // subtracts it again.
    if (c >= 0x01 && c <= 0x1F) return static_cast<wchar_t>(kPrivateBase + c);
    switch (c) {
    case L'"':
        return 0xF020;
    case L'*':
        return 0xF021;
    case L'/':
    case L':':
        return 0xF022;
    case L'<':
        return 0xF023;
    case L'>':
        return 0xF024;
    case L'?':
        return 0xF025;
    case L'\\':
        return 0xF026;
    case L'|':
        return 0xF027;
    default:
        return c;
    }
}

wchar_t SystemCharacter(wchar_t c) {
    if (c >= 0xF001 && c <= 0xF01F) return static_cast<wchar_t>(c - kPrivateBase);
    switch (c) {
    case 0xF020:
        return L'"';
    case 0xF021:
        return L'*';
    // Both '/' and ':' were stored as U+F022, so only ':' can come back.
    case 0xF022:
        return L':';
    case 0xF023:
        return L'<';
    case 0xF024:
        return L'>';
    case 0xF025:
        return L'?';
    case 0xF026:
        return L'\\';
    case 0xF027:
        return L'|';
    case 0xF028:
        return L' ';
    case 0xF029:
        return L'.';
    case L'/':
        return 0xF022;
    case L'\0':
        return kPrivateBase;
    default:
        return c;
    }
}

}  // namespace

std::wstring StoredNameFromSystem(std::wstring name) {
    std::wstring stored = ComposeValidStretches(name);
    for (wchar_t& c : stored) c = StoredCharacter(c);
    // This runs after the table and marks only the final character: "a.." keeps its first dot and
    // stores the second as U+F029.
    if (!stored.empty()) {
        if (stored.back() == L' ')
            stored.back() = 0xF028;
        else if (stored.back() == L'.')
            stored.back() = 0xF029;
    }
    return stored;
}

std::wstring SystemNameFromStored(std::wstring stored) {
    for (wchar_t& c : stored) c = SystemCharacter(c);
    return stored;
}

}  // namespace TOLMLibV2

#endif  // _WIN32

/*
 * Checks whether a UTF-8 name can stand as one Windows entry name, and turns a name into an
 * upper-cased key so that names differing only in letter case give the same key.
 */
#include "platform/FileNames.h"

#include "platform/win32/WindowsApi.h"

namespace kova::platform {

bool IsSingleName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) return false;
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) return false;
    }
    // A trailing dot or space is refused, so "a." and "a " both give false.
    return name.back() != '.' && name.back() != ' ';
}

std::string NameKey(std::string_view name) {
    const std::wstring wide = win32::Widen(name);
    if (wide.empty()) return std::string();
    // Without LCMAP_LINGUISTIC_CASING the mapping is the file system's.
    const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                       static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
    // The sizing call got no buffer; when it fails, the name is returned unchanged as its own key.
    if (length <= 0) return win32::Narrow(wide);
    std::wstring upper(static_cast<size_t>(length), L'\0');
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                        upper.data(), length, nullptr, nullptr, 0) != length) {
        return win32::Narrow(wide);
    }
    return win32::Narrow(upper);
}

}  // namespace kova::platform

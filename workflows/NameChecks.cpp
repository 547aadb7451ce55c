#include "workflows/NameChecks.h"

#include <map>
#include <utility>

#include "archive/NameMapping.h"
#include "archive/WideText.h"
#include "platform/FileNames.h"

namespace KOVA {

namespace {

// "a/b/c" -> ("a/b", "c"); a name at the top has the folder "".
std::pair<std::string_view, std::string_view> SplitLast(std::string_view relative) {
    const size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// The letter-case folding of Windows for the scripts that have case: ASCII,
// Latin-1, Latin Extended-A pairs, Greek, Cyrillic and the full-width Latin
// letters. Other letters compare as they are.
wchar_t FoldCase(wchar_t c) {
    if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Pairs: even upper, odd lower up to U+0137; odd upper, even lower from U+0139 to U+0148 and
        // from U+014A on again even upper.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
            return (c % 2 == 0) ? static_cast<wchar_t>(c - 1) : c;
        }
        return (c % 2 == 1) ? static_cast<wchar_t>(c - 1) : c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<wchar_t>(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return static_cast<wchar_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<wchar_t>(c - 0x20);
    return c;
}

std::wstring Stored(std::string_view name) { return TOLMLibV2::StoredNameFromSystem(TOLMLibV2::FromUtf8(name)); }

std::wstring Folded(std::wstring text) {
    for (wchar_t& c : text) c = FoldCase(c);
    return text;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 0x20);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 0x20);
        if (x != y) return false;
    }
    return true;
}

// UTF-16 code units of a UTF-8 text.
size_t Utf16Length(std::string_view text) { return TOLMLibV2::ToUtf16(TOLMLibV2::FromUtf8(text)).size(); }

}  // namespace

std::optional<NameCollision> FindStoredNameCollision(const std::vector<NameEntry>& entries) {
    // (folder, stored name) -> the first entry that had it.
    std::map<std::pair<std::string, std::wstring>, const NameEntry*> seen;
    for (const NameEntry& entry : entries) {
        const auto [folder, name] = SplitLast(entry.relative);
        // Compared as the file system compares names: on Windows two names
        // that differ only in letter case are one entry.
        auto key = std::make_pair(kova::platform::NameKey(folder), Stored(kova::platform::NameKey(name)));
        const auto [it, inserted] = seen.emplace(std::move(key), &entry);
        if (!inserted) return NameCollision{it->second->relative, entry.relative};
    }
    return std::nullopt;
}

bool IsReservedWindowsName(std::string_view name) {
    // The part before the first dot, without the blanks Windows drops before it.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (EqualsIgnoringAsciiCase(base, device)) return true;
    }
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
        const std::string_view stem = base.substr(0, 3);
        if (EqualsIgnoringAsciiCase(stem, "COM") || EqualsIgnoringAsciiCase(stem, "LPT")) return true;
    }
    return false;
}

std::vector<WindowsNameWarning> FindWindowsNameProblems(const std::vector<NameEntry>& entries,
                                                        std::string_view folderName) {
    std::vector<WindowsNameWarning> warnings;
    std::map<std::pair<std::string, std::wstring>, std::wstring> caseSeen;  // -> the exact stored name
    const size_t prefix = 3 + Utf16Length(folderName) + 1;                  // "X:\" + name + "\"
    for (const NameEntry& entry : entries) {
        const auto [folder, name] = SplitLast(entry.relative);
        const std::wstring stored = Stored(name);
        auto key = std::make_pair(std::string(folder), Folded(stored));
        const auto [it, inserted] = caseSeen.emplace(std::move(key), stored);
        // Equal stored names are a collision, which FindStoredNameCollision refuses.
        if (!inserted && it->second != stored) warnings.push_back({WindowsNameProblem::LetterCase, entry.relative});
        if (IsReservedWindowsName(name)) warnings.push_back({WindowsNameProblem::ReservedName, entry.relative});
        if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
            warnings.push_back({WindowsNameProblem::TrailingDotOrSpace, entry.relative});
        }
        if (prefix + Utf16Length(entry.relative) > kWindowsPathLimit) {
            warnings.push_back({WindowsNameProblem::LongPath, entry.relative});
        }
        if (entry.symbolicLink) warnings.push_back({WindowsNameProblem::SymbolicLink, entry.relative});
    }
    return warnings;
}

}  // namespace KOVA

// Feeds arbitrary bytes to the INI document, its tokenizer and the settings
// value rules. Formatting a parsed document and parsing it again must give
// the same document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/IniData.h"
#include "core/SettingFile.h"

namespace {

// Checks four rules for one tokenizer setup: every token is non-empty, tokens come in order
// without overlap (each starts at or after the end of the one before), each lies inside the text,
// and CountTokens agrees with the number NextToken returns.
void CheckTokenizer(std::string_view text, std::string_view delimiters, bool delimitersAreTokens) {
    KOVA::CTokenizer tokenizer(text, delimiters, delimitersAreTokens);
    const size_t count = tokenizer.CountTokens();
    size_t seen = 0;
    size_t last = 0;
    while (auto token = tokenizer.NextToken()) {
        if (token->length == 0 || token->position < last || token->position + token->length > text.size()) {
            __builtin_trap();
        }
        last = token->position + token->length;
        ++seen;
    }
    if (seen != count) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Three delimiter sets are tried, and only for "=" are the delimiters returned as tokens
    // themselves.
    CheckTokenizer(text, "\r\n", false);
    CheckTokenizer(text, "=", true);
    CheckTokenizer(text, "[]", false);

    KOVA::CIniData first;
    first.Parse(text);
    const std::string formatted = first.Format();
    KOVA::CIniData second;
    second.Parse(formatted);
    // The first Format may normalize the raw input, so only the second pass is compared with it,
    // and from then on the text must stay fixed.
    if (second.Format() != formatted) __builtin_trap();
    for (const auto& section : first.Sections()) {
        for (const auto& [key, value] : section.values) {
            // The parser must drop empty keys and empty values, and each pair it keeps must be
            // found again with the same value in the reparsed document.
            if (key.empty() || value.empty()) __builtin_trap();
            const auto found = second.FindValue(section.name, key);
            if (!found || *found != value) __builtin_trap();
        }
    }

    KOVA::CKOVASettingDataV2 settings;
    KOVA::CKOVASettingFileV2::ApplyText(text, settings);
    // Whatever text is applied, the profile must end up as one of the two known kinds and the
    // password-less list must stay within its cap.
    if (settings.m_pfl != KOVA::PFL_USBMEMORY && settings.m_pfl != KOVA::PFL_DESKTOP) __builtin_trap();
    if (settings.m_PasswordLess.size() > KOVA::kMaxPasswordLess) __builtin_trap();
    return 0;
}

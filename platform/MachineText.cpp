// The texts the Linux machine identity reads, parsed the same way on every system.
#include "platform/MachineInfo.h"

namespace kova::platform {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view text) {
    // A text of blanks alone gives an empty view rather than a bad range; for "  ab " first is 2
    // and last is 3, so the length 3 - 2 + 1 keeps "ab".
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Shell-style value of an os-release assignment: double quotes (with
// backslash escapes), single quotes, or a bare word.
std::string UnquoteValue(std::string_view value) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Outside quotes a backslash takes the next character as it is, and a backslash at the
        // very end is kept; a quote left unclosed runs to the end of the value.
        if (quote == 0) {
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '\\' && i + 1 < value.size()) {
                out.push_back(value[++i]);
            } else {
                out.push_back(c);
            }
        } else if (c == quote) {
            quote = 0;
        } else if (quote == '"' && c == '\\' && i + 1 < value.size() &&
                   std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos) {
            out.push_back(value[++i]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> PrettyNameFromOsRelease(std::string_view content) {
    std::optional<std::string> result;
    while (!content.empty()) {
        const size_t end = content.find('\n');
        std::string_view line = Trim(content.substr(0, end));
        // A last line without '\n' gets npos from find, so substr takes it whole and the loop
        // ends.
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        constexpr std::string_view kKey = "PRETTY_NAME=";
        if (line.substr(0, kKey.size()) != kKey) {
            continue;
        }
        std::string value = UnquoteValue(line.substr(kKey.size()));
        // A later empty assignment clears an earlier name, so the result is then absent.
        if (value.empty()) {
            result.reset();
        } else {
            result = std::move(value);  // the last assignment counts
        }
    }
    return result;
}

std::optional<std::array<uint8_t, 6>> ParseMacAddress(std::string_view text) {
    text = Trim(text);
    // 17 characters: six pairs of hex digits and five colons between them.
    if (text.size() != 17) {
        return std::nullopt;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::array<uint8_t, 6> mac{};
    for (size_t i = 0; i < 6; ++i) {
        // Pair i starts at i * 3: for i = 2 the digits are at 6 and 7 and the colon at 8; the last
        // pair has no colon after it.
        const int high = nibble(text[i * 3]);
        const int low = nibble(text[i * 3 + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[i * 3 + 2] != ':')) {
            return std::nullopt;
        }
        // "1A" gives 1 << 4 | 10 = 26.
        mac[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return mac;
}

}  // namespace kova::platform

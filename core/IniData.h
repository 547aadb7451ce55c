// The INI document of the settings file and the tokenizer it is cut with.
// Names and values are byte strings; names are compared byte for byte.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace KOVA {

// Cuts a byte string at a set of delimiter characters. With
// delimitersAreTokens off, runs of delimiters separate tokens and are
// skipped; with it on, every delimiter is a token of its own and the
// (non-empty) text between two delimiters is one token.
class CTokenizer {
public:
    struct Token {
        size_t position = 0;
        size_t length = 0;
    };

    CTokenizer(std::string_view text, std::string_view delimiters, bool delimitersAreTokens);

    // Tokens from the current position to the end; the position stays.
    size_t CountTokens() const;
    // The next token, or nothing at the end of the text.
    std::optional<Token> NextToken();
    // The next token's text, or nothing at the end of the text.
    std::optional<std::string_view> NextTokenText();

private:
    bool IsDelimiter(char c) const;

    std::string_view m_text;
    std::string_view m_delimiters;
    bool m_bDelimitersAreTokens;
    size_t m_nPosition = 0;
};

class CIniData {
public:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values;  // in order of first setting
    };

    // Adds the key lines and section lines of `text` to the document.
    void Parse(std::string_view text);
    // Each section: "[name]" CR LF, its "key=value" CR LF lines, an empty line.
    std::string Format() const;

    // Creates the section at the end when missing (also for an empty value).
    // An empty value removes the key; otherwise the value replaces an existing
    // one in place or the pair is appended.
    void SetValue(std::string_view section, std::string_view key, std::string_view value);
    // The number as unsigned decimal.
    void SetNumber(std::string_view section, std::string_view key, unsigned long number);
    std::optional<std::string_view> FindValue(std::string_view section, std::string_view key) const;

    const std::vector<Section>& Sections() const { return m_sections; }

private:
    // Hash look-up of std::string keys by std::string_view.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    using NameIndex = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;

    size_t FindOrAddSection(std::string_view name);
    void ParseLine(std::string_view line, std::string& currentSection);

    std::vector<Section> m_sections;
    // Positions by name, so that a document of many keys is built and read
    // without a pass over its sections or keys per look-up; the vectors keep
    // the order of the text.
    NameIndex m_sectionIndex;           // section name -> position in m_sections
    std::vector<NameIndex> m_keyIndex;  // per section: key -> position in its values
};

}  // namespace KOVA

/*
 * Keeps an INI document as ordered vectors plus hash indexes, and cuts text with a small
 * tokenizer. Parse splits the text into lines, and ParseLine turns each line into a section switch
 * or a SetValue call. SetValue and FindValue both go through the indexes, and Format writes the
 * vectors back in the order they were first set. m_keyIndex must stay parallel to m_sections, and
 * every stored position must match its pair's place in the values vector; FindOrAddSection and the
 * removal branch of SetValue are what keep this true.
 */
#include "core/IniData.h"

#include <algorithm>

namespace KOVA {

CTokenizer::CTokenizer(std::string_view text, std::string_view delimiters, bool delimitersAreTokens)
    : m_text(text), m_delimiters(delimiters), m_bDelimitersAreTokens(delimitersAreTokens) {}

bool CTokenizer::IsDelimiter(char c) const { return m_delimiters.find(c) != std::string_view::npos; }

// In token mode nothing is skipped, so "k==v" with "=" gives "k", "=", "=", "v"; without it the
// same text gives "k", "v".
std::optional<CTokenizer::Token> CTokenizer::NextToken() {
    size_t pos = m_nPosition;
    if (!m_bDelimitersAreTokens) {
        while (pos < m_text.size() && IsDelimiter(m_text[pos])) ++pos;
    }
    // Pinning the position to the end makes every later call return nothing as well.
    if (pos >= m_text.size()) {
        m_nPosition = m_text.size();
        return std::nullopt;
    }
    Token token{pos, 0};
    if (m_bDelimitersAreTokens && IsDelimiter(m_text[pos])) {
        token.length = 1;
    } else {
        size_t end = pos;
        while (end < m_text.size() && !IsDelimiter(m_text[end])) ++end;
        token.length = end - pos;
    }
    m_nPosition = token.position + token.length;
    return token;
}

std::optional<std::string_view> CTokenizer::NextTokenText() {
    auto token = NextToken();
    if (!token) return std::nullopt;
    return m_text.substr(token->position, token->length);
}

// Counting runs on a copy, so each call walks the rest of the text and leaves this tokenizer where
// it was.
size_t CTokenizer::CountTokens() const {
    CTokenizer copy = *this;
    size_t count = 0;
    while (copy.NextToken()) ++count;
    return count;
}

// A new section gets an empty key index at the same position, which keeps m_keyIndex parallel to
// m_sections.
size_t CIniData::FindOrAddSection(std::string_view name) {
    if (const auto it = m_sectionIndex.find(name); it != m_sectionIndex.end()) return it->second;
    m_sections.push_back(Section{std::string(name), {}});
    m_keyIndex.emplace_back();
    m_sectionIndex.emplace(std::string(name), m_sections.size() - 1);
    return m_sections.size() - 1;
}

void CIniData::SetValue(std::string_view sectionName, std::string_view key, std::string_view value) {
    const size_t at = FindOrAddSection(sectionName);
    Section& section = m_sections[at];
    NameIndex& keys = m_keyIndex[at];
    const auto it = keys.find(key);
    // Erasing shifts the later pairs left, so their stored positions drop by one. For keys a, b, c
    // at 0, 1, 2, removing b moves c to 1.
    if (value.empty()) {
        if (it == keys.end()) return;
        const size_t removed = it->second;
        section.values.erase(section.values.begin() + static_cast<std::ptrdiff_t>(removed));
        keys.erase(it);
        for (auto& [name, position] : keys) {
            if (position > removed) --position;
        }
        return;
    }
    if (it != keys.end()) {
        // The value is replaced in place, so the key keeps its first position in Format's output.
        section.values[it->second].second.assign(value);
    } else {
        section.values.emplace_back(std::string(key), std::string(value));
        keys.emplace(std::string(key), section.values.size() - 1);
    }
}

void CIniData::SetNumber(std::string_view section, std::string_view key, unsigned long number) {
    SetValue(section, key, std::to_string(number));
}

// Only looks up and never creates a section, unlike SetValue.
std::optional<std::string_view> CIniData::FindValue(std::string_view sectionName, std::string_view key) const {
    const auto section = m_sectionIndex.find(sectionName);
    if (section == m_sectionIndex.end()) return std::nullopt;
    const NameIndex& keys = m_keyIndex[section->second];
    const auto it = keys.find(key);
    if (it == keys.end()) return std::nullopt;
    return std::string_view(m_sections[section->second].values[it->second].second);
}

// Keys read before any header belong to the section named "", which is written as "[]".
std::string CIniData::Format() const {
    std::string text;
    for (const auto& section : m_sections) {
        text += '[';
        text += section.name;
        text += "]\r\n";
        for (const auto& [key, value] : section.values) {
            text += key;
            text += '=';
            text += value;
            text += "\r\n";
        }
        text += "\r\n";
    }
    return text;
}

void CIniData::ParseLine(std::string_view line, std::string& currentSection) {
    // A header needs exactly one piece between the brackets. "[]" and "[a]b]" are ignored, and the
    // previous section stays current. Lines are never empty here, because the line tokenizer skips
    // runs of CR and LF.
    if (line.front() == '[' && line.back() == ']') {
        CTokenizer pieces(line, "[]", false);
        if (pieces.CountTokens() == 1) currentSection.assign(*pieces.NextTokenText());
        return;
    }
    if (line.front() == '=') return;
    // Token mode keeps later '=' characters in the value: "k=a=b" stores "a=b". "k=" passes the
    // count but gives an empty value, so it never removes an existing key.
    CTokenizer tokens(line, "=", true);
    if (tokens.CountTokens() < 2) return;
    std::string_view key = *tokens.NextTokenText();
    tokens.NextToken();  // the first '='
    std::string value;
    while (auto token = tokens.NextTokenText()) value.append(*token);
    if (value.empty()) return;
    SetValue(currentSection, key, value);
}

void CIniData::Parse(std::string_view text) {
    std::string currentSection;
    CTokenizer lines(text, "\r\n", false);
    while (auto line = lines.NextTokenText()) ParseLine(*line, currentSection);
}

}  // namespace KOVA

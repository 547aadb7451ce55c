// A small JSON reader for the expected-result files of the reference
// fixtures: one JSON value per line, integers only (no fractions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova::test {

class JsonValue {
public:
    enum class Kind { Null, Bool, Integer, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    std::string text;  // UTF-8
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    bool IsNull() const { return kind == Kind::Null; }
    bool Has(std::string_view key) const;
    // Accessors throw std::runtime_error on a missing key or a kind mismatch.
    const JsonValue& operator[](std::string_view key) const;
    const JsonValue& operator[](size_t index) const;
    int64_t Int() const;
    uint64_t U64() const;
    bool Bool() const;
    const std::string& Str() const;
};

// Throws std::runtime_error on malformed text or trailing characters.
JsonValue ParseJson(std::string_view text);
// Every non-empty line of the file.
std::vector<JsonValue> ReadJsonLines(const std::string& path);

}  // namespace kova::test

/*
 * Parses JSON text into JsonValue trees with a recursive-descent parser that walks a string view
 * with a single position index. On the first problem it throws std::runtime_error naming the byte
 * offset. ParseJson builds one Parser per text and calls Document, which parses one value and then
 * requires that only whitespace remains; ReadJsonLines applies this to each non-blank line of a
 * file. Numbers must be integers within the int64_t range, strings are unescaped into UTF-8, and
 * objects keep their members in source order. The JsonValue accessors search linearly and throw on
 * a kind mismatch or on a missing key or index.
 */
#include "support/JsonLine.h"

#include <fstream>
#include <stdexcept>

namespace kova::test {

namespace {

// Holds only a view of the text, so the text must outlive the parser; pos_ is only ever advanced,
// never moved back.
class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    // Example: "1 x" parses 1, skips the blank and then fails with "trailing characters at 2".
    JsonValue Document() {
        JsonValue v = Value();
        SkipSpace();
        if (pos_ != s_.size()) Fail("trailing characters");
        return v;
    }

private:
    [[noreturn]] void Fail(const char* what) const {
        throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(pos_));
    }
    void SkipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }
    // Skips whitespace first, so callers can test the next meaningful character directly; at the
    // end of the text it throws instead of returning a sentinel.
    char Peek() {
        SkipSpace();
        if (pos_ >= s_.size()) Fail("unexpected end");
        return s_[pos_];
    }
    void Expect(char c) {
        if (Peek() != c) Fail("unexpected character");
        ++pos_;
    }
    // Compares at the current position without skipping whitespace, which works in Value because
    // Peek has already skipped it; substr clamps at the end, so a short tail simply fails to
    // match.
    bool Literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Chooses the branch from the first non-blank character, and containers recurse into Value for
    // each element. A literal that does not match, such as "tru", falls through every branch to
    // the final "unexpected value".
    JsonValue Value() {
        JsonValue v;
        const char c = Peek();
        if (c == '{') {
            v.kind = JsonValue::Kind::Object;
            ++pos_;
            if (Peek() == '}') {
                ++pos_;
                return v;
            }
            for (;;) {
                if (Peek() != '"') Fail("expected a key");
                std::string key = String();
                Expect(':');
                // Members are appended in source order and duplicate keys are kept; later lookups
                // find the first one.
                v.members.emplace_back(std::move(key), Value());
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Kind::Array;
            ++pos_;
            if (Peek() == ']') {
                ++pos_;
                return v;
            }
            for (;;) {
                v.items.push_back(Value());
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = String();
            return v;
        }
        if (Literal("true")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
            return v;
        }
        if (Literal("false")) {
            v.kind = JsonValue::Kind::Bool;
            return v;
        }
        // A null leaves the default-constructed value, whose kind is Null.
        if (Literal("null")) return v;
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = JsonValue::Kind::Integer;
            bool negative = false;
            if (c == '-') {
                negative = true;
                ++pos_;
            }
            const size_t start = pos_;
            uint64_t magnitude = 0;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                const uint64_t digit = static_cast<uint64_t>(s_[pos_] - '0');
                // Checked before multiplying: magnitude * 10 + digit would exceed UINT64_MAX
                // exactly when magnitude > (UINT64_MAX - digit) / 10, so the value never wraps
                // around.
                if (magnitude > (UINT64_MAX - digit) / 10) Fail("number out of range");
                magnitude = magnitude * 10 + digit;
                ++pos_;
            }
            if (pos_ == start) Fail("expected digits");
            if (pos_ < s_.size() && (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')) Fail("only integers");
            // Applies to both signs, so accepted values run from -INT64_MAX to INT64_MAX;
            // "-9223372036854775808" fails here.
            if (magnitude > static_cast<uint64_t>(INT64_MAX)) Fail("number out of range");
            // Example: "-42" sets negative, reads magnitude 42 and stores -42; a '.', 'e' or 'E'
            // right after the digits was already rejected above.
            v.integer = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
            return v;
        }
        Fail("unexpected value");
    }

    unsigned Hex4() {
        if (pos_ + 4 > s_.size()) Fail("short escape");
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[pos_++];
            u <<= 4;
            if (h >= '0' && h <= '9')
                u |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                u |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                u |= static_cast<unsigned>(h - 'A' + 10);
            else
                Fail("bad hex digit");
        }
        return u;
    }

    // Encodes one code point in one to four bytes; for example 0xE9 becomes 0xC3 (0xC0 | 0xE9 >>
    // 6) followed by 0xA9 (0x80 | 0xE9 & 0x3F).
    static void AppendUtf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // Called with pos_ on the opening quote and returns with pos_ just past the closing one;
    // unescaped characters are copied byte for byte, so UTF-8 in the input passes through
    // unchanged.
    std::string String() {
        Expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) Fail("unterminated string");
            const char c = s_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= s_.size()) Fail("unterminated escape");
            const char e = s_[pos_++];
            switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                char32_t u = Hex4();
                if (u >= 0xD800 && u < 0xDC00 && Literal("\\u")) {
                    const unsigned low = Hex4();
                    if (low < 0xDC00 || low > 0xDFFF) Fail("bad surrogate pair");
                    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(out, u);
                break;
            }
            default:
                Fail("bad escape");
            }
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

// Does not check the kind; parsed non-objects have no members, so the answer for them is false.
bool JsonValue::Has(std::string_view key) const {
    for (const auto& m : members) {
        if (m.first == key) return true;
    }
    return false;
}

// Linear search that returns the first member with the key, consistent with Has.
const JsonValue& JsonValue::operator[](std::string_view key) const {
    if (kind != Kind::Object) throw std::runtime_error("JSON: not an object");
    for (const auto& m : members) {
        if (m.first == key) return m.second;
    }
    throw std::runtime_error("JSON: no key " + std::string(key));
}

const JsonValue& JsonValue::operator[](size_t index) const {
    if (kind != Kind::Array || index >= items.size()) throw std::runtime_error("JSON: no such array element");
    return items[index];
}

int64_t JsonValue::Int() const {
    if (kind != Kind::Integer) throw std::runtime_error("JSON: not an integer");
    return integer;
}

// A negative integer throws instead of wrapping to a large unsigned value.
uint64_t JsonValue::U64() const {
    if (kind != Kind::Integer || integer < 0) throw std::runtime_error("JSON: not an unsigned integer");
    return static_cast<uint64_t>(integer);
}

bool JsonValue::Bool() const {
    if (kind != Kind::Bool) throw std::runtime_error("JSON: not a truth value");
    return boolean;
}

const std::string& JsonValue::Str() const {
    if (kind != Kind::String) throw std::runtime_error("JSON: not a string");
    return text;
}

JsonValue ParseJson(std::string_view text) { return Parser(text).Document(); }

// Opens in binary so line endings stay as written; the '\r' that a CRLF line keeps after getline
// is skipped by the parser as whitespace.
std::vector<JsonValue> ReadJsonLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<JsonValue> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Lines made only of blanks, tabs and carriage returns are skipped; every other line must
        // hold exactly one complete value.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        lines.push_back(ParseJson(line));
    }
    return lines;
}

}  // namespace kova::test

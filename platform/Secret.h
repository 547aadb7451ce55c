// Passwords and keys held in memory. A secret owns its characters in a
// buffer that is overwritten with zeros whenever the characters leave it: on
// clearing, on growing (the old buffer) and on destruction. A secret is never
// copied implicitly; Clone makes the one deliberate copy, and the text is
// read through explicit views.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform {

// Overwrites `length` bytes at `data` with zeros in a way the compiler keeps.
void WipeMemory(void* data, size_t length) noexcept;

// Overwrites the characters of an ordinary string or buffer that held a
// secret, then empties it. For texts that pass through interfaces taking
// plain strings (text fields, file contents); keep a secret in a BasicSecret
// wherever one can be kept.
template <class Char>
void ClearSecret(std::basic_string<Char>& text) noexcept {
    WipeMemory(text.data(), text.size() * sizeof(Char));
    text.clear();
}
inline void ClearSecret(std::vector<unsigned char>& bytes) noexcept {
    WipeMemory(bytes.data(), bytes.size());
    bytes.clear();
}

// An allocator that wipes its memory before giving it back.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        WipeMemory(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

template <class Char>
class BasicSecret {
public:
    using View = std::basic_string_view<Char>;

    BasicSecret() = default;
    explicit BasicSecret(View text) { Assign(text); }
    // Takes the text of an ordinary string and wipes the string.
    static BasicSecret Adopt(std::basic_string<Char>& text) {
        BasicSecret secret{View(text)};
        ClearSecret(text);
        return secret;
    }

    BasicSecret(BasicSecret&& other) noexcept : m_chars(std::move(other.m_chars)) { other.m_chars.clear(); }
    BasicSecret& operator=(BasicSecret&& other) noexcept {
        if (this != &other) {
            Clear();
            m_chars.swap(other.m_chars);
        }
        return *this;
    }
    BasicSecret(const BasicSecret&) = delete;
    BasicSecret& operator=(const BasicSecret&) = delete;
    ~BasicSecret() { Clear(); }

    // The one way to copy a secret.
    BasicSecret Clone() const { return BasicSecret(view()); }

    View view() const { return m_chars.empty() ? View() : View(m_chars.data(), size()); }
    // Terminated text; valid until the secret changes.
    const Char* c_str() const { return m_chars.empty() ? kEmpty : m_chars.data(); }
    size_t size() const { return m_chars.empty() ? 0 : m_chars.size() - 1; }
    bool empty() const { return size() == 0; }

    void Assign(View text) {
        Clear();
        Append(text);
    }
    void Append(View text) {
        if (text.empty()) return;
        Reserve(size() + text.size());
        if (!m_chars.empty()) m_chars.pop_back();
        m_chars.insert(m_chars.end(), text.begin(), text.end());
        m_chars.push_back(Char());
    }
    void push_back(Char c) { Append(View(&c, 1)); }
    void pop_back() {
        if (empty()) return;
        m_chars.pop_back();
        m_chars.back() = Char();
    }
    // Grows the buffer ahead of appends (a growing buffer is wiped when it is
    // replaced anyway; reserving only saves the copies).
    void Reserve(size_t characters) { m_chars.reserve(characters + 1); }
    // Wipes the characters and empties the secret; the buffer is kept.
    void Clear() noexcept {
        WipeMemory(m_chars.data(), m_chars.size() * sizeof(Char));
        m_chars.clear();
    }

    friend bool operator==(const BasicSecret& a, const BasicSecret& b) { return a.view() == b.view(); }

private:
    static constexpr Char kEmpty[1] = {Char()};
    std::vector<Char, WipingAllocator<Char>> m_chars;  // the text and its terminator, or nothing
};

using Secret = BasicSecret<char>;         // UTF-8 text
using WideSecret = BasicSecret<wchar_t>;  // the archive library's wide text

}  // namespace kova::platform

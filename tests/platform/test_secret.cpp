// The secret string: ownership, growth, views and wiping.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Secret.h"

namespace {

using kova::platform::Secret;
using kova::platform::WideSecret;

// Copy construction and copy assignment are ruled out at compile time.
static_assert(!std::is_copy_constructible_v<Secret> && !std::is_copy_assignable_v<Secret>,
              "a secret is never copied implicitly");
// Moves must not throw, so a container holding secrets can move them when it grows.
static_assert(std::is_nothrow_move_constructible_v<Secret> && std::is_nothrow_move_assignable_v<Secret>);
// A std::string never becomes a Secret by implicit conversion.
static_assert(!std::is_convertible_v<std::string, Secret>, "text becomes a secret only explicitly");

TEST(Secret, GrowsAndShrinksKeepingATerminatedText) {
    Secret s;
    EXPECT_TRUE(s.empty());
    // An empty secret still yields a terminated empty text.
    EXPECT_STREQ(s.c_str(), "");
    std::string expected;
    // Enough appends to move the text through several buffers.
    for (int i = 0; i < 300; ++i) {
        // The characters cycle through a to z; for example i = 27 gives 'b'.
        const char c = static_cast<char>('a' + i % 26);
        s.push_back(c);
        expected.push_back(c);
    }
    s.Append("-tail");
    expected += "-tail";
    EXPECT_EQ(s.view(), expected);
    EXPECT_EQ(s.size(), expected.size());
    // After every regrowth the byte just past size() has to be the terminator.
    EXPECT_EQ(s.c_str()[s.size()], '\0');
    s.pop_back();
    expected.pop_back();
    EXPECT_EQ(std::string(s.c_str()), expected);
    // Appending an empty text leaves the contents unchanged.
    s.Append("");
    EXPECT_EQ(s.view(), expected);
    s.Clear();
    EXPECT_TRUE(s.empty());
    EXPECT_STREQ(s.c_str(), "");
    s.pop_back();  // on an empty secret: nothing
    EXPECT_TRUE(s.empty());
}

TEST(Secret, MovesLeaveTheSourceEmptyAndCloneCopiesOnPurpose) {
    WideSecret a{L"p\u00e4ss"};
    WideSecret b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(b.view(), L"p\u00e4ss");
    WideSecret c{L"old"};
    c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.view(), L"p\u00e4ss");
    const WideSecret d = c.Clone();
    // Clone makes an independent copy, so clearing c afterwards leaves d intact.
    EXPECT_TRUE(d == c);
    c.Clear();
    EXPECT_EQ(d.view(), L"p\u00e4ss");
    EXPECT_FALSE(d == c);
    c.Assign(L"again");
    EXPECT_EQ(c.view(), L"again");
}

TEST(Secret, AdoptTakesTheTextAndWipesTheString) {
    std::string typed = "from a text field";
    // Adopt takes the string by reference and leaves it empty.
    const Secret s = Secret::Adopt(typed);
    EXPECT_EQ(s.view(), "from a text field");
    EXPECT_TRUE(typed.empty());
}

TEST(Secret, WipingOverwritesEveryByte) {
    std::vector<uint8_t> buffer(37, 0xA5);
    // All bytes but the last are wiped, so the remaining 0xA5 shows the given length is kept
    // exactly.
    kova::platform::WipeMemory(buffer.data(), buffer.size() - 1);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end() - 1), std::vector<uint8_t>(36, 0));
    EXPECT_EQ(buffer.back(), 0xA5);           // exactly the given length
    kova::platform::WipeMemory(nullptr, 10);  // nothing to do, no crash

    std::wstring text = L"secret";
    // The pointer is taken before the clear, and reading through it afterwards relies on
    // ClearSecret emptying the string while keeping its buffer.
    const wchar_t* data = text.data();
    kova::platform::ClearSecret(text);
    EXPECT_TRUE(text.empty());
    // The characters are gone from the buffer the string keeps.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(data[i], L'\0') << i;
}

}  // namespace

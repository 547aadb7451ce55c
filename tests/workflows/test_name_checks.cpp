// The names a lock checks before it stores anything: collisions of stored
// names (refused), names that do not come back whole on Windows (warned),
// and how a name from the drive is printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflows/NameChecks.h"

namespace {

using namespace KOVA;

// Builds entries from plain paths, each with its bool false, meaning not a symbolic link.
std::vector<NameEntry> Entries(std::initializer_list<const char*> paths) {
    std::vector<NameEntry> entries;
    for (const char* path : paths) entries.push_back({path, false});
    return entries;
}

// first and second are the two colliding paths in the order FindStoredNameCollision should report
// them. They are empty in rows where nothing collides on either system.
struct CollisionCase {
    const char* what;
    std::vector<NameEntry> entries;
    bool collides;         // on Linux, where stored names are mapped (NFC, private use)
    bool collidesWindows;  // on Windows, where names are stored unchanged and letter case is one name
    const char* first;
    const char* second;
};

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

class StoredNameCollision : public ::testing::TestWithParam<CollisionCase> {};

TEST_P(StoredNameCollision, IsFoundPerFolderWithBothNames) {
    const CollisionCase& c = GetParam();
    // Each row gives the answer for both systems, and the build chooses the one for the system it
    // runs on.
    const bool collides = kWindows ? c.collidesWindows : c.collides;
    const auto found = FindStoredNameCollision(c.entries);
    ASSERT_EQ(found.has_value(), collides) << c.what;
    if (!collides) return;
    EXPECT_EQ(found->first, c.first) << c.what;
    EXPECT_EQ(found->second, c.second) << c.what;
}

// Collisions count only within one folder, so the same names in two folders collide on neither
// system. Letter case alone collides only on Windows, and the mapped forms (NFC, private-use
// characters) collide only on Linux.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredNameCollision,
    ::testing::Values(
        CollisionCase{"precomposed and decomposed", Entries({"\u00e9.txt", "e\u0301.txt"}), true, false, "\u00e9.txt",
                      "e\u0301.txt"},
        CollisionCase{"a colon and its private-use character", Entries({"x", "a:b", "a\uF022b"}), true, false, "a:b",
                      "a\uF022b"},
        CollisionCase{"a final space and its stand-in", Entries({"d/n ", "d/n\uF028"}), true, false, "d/n ",
                      "d/n\uF028"},
        CollisionCase{"a final dot and its stand-in", Entries({"n.", "n\uF029"}), true, false, "n.", "n\uF029"},
        CollisionCase{"a control character and its stand-in", Entries({"a\x01", "a\uF001"}), true, false, "a\x01",
                      "a\uF001"},
        CollisionCase{"inside a sub-folder", Entries({"doc", "doc/\u00e9", "doc/e\u0301"}), true, false, "doc/\u00e9",
                      "doc/e\u0301"},
        CollisionCase{"the same name in two folders", Entries({"a/\u00e9", "b/e\u0301"}), false, false, "", ""},
        CollisionCase{"letter case alone", Entries({"Read.txt", "read.txt"}), false, true, "Read.txt", "read.txt"},
        CollisionCase{"letter case beyond ASCII", Entries({"d/\u00c9t\u00e9", "d/\u00e9T\u00c9"}), false, true,
                      "d/\u00c9t\u00e9", "d/\u00e9T\u00c9"},
        CollisionCase{"letter case in different folders", Entries({"a/x", "b/X"}), false, false, "", ""},
        CollisionCase{"distinct names", Entries({"a", "b", "a/b", "b/a"}), false, false, "", ""}));

// expected lists warnings in the order FindWindowsNameProblems reports them. One path may carry
// several warnings, as "nul " gets both a reserved-name and a final-space warning.
struct WindowsCase {
    const char* what;
    std::vector<NameEntry> entries;
    std::vector<WindowsNameWarning> expected;
};

class WindowsNames : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsNames, AreListedWithTheirProblem) {
    const WindowsCase& c = GetParam();
    // The KOVA folder name is passed so that its length counts toward the full path on Windows.
    const auto found = FindWindowsNameProblems(c.entries, "KOVAフォルダ");
    ASSERT_EQ(found.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].problem, c.expected[i].problem) << c.what << " #" << i;
        EXPECT_EQ(found[i].relative, c.expected[i].relative) << c.what << " #" << i;
    }
}

using P = WindowsNameProblem;
// "X:\KOVAフォルダ\" is 3 + 8 + 1 = 12 units: a relative path of 247 units is the longest that fits.
const std::string kFits(247, 'p');
// 12 + 248 = 260 units, one past the longest path that fits, so this path must be reported.
const std::string kTooLong(248, 'p');

// COM10, LPT0 and nul2 are plain names because only the exact reserved stems count, though also
// with any extension. Letter case reports the second name met in a folder. A final dot is judged
// per entry's last component, so "d./x" is not flagged while "d." is.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsNames,
    ::testing::Values(
        WindowsCase{"plain names", Entries({"a.txt", "doc", "doc/b", "con_tent", "COM10", "LPT0", "nul2"}), {}},
        WindowsCase{"letter case in one folder",
                    Entries({"Read.txt", "doc", "read.TXT", "DOC"}),
                    {{P::LetterCase, "read.TXT"}, {P::LetterCase, "DOC"}}},
        WindowsCase{"letter case beyond ASCII",
                    Entries({"\u00c9t\u00e9", "\u00e9T\u00c9", "\u0416", "\u0436"}),
                    {{P::LetterCase, "\u00e9T\u00c9"}, {P::LetterCase, "\u0436"}}},
        WindowsCase{"letter case in different folders is fine", Entries({"a/x", "b/X"}), {}},
        WindowsCase{"reserved names, also with an extension",
                    Entries({"CON", "prn.txt", "Aux.tar.gz", "nul ", "com1", "LPT9.log", "d/Con"}),
                    {{P::ReservedName, "CON"},
                     {P::ReservedName, "prn.txt"},
                     {P::ReservedName, "Aux.tar.gz"},
                     {P::ReservedName, "nul "},
                     {P::TrailingDotOrSpace, "nul "},
                     {P::ReservedName, "com1"},
                     {P::ReservedName, "LPT9.log"},
                     {P::ReservedName, "d/Con"}}},
        WindowsCase{"a final dot or space",
                    Entries({"end.", "end ", "mid. dle", "d.", "d./x"}),
                    {{P::TrailingDotOrSpace, "end."}, {P::TrailingDotOrSpace, "end "}, {P::TrailingDotOrSpace, "d."}}},
        WindowsCase{"paths over 260 characters", {{kFits, false}, {kTooLong, false}}, {{P::LongPath, kTooLong}}},
        WindowsCase{"symbolic links", {{"link", true}, {"file", false}}, {{P::SymbolicLink, "link"}}}));

// With "KOVAフォルダ" the prefix is 12 units, so 124 characters make 136 units, well within the limit
// even though the name is 372 bytes. With folder "K" the prefix "X:\K\" is 5 units, and 5 + 260 =
// 265 units is over.
TEST(NameChecks, ALongPathCountsUtf16UnitsNotBytes) {
    // 124 characters of three UTF-8 bytes each: 372 bytes, 124 units.
    std::string name;
    for (int i = 0; i < 124; ++i) name += "\u3042";
    EXPECT_TRUE(FindWindowsNameProblems({{name, false}}, "KOVAフォルダ").empty());
    // Two units each (outside the basic plane): 130 characters are 260 units.
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\U0001F600";
    const auto found = FindWindowsNameProblems({{wide, false}}, "K");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].problem, P::LongPath);
}

}  // namespace

// Path text and its roots, in both forms on every system.
#include "platform/PathText.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using kova::platform::PathForm;
namespace pf = kova::platform;

// Posix counts only a leading slash. Windows counts a drive letter with an optional slash (2 or
// 3), or a //server/share/ prefix with its slash: "//srv/share/x" gives 2 + 3 + 1 + 5 + 1 = 12.
// "1:/" gives 0 because a digit is not a drive letter.
TEST(PathText, RootsOfBothForms) {
    struct Case {
        const char* path;
        size_t posix;
        size_t windows;
    };
    const Case cases[] = {
        {"/", 1, 1},
        {"/usr/x", 1, 1},
        {"E:/", 0, 3},
        {"E:/KOVA/x", 0, 3},
        {"e:/", 0, 3},
        {"E:", 0, 2},
        {"E:x", 0, 2},
        {"//srv/share/x", 1, 12},
        {"//srv/share", 1, 11},
        {"//srv", 1, 5},
        {"relative/x", 0, 0},
        {"1:/", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pf::RootLength(c.path, PathForm::Posix), c.posix) << c.path;
        EXPECT_EQ(pf::RootLength(c.path, PathForm::Windows), c.windows) << c.path;
    }
    EXPECT_TRUE(pf::IsRoot("E:/", PathForm::Windows));
    // "E:" is drive-relative, so it has a root length but is not a root by itself.
    EXPECT_FALSE(pf::IsRoot("E:", PathForm::Windows));
    EXPECT_FALSE(pf::IsRoot("E:/x", PathForm::Windows));
    EXPECT_FALSE(pf::IsRoot("E:/", PathForm::Posix));
    EXPECT_TRUE(pf::IsRoot("/", PathForm::Posix));
}

TEST(PathText, ARootKeepsItsSlash) {
    struct Case {
        const char* path;
        PathForm form;
        const char* trimmed;
        const char* parent;
    };
    // Trimming never removes the slash of a root; the parent of a root is that root, and the
    // parent of a bare name is ".".
    const Case cases[] = {
        {"E:/", PathForm::Windows, "E:/", "E:/"},
        {"E://", PathForm::Windows, "E:/", "E:/"},
        {"E:/KOVA", PathForm::Windows, "E:/KOVA", "E:/"},
        {"E:/KOVA/", PathForm::Windows, "E:/KOVA", "E:/"},
        {"E:/KOVA/a.txt", PathForm::Windows, "E:/KOVA/a.txt", "E:/KOVA"},
        {"E:x", PathForm::Windows, "E:x", "E:"},
        {"//srv/share/x", PathForm::Windows, "//srv/share/x", "//srv/share/"},
        {"/", PathForm::Posix, "/", "/"},
        {"/media/usb/", PathForm::Posix, "/media/usb", "/media"},
        {"/x", PathForm::Posix, "/x", "/"},
        {"name", PathForm::Posix, "name", "."},
        {"a/b//", PathForm::Posix, "a/b", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pf::WithoutTrailingSlashes(c.path, c.form), c.trimmed) << c.path;
        EXPECT_EQ(pf::ParentPath(c.path, c.form), c.parent) << c.path;
    }
}

TEST(PathText, JoinsAndBelowNeverDoubleTheSlashOfARoot) {
    EXPECT_EQ(pf::JoinPath("E:/", "x"), "E:/x");
    EXPECT_EQ(pf::JoinPath("E:/KOVA", "x"), "E:/KOVA/x");
    EXPECT_EQ(pf::JoinPath("/", "x"), "/x");
    std::string rest;
    // rest is the part below the base, without a leading slash, even when the base ends in one.
    EXPECT_TRUE(pf::IsBelow("E:/KOVA/a.txt", "E:/", &rest));
    EXPECT_EQ(rest, "KOVA/a.txt");
    EXPECT_TRUE(pf::IsBelow("/media/usb/KOVA", "/media/usb", &rest));
    EXPECT_EQ(rest, "KOVA");
    // Matching goes by whole components, so usb2 is not below usb; a path is never below itself or
    // below an empty base.
    EXPECT_FALSE(pf::IsBelow("/media/usb2/KOVA", "/media/usb"));
    EXPECT_FALSE(pf::IsBelow("E:/", "E:/"));
    EXPECT_FALSE(pf::IsBelow("/media/usb", "/media/usb"));
    EXPECT_FALSE(pf::IsBelow("x", ""));
}

TEST(PathText, PathsAreShownWithBackslashesOnWindowsOnly) {
    const auto W = pf::PathForm::Windows;
    EXPECT_EQ(pf::ShownPath("E:/KOVA/a.txt", W), "E:\\KOVA\\a.txt");
    EXPECT_EQ(pf::ShownPath("E:/", W), "E:\\");
    EXPECT_EQ(pf::ShownPath("//server/share/x", W), "\\\\server\\share\\x");
    // Texts that are no absolute path keep their slashes: a system's error text, a relative name.
    EXPECT_EQ(pf::ShownPath("Input/output error", W), "Input/output error");
    EXPECT_EQ(pf::ShownPath("a/b", W), "a/b");
    EXPECT_EQ(pf::ShownPath("/media/usb/KOVA", pf::PathForm::Posix), "/media/usb/KOVA");
}

TEST(PathText, FilesystemPathsCarryUtf8BothWays) {
    const std::string text = "dir/\xE6\x9B\xB8\xE9\xA1\x9E/\xF0\x9F\x98\x80.txt";  // 書類, U+1F600
    // The UTF-8 text, including its 4-byte sequence, survives the trip to a path and back without
    // loss, and so does the last component alone.
    const std::filesystem::path path = pf::FsPath(text);
    EXPECT_EQ(pf::PathText(path), text);
    EXPECT_EQ(pf::PathText(path.filename()), "\xF0\x9F\x98\x80.txt");
}

}  // namespace

// The process manager finds this test program by its id, its program path
// and its file name; on Windows names are compared without letter case.
// The users of a folder are the processes holding a file in it.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/Processes.h"
#include "support/ChildMode.h"
#include "support/ScratchDir.h"

namespace {

namespace pf = kova::platform;
using pf::ProcessId;

// u8string gives char8_t text, which is copied byte by byte into a plain std::string that holds
// the same UTF-8.
std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool Contains(const std::vector<ProcessId>& ids, ProcessId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The running program's path, in the form the process manager's results are compared with: forward
// slashes on Windows, the target of /proc/self/exe elsewhere.
std::string OwnImage() {
#ifdef _WIN32
    wchar_t buffer[32768];
    // n is the number of characters written, without the terminator, so the wstring covers the
    // path exactly.
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
    std::string path = Utf8(std::filesystem::path(std::wstring(buffer, n)));
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
#else
    return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

std::string Upper(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for negative char values;
    // only ASCII letters change.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(SystemProcesses, ThisProgramIsFoundByIdPathAndFileName) {
    const ProcessId self = kova::test::OwnProcessId();
    std::vector<ProcessId> ids{12345678};
    ASSERT_TRUE(pf::EnumProcessIds(ids));
    EXPECT_TRUE(Contains(ids, self));
    EXPECT_FALSE(Contains(ids, 12345678)) << "the list is emptied first";

    const std::string own = OwnImage();
    EXPECT_EQ(pf::GetProcessImagePath(self), own);
    // Id 0 has no image path, so an empty string comes back.
    EXPECT_EQ(pf::GetProcessImagePath(0), "");
    EXPECT_FALSE(pf::GetProcessName(self).empty());

    ASSERT_TRUE(pf::FindProcessesByPath(own, ids));
    EXPECT_TRUE(Contains(ids, self));
    const std::string name = Utf8(std::filesystem::u8path(own).filename());
    ASSERT_TRUE(pf::FindProcessesByFileName(name, ids));
    EXPECT_TRUE(Contains(ids, self));
    // Dropping the first character must not match, so names are compared whole and not as
    // suffixes; the failed search also leaves ids empty.
    EXPECT_FALSE(pf::FindProcessesByFileName(name.substr(1), ids));
    EXPECT_TRUE(ids.empty());
}

TEST(SystemProcesses, LetterCaseCountsOnlyWhereTheFileSystemSaysSo) {
    const ProcessId self = kova::test::OwnProcessId();
    const std::string own = OwnImage();
    const std::string name = Utf8(std::filesystem::u8path(own).filename());
    std::vector<ProcessId> byPath, byName;
    // Both results are kept even when false; off Windows only whether this process appears is
    // checked.
    const bool foundByPath = pf::FindProcessesByPath(Upper(own), byPath);
    const bool foundByName = pf::FindProcessesByFileName(Upper(name), byName);
#ifdef _WIN32
    ASSERT_TRUE(foundByPath);
    EXPECT_TRUE(Contains(byPath, self));
    ASSERT_TRUE(foundByName);
    EXPECT_TRUE(Contains(byName, self));
#else
    // On case-sensitive systems the upper-cased path and name must not find this process; the
    // found flag is printed for diagnosis.
    EXPECT_FALSE(Contains(byPath, self)) << foundByPath;
    EXPECT_FALSE(Contains(byName, self)) << foundByName;
#endif
}

TEST(SystemProcesses, AFileHeldOpenNamesThisProcessAsAUserOfItsFolder) {
    kova::test::ScratchDir dir;
    const std::string folder = dir / "KOVA";
    // The file sits one level down in `sub`, so a user counts even when it holds a file below the
    // folder's direct children.
    std::filesystem::create_directories(std::filesystem::u8path(folder + "/sub"));
    // The ofstream is a temporary closed at the end of this statement, so no handle is held during
    // the first search.
    std::ofstream(std::filesystem::u8path(folder + "/sub/open.txt")) << "x";
    std::vector<pf::PathUser> users;
    const int self = static_cast<int>(kova::test::OwnProcessId());
#ifndef _WIN32
    // Before the file is held open, this process must not be listed as a user.
    ASSERT_EQ(pf::FindPathUsers(folder, users), 0);
    for (const auto& user : users) EXPECT_NE(user.pid, self) << user.what << " " << user.path;
#endif

    // `held` keeps the file open until the test ends.
    std::ifstream held(std::filesystem::u8path(folder + "/sub/open.txt"));
    ASSERT_TRUE(held.is_open());
    const int rc = pf::FindPathUsers(folder, users);
#ifdef _WIN32
    // Windows tells a folder in use by moving it (the workflows' test).
    ASSERT_EQ(rc, ENOSYS);
    // GTEST_SKIP returns from the test body, so the lines below run only off Windows.
    GTEST_SKIP() << "no list of the users of a folder on Windows";
#endif
    ASSERT_EQ(rc, 0);
    // This process is found by its pid, and the image it reports must equal OwnImage.
    const auto mine = std::find_if(users.begin(), users.end(), [&](const pf::PathUser& u) { return u.pid == self; });
    ASSERT_NE(mine, users.end());
    EXPECT_EQ(mine->image, OwnImage());
    // A folder that does not exist gives ENOENT instead of an empty list.
    EXPECT_EQ(pf::FindPathUsers(dir / "none", users), ENOENT);
}

#ifdef _WIN32
TEST(SystemProcesses, TheTopLevelWindowsOfAProcessAreItsOwnOnly) {
    std::vector<intptr_t> windows;
    const auto self = static_cast<pf::ProcessId>(kova::test::OwnProcessId());
    const bool before = pf::GetTopLevelWindows(self, windows);
    const size_t count = windows.size();
    // A true result is expected to mean that at least one window was found.
    EXPECT_EQ(before, count > 0);
    // The predefined STATIC class needs no registration, and with no parent the window is
    // top-level.
    const HWND window = ::CreateWindowExW(0, L"STATIC", L"kova", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr) << ::GetLastError();
    ASSERT_TRUE(pf::GetTopLevelWindows(self, windows));
    EXPECT_GT(windows.size(), count);  // (the system may add a window of its own, an input method's)
    EXPECT_NE(std::find(windows.begin(), windows.end(), reinterpret_cast<intptr_t>(window)), windows.end());
    // Process 0 (the idle process) owns none of them.
    std::vector<intptr_t> idle;
    // Only the contents matter here; the result for process 0 is not checked.
    pf::GetTopLevelWindows(0, idle);
    EXPECT_EQ(std::find(idle.begin(), idle.end(), reinterpret_cast<intptr_t>(window)), idle.end());
    ::DestroyWindow(window);
}
#endif

}  // namespace

// The user's folders as the system names them, and a folder of the user's
// own made for this program's state.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/UserDirs.h"
#include "support/ScratchDir.h"

namespace {

namespace pf = kova::platform;

bool IsAbsolute(const std::string& path) {
#ifdef _WIN32
    // "C:/..." in this program's form: '/' between folders.
    return path.size() >= 3 && path[1] == ':' && path[2] == '/' && path.find('\\') == std::string::npos;
#else
    return !path.empty() && path.front() == '/';
#endif
}

TEST(UserFolders, HomeDesktopAndStateAreAbsoluteFolders) {
    const std::string home = pf::HomeDirectory();
    ASSERT_TRUE(IsAbsolute(home)) << home;
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(home))) << home;
    const std::string desktop = pf::DesktopDirectory();
    EXPECT_TRUE(IsAbsolute(desktop)) << desktop;
    const std::string state = pf::StateDirectory();
    ASSERT_TRUE(IsAbsolute(state)) << state;
    EXPECT_EQ(state.substr(state.size() - 5), "/kova");
}

TEST(UserFolders, AnOwnFolderIsMadeWithItsParentsAndAFileIsNone) {
    kova::test::ScratchDir dir;
    std::string base = dir.path().string();
#ifdef _WIN32
    std::replace(base.begin(), base.end(), '\\', '/');
#endif
    const std::string folder = base + "/state/kova/run";
    ASSERT_EQ(pf::PrepareOwnFolder(folder), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(pf::PrepareOwnFolder(folder), 0) << "an existing own folder is fine";

    std::ofstream(base + "/file") << "x";
    const int rc = pf::PrepareOwnFolder(base + "/file");
    EXPECT_TRUE(rc == EACCES || rc == EEXIST || rc == ENOTDIR) << rc;
    EXPECT_EQ(pf::PrepareOwnFolder("relative/folder"), EINVAL);
    EXPECT_EQ(pf::PrepareOwnFolder(""), EINVAL);
}

}  // namespace

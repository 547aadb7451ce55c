// The user's folders as the system names them, and a folder of the user's
// own made for this program's state.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/UserDirs.h"
#include "support/ScopedEnvironment.h"
#include "support/ScratchDir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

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

#ifndef _WIN32
// $XDG_STATE_HOME/kova holds the records of the folders this user opened:
// it serves only while nobody else can add, rename or remove entries in
// XDG_STATE_HOME and the kova folder is the user's alone; else the private
// folder below the home folder serves, and the one passed over is named.
TEST(UserFolders, AStateFolderOthersMayChangeIsPassedOverForThePrivateOne) {
    struct Case {
        const char* what;
        int stateMode;  // -1: XDG_STATE_HOME missing
        int kovaMode;   // -1: no kova folder in it
        bool used;
    };
    const Case cases[] = {
        {"owner-only", 0700, -1, true},
        {"readable by others", 0755, 0700, true},
        {"missing (made owner-only on the first save)", -1, -1, true},
        {"writable by the group", 0775, -1, false},
        {"writable by everyone", 0777, -1, false},
        {"sticky and writable by everyone", 01777, -1, false},
        {"kova folder readable by others", 0700, 0755, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kova::test::ScratchDir dir;
        const std::string xdg = dir / "state";
        if (c.stateMode >= 0) {
            std::filesystem::create_directory(xdg);
            if (c.kovaMode >= 0) {
                std::filesystem::create_directory(xdg + "/kova");
                ASSERT_EQ(::chmod((xdg + "/kova").c_str(), static_cast<mode_t>(c.kovaMode)), 0);
            }
            ASSERT_EQ(::chmod(xdg.c_str(), static_cast<mode_t>(c.stateMode)), 0);
        }
        kova::test::ScopedEnvironment home("HOME", dir / "home");
        kova::test::ScopedEnvironment state("XDG_STATE_HOME", xdg);
        std::string passedOver = "stale";
        const std::string chosen = pf::StateDirectory(&passedOver);
        EXPECT_EQ(chosen, c.used ? xdg + "/kova" : dir / "home/.local/state/kova");
        EXPECT_EQ(passedOver, c.used ? "" : xdg + "/kova");
        if (c.stateMode >= 0) ::chmod(xdg.c_str(), 0700);
    }
}
#endif

}  // namespace

// kova-copier's copy: a fresh copy and one over an earlier copy are runnable
// and hold the program's bytes; a link or a folder in the program's place on
// the stick, a missing program and a missing desktop fail with the path and
// leave nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "apps/kova-copier/Copier.h"
#include "support/ScratchDir.h"

namespace {

namespace fsys = std::filesystem;
using kova::copier::CopyProgram;

// Reads the whole file as bytes. A missing file reads as empty text.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CopierTest : public ::testing::Test {
protected:
    // The desktop must exist before copying, because CopyProgram fails with ENOENT when it is
    // missing.
    void SetUp() override {
        fsys::create_directories(stick_);
        fsys::create_directories(desktop_);
    }
    // Counts every entry left on the desktop, temporary files included.
    size_t DesktopEntries() const {
        return static_cast<size_t>(std::distance(fsys::directory_iterator(desktop_), fsys::directory_iterator()));
    }
    // Declared before stick_ and desktop_ because their initializers use it, and members are
    // initialized in declaration order.
    kova::test::ScratchDir scratch_;
    std::string stick_ = scratch_ / "stick";
    std::string desktop_ = scratch_ / "desktop";
};

TEST_F(CopierTest, CopiesTheProgramRunnableAndReplacesAnEarlierCopy) {
    // The second pass writes 3 << 20 = 3,145,728 bytes over the first copy.
    for (const std::string& content : {std::string("first build"), std::string(3 << 20, 'x')}) {
        std::ofstream(stick_ + "/kova", std::ios::binary | std::ios::trunc) << content;
        std::string failed;
        ASSERT_EQ(CopyProgram(stick_, desktop_, "kova", failed), 0) << failed;
        EXPECT_EQ(Read(desktop_ + "/kova"), content);
        struct stat st {};
        // lstat, so a symbolic link left at the destination would not pass as a regular file.
        ASSERT_EQ(::lstat((desktop_ + "/kova").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        EXPECT_EQ(DesktopEntries(), 1u);  // no temporary file left
    }
}

TEST_F(CopierTest, RefusesWhatIsNoRegularFileAndNamesThePath) {
    std::ofstream(scratch_ / "elsewhere") << "not the program";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string expectedPath;
    };
    // The link and the folder stand where the program should be.
    const Case cases[] = {
        {"missing", [] {}, stick_ + "/kova"},
        {"link", [&] { fsys::create_symlink(scratch_ / "elsewhere", stick_ + "/kova"); }, stick_ + "/kova"},
        {"folder", [&] { fsys::create_directory(stick_ + "/kova"); }, stick_ + "/kova"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's entry before preparing the next.
        fsys::remove_all(stick_ + "/kova");
        c.prepare();
        std::string failed;
        EXPECT_NE(CopyProgram(stick_, desktop_, "kova", failed), 0);
        EXPECT_EQ(failed, c.expectedPath);
        EXPECT_EQ(DesktopEntries(), 0u);
    }
    std::string failed;
    std::ofstream(stick_ + "/x") << "program";
    // With the desktop missing, the error is ENOENT and the path reported is the desktop.
    EXPECT_EQ(CopyProgram(stick_, scratch_ / "no-desktop", "x", failed), ENOENT);
    EXPECT_EQ(failed, scratch_ / "no-desktop");
}

TEST(CopierText, MessagesNameTheProgramAndTheFailure) {
    for (KOVA::Language language : {KOVA::Language::Japanese, KOVA::Language::English}) {
        // Success must mention the program and leave no unfilled %s. Failure must name the path,
        // in each language.
        const std::string done = kova::copier::OutcomeMessage(0, "", language);
        EXPECT_NE(done.find("kova"), std::string::npos);
        EXPECT_EQ(done.find("%s"), std::string::npos);
        const std::string failed = kova::copier::OutcomeMessage(ENOSPC, "/home/u/Desktop/kova", language);
        EXPECT_NE(failed.find("/home/u/Desktop/kova"), std::string::npos);
        EXPECT_NE(failed, done);
    }
}

}  // namespace

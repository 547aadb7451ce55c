// The session's folder watch: the folder found at once, a rename reported to
// the session's queue, nothing after the stop, and the last folder kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/Path.h"
#include "session/NoticeQueue.h"
#include "session/Session.h"
#include "support/ScratchDir.h"

namespace {

using namespace KOVA;
namespace stdfs = std::filesystem;
constexpr auto kTimeout = std::chrono::seconds(10);

TEST(SessionFolderWatch, FindsReportsAndStops) {
    kova::test::ScratchDir dir;
    const std::string root = dir / "Desktop";
    const std::string folder = root + "/KOVAフォルダ";
    stdfs::create_directories(kova::test::FsPath(folder));
    Path::SetRunID(4321);
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    auto queue = std::make_shared<CNoticeQueue>();

    auto watch = MakeFolderWatch();
    watch->Start(root, queue, SessionNotice::FolderWatch);
    EXPECT_EQ(watch->CurrentFolder(), folder);

    const std::string renamed = root + "/Renamed";
    stdfs::rename(kova::test::FsPath(folder), kova::test::FsPath(renamed));
    const auto notice = queue->Take(std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->kind, SessionNotice::FolderWatch);
    EXPECT_EQ(watch->CurrentFolder(), renamed);

    watch->Stop();
    // After the stop nothing more is posted (the thread has ended), and the
    // folder last found is still told.
    kova::test::RemoveTree(renamed);
    EXPECT_FALSE(queue->Take(std::chrono::milliseconds(0)).has_value());
    EXPECT_EQ(watch->CurrentFolder(), renamed);

    // A second start on the same object watches again.
    stdfs::create_directories(kova::test::FsPath(folder));
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    watch->Start(root, queue, SessionNotice::FolderWatch);
    EXPECT_EQ(watch->CurrentFolder(), folder);
    kova::test::RemoveTree(folder);
    ASSERT_TRUE(queue->Take(std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout)).has_value());
    EXPECT_EQ(watch->CurrentFolder(), "");
}

}  // namespace

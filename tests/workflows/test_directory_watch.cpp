// The folder watch on real folders: the KOVA folder renamed, deleted, a
// folder of another kind appearing, a copy of the folder, the marker lost,
// changes inside the folder, the stop while a change is handled, roots that
// cannot be watched.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/Path.h"
#include "core/ProfileIni.h"
#include "platform/FolderChanges.h"
#include "support/ScratchDir.h"
#include "support/PosixFiles.h"
#include "workflows/DirectoryWatch.h"

namespace {

using namespace KOVA;
namespace stdfs = std::filesystem;
// Every wait in this file gives up after this long, so a notice or change that never comes fails
// the test instead of hanging it.
constexpr auto kTimeout = std::chrono::seconds(10);
// The message the fixture's listener is registered with in StartWatch; the rename test checks that
// the notice carries exactly this value.
constexpr uint32_t kMessage = 0x8004;

// A listener that records its notices.
class RecordingTarget : public kova::platform::INoticeTarget {
public:
    // Appends under the lock and notifies only after the lock is released, so a woken WaitFor can
    // take the lock at once; it always reports the notice as delivered.
    bool PostNotice(uint32_t message, intptr_t first, intptr_t second) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_notices.push_back({message, first, second});
        }
        m_changed.notify_all();
        return true;
    }
    // The count is cumulative: after one notice, WaitFor(1) returns true at once and WaitFor(2)
    // waits for a second one or returns false after kTimeout.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kTimeout, [&] { return m_notices.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_notices.size();
    }
    struct Entry {
        uint32_t message;
        intptr_t first, second;
    };
    // Returns a copy, so callers can index the result without holding the lock while the watch
    // thread keeps posting.
    std::vector<Entry> Notices() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_notices;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Notices in arrival order; notices[0] is the first one posted.
    std::vector<Entry> m_notices;
};

// The private watch with a count of the changes it has handled, and a gate
// that can hold a change before it is handled.
class CountingWatch : public CPrivateDirectoryWatchThread {
public:
    // The gate is opened before Stop so that a change held in OnChange can run to its end; with
    // the gate closed, that OnChange would stay blocked in its wait.
    ~CountingWatch() override {
        Open();
        Stop();
    }
    // Counts completed base OnChange calls, including the first search that Start runs, so one
    // change in the root after Start is WaitHandled(2).
    bool WaitHandled(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kTimeout, [&] { return m_handled >= count; });
    }
    size_t Handled() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_handled;
    }
    // Changes wait at the gate until Open.
    void Close() {
        // Only OnChange calls that reach the gate after this wait there; a change already past the
        // gate goes on.
        std::lock_guard<std::mutex> lock(m_lock);
        m_gateClosed = true;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_gateClosed = false;
        }
        // One condition variable serves the gate, the entry count and the handled count, so
        // notify_all is needed to reach whichever waiter is blocked.
        m_changed.notify_all();
    }
    // OnChange has been entered `count` times (the first search counts).
    bool WaitEntered(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kTimeout, [&] { return m_entered >= count; });
    }

protected:
    // The entry is counted and announced before the gate wait, so a test can learn through
    // WaitEntered that a change has arrived while it is still held, then act before it is handled.
    void OnChange(const CFileWatchThreadParam& param) override {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            ++m_entered;
            m_changed.notify_all();
            // The wait releases m_lock while the gate is closed, so Open and the test's own waits
            // can take the lock meanwhile.
            m_changed.wait(lock, [&] { return !m_gateClosed; });
        }
        // The base handling runs without m_lock held, so posting to listeners, or a Stop on
        // another thread, never waits on this class's lock.
        CPrivateDirectoryWatchThread::OnChange(param);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Incremented only after the base handling returns, so WaitHandled(n) means the n-th
            // change is fully handled, not just started.
            ++m_handled;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_handled = 0;
    size_t m_entered = 0;
    // All three counters and the gate are guarded by m_lock and signalled through m_changed.
    bool m_gateClosed = false;
};

class DirectoryWatchTest : public ::testing::Test {
protected:
    // The run ID is set before the folder is made, so folder_'s marker carries kRunId.
    void SetUp() override {
        root_ = dir_ / "Desktop";
        stdfs::create_directories(kova::test::FsPath(root_));
        Path::SetRunID(kRunId);
        folder_ = MakeKovaFolder("KOVAフォルダ", kRunId);
        listener_ = std::make_shared<RecordingTarget>();
    }

    // A folder marked with `id` (the run ID stays what it was).
    std::string MakeKovaFolder(const std::string& name, int32_t id, const std::string& parent = {}) {
        const std::string folder = Path::Combine(parent.empty() ? root_ : parent, name);
        stdfs::create_directories(kova::test::FsPath(folder));
        std::ofstream(kova::test::FsPath(folder + "/note.txt")) << "private";
        // The run ID is swapped only for the marking and then restored: MakeKovaFolder("Earlier",
        // 77) leaves a marker with 77 while GetRunID() stays 1000.
        const int32_t run = Path::GetRunID();
        Path::SetRunID(id);
        EXPECT_TRUE(Path::MarkKovaFolder(folder));
        Path::SetRunID(run);
        return folder;
    }

    // Started as the tray window does: the listener comes after the first search.
    void StartWatch() {
        // The listener is added after Start, so the first search, which runs inside Start, has
        // nobody to post to.
        ASSERT_TRUE(watch_.Start(root_));
        watch_.AddListener(listener_, kMessage);
    }

    // The ID the folder's marker carries.
    static int32_t MarkerId(const std::string& folder) {
        // Reads the ID key from the marker file's KOVA section; 0 when the file or key is missing.
        return KOVA::ProfileGetInt(Path::DesktopIniPath(folder), Path::kKovaSection, Path::kIdKey, 0);
    }

    static constexpr int32_t kRunId = 1000;
    kova::test::ScratchDir dir_;
    std::string root_;
    std::string folder_;
    std::shared_ptr<RecordingTarget> listener_;
    // Declared last, so it is destroyed first: its destructor opens the gate and stops before the
    // listener and the scratch directory go.
    CountingWatch watch_;
};

TEST_F(DirectoryWatchTest, TheFolderIsKnownAtOnceAndTheFirstSearchNotifiesNobody) {
    StartWatch();
    EXPECT_EQ(watch_.GetCurrentFolder(), folder_);
    EXPECT_TRUE(watch_.Watching());
    EXPECT_TRUE(watch_.Failures().empty());
    // One handled change right after Start: the first search has already run inside Start.
    EXPECT_EQ(watch_.Handled(), 1u);
    EXPECT_EQ(listener_->Count(), 0u);
}

TEST_F(DirectoryWatchTest, AFolderOfAnEarlierRunIsFoundWithoutTheIdAndMarkedForThisRun) {
    kova::test::RemoveTree(folder_);
    const std::string earlier = MakeKovaFolder("Earlier", 77);
    StartWatch();
    EXPECT_EQ(watch_.GetCurrentFolder(), earlier);
    EXPECT_TRUE(Path::IsKovaFolder(earlier, true));
    // The watch rewrites the earlier folder's marker with the current run ID, replacing 77.
    EXPECT_EQ(MarkerId(earlier), Path::GetRunID());
}

TEST_F(DirectoryWatchTest, RenamingTheFolderReportsItsNewPath) {
    StartWatch();
    const std::string renamed = Path::Combine(root_, "名前を変えた");
    stdfs::rename(kova::test::FsPath(folder_), kova::test::FsPath(renamed));
    ASSERT_TRUE(listener_->WaitFor(1));
    EXPECT_EQ(watch_.GetCurrentFolder(), renamed);
    const auto notices = listener_->Notices();
    EXPECT_EQ(notices[0].message, kMessage);
    // The rename notice carries no data in its two parameters; the new path is read from
    // GetCurrentFolder.
    EXPECT_EQ(notices[0].first, 0);
    EXPECT_EQ(notices[0].second, 0);
    EXPECT_TRUE(Path::IsKovaFolder(renamed, true));
}

TEST_F(DirectoryWatchTest, DeletingTheFolderReportsNoFolder) {
    StartWatch();
    kova::test::RemoveTree(folder_);
    ASSERT_TRUE(listener_->WaitFor(1));
    EXPECT_EQ(watch_.GetCurrentFolder(), "");
}

TEST_F(DirectoryWatchTest, AnUnrelatedFolderOnlyRenewsTheId) {
    StartWatch();
    stdfs::create_directory(kova::test::FsPath(Path::Combine(root_, "Other")));
    // Two handled changes: the first search plus the new folder in the root.
    ASSERT_TRUE(watch_.WaitHandled(2));
    EXPECT_EQ(listener_->Count(), 0u);
    EXPECT_EQ(watch_.GetCurrentFolder(), folder_);
    // The folder's ID is now the time of the change, and that is the run ID.
    EXPECT_NE(Path::GetRunID(), kRunId);
    EXPECT_EQ(MarkerId(folder_), Path::GetRunID());
    EXPECT_TRUE(Path::IsKovaFolder(folder_, true));
}

TEST_F(DirectoryWatchTest, ACopyIsIgnoredUntilTheFolderGoesThenFoundAndMarked) {
    StartWatch();
    // A copy made earlier (it keeps an earlier ID) appears in the root at once.
    const std::string outside = dir_ / "elsewhere";
    stdfs::create_directories(kova::test::FsPath(outside));
    const std::string made = MakeKovaFolder("Copy", 55, outside);
    const std::string copy = Path::Combine(root_, "Copy");
    // The copy is built outside the root and moved in, so the watch sees it appear in one step
    // with its ID of 55 already in place.
    stdfs::rename(kova::test::FsPath(made), kova::test::FsPath(copy));
    ASSERT_TRUE(watch_.WaitHandled(2));
    EXPECT_EQ(listener_->Count(), 0u);
    EXPECT_EQ(watch_.GetCurrentFolder(), folder_);
    // While the original exists the copy is left untouched: its marker still says 55.
    EXPECT_EQ(MarkerId(copy), 55);

    // With the original gone, the copy is taken as the folder and its marker is renewed for this
    // run.
    kova::test::RemoveTree(folder_);
    ASSERT_TRUE(listener_->WaitFor(1));
    EXPECT_EQ(watch_.GetCurrentFolder(), copy);
    EXPECT_TRUE(Path::IsKovaFolder(copy, true));
}

TEST_F(DirectoryWatchTest, AFolderThatLostItsMarkerInPlaceIsMarkedAgainNotLost) {
    StartWatch();
    for (const char* loss : {"deleted", "another ID"}) {
        SCOPED_TRACE(loss);
        // Handled() keeps counting across both rounds, so each round waits for one more than it
        // started with.
        const size_t before = watch_.Handled();
        if (std::string(loss) == "deleted") {
            stdfs::remove(kova::test::FsPath(Path::DesktopIniPath(folder_)));
        } else {
            const int32_t run = Path::GetRunID();
            // Re-marking under run ID 55 gives the marker another ID while the folder stays where
            // it was.
            Path::SetRunID(55);
            ASSERT_TRUE(Path::MarkKovaFolder(folder_));
            Path::SetRunID(run);
            EXPECT_EQ(MarkerId(folder_), 55);
        }
        EXPECT_FALSE(Path::IsKovaFolder(folder_, true));
        // Changes inside the folder are not seen; the next one in the root is.
        const std::string other = Path::Combine(root_, std::string("Other ") + loss);
        stdfs::create_directory(kova::test::FsPath(other));
        // The new folder in the root makes the watch search again and re-mark the folder in place,
        // with no notice sent.
        ASSERT_TRUE(watch_.WaitHandled(before + 1));
        EXPECT_EQ(listener_->Count(), 0u);
        EXPECT_EQ(watch_.GetCurrentFolder(), folder_);
        EXPECT_TRUE(Path::IsKovaFolder(folder_, true));
    }
}

TEST_F(DirectoryWatchTest, AnotherFolderPutUnderTheOldNameIsNotTakenForIt) {
    StartWatch();
    const std::string renamed = Path::Combine(root_, "Moved");
    // In one step for the watch: the folder moves and a copy with this run's
    // ID takes its name.
    watch_.Close();
    stdfs::rename(kova::test::FsPath(folder_), kova::test::FsPath(renamed));
    // Two entries: the first search plus the held rename.
    ASSERT_TRUE(watch_.WaitEntered(2));
    // The impostor is marked with this run's ID and then moved under the old name while the change
    // is still held.
    MakeKovaFolder("Impostor", Path::GetRunID(), dir_.str());
    stdfs::rename(kova::test::FsPath(dir_ / "Impostor"), kova::test::FsPath(folder_));
    watch_.Open();
    ASSERT_TRUE(listener_->WaitFor(1));
    // The watch follows the moved folder, not the same-named folder now at the old path.
    EXPECT_EQ(watch_.GetCurrentFolder(), renamed);
}

TEST_F(DirectoryWatchTest, StopWhileAChangeIsHandledFinishesItAndPostsToNobodyGone) {
    StartWatch();
    watch_.Close();
    const std::string renamed = Path::Combine(root_, "Renamed");
    stdfs::rename(kova::test::FsPath(folder_), kova::test::FsPath(renamed));
    ASSERT_TRUE(watch_.WaitEntered(2));
    // The receiver goes away while the change waits.
    std::weak_ptr<RecordingTarget> gone = listener_;
    // Dropping the test's only owning pointer destroys the listener; expired() shows the watch
    // holds no owning reference to it.
    listener_.reset();
    ASSERT_TRUE(gone.expired());
    // Stop runs on another thread because the change is still held at the gate; Open then lets
    // that change finish, and the wait bounds the stop by kTimeout.
    auto stopped = std::async(std::launch::async, [&] { watch_.Stop(); });
    watch_.Open();
    ASSERT_EQ(stopped.wait_for(kTimeout), std::future_status::ready);
    EXPECT_FALSE(watch_.Watching());
    // The change held during the stop was handled to its end: the new path was recorded.
    EXPECT_EQ(watch_.GetCurrentFolder(), renamed);
    // Nothing is watched any more.
    const size_t handled = watch_.Handled();
    stdfs::create_directory(kova::test::FsPath(Path::Combine(root_, "After")));
    stdfs::rename(kova::test::FsPath(renamed), kova::test::FsPath(folder_));
    // A second Stop after the watch has stopped changes nothing; the destructor calls it once
    // more.
    watch_.Stop();
    // Neither the new folder nor the rename back was handled after the stop.
    EXPECT_EQ(watch_.Handled(), handled);
}

TEST_F(DirectoryWatchTest, ARemovedListenerHearsNothing) {
    StartWatch();
    auto second = std::make_shared<RecordingTarget>();
    watch_.AddListener(second, 0x9000);
    watch_.AddListener(second, 0x9001);  // the message changes, the entry stays one
    // Removing one listener leaves the other; only the second can receive the deletion notice.
    watch_.RemoveListener(listener_);
    kova::test::RemoveTree(folder_);
    ASSERT_TRUE(second->WaitFor(1));
    // Waiting for the handled change as well ensures the removed listener would already have been
    // posted to if it were still registered.
    ASSERT_TRUE(watch_.WaitHandled(2));
    EXPECT_EQ(listener_->Count(), 0u);
    const auto notices = second->Notices();
    ASSERT_EQ(notices.size(), 1u);
    // The later AddListener replaced the message, so the one notice carries 0x9001.
    EXPECT_EQ(notices[0].message, 0x9001u);
}

TEST_F(DirectoryWatchTest, RootsThatCannotBeWatchedAreReportedWithTheirPath) {
    const std::string file = dir_ / "file";
    std::ofstream(kova::test::FsPath(file)) << "x";
    const std::string link = dir_ / "link";
    struct Case {
        std::string root;
        int code;
    };
    // A missing root fails with ENOENT and a plain file with ENOTDIR, each reported with the root
    // as given.
    std::vector<Case> cases = {{dir_ / "missing", ENOENT}, {file, ENOTDIR}};
    // The symlink case is only added where the platform has POSIX files.
    if (kova::test::kPosixFiles) {
        stdfs::create_directory_symlink(root_, link);
        cases.push_back({link, ENOTDIR});  // never followed
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        // A fresh watch per case, so each failure list starts empty.
        CountingWatch watch;
        EXPECT_FALSE(watch.Start(c.root));
        EXPECT_FALSE(watch.Watching());
        const auto failures = watch.Failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].code, c.code);
        EXPECT_EQ(failures[0].path, c.root);
        // The first search ran all the same.
        EXPECT_EQ(watch.Handled(), 1u);
    }
}

// ---- the generic watch ------------------------------------------------------------------

// Counts the changes per watched folder.
class FolderCounter : public CFileWatchThread {
public:
    // Stops in the destructor so the watch thread ends before the members it writes to are
    // destroyed.
    ~FolderCounter() override { Stop(); }
    // The predicate counts how often `path` was recorded; it runs with m_lock held, which is why
    // Count takes no lock of its own.
    bool WaitFor(const std::string& path, size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kTimeout, [&] { return Count(path) >= count; });
    }
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen;
    }

protected:
    // Records the path of the parameter the change came with, so each watched folder's changes can
    // be told apart.
    void OnChange(const CFileWatchThreadParam& param) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_seen.push_back(param.m_strPath);
        }
        m_changed.notify_all();
    }

private:
    // Must only be called with m_lock held, as it is from WaitFor's predicate.
    size_t Count(const std::string& path) const { return std::count(m_seen.begin(), m_seen.end(), path); }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_seen;
};

TEST(FileWatchThread, EachWatchedFolderCallsWithItsOwnParameter) {
    kova::test::ScratchDir dir;
    const std::string folders = dir / "folders";
    const std::string files = dir / "files";
    for (const char* name : {"folders", "files", "subtree", "nothing"})
        stdfs::create_directories(kova::test::FsPath(dir / name));
    FolderCounter watch;
    std::vector<CFileWatchThreadParam> params;
    // Each parameter pairs a folder with the kind of names to watch; folders changes go to the
    // folder watch, file names to the file watch.
    params.emplace_back(folders, 0, FILE_NOTIFY_CHANGE_DIR_NAME);
    params.emplace_back(files, 0, FILE_NOTIFY_CHANGE_FILE_NAME);
    // With 1 as its second argument this folder is refused with EOPNOTSUPP; a zero filter below is
    // refused with EINVAL.
    params.emplace_back(dir / "subtree", 1, FILE_NOTIFY_CHANGE_DIR_NAME);
    params.emplace_back(dir / "nothing", 0, 0);
    // StartWatch succeeds although two of the four folders fail; the failures are listed in the
    // order of the parameters.
    ASSERT_TRUE(watch.StartWatch(params));
    EXPECT_TRUE(watch.Seen().empty()) << "no first check unless asked for";
    const auto failures = watch.Failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].code, EOPNOTSUPP);
    EXPECT_EQ(failures[0].path, dir / "subtree");
    EXPECT_EQ(failures[1].code, EINVAL);
    EXPECT_EQ(failures[1].path, dir / "nothing");

    // A new folder where folder names are watched is reported under that folder's own path, a new
    // file where file names are watched under its own.
    stdfs::create_directory(kova::test::FsPath(folders + "/counted"));
    ASSERT_TRUE(watch.WaitFor(folders, 1));
    std::ofstream(kova::test::FsPath(files + "/counted.txt")) << "x";
    ASSERT_TRUE(watch.WaitFor(files, 1));
    watch.Stop();
    EXPECT_FALSE(watch.Watching());
}

TEST(FolderChanges, OnlyNamesOfTheWantedKindDirectlyInTheFolderAreReported) {
    using kova::platform::FolderChanges;
    kova::test::ScratchDir dir;
    const std::string a = dir / "a";
    const std::string b = dir / "b";
    const std::string c = dir / "c";
    stdfs::create_directories(kova::test::FsPath(a + "/KOVA"));
    stdfs::create_directories(kova::test::FsPath(b));
    stdfs::create_directories(kova::test::FsPath(c));
    FolderChanges changes;
    // Open and Add return 0 on success; Add fills in the ID that Wait later reports for that
    // folder.
    ASSERT_EQ(changes.Open(), 0);
    int wa = -1, wb = -1, wc = -1;
    ASSERT_EQ(changes.Add(a, FolderChanges::kFolderNames, wa), 0);
    ASSERT_EQ(changes.Add(b, FolderChanges::kFolderNames, wb), 0);
    ASSERT_EQ(changes.Add(c, FolderChanges::kFileNames, wc), 0);
    // Not reported: a file where folders are watched, a folder where files
    // are, and anything inside a folder of the watched folder.
    std::ofstream(kova::test::FsPath(a + "/file.txt")) << "x";
    stdfs::create_directory(kova::test::FsPath(c + "/folder"));
    stdfs::create_directory(kova::test::FsPath(a + "/KOVA/sub"));
    stdfs::rename(kova::test::FsPath(a + "/KOVA/sub"), kova::test::FsPath(a + "/KOVA/sub2"));
    std::ofstream(kova::test::FsPath(a + "/KOVA/file")) << "x";
    stdfs::create_directory(kova::test::FsPath(b + "/new"));
    // Events are queued in order: had any of the first been reported, `a` or
    // `c` would come with or before `b`.
    std::vector<int> changed;
    int error = 0;
    // Wait fills `changed` with the IDs of the watches that saw a change.
    ASSERT_EQ(changes.Wait(changed, error), FolderChanges::WaitResult::Changed);
    EXPECT_EQ(changed, std::vector<int>{wb});

    // Renames in and out are changes; a file where files are watched is one.
    stdfs::rename(kova::test::FsPath(a + "/KOVA"), kova::test::FsPath(b + "/KOVA"));
    ASSERT_EQ(changes.Wait(changed, error), FolderChanges::WaitResult::Changed);
    // A rename out of `a` and into `b` is a change for both; the IDs are compared as a set since
    // their order is not fixed.
    EXPECT_EQ(std::set<int>(changed.begin(), changed.end()), (std::set<int>{wa, wb}));
    std::ofstream(kova::test::FsPath(c + "/file.txt")) << "x";
    ASSERT_EQ(changes.Wait(changed, error), FolderChanges::WaitResult::Changed);
    EXPECT_EQ(changed, std::vector<int>{wc});

    // The stop signal wakes the wait and stays until it is reset.
    changes.Signal();
    // The signal is not consumed by a Wait: both calls return Stopped until Reset clears it.
    EXPECT_EQ(changes.Wait(changed, error), FolderChanges::WaitResult::Stopped);
    EXPECT_EQ(changes.Wait(changed, error), FolderChanges::WaitResult::Stopped);
    changes.Reset();

    // A watched folder that goes away ends its watch; the last one ends the wait.
    for (const std::string& folder : {a, b, c}) kova::test::RemoveTree(folder);
    // Removing the folders may first be reported as changes; the bound of six keeps the loop
    // finite should NoWatch never come.
    for (int round = 0; round < 6; ++round) {
        const auto result = changes.Wait(changed, error);
        if (result == FolderChanges::WaitResult::NoWatch) break;
        ASSERT_EQ(result, FolderChanges::WaitResult::Changed);
    }
    EXPECT_EQ(changes.Watches(), 0u);
    // With no watch left, every further Wait returns NoWatch at once.
    EXPECT_EQ(changes.Wait(changed, error), FolderChanges::WaitResult::NoWatch);
}

}  // namespace

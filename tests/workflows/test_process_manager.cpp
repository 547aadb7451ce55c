// The process manager: the processes of the system, the program file each
// runs, the processes of a program found by its path and by its file name,
// and the users of a folder with their program.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "platform/Processes.h"
#include "support/ChildMode.h"
#include "support/ScratchDir.h"

namespace {

namespace pf = kova::platform;
using pf::ProcessId;

// Returns the full path of the running test program, which the tests use as the expected image
// path of their own process. On Windows it is converted from wide text to UTF-8 bytes with forward
// slashes. On Linux it is the target of the /proc/self/exe link, which the kernel gives already
// resolved.
std::string OwnImage() {
#ifdef _WIN32
    wchar_t buffer[32768];
    // n is the number of characters written, so the wstring built from it leaves out the unused
    // rest of the buffer.
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
    // u8string yields char8_t text, which is copied byte by byte because std::string holds plain
    // char.
    const std::u8string text = std::filesystem::path(std::wstring(buffer, n)).u8string();
    std::string path(text.begin(), text.end());
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
#else
    return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

// A program that runs until it is ended: /bin/sleep, or on Windows this
// test program in its child mode.
#ifdef _WIN32
const std::string kSleeper = OwnImage();
// The copy gets its own file name, so a search by that file name can match only the child and not
// this test program.
const char* const kSleeperName = "kova-copied-sleep.exe";
#else
// Run with the argument "60", so it outlives any test; CopiedChild kills it sooner.
const std::string kSleeper = "/bin/sleep";
const char* const kSleeperName = "kova-copied-sleep";
#endif

// The DISABLED_ prefix keeps gtest from running this in an ordinary run. A child started in the
// "Sleep" child mode runs it and sleeps 60 seconds until it is killed.
TEST(ChildMode, DISABLED_Sleep) { std::this_thread::sleep_for(std::chrono::seconds(60)); }

// Linear search, because the id lists come in no stated order.
bool Contains(const std::vector<ProcessId>& ids, ProcessId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

ProcessId Self() { return kova::test::OwnProcessId(); }

// A child process running a copy of a program, ended and reaped at the end.
class CopiedChild {
public:
    // Copies the program into the scratch folder, sets owner-only permissions including execute,
    // and starts the copy with its output sent to "<name>.out" beside it. A failed spawn is
    // reported through EXPECT_EQ, and pid_ then stays at -1, so the destructor does nothing.
    CopiedChild(const kova::test::ScratchDir& dir, const std::string& program, const std::string& name) {
        path_ = dir / name;
        std::filesystem::copy_file(program, path_);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
        const std::string out = dir / (name + ".out");
#ifdef _WIN32
        // Forward slashes make path_ match the form that OwnImage and the image lookups compare
        // against.
        std::replace(path_.begin(), path_.end(), '\\', '/');
        EXPECT_EQ(pf::SpawnProcess(kova::test::ChildModeArguments(path_, "Sleep"), "", out, out, pid_), 0);
#else
        path_ = std::filesystem::canonical(path_).string();  // as the kernel tells it
        EXPECT_EQ(pf::SpawnProcess({path_, "60"}, "", out, out, pid_), 0);
#endif
    }
    // Kills the child and then waits for it, so no zombie is left and its id is not left reserved
    // for later tests.
    ~CopiedChild() {
        if (pid_ <= 0) return;
        pf::KillProcess(pid_);
        int status = 0;
        pf::WaitProcess(pid_, status);
    }
    CopiedChild(const CopiedChild&) = delete;
    CopiedChild& operator=(const CopiedChild&) = delete;

    ProcessId Id() const { return static_cast<ProcessId>(pid_); }
    const std::string& Path() const { return path_; }

    // The child runs its program (after the exec, not the forked copy of us).
    bool WaitForImage() const {
        // Polls up to 1000 times, 10 ms apart, which is about 10 seconds. Between fork and exec
        // the child still shows this test program's image, so the comparison succeeds only once
        // the exec has happened.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (pf::GetProcessImagePath(Id()) == path_) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    // The copied program's path, in the resolved form the image lookups return.
    std::string path_;
    // Stays -1 until SpawnProcess sets it, and the destructor's check relies on that.
    int pid_ = -1;
};

TEST(ProcessManager, EnumeratesThisProcessAndItsParent) {
    // The list starts with a sentinel id, so the check below shows that EnumProcessIds replaces
    // the contents instead of appending to them.
    std::vector<ProcessId> ids{12345678};
    ASSERT_TRUE(pf::EnumProcessIds(ids));
    EXPECT_FALSE(Contains(ids, 12345678)) << "the list is emptied first";
    EXPECT_TRUE(Contains(ids, Self()));
#ifndef _WIN32
    // The parent check runs only off Windows, where getppid is available.
    EXPECT_TRUE(Contains(ids, static_cast<ProcessId>(::getppid())));
#endif
    EXPECT_FALSE(Contains(ids, 0));
}

TEST(ProcessManager, ImagePathOfThisProcessOfIdZeroAndOfNoProcess) {
    // Compares against OwnImage, so the lookup must return the same resolved, forward-slash form.
    EXPECT_EQ(pf::GetProcessImagePath(Self()), OwnImage());
    EXPECT_EQ(pf::GetProcessImagePath(0), "");
    // Above the kernel's largest process id (4194304); on Windows ids are
    // multiples of 4.
    EXPECT_EQ(pf::GetProcessImagePath(4194305u), "");
}

TEST(ProcessManager, FindsThisTestProgramByPathAndByFileName) {
    std::vector<ProcessId> ids{1};
    // ids starts as {1}. The loop below requires every returned id to run this program, so a kept
    // seed would fail unless process 1 were this program.
    ASSERT_TRUE(pf::FindProcessesByPath(OwnImage(), ids));
    EXPECT_TRUE(Contains(ids, Self()));
    for (ProcessId id : ids) EXPECT_EQ(pf::GetProcessImagePath(id), OwnImage());

    const std::string name = std::filesystem::path(OwnImage()).filename().string();
    // Only the final path component is given, with no folder.
    ASSERT_TRUE(pf::FindProcessesByFileName(name, ids));
    EXPECT_TRUE(Contains(ids, Self()));
}

TEST(ProcessManager, NamesThatMatchNothing) {
    const std::string own = OwnImage();
    // Used only in the Linux case, so the attribute silences the warning on Windows.
    [[maybe_unused]] std::string upper = own;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string name = std::filesystem::path(own).filename().string();
    struct Case {
        const char* what;
        std::string path;
        std::string name;
    } cases[] = {
        {"empty", "", ""},
#ifndef _WIN32
        {"other letter case (Linux names are case-sensitive)", upper, std::string(name.size(), 'X')},
#endif
        {"a folder of the path", std::filesystem::path(own).parent_path().string(), "tests"},
        {"a prefix", own.substr(0, own.size() - 1), name.substr(0, name.size() - 1)},
        {"a name with a folder", "/" + name, "workflows/" + name},
        {"another name", own + "x", "x" + name},
    };
    // Each search starts from a list holding this process's own id. A search that matches nothing
    // must return false and leave the list empty.
    for (const Case& c : cases) {
        // Each failure is labelled with the case's description.
        SCOPED_TRACE(c.what);
        std::vector<ProcessId> ids{Self()};
        EXPECT_FALSE(pf::FindProcessesByPath(c.path, ids));
        EXPECT_TRUE(ids.empty());
        ids = {Self()};
        EXPECT_FALSE(pf::FindProcessesByFileName(c.name, ids));
        EXPECT_TRUE(ids.empty());
    }
}

TEST(ProcessManager, AChildStartedFromACopiedProgramIsFoundByItsPathOnly) {
    kova::test::ScratchDir dir;
    CopiedChild child(dir, kSleeper, kSleeperName);
    // The child must have exec'd before the search, otherwise it may still show the forked test
    // program's image.
    ASSERT_TRUE(child.WaitForImage());

    std::vector<ProcessId> ids;
    // Exactly one match is expected, because the copy's path and file name are unique to this
    // child.
    ASSERT_TRUE(pf::FindProcessesByPath(child.Path(), ids));
    EXPECT_EQ(ids, std::vector<ProcessId>{child.Id()});
    ASSERT_TRUE(pf::FindProcessesByFileName(kSleeperName, ids));
    EXPECT_EQ(ids, std::vector<ProcessId>{child.Id()});
    // The original program is another file.
#ifdef _WIN32
    pf::FindProcessesByPath(kSleeper, ids);
#else
    // canonical resolves any link in /bin/sleep, giving the same resolved form as the paths
    // reported for processes. The return value is ignored, because only the child's absence
    // matters here.
    pf::FindProcessesByPath(std::filesystem::canonical(kSleeper).string(), ids);
#endif
    EXPECT_FALSE(Contains(ids, child.Id()));
}

TEST(ProcessManager, AProgramFileDeletedWhileRunningNoLongerMatchesItsPath) {
#ifdef _WIN32
    GTEST_SKIP() << "a running program's file cannot be deleted on Windows";
#endif
    kova::test::ScratchDir dir;
    // This uses /bin/sleep directly, since the Windows skip above returns before this point.
    CopiedChild child(dir, "/bin/sleep", "kova-deleted-sleep");
    ASSERT_TRUE(child.WaitForImage());
    // The running child's program file is removed. The image then reads as the old path with "
    // (deleted)" appended, so an exact path search no longer finds it.
    std::filesystem::remove(child.Path());
    std::vector<ProcessId> ids;
    EXPECT_FALSE(pf::FindProcessesByPath(child.Path(), ids));
    EXPECT_EQ(pf::GetProcessImagePath(child.Id()), child.Path() + " (deleted)");
}

TEST(ProcessManager, PathUsersNameTheProcessItsProgramAndTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no list of a folder's users on Windows (the move test tells a folder in use)";
#else
    kova::test::ScratchDir dir;
    const std::string folder = dir / "KOVA";
    // The file is created inside a subfolder and held open by this process, so that this process
    // counts as a user of the folder through an open descriptor.
    std::filesystem::create_directories(folder + "/sub");
    std::ofstream(folder + "/sub/open.txt") << "x";
    std::ifstream held(folder + "/sub/open.txt");
    ASSERT_TRUE(held.is_open());

    std::vector<pf::PathUser> users;
    // Returns 0 on success and an errno-style code on failure, as the ENOENT case below shows.
    ASSERT_EQ(pf::FindPathUsers(folder, users), 0);
    // rfind(..., 0) == 0 tests for the "fd/" prefix, selecting this process's open-file entry
    // rather than an entry of another kind.
    auto mine = std::find_if(users.begin(), users.end(),
                             [](const pf::PathUser& u) { return u.pid == ::getpid() && u.what.rfind("fd/", 0) == 0; });
    ASSERT_NE(mine, users.end());
    // The reported path is the fully resolved path of the open file, not the folder that was
    // searched.
    EXPECT_EQ(mine->path, std::filesystem::canonical(folder + "/sub/open.txt").string());
    EXPECT_EQ(mine->image, OwnImage());

    // A folder of it that is only open (being listed) is no use.
    held.close();
    {
        // The unique_ptr closes the directory stream at the end of the block, including when an
        // ASSERT leaves early.
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir((folder + "/sub").c_str()), ::closedir);
        ASSERT_TRUE(listing);
        ASSERT_EQ(pf::FindPathUsers(folder, users), 0);
        // With only the listing open, no entry may name this process.
        for (const auto& user : users) EXPECT_NE(user.pid, ::getpid()) << user.what << " " << user.path;
    }

    // A sibling folder whose name begins the same is not inside.
    std::filesystem::create_directories(folder + "2");
    std::ofstream(folder + "2/x") << "x";
    std::ifstream other(folder + "2/x");
    ASSERT_TRUE(other.is_open());
    ASSERT_EQ(pf::FindPathUsers(folder, users), 0);
    for (const auto& user : users) EXPECT_NE(user.pid, ::getpid()) << user.what << " " << user.path;

    // A folder that does not exist gives ENOENT instead of an empty list.
    EXPECT_EQ(pf::FindPathUsers(dir / "none", users), ENOENT);
#endif
}

TEST(ProcessManager, AChildWorkingInsideTheFolderIsAUserWithItsProgram) {
#ifdef _WIN32
    GTEST_SKIP() << "no list of a folder's users on Windows (the move test tells a folder in use)";
#else
    kova::test::ScratchDir dir;
    const std::string folder = dir / "KOVA";
    std::filesystem::create_directories(folder);
    // A uniquely named copy of sleep, so the image comparison below can only match this child.
    std::filesystem::copy_file("/bin/sleep", dir / "kova-cwd-sleep");
    const std::string program = std::filesystem::canonical(dir / "kova-cwd-sleep").string();
    // The child's current folder is the KOVA folder.
    const auto previous = std::filesystem::current_path();
    // The child takes its current folder from the parent when it is spawned. The parent's folder
    // is restored straight after the spawn and before any ASSERT.
    std::filesystem::current_path(folder);
    int pid = -1;
    const int rc = pf::SpawnProcess({program, "60"}, "", dir / "out", dir / "out", pid);
    std::filesystem::current_path(previous);
    ASSERT_EQ(rc, 0);
    std::vector<pf::PathUser> users;
    bool found = false;
    // Polls up to 1000 times, 10 ms apart, because the child's current folder and image show the
    // new program only after its exec.
    for (int attempt = 0; attempt < 1000 && !found; ++attempt) {
        ASSERT_EQ(pf::FindPathUsers(folder, users), 0);
        for (const auto& user : users)
            found = found || (user.pid == pid && user.what == "cwd" && user.image == program);
        if (!found) usleep(10000);
    }
    // The child is killed and reaped before the result is checked.
    pf::KillProcess(pid);
    int status = 0;
    pf::WaitProcess(pid, status);
    EXPECT_TRUE(found);
#endif
}

}  // namespace

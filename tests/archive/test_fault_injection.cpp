// The countdown that stops a process dead at the n-th mutating file-system
// operation: which operations count, and that the stop comes before the
// operation and without any clean-up.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <string>

#include "platform/FaultInjection.h"
#include "platform/FileSystem.h"
#include "support/ScratchDir.h"

namespace fs = kova::platform;
namespace fault = kova::platform::fault;

namespace {

#ifdef _WIN32
// The stop itself is tested across processes in test_windows_files.
constexpr const char* kNoFork = "the child runs in a forked process";
constexpr bool kLinksAndFifos = false;  // this layer makes neither on Windows

int RunChild(uint64_t, const std::function<void()>&) {
    ADD_FAILURE() << kNoFork;
    return -1;
}
#else
constexpr bool kLinksAndFifos = true;

// Runs `work` in a child armed to stop at operation n; returns the child's
// exit status (-1 when it did not exit normally).
int RunChild(uint64_t n, const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        fault::ArmCrashAt(n);
        work();
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

class FaultInjection : public ::testing::Test {
protected:
    void TearDown() override { fault::Disarm(); }
    kova::test::ScratchDir dir_;
};

TEST_F(FaultInjection, StopsBeforeTheNthOperation) {
#ifdef _WIN32
    GTEST_SKIP() << kNoFork;
#endif
    const std::string base = dir_ / "d";
    for (uint64_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const std::string root = base + std::to_string(n);
        ASSERT_EQ(fs::MakeDirectory(root), 0);
        const int status = RunChild(n, [&] {
            for (int i = 1; i <= 3; ++i) fs::MakeDirectory(root + "/" + std::to_string(i));
        });
        if (n <= 3) {
            EXPECT_EQ(status, fault::kCrashExitStatus);
        } else {
            EXPECT_EQ(status, 0);
        }
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(fs::Exists(root + "/" + std::to_string(i)), static_cast<uint64_t>(i) < n) << i;
    }
}

TEST_F(FaultInjection, NoDestructorsRunAfterTheStop) {
#ifdef _WIN32
    GTEST_SKIP() << kNoFork;
#endif
    const std::string marker = dir_ / "marker";
    struct WriteOnExit {
        std::string path;
        ~WriteOnExit() {
            fault::Disarm();
            fs::NativeHandle h;
            if (fs::Open(path, fs::kOpenWrite | fs::kOpenCreate, 0600, h) == 0) fs::Close(h);
        }
    };
    const int status = RunChild(1, [&] {
        WriteOnExit guard{marker};
        fs::MakeDirectory(dir_ / "x");
    });
    EXPECT_EQ(status, fault::kCrashExitStatus);
    EXPECT_FALSE(fs::Exists(marker));
    EXPECT_FALSE(fs::Exists(dir_ / "x"));
}

TEST_F(FaultInjection, CountsOnlyOperationsThatChangeTheDisk) {
    const std::string file = dir_ / "f";
    const std::string dir = dir_ / "sub";
    fs::NativeHandle h = fs::kInvalidHandle;
    struct Step {
        const char* what;
        std::function<int()> op;
        uint64_t counted;
        bool linkOrFifo = false;
    };
    char buffer[4] = {};
    size_t got = 0;
    uint64_t position = 0;
    fs::FileStatus st;
    uint32_t attributes = 0;
    uint64_t space = 0;
    const fs::Timespec t{1000, 0};
    const std::vector<Step> steps = {
        {"open create", [&] { return fs::Open(file, fs::kOpenReadWrite | fs::kOpenCreate, 0600, h); }, 1},
        {"write", [&] { return fs::Write(h, "abcd", 4); }, 1},
        {"write at", [&] { return fs::WriteAt(h, "xy", 2, 1); }, 1},
        {"read at", [&] { return fs::ReadAt(h, buffer, 4, 0, got); }, 0},
        {"seek", [&] { return fs::Seek(h, 0, 0, position); }, 0},
        {"read", [&] { return fs::Read(h, buffer, 4, got); }, 0},
        {"set length", [&] { return fs::SetLength(h, 2); }, 1},
        {"preallocate", [&] { return fs::Preallocate(h, 8); }, 1},
        {"sync", [&] { return fs::Sync(h); }, 1},
        {"data sync", [&] { return fs::DataSync(h); }, 1},
        {"stat handle", [&] { return fs::StatHandle(h, st); }, 0},
        {"handle times", [&] { return fs::SetHandleTimes(h, &t, &t); }, 1},
        {"handle mode", [&] { return fs::SetHandleMode(h, 0600); }, 1},
        {"close", [&] { return fs::Close(h); }, 0},
        {"open read", [&] { return fs::Open(file, fs::kOpenRead, 0, h); }, 0},
        {"close again", [&] { return fs::Close(h); }, 0},
        {"open truncate", [&] { return fs::Open(file, fs::kOpenRead | fs::kOpenTruncate, 0, h); }, 1},
        {"close third", [&] { return fs::Close(h); }, 0},
        {"stat", [&] { return fs::Stat(file, st); }, 0},
        {"path times", [&] { return fs::SetPathTimes(file, &t, &t); }, 1},
        {"path mode", [&] { return fs::SetPathMode(file, 0600); }, 1},
        {"dos attributes get", [&] { return fs::GetDosAttributes(file, attributes); }, 0},
        {"dos attributes set", [&] { return fs::SetDosAttributes(file, 0x02); }, 1},
        {"free space", [&] { return fs::FreeSpace(file, space); }, 0},
        {"mkdir", [&] { return fs::MakeDirectory(dir); }, 1},
        {"rename", [&] { return fs::Rename(file, dir + "/g", true); }, 1},
        {"symlink", [&] { return fs::MakeSymlink("g", dir + "/l"); }, 1, true},
        {"fifo", [&] { return fs::MakeFifo(dir + "/p"); }, 1, true},
        {"remove link", [&] { return fs::RemoveFile(dir + "/l"); }, 1, true},
        {"remove fifo", [&] { return fs::RemoveFile(dir + "/p"); }, 1, true},
        {"remove file", [&] { return fs::RemoveFile(dir + "/g"); }, 1},
        {"sync volume", [&] { return fs::SyncFileSystem(dir); }, 1},
        {"rmdir", [&] { return fs::RemoveDirectory(dir); }, 1},
    };
    for (const auto& step : steps) {
        if (step.linkOrFifo && !kLinksAndFifos) continue;
        fault::StartCounting();
        EXPECT_EQ(step.op(), 0) << step.what;
        EXPECT_EQ(fault::MutationsCounted(), step.counted) << step.what;
    }
}

TEST_F(FaultInjection, InertUntilArmedAndAfterDisarm) {
    fault::StartCounting();
    fault::Disarm();
    ASSERT_EQ(fs::MakeDirectory(dir_ / "a"), 0);
    EXPECT_EQ(fault::MutationsCounted(), 0u);
#ifdef _WIN32
    GTEST_SKIP() << kNoFork;
#endif
    // An armed countdown in a child does not reach the parent.
    EXPECT_EQ(RunChild(1, [&] { fs::MakeDirectory(dir_ / "b"); }), fault::kCrashExitStatus);
    EXPECT_EQ(fs::MakeDirectory(dir_ / "c"), 0);
    EXPECT_FALSE(fs::Exists(dir_ / "b"));
}

}  // namespace

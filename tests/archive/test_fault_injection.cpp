// The countdown that stops a process dead at the n-th mutating file-system
// operation: which operations count, and that the stop comes before the
// operation and without any clean-up.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32/WindowsApi.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "platform/FaultInjection.h"
#include "platform/FileSystem.h"
#include "support/ScratchDir.h"

namespace fs = kova::platform;
namespace fault = kova::platform::fault;

namespace {

#ifdef _WIN32
// Steps marked linkOrFifo are skipped where this is false.
constexpr bool kLinksAndFifos = false;  // this layer makes neither on Windows
#else
constexpr bool kLinksAndFifos = true;
#endif

// Writes a marker file when destroyed (which a stopped process never does).
struct WriteOnExit {
    // The existence of the marker file is the signal. Its content is never read.
    std::string path;
    ~WriteOnExit() {
        // This disarms first, so the marker's own Open with create is not a counted operation that
        // could itself stop the process.
        fault::Disarm();
        fs::NativeHandle h;
        if (fs::Open(path, fs::kOpenWrite | fs::kOpenCreate, 0600, h) == 0) fs::Close(h);
    }
};

// What a child does once armed, by name, so that a child that is a new
// start of this program (Windows) finds it as a forked one does.
const std::map<std::string, void (*)(const std::string&)>& Works() {
    // The map is built once. Parent and child find a work by the same key, which is passed as text
    // on Windows.
    static const std::map<std::string, void (*)(const std::string&)> works{
        {"three folders",
         [](const std::string& root) {
             // This is three counted operations, numbered 1 to 3.
             for (int i = 1; i <= 3; ++i) fs::MakeDirectory(root + "/" + std::to_string(i));
         }},
        {"guarded folder",
         [](const std::string& dir) {
             // The guard is made before the mkdir. If the stop comes at that mkdir, its destructor
             // never runs.
             WriteOnExit guard{dir + "/marker"};
             fs::MakeDirectory(dir + "/x");
         }},
        {"one folder", [](const std::string& path) { fs::MakeDirectory(path); }},
    };
    return works;
}

#ifdef _WIN32
// Work names must contain no '|'. The path is everything after the second '|', so a '|' in the
// path is kept.
constexpr wchar_t kChildVariable[] = L"KOVA_FAULT_CHILD";  // "<n>|<work>|<path>"

// Runs the work `work` on `where` in a child armed to stop at operation n:
// this program started again with only the child test below; returns the
// child's exit code (-1 when it could not be run).
int RunChild(uint64_t n, const std::string& work, const std::string& where) {
    namespace win = kova::platform::win32;
    // 32768 wide chars is the size allowed here. A length equal to the size means the name was
    // cut, so -1 is returned.
    wchar_t self[32768] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (length == 0 || length >= std::size(self)) return -1;
    // The command reruns this program with only the disabled child test.
    std::wstring command = L"\"" + std::wstring(self, length) +
                           L"\" --gtest_also_run_disabled_tests --gtest_filter=FaultInjectionChild.DISABLED_Run";
    const std::string request = std::to_string(n) + "|" + work + "|" + where;
    // The child inherits the variable when it starts.
    if (!::SetEnvironmentVariableW(kChildVariable, win::Widen(request).c_str())) return -1;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(kChildVariable, nullptr);
    if (!started) return -1;
    // These hold the process and thread handles so both are closed on every return path.
    win::UniqueHandle child(process.hProcess);
    win::UniqueHandle thread(process.hThread);
    DWORD code = 0;
    if (::WaitForSingleObject(child.Get(), INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(child.Get(), &code)) {
        return -1;
    }
    // The exit code is compared with kCrashExitStatus by the callers.
    return static_cast<int>(code);
}

// The child of RunChild.
TEST(FaultInjectionChild, DISABLED_Run) {
    namespace win = kova::platform::win32;
    wchar_t value[32768] = {};
    const DWORD length = ::GetEnvironmentVariableW(kChildVariable, value, static_cast<DWORD>(std::size(value)));
    // Without the variable this test was not started by RunChild, so it stops here.
    ASSERT_TRUE(length > 0 && length < std::size(value)) << "runs as the child of the FaultInjection tests";
    const std::string request = win::Narrow(std::wstring_view(value, length));
    // For example, with "2|three folders|C:\x", first is 1 and second is 15. That gives n = 2, the
    // work "three folders", and the path "C:\x".
    const size_t first = request.find('|');
    const size_t second = request.find('|', first + 1);
    ASSERT_NE(std::string::npos, second);
    const auto work = Works().find(request.substr(first + 1, second - first - 1));
    ASSERT_NE(Works().end(), work);
    // The child arms itself before the work, so counting starts at the work's first operation.
    fault::ArmCrashAt(std::stoull(request.substr(0, first)));
    work->second(request.substr(second + 1));
    // _Exit skips destructors and test teardown. An exit code of 0 means the work finished without
    // a stop.
    std::_Exit(0);
}
#else
// Runs the work `work` on `where` in a forked child armed to stop at
// operation n; returns the child's exit status (-1 when it did not exit
// normally).
int RunChild(uint64_t n, const std::string& work, const std::string& where) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only the forked child is armed. The parent's countdown is untouched.
        fault::ArmCrashAt(n);
        Works().at(work)(where);
        ::_exit(0);
    }
    int status = 0;
    // Any fork failure, or a wait that fails, is reported as -1.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal did not exit normally, so this gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

class FaultInjection : public ::testing::Test {
protected:
    // This disarms after every test, even one that failed early.
    void TearDown() override { fault::Disarm(); }
    kova::test::ScratchDir dir_;
};

TEST_F(FaultInjection, StopsBeforeTheNthOperation) {
    const std::string base = dir_ / "d";
    // With three folders, n = 1 to 3 stop before the n-th mkdir. n = 4 is never reached, so the
    // child exits with 0.
    for (uint64_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const std::string root = base + std::to_string(n);
        ASSERT_EQ(fs::MakeDirectory(root), 0);
        const int status = RunChild(n, "three folders", root);
        if (n <= 3) {
            EXPECT_EQ(status, fault::kCrashExitStatus);
        } else {
            EXPECT_EQ(status, 0);
        }
        // Folder i exists only when i < n. For n = 2, only folder 1 was made.
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(fs::Exists(root + "/" + std::to_string(i)), static_cast<uint64_t>(i) < n) << i;
    }
}

TEST_F(FaultInjection, NoDestructorsRunAfterTheStop) {
    const std::string marker = dir_ / "marker";
    // Operation 1 is the mkdir of x, which runs after the guard is made.
    const int status = RunChild(1, "guarded folder", dir_.str());
    EXPECT_EQ(status, fault::kCrashExitStatus);
    // The marker is absent, so the guard's destructor did not run.
    EXPECT_FALSE(fs::Exists(marker));
    // x is absent, so the stop came before the operation.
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
    // These are targets for the read and status steps, kept alive for the whole table.
    char buffer[4] = {};
    size_t got = 0;
    uint64_t position = 0;
    fs::FileStatus st;
    uint32_t attributes = 0;
    uint64_t space = 0;
    const fs::Timespec t{1000, 0};
    // The steps run in order and share h: the handle opened by "open create" is used by the
    // following steps until "close". The file is later renamed into dir before it is removed, and
    // dir is removed last.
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
        // The count restarts for each step, so each step's expected number is that step's count
        // alone.
        fault::StartCounting();
        // Every step must succeed, so the count is never taken from a failed call.
        EXPECT_EQ(step.op(), 0) << step.what;
        EXPECT_EQ(fault::MutationsCounted(), step.counted) << step.what;
    }
}

TEST_F(FaultInjection, InertUntilArmedAndAfterDisarm) {
    fault::StartCounting();
    // After Disarm nothing is counted, so the mkdir that follows leaves the count at 0.
    fault::Disarm();
    ASSERT_EQ(fs::MakeDirectory(dir_ / "a"), 0);
    EXPECT_EQ(fault::MutationsCounted(), 0u);
    // An armed countdown in a child does not reach the parent.
    EXPECT_EQ(RunChild(1, "one folder", dir_ / "b"), fault::kCrashExitStatus);
    // The parent's own mkdir goes through, because the child's arming does not affect the parent.
    EXPECT_EQ(fs::MakeDirectory(dir_ / "c"), 0);
    EXPECT_FALSE(fs::Exists(dir_ / "b"));
}

}  // namespace

// A program that turned crash dumps off writes no memory image: on Linux a
// child process that called it is not dumpable and may write no core file
// (and a crash of it leaves none); on Windows the fault boxes are off.
#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/CrashDumps.h"
#include "support/ScratchDir.h"

namespace {

namespace pf = kova::platform;

#ifndef _WIN32

// Runs `body` in a forked child after DisableCrashDumps (when `disable`);
// the child's exit status, or 128 + the signal that ended it.
template <typename Body>
int InChild(bool disable, Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (disable && pf::DisableCrashDumps() != 0) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 0 when the process may not dump, else which check failed.
int DumpState() {
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 1;
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0) return 2;
    if (core.rlim_cur != 0 || core.rlim_max != 0) return 3;
    return 0;
}

TEST(CrashDumps, AChildThatTurnedThemOffIsNotDumpableAndHasNoCoreLimit) {
    EXPECT_EQ(InChild(true, DumpState), 0);
    // The same checks see a difference without the call (the test program
    // itself is dumpable), so they can fail.
    EXPECT_EQ(InChild(false, [] { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1 ? 0 : 1; }), 0);
}

TEST(CrashDumps, TheLimitCannotBeRaisedAgainAndACrashLeavesNoCoreFile) {
    kova::test::ScratchDir dir;
    const int status = InChild(true, [&] {
        // The hard limit is 0: not even the program itself can raise it.
        const rlimit some{1 << 20, 1 << 20};
        if (::setrlimit(RLIMIT_CORE, &some) == 0) return 4;
        if (::chdir(dir.path().c_str()) != 0) return 5;
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
        return 6;
    });
    EXPECT_EQ(status, 128 + SIGSEGV);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ADD_FAILURE() << "left in the working folder: " << entry.path();
    }
}

#else

TEST(CrashDumps, NoFaultBoxesAfterTheCall) {
    const UINT wanted = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
    const UINT before = ::SetErrorMode(0);
    ASSERT_EQ(::GetErrorMode() & wanted, 0u);
    EXPECT_EQ(pf::DisableCrashDumps(), 0);
    EXPECT_EQ(::GetErrorMode() & wanted, wanted);
    ::SetErrorMode(before | wanted);
}

#endif

}  // namespace

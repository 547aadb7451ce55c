// The test program started again as a child: a disabled test that only runs
// when asked for by name, and tells its parent through files in a folder.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/Processes.h"

namespace kova::test {

inline kova::platform::ProcessId OwnProcessId() {
#ifdef _WIN32
    return static_cast<kova::platform::ProcessId>(::GetCurrentProcessId());
#else
    return static_cast<kova::platform::ProcessId>(::getpid());
#endif
}

// The arguments that run only the child-mode test `name` of this program.
inline std::vector<std::string> ChildModeArguments(const std::string& program, const std::string& name) {
    return {program, "--gtest_filter=ChildMode.DISABLED_" + name, "--gtest_also_run_disabled_tests"};
}

}  // namespace kova::test

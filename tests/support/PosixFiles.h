// What the tests can plant in a file system beyond plain files and folders.
#pragma once

#include <gtest/gtest.h>

namespace kova::test {

// Whether the tests can plant symbolic links, FIFOs and POSIX permission
// bits. Windows has no FIFOs in the file system and keeps only a read-only
// attribute on files; its links need a privilege users lack by default (and
// Wine cannot make them). The cases that need one skip, saying why.
#ifdef _WIN32
inline constexpr bool kPosixFiles = false;
#else
inline constexpr bool kPosixFiles = true;
#endif

}  // namespace kova::test

#define KOVA_SKIP_WITHOUT_SYMLINKS() \
    if (!::kova::test::kPosixFiles) GTEST_SKIP() << "no symbolic links for the tests on Windows"
#define KOVA_SKIP_WITHOUT_FIFOS() \
    if (!::kova::test::kPosixFiles) GTEST_SKIP() << "no FIFOs on Windows"
#define KOVA_SKIP_WITHOUT_POSIX_MODES() \
    if (!::kova::test::kPosixFiles) GTEST_SKIP() << "no POSIX permission bits on Windows"

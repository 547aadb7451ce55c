// Small helpers of the Linux platform files around raw system calls.
#pragma once

#include <fcntl.h>

#include <cerrno>

#include "platform/FileSystem.h"

namespace kova::platform::posix_detail {

// Runs `f` again while it fails with EINTR.
template <typename F>
auto RetryEintr(F f) {
    decltype(f()) r;
    do {
        r = f();
    } while (r == -1 && errno == EINTR);
    return r;
}

// errno, never 0 for a call that failed.
inline int LastError() { return errno != 0 ? errno : EIO; }

// The access, creation and kind flags of an OpenFlag set as open(2) flags
// (with O_CLOEXEC); following links and blocking are each caller's own.
inline int AccessOpenFlags(unsigned flags) {
    int oflags = O_CLOEXEC;
    switch (flags & 0x3u) {
    case kOpenWrite:
        oflags |= O_WRONLY;
        break;
    case kOpenReadWrite:
        oflags |= O_RDWR;
        break;
    default:
        oflags |= O_RDONLY;
        break;
    }
    if ((flags & kOpenCreate) != 0) oflags |= O_CREAT;
    if ((flags & kOpenTruncate) != 0) oflags |= O_TRUNC;
    if ((flags & kOpenExclusive) != 0) oflags |= O_EXCL;
    if ((flags & kOpenDirectory) != 0) oflags |= O_DIRECTORY;
    return oflags;
}

}  // namespace kova::platform::posix_detail

// Small helpers of the Linux platform files around raw system calls.
#pragma once

#include <cerrno>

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

}  // namespace kova::platform::posix_detail

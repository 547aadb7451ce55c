/*
 * Turns off core dumps by a zero core-size limit and by making the process non-dumpable.
 */
#include "platform/CrashDumps.h"

#include <errno.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace kova::platform {

int DisableCrashDumps() {
    int first = 0;
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) first = errno;
    // Both steps are tried; the first failure's errno is returned.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 && first == 0) first = errno;
    return first;
}

}  // namespace kova::platform

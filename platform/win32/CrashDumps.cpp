#include "platform/CrashDumps.h"

#include <windows.h>

namespace kova::platform {

int DisableCrashDumps() {
    // No "program has stopped working" box (its debug and report choices
    // write a memory image), no box for a missing disk or file either. The
    // program itself installs no handler that writes a dump.
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    return 0;
}

}  // namespace kova::platform

// kova-win: the Windows edition. Started from the USB memory, it opens the
// KOVA folder of that memory (after the password, or at once on a
// registered PC), stays in the task tray with the main dialog on demand,
// and hides the folder again on hide and exit or at the end of the Windows
// session. It reads no command line and no environment: the drive is the
// letter its own path begins with, taken only when that volume lies on an
// attached USB device (a USB SSD that Windows calls a fixed disk as well as
// a removable stick); from any other drive it says so and ends.
#include <windows.h>

#include <utility>

#include "apps/kova-win/ProgramRun.h"
#include "platform/CrashDumps.h"
#include "platform/Volumes.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything is typed or read: a crash writes no memory image.
    kova::platform::DisableCrashDumps();
    KOVA::SessionOptions options;
    options.programDrive = [] { return kova::platform::ProgramDriveRoot(); };
    return kova::win::RunProgram(std::move(options));
}

// The run of kova-win from start to end: the session over the tray window,
// the log-in and unlock, the message loop until hide and exit. The program's
// entry gives the session its options (where the drive comes from).
#pragma once

#include "session/Session.h"

namespace kova::win {

// Runs the program with `options`; the process exit status.
int RunProgram(KOVA::SessionOptions options);

}  // namespace kova::win

// No memory image of this program is ever written: a crash of a program
// started from a USB memory would otherwise leave the typed password in a
// core file in the working folder, which may be the memory itself.
#pragma once

namespace kova::platform {

// Turns crash dumps off for this process: on Linux the process is no longer
// dumpable (PR_SET_DUMPABLE 0, which also keeps other processes of the user
// from reading its memory or its /proc entries) and the core file limit is
// 0, soft and hard (the limit passes on to the programs it starts); on
// Windows the system shows no fault dialog (which would offer to write a
// dump) and the program writes no dump of its own. Called first thing in
// every program's main. 0, or the system error code of the first step that
// failed (the others are still taken).
int DisableCrashDumps();

}  // namespace kova::platform

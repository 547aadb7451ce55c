// Child processes: start a program with its standard streams on files,
// deliver an interrupt (Ctrl-C) to it, wait for its end.
#pragma once

#include <string>
#include <vector>

namespace kova::platform {

// The Windows command line of `argv`, quoted so that the C runtime's parser
// (and CommandLineToArgvW) gives the same arguments back: argv[0] in quotes
// with '/' turned into '\\' (a program path is read without escapes), every
// other argument quoted when it is empty or holds a blank, tab or quote,
// with backslashes doubled only before a quote or the closing quote.
std::string QuoteCommandLine(const std::vector<std::string>& argv);

// Starts argv[0] (a path) with `argv`; standard input reads `inputPath`
// ("/dev/null" when empty), standard output and error are written to
// `outputPath` and `errorPath` (created or cut). The child gets no
// controlling terminal of ours (it starts a session of its own). 0 or the
// system error code.
int SpawnProcess(const std::vector<std::string>& argv, const std::string& inputPath, const std::string& outputPath,
                 const std::string& errorPath, int& pid);

// Sends SIGINT, as Ctrl-C at a terminal would (on Windows: sets the child's
// interrupt request, which its InterruptWatch counts, or sends Ctrl-Break
// to its process group). 0 or the system error code.
int InterruptProcess(int pid);

// Ends the child at once (SIGKILL; on Windows TerminateProcess with status
// 137), as a crash or a power cut would: no handler, no clean-up. 0 or the
// system error code.
int KillProcess(int pid);

// Waits for the child's end: `status` is its exit status, or 128 + the
// signal number when a signal ended it. 0 or the system error code.
int WaitProcess(int pid, int& status);

// Whether the child has ended (without waiting); when it has, `status` as above.
bool ProcessEnded(int pid, int& status);

}  // namespace kova::platform

// The controlling terminal: questions and secret input for command-line
// programs. Every function returns 0 on success or a system error code and
// never throws.
#pragma once

#include <string>

#include "platform/Secret.h"  // ClearSecret for the lines read here

namespace kova::platform {

// Whether standard input, output or error is a terminal.
bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();
// Whether the process has a controlling terminal that can be opened.
bool HasControllingTerminal();
// Columns of the terminal behind standard error; 0 when unknown.
int StandardErrorColumns();

// Writes `prompt` to the controlling terminal (/dev/tty; on Windows the
// console, CONIN$ and CONOUT$, with Ctrl-C and Ctrl-Break in place of the
// signals and Ctrl-Z alone on a line in place of Ctrl-D) and reads one line
// with echo off; the trailing newline is not part of `out`. The terminal
// settings are restored before the function returns, also when SIGINT,
// SIGTERM, SIGQUIT or SIGHUP arrives while it waits: then ECANCELED is
// returned and `out` is empty. The end-of-input key (Ctrl-D) on an empty
// line also gives ECANCELED: the question was not answered. ENXIO when there
// is no terminal. The line is read without the terminal's line limit (the
// erase and kill keys still work); a secret of more than 64 KiB is refused
// with EMSGSIZE. The internal line buffer is cleared before it is released.
int ReadSecretFromTerminal(const std::string& prompt, std::string& out);

// The same with echo on, for short answers, read with the terminal's line
// editing: a line of 4095 bytes or more may have been cut by the terminal
// and is refused with EMSGSIZE.
int ReadLineFromTerminal(const std::string& prompt, std::string& out);

}  // namespace kova::platform

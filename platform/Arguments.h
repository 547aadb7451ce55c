// What a program's main() takes from the system: its arguments as UTF-8,
// and a console that shows UTF-8 output.
#pragma once

#include <string>
#include <vector>

namespace kova::platform {

// The program's arguments, argv[0] first, as UTF-8. On Windows they are
// read from the wide command line (GetCommandLineW, CommandLineToArgvW):
// argv of main() holds them in the ANSI code page, where a name may have
// lost characters. Elsewhere `argv` as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes the console show what the program writes as UTF-8 (on Windows the
// console's output code page becomes 65001, restored when the program
// ends); nothing elsewhere.
void UseUtf8Console();

}  // namespace kova::platform

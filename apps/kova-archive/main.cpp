// kova-archive: see Tool.h.
#include <iostream>
#include <string>
#include <vector>

#include "apps/kova-archive/Console.h"
#include "apps/kova-archive/Tool.h"
#include "platform/Arguments.h"
#include "platform/CrashDumps.h"

int main(int argc, char** argv) {
    // Before anything is typed or read: a crash writes no memory image.
    kova::platform::DisableCrashDumps();
    kova::platform::UseUtf8Console();
    std::vector<std::string> args = kova::platform::ProgramArguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    kova::cli::CSystemConsole console;
    kova::cli::ToolStreams streams{std::cin, std::cout, std::cerr, console};
    return kova::cli::Run(args, streams);
}

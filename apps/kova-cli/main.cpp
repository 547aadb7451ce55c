// kova-cli: see Cli.h.
#include <iostream>
#include <string>
#include <vector>

#include "apps/kova-cli/Cli.h"
#include "apps/kova-cli/CliTerminal.h"
#include "core/Path.h"
#include "platform/Arguments.h"
#include "platform/CrashDumps.h"

int main(int argc, char** argv) {
    // Before anything is typed or read: a crash writes no memory image.
    kova::platform::DisableCrashDumps();
    kova::platform::UseUtf8Console();
    std::vector<std::string> args = kova::platform::ProgramArguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    Path::GetRunID();  // the run ID is fixed at start
    kova::kovacli::CSystemTerminal terminal;
    kova::kovacli::CliStreams streams{std::cin, std::cout, std::cerr, terminal};
    return kova::kovacli::Run(args, streams);
}

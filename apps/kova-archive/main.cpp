// kova-archive: see Tool.h.
#include <iostream>
#include <string>
#include <vector>

#include "apps/kova-archive/Console.h"
#include "apps/kova-archive/Tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kova::cli::CSystemConsole console;
    kova::cli::ToolStreams streams{std::cin, std::cout, std::cerr, console};
    return kova::cli::Run(args, streams);
}

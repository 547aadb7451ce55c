#include "platform/Arguments.h"

namespace kova::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return args;
}

// Terminals take the bytes as they are; the locale says how they are shown.
void UseUtf8Console() {}

}  // namespace kova::platform

// Feeds arbitrary text to the command parser. The bytes are read as UTF-8
// (invalid bytes become escape characters), so every wide string the parser
// can meet is reachable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/CommandParser.h"
#include "archive/WideText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring line = TOLMLibV2::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    TOLMLibV2::CommandOptions options;
    const bool ok = TOLMLibV2::CtolmParseCommandW(line.c_str(), options);
    if (ok && options.m_nCommand != TOLMLibV2::COMMAND_CREATE && options.m_nCommand != TOLMLibV2::COMMAND_EXTRACT) {
        __builtin_trap();
    }
    // A line that splits into arguments must join back into a line that
    // splits into the same arguments.
    if (const auto arguments = TOLMLibV2::SplitCommandArguments(line)) {
        bool representable = true;
        for (const auto& argument : *arguments) {
            if (argument.empty()) representable = false;
        }
        if (representable) {
            const auto joined = TOLMLibV2::JoinCommandArguments(*arguments);
            if (!joined || TOLMLibV2::SplitCommandArguments(*joined) != arguments) __builtin_trap();
        }
    }
    return 0;
}

// The Windows command-line quoting, kept pure so that it is checked on every system.
#include "platform/Process.h"

namespace kova::platform {

namespace {

void AppendQuoted(std::string& line, const std::string& arg) {
    // An empty argument falls through to the quoting path and becomes "", so it still counts as an
    // argument.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

// The program name is treated apart from the others: its '/' become '\' and it is wrapped in plain
// quotes, with no escaping.
std::string QuoteCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += ' ';
        if (i == 0) {
            std::string program = argv[0];
            for (char& c : program)
                if (c == '/') c = '\\';
            line += '"' + program + '"';
        } else {
            AppendQuoted(line, argv[i]);
        }
    }
    return line;
}

}  // namespace kova::platform

// The archive command language: tokenizer, parser and the helpers that build
// command lines.
//
// A command line is "A" (create) or "E" (extract), followed by switches
// ("-" name value, e.g. -etAES, -p"secret") and positional tokens (the
// archive path, then the items to archive). Tokens are separated by spaces; a
// token holding a double quote runs to the next double quote followed by a
// space, and a doubled double quote stands for one double quote.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/CommandOptions.h"

namespace TOLMLibV2 {

// Resets `out`, then reads and validates the command. On failure `out` is
// reset again and false is returned. A null command line fails.
bool CtolmParseCommandW(const wchar_t* commandLine, CommandOptions& out);

// Splits a command line into tokens (pairs of double quotes already reduced
// to one; outer quotes of values are still there). Empty tokens are dropped.
// Returns nothing when a quoted token is not closed and the line does not end
// with a double quote.
std::optional<std::vector<std::wstring>> TokenizeCommandLine(std::wstring_view line);

// Removes the outer double quotes of a value of at least two characters that
// begins and ends with one.
std::wstring UnquoteCommandValue(std::wstring_view value);

// Wraps the text in double quotes and doubles every double quote inside.
std::wstring QuoteCommandArgument(std::wstring_view text);

// Builds a command line from argv-style arguments so that
// SplitCommandArguments gives back exactly the same arguments. An argument
// that starts with "-" becomes a switch token: its name stays as it is and the
// value after the name is quoted when it holds a space or a double quote
// (-p"pa""ss w"). Other arguments are quoted when they hold a space or a double
// quote. Returns nothing when an argument cannot be written: an empty
// argument that is not a switch.
std::optional<std::wstring> JoinCommandArguments(const std::vector<std::wstring>& arguments);

// The inverse of JoinCommandArguments: tokenizes the line and removes the
// quoting of each switch value and positional token the way the parser does.
std::optional<std::vector<std::wstring>> SplitCommandArguments(std::wstring_view line);

}  // namespace TOLMLibV2

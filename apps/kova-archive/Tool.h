// kova-archive: the archive command language on the command line.
//
//   kova-archive a -etAES -ekl32 -ebl16 -ecmCBC [-pSECRET] ARCHIVE ITEM...
//   kova-archive e [-pSECRET] -edirDEST -ao1 -edo0 ARCHIVE
//   kova-archive l [-pSECRET] [-u] [--json] ARCHIVE
//   kova-archive t [-pSECRET] [-u] ARCHIVE
//
// Run() is the whole program with its streams and terminal injected, so that
// tests run it in-process.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "apps/kova-archive/Console.h"

namespace kova::cli {

// Exit statuses.
enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_SYSTEM_ERROR = 1,
    EXIT_BAD_COMMAND = 2,
    EXIT_ARCHIVE_REJECTED = 3,
    EXIT_BUSY = 4,
    EXIT_CANCELLED = 130,
};

struct ToolStreams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    IConsole& console;
};

// `args` are the program's arguments without the program name, as the system
// gave them (UTF-8 bytes). Returns the exit status.
int Run(const std::vector<std::string>& args, ToolStreams& streams);

// The help text.
std::string HelpText();

// Maps a job result with the job state's outcome to an exit status and writes
// the error and hint lines to `err`. `archive` names the archive in messages.
int ReportJobResult(int result, const std::string& archive, std::ostream& err);

}  // namespace kova::cli

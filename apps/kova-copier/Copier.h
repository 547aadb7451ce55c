// kova-copier: USB memories formatted with FAT are mounted with `showexec`,
// so the desktop edition that a stick carries cannot be started from it.
// The copier copies that program to the user's desktop folder (replacing an
// earlier copy), makes the copy runnable and reports the outcome in one box.
#pragma once

#include <string>

#include "core/Messages.h"

namespace kova::copier {

// The name of the program the stick carries, and of its copy.
inline constexpr char kBundleName[] = "kova";

// Copies `sourceFolder`/`name` (a regular file, never through a symbolic
// link) to `desktopFolder`/`name`: written to a new temporary file beside the
// target, flushed, given mode 0755 and moved over an earlier copy. 0 or the
// system error, with the path it concerns in `failedPath`; nothing is left
// behind on a failure.
int CopyProgram(const std::string& sourceFolder, const std::string& desktopFolder, const std::string& name,
                std::string& failedPath);

// The texts of the three keys, in a language.
enum class CopierText { BundleName, CompletedFormat, ErrorFormat };
const char* CopierTextOf(CopierText key, KOVA::Language language);
// The box's message: the completed or the error format with the program's
// name; an error adds the system's text and the path.
std::string OutcomeMessage(int error, const std::string& failedPath, KOVA::Language language);

}  // namespace kova::copier

// The archive library's command entry points: one call runs a whole job from
// a command line, with the process-wide notify target and outcome (see
// JobState.h), one job at a time; and a few operations on archive files
// without a job. The entry points are a layer over the typed jobs of
// ArchiveJob.h, which programs of their own should call instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveJob.h"
#include "archive/ItemRecord.h"

namespace TOLMLibV2 {

// Runs the command (see CtolmParseCommandW) to its end on the calling thread
// and returns the job result: 0, JOB_BUSY, JOB_BAD_COMMAND, JOB_FAILED,
// JOB_CANCELLED or -1. The outcome stays readable through GetErrorData and
// GetErrorStringW. Never throws.
int ExecuteCommandW(const wchar_t* command);

// 1 when `path` is a file that starts with this format's signature and
// version 2; else 0 with the error data {1, 1} (a folder, another
// signature), {1, 2} (another version) or {2, error} with the path.
int IsArchiveFileW(const wchar_t* path);

// 1 when `path` is an archive (part 0) or one of its numbered parts P.1,
// P.2 ...; `partIndex` (may be null) receives the part number.
int FindArchivePartW(const wchar_t* path, int* partIndex);

// Deletes the archive and its numbered parts. Returns 1, or 0 with the
// error data {2, error} and the failing path.
int DeleteArchiveFilesW(const wchar_t* path);

// Decodes every item of an archive and checks it (content digests included)
// without writing anything: a job like the others (busy test, events 11 to
// 15 and 12, outcome).
int TestArchiveW(const wchar_t* archivePath, const wchar_t* password, bool usePasswordLess);

// Reads an archive's item directory under the job rules (busy test, outcome).
int ListArchiveW(const wchar_t* archivePath, const wchar_t* password, bool usePasswordLess,
                 std::vector<CItemRecord>& items);

// Settings of later jobs run through the entry points above (and the part
// size the file operations above assume).
void SetArchiveJobSettings(const ArchiveJobSettings& settings);
ArchiveJobSettings GetArchiveJobSettings();

}  // namespace TOLMLibV2

// The extraction job: recreates an archive's files and folders under a
// destination folder, or, in verify mode, decodes and checks everything
// without writing.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/ArchiveJob.h"
#include "archive/SplitFile.h"

namespace TOLMLibV2 {

struct CommandOptions;

// Runs the extraction job for a checked request (see ExtractArchive), or with
// `verifyOnly` decodes and checks every item without writing anything; the
// events go through `sender`.
JobOutcome RunExtraction(const ExtractRequest& request, bool verifyOnly, CNotifySender& sender,
                         const OutcomeHook& beforeEnd = {});

struct ExtractJobSettings {
    uint32_t partSize = kDefaultPartSize;
    unsigned threads = 0;  // 0: one per core
    // Give extracted items their stored owner and group. Only honoured when
    // the process may give files to other users (root); off, everything
    // extracted belongs to the user who runs the job.
    bool restoreOwners = false;
    bool verifyOnly = false;  // decode and check every item, write nothing
    // Called on the decoding thread after each chunk of a file's data with the
    // file's bytes done. Tests use it to hold a worker in the middle of an item.
    std::function<void(uint64_t itemDone)> afterChunk = {};
};

// Runs the whole extraction job for parsed options of the extract command,
// with the registered notify target, and returns the job result; the outcome
// is stored in the job state. (Part of the command layer, see JobEntry.cpp.)
int RunExtractJob(const CommandOptions& options, const ExtractJobSettings& settings = {});

}  // namespace TOLMLibV2

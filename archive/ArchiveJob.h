// The archive library's typed job interface: one call runs one job from a
// request, reports its progress to the caller's sink on the job's own thread
// and returns the job's outcome. Nothing here touches process-wide state, so
// several jobs may run at once in one process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/JobFailures.h"
#include "archive/JobState.h"
#include "archive/Notify.h"
#include "archive/SplitFile.h"
#include "platform/Secret.h"

namespace TOLMLibV2 {

// How a job uses the machine: the part size of split archives (tests and
// tools use small parts), the worker threads and, for extraction, whether
// stored owners are given back.
struct ArchiveJobSettings {
    uint32_t partSize = kDefaultPartSize;
    unsigned threads = 0;        // 0: one per core
    bool restoreOwners = false;  // extraction: stored owners (as root only)
};

// The cipher of a new archive (the values of the key block's parameters).
struct CipherChoice {
    int algorithm = 2;     // 2 AES, 4 Blowfish, 6 Camellia
    int chainMode = 2;     // 2 CBC
    int keyLength = 16;    // bytes
    int blockLength = 16;  // bytes
};

struct CreateRequest {
    std::wstring archivePath;
    std::vector<std::wstring> sources;  // files and folders, each stored with everything below it
    kova::platform::WideSecret password;
    // Holders of password-less key blocks; a request needs a password, a
    // holder or both.
    std::vector<std::vector<uint8_t>> passwordLessHolders;
    CipherChoice cipher;
    bool compress = false;
    std::wstring comment;  // stored in the archive's info block when not empty
    ArchiveJobSettings settings;
    // Called by a worker after each chunk of a file's data with the file's
    // bytes done. Tests use it to hold a worker in the middle of an item.
    std::function<void(uint64_t itemDone)> afterChunk = {};
};

// What extraction does with a file that already exists at an output path.
enum class ExistingFiles {
    Ask,           // ask the sink every time
    Overwrite,     // replace it without asking
    AskWhenNewer,  // ask only when the file on disk is newer than the item
};

// Where the items of an archive go.
enum class OutputFolder {
    Destination,  // straight into the destination
    OwnFolder,    // into a folder named after the archive inside it
    SmartFolder,  // the same, unless the archive holds one top-level folder
};

struct ExtractRequest {
    std::wstring archivePath;
    std::wstring destination;
    kova::platform::WideSecret password;
    bool usePasswordLess = false;  // open with this PC's identity
    ExistingFiles existing = ExistingFiles::Ask;
    OutputFolder folder = OutputFolder::OwnFolder;
    ArchiveJobSettings settings;
    std::function<void(uint64_t itemDone)> afterChunk = {};  // as in CreateRequest
};

// Decodes and checks every item of an archive without writing anything.
struct TestRequest {
    std::wstring archivePath;
    kova::platform::WideSecret password;
    bool usePasswordLess = false;
    ArchiveJobSettings settings;
};

// How a job ended.
struct JobOutcome {
    int result = JOB_SUCCESS;  // a JobResult value
    // {0, 0}, {1, library result} or {2, system error code}, as GetErrorData
    // reports it for the command entry points.
    _TOLMV2_ERRORDATA error{};
    // The path that goes with a system error, or the damaged item's path.
    std::wstring errorText;
    // The stored path of the item whose data did not decode or check.
    std::wstring damagedItem;

    bool Succeeded() const { return result == JOB_SUCCESS; }
    bool Cancelled() const { return error.nKind == ERRORKIND_LIBRARY && error.nCode == JOB_CANCELLED; }
};

// Called with a job's outcome before the job's end event is sent.
using OutcomeHook = std::function<void(const JobOutcome&)>;

// Runs the job on the calling thread and returns its outcome. A request the
// job cannot run (no archive path, no source, no key, a cipher combination
// the format does not know) ends as {1, JOB_BAD_COMMAND} before any event.
// `sink` may be null. Never throws.
JobOutcome CreateArchive(const CreateRequest& request, IProgressSink* sink);
JobOutcome ExtractArchive(const ExtractRequest& request, IProgressSink* sink);
JobOutcome TestArchive(const TestRequest& request, IProgressSink* sink);

}  // namespace TOLMLibV2

/*
 * Turns a command line, or a direct call, into one archive job or one check on an archive file. A
 * command string is parsed into CommandOptions, and its paths are rewritten to the library's '/'
 * form. The options and the process-wide job settings then become a CreateRequest or
 * ExtractRequest, which RunCreation or RunExtraction runs with a fresh notify sender.
 * RunUnderJobFlag wraps each command-style entry in the single running flag, so a second job
 * started meanwhile gets JOB_BUSY. The file checks skip the flag and store their outcome directly.
 */
#include "archive/JobEntry.h"

#include <system_error>

#include "archive/ArchiveReader.h"
#include "archive/CommandOptions.h"
#include "archive/CommandParser.h"
#include "archive/CreateJob.h"
#include "archive/JobFailures.h"
#include "archive/ExtractJob.h"
#include "archive/Format.h"
#include "archive/JobState.h"
#include "archive/SemaphoreValue.h"
#include "archive/SplitFile.h"
#include "archive/WideText.h"
#include "platform/FileSystem.h"

namespace TOLMLibV2 {

namespace fs = kova::platform;

namespace {

// Function-local static, so the guarded value is built on first use whatever the order in which
// other files' statics start. Every reader and writer of the settings goes through this one
// object.
CSemaphoreValue<ArchiveJobSettings>& Settings() {
    static CSemaphoreValue<ArchiveJobSettings> settings{ArchiveJobSettings{}};
    return settings;
}

// Runs `job` under the running flag: busy -> 4; a non-zero result keeps the
// outcome the job stored, success clears it.
template <class Job>
int RunUnderJobFlag(Job&& job) {
    // The test-and-set is one guarded step, so of two threads entering together only one proceeds.
    // The busy caller leaves the flag alone, since it belongs to the running job.
    if (!TryEnterJob()) {
        SetErrorOutcome({ERRORKIND_LIBRARY, JOB_BUSY});
        return JOB_BUSY;
    }
    // Starts as JOB_SYSTEM_ERROR, so that when job() throws, the returned value matches the {1,
    // -1} stored in the catch.
    int result = JOB_SYSTEM_ERROR;
    try {
        result = job();
    } catch (...) {
        SetErrorOutcome({ERRORKIND_LIBRARY, JOB_SYSTEM_ERROR});
    }
    // Placed after the try, so the flag is cleared both on return and on a thrown failure;
    // otherwise every later job would report busy.
    LeaveJob();
    // Only success clears the outcome here. Any other result was already stored by the job itself
    // (through its outcome hook or RunJobBody) or by the catch above.
    if (result == JOB_SUCCESS) ClearErrorOutcome();
    return result;
}

}  // namespace

void SetArchiveJobSettings(const ArchiveJobSettings& settings) { Settings().Set(settings); }

ArchiveJobSettings GetArchiveJobSettings() { return Settings().Get(); }

namespace {

// Only a path holding a backslash goes through the platform conversion (via UTF-8 and
// PathFromUser); a path with only '/' comes back unchanged.
std::wstring CommandPath(std::wstring path) {
    if (path.find(L'\\') == std::wstring::npos) return path;
    return FromUtf8(kova::platform::PathFromUser(ToUtf8(path)));
}

// Copies the parsed options field by field; any non-zero m_bCompress turns compression on.
CreateRequest CreateRequestFrom(const CommandOptions& options, const ArchiveJobSettings& settings) {
    CreateRequest request;
    request.archivePath = options.m_strArchivePath;
    request.sources = options.m_items;
    request.password.Assign(options.m_strPassword);
    request.passwordLessHolders = options.m_passwordLessHolders;
    request.cipher = {options.m_nAlgorithm, options.m_nChainMode, options.m_nKeyLength, options.m_nBlockLength};
    request.compress = options.m_bCompress != 0;
    request.comment = options.m_strComment;
    request.settings = settings;
    return request;
}

ExtractRequest ExtractRequestFrom(const CommandOptions& options, const ArchiveJobSettings& settings) {
    ExtractRequest request;
    request.archivePath = options.m_strArchivePath;
    request.destination = options.m_strDestination;
    request.password.Assign(options.m_strPassword);
    request.usePasswordLess = options.m_bUseMachineIdentity != 0;
    // Two option flags map to three policies. With checking off, existing files are overwritten
    // whatever m_bOverwriteCompareTimes says; with checking on, the time flag picks AskWhenNewer
    // over Ask.
    if (options.m_bOverwriteCheckExisting == 0) {
        request.existing = ExistingFiles::Overwrite;
    } else if (options.m_bOverwriteCompareTimes != 0) {
        request.existing = ExistingFiles::AskWhenNewer;
    } else {
        request.existing = ExistingFiles::Ask;
    }
    // Same pattern for the output folder: m_bSmartFolder counts only when m_bOwnFolder is set.
    if (options.m_bOwnFolder == 0) {
        request.folder = OutputFolder::Destination;
    } else if (options.m_bSmartFolder != 0) {
        request.folder = OutputFolder::SmartFolder;
    } else {
        request.folder = OutputFolder::OwnFolder;
    }
    request.settings = settings;
    return request;
}

// A job of the command layer: the registered notify target and the process
// throttle; the outcome is stored before the end event, so that a target
// reading it from the end event finds this job's.
JobOutcome RunStoringOutcome(const std::function<JobOutcome(CNotifySender&, const OutcomeHook&)>& job) {
    CNotifySender sender;
    // The hook writes both the error data and the text of the outcome into the process-wide state,
    // so the caller only needs the returned result.
    const OutcomeHook store = [](const JobOutcome& outcome) { SetErrorOutcome(outcome.error, outcome.errorText); };
    return job(sender, store);
}

// Keeps only the numeric result; error data and text reach callers through the stored outcome.
int RunCreateCommand(const CreateRequest& request) {
    return RunStoringOutcome(
               [&](CNotifySender& sender, const OutcomeHook& store) { return RunCreation(request, sender, store); })
        .result;
}

int RunExtractCommand(const ExtractRequest& request, bool verifyOnly) {
    return RunStoringOutcome([&](CNotifySender& sender, const OutcomeHook& store) {
               return RunExtraction(request, verifyOnly, sender, store);
           })
        .result;
}

}  // namespace

// Typed entry: the settings come from the caller instead of the process-wide value, no running
// flag is taken here, and the afterChunk hook is passed only on this path.
int RunCreateJob(const CommandOptions& options, const CreateJobSettings& settings) {
    CreateRequest request = CreateRequestFrom(options, ArchiveJobSettings{settings.partSize, settings.threads});
    request.afterChunk = settings.afterChunk;
    return RunCreateCommand(request);
}

int RunExtractJob(const CommandOptions& options, const ExtractJobSettings& settings) {
    ExtractRequest request =
        ExtractRequestFrom(options, ArchiveJobSettings{settings.partSize, settings.threads, settings.restoreOwners});
    request.afterChunk = settings.afterChunk;
    return RunExtractCommand(request, settings.verifyOnly);
}

int ExecuteCommandW(const wchar_t* command) {
    return RunUnderJobFlag([&] {
        CommandOptions options;
        // A command that does not parse stores JOB_BAD_COMMAND itself, since RunUnderJobFlag
        // stores an outcome only when busy or on a throw.
        if (!CtolmParseCommandW(command, options)) {
            SetErrorOutcome({ERRORKIND_LIBRARY, JOB_BAD_COMMAND});
            return static_cast<int>(JOB_BAD_COMMAND);
        }
        // The paths of a command may be typed with the system's own separator
        // (on Windows '\\'); inside the library folders are separated by '/'.
        options.m_strArchivePath = CommandPath(std::move(options.m_strArchivePath));
        options.m_strDestination = CommandPath(std::move(options.m_strDestination));
        for (std::wstring& item : options.m_items) item = CommandPath(std::move(item));
        // Read once, inside the flag, so a SetArchiveJobSettings call made meanwhile does not
        // change this job's settings midway.
        const ArchiveJobSettings settings = GetArchiveJobSettings();
        // Any command other than COMMAND_CREATE runs as a full extraction, never as verify-only.
        if (options.m_nCommand == COMMAND_CREATE) return RunCreateCommand(CreateRequestFrom(options, settings));
        return RunExtractCommand(ExtractRequestFrom(options, settings), false);
    });
}

int IsArchiveFileW(const wchar_t* path) {
    // A null path is treated as an empty path.
    const std::wstring widePath = path != nullptr ? path : L"";
    const std::string native = ToUtf8(widePath);
    fs::FileStatus status;
    // A failing stat stores the system error with the caller's path as the error text.
    if (const int error = fs::StatFollow(native, status); error != 0) {
        SetErrorOutcome({ERRORKIND_SYSTEM, error}, widePath);
        return 0;
    }
    // A folder gets the same {1, 1} as a wrong signature, without being opened.
    if (status.type == fs::FileType::Directory) {
        SetErrorOutcome({ERRORKIND_LIBRARY, 1});
        return 0;
    }
    fs::NativeHandle handle = fs::kInvalidHandle;
    if (const int error = fs::Open(native, fs::kOpenRead | fs::kOpenRegularOnly, 0, handle); error != 0) {
        SetErrorOutcome({ERRORKIND_SYSTEM, error}, widePath);
        return 0;
    }
    // Zero-filled, so a short file still leaves defined bytes; got tells CheckHeader how many
    // bytes were really read.
    uint8_t header[kArchiveHeaderLength] = {};
    size_t got = 0;
    const int error = fs::Read(handle, header, sizeof header, got);
    // Closed before the read error is tested, so the handle is released on every path.
    fs::Close(handle);
    if (error != 0) {
        SetErrorOutcome({ERRORKIND_SYSTEM, error}, widePath);
        return 0;
    }
    // Only ok clears the outcome; badSignature falls through to the shared {1, 1} after the
    // switch.
    switch (CheckHeader(header, got)) {
    case HeaderCheck::ok:
        ClearErrorOutcome();
        return 1;
    case HeaderCheck::badVersion:
        SetErrorOutcome({ERRORKIND_LIBRARY, 2});
        return 0;
    case HeaderCheck::badSignature:
        break;
    }
    SetErrorOutcome({ERRORKIND_LIBRARY, 1});
    return 0;
}

int FindArchivePartW(const wchar_t* path, int* partIndex) {
    if (IsArchiveFileW(path) == 1) {
        if (partIndex != nullptr) *partIndex = 0;
        return 1;
    }
    const std::wstring widePath = path != nullptr ? path : L"";
    const size_t dot = widePath.rfind(L'.');
    const size_t slash = widePath.rfind(L'/');
    // Rejects a path with no dot, a dot only inside a folder name (before the last '/'), or a
    // trailing dot; e.g. "dir.v/arc" and "arc." give 0.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) || dot + 1 == widePath.size()) {
        return 0;
    }
    uint64_t number = 0;
    for (size_t i = dot + 1; i < widePath.size(); ++i) {
        const wchar_t c = widePath[i];
        // The bound is tested before each multiply, so number stays under about ten million and
        // cannot overflow; e.g. "arc.12" gives 12, while "arc.1a" gives 0.
        if (c < L'0' || c > L'9' || number > 1000000) return 0;
        number = number * 10 + static_cast<uint64_t>(c - L'0');
    }
    // ".0" is rejected, since part 0 is the archive file itself.
    if (number < 1) return 0;
    const std::wstring base = widePath.substr(0, dot);
    if (IsArchiveFileW(base.c_str()) != 1) return 0;
    try {
        // The split is opened with the current settings' part size to learn how many parts exist.
        CSplitFile parts(GetArchiveJobSettings().partSize);
        parts.Open(base);
        for (size_t i = 1; i < parts.GetPartCount(); ++i) {
            // Whole paths are compared, so a suffix matches only when it is spelled exactly as
            // SplitPartPath builds it for that part number.
            if (SplitPartPath(base, i) == widePath) {
                if (partIndex != nullptr) *partIndex = static_cast<int>(i);
                return 1;
            }
        }
    } catch (const MFCEx::CFileExceptionW& e) {
        // A file exception keeps its system error and file name, and anything else becomes {1,
        // -1}; either way the result is 0.
        SetErrorOutcome({ERRORKIND_SYSTEM, e.m_lOsError}, e.m_strFileName);
    } catch (...) {
        SetErrorOutcome({ERRORKIND_LIBRARY, JOB_SYSTEM_ERROR});
    }
    return 0;
}

int DeleteArchiveFilesW(const wchar_t* path) {
    const std::wstring widePath = path != nullptr ? path : L"";
    // The current part size decides which numbered parts are deleted; a failure stores the error
    // with the path as the caller gave it.
    if (const int error = DeleteSplitFileParts(widePath, GetArchiveJobSettings().partSize); error != 0) {
        SetErrorOutcome({ERRORKIND_SYSTEM, error}, widePath);
        return 0;
    }
    return 1;
}

int TestArchiveW(const wchar_t* archivePath, const wchar_t* password, bool usePasswordLess) {
    return RunUnderJobFlag([&] {
        ExtractRequest request;
        request.archivePath = archivePath != nullptr ? archivePath : L"";
        request.password.Assign(password != nullptr ? password : L"");
        request.usePasswordLess = usePasswordLess;
        const ArchiveJobSettings settings = GetArchiveJobSettings();
        // Only the part size and thread count are taken over; the third setting is forced to false
        // for a test run.
        request.settings = {settings.partSize, settings.threads, false};
        // Verify-only extraction: request.destination stays empty.
        return RunExtractCommand(request, true);
    });
}

int ListArchiveW(const wchar_t* archivePath, const wchar_t* password, bool usePasswordLess,
                 std::vector<CItemRecord>& items) {
    return RunUnderJobFlag([&] {
        // Listing has no end event, so RunJobBody maps failures and stores the outcome directly.
        // items is assigned only after the directory was read, so on failure it keeps its earlier
        // contents.
        return RunJobBody([&] {
            CArchiveReaderW reader(GetArchiveJobSettings().partSize);
            reader.Open(archivePath != nullptr ? archivePath : L"", password != nullptr ? password : L"",
                        usePasswordLess);
            items = reader.Directory().Items();
        });
    });
}

}  // namespace TOLMLibV2

/*
 * Provides the entry points for creating, extracting and testing archives. Each checks its
 * request, wraps the caller's sink in a progress throttle and notify sender, and runs the job
 * inside Guarded, so an escaping exception becomes a system-error outcome. A test reuses
 * extraction with its test flag set, on a request copied from the TestRequest.
 */
#include "archive/ArchiveJob.h"

#include "archive/CreateJob.h"
#include "archive/ExtractJob.h"
#include "archive/KeyMaterial.h"

namespace TOLMLibV2 {

namespace {

// Fills both the result and the library error code with JOB_BAD_COMMAND.
JobOutcome BadRequest() {
    JobOutcome outcome;
    outcome.result = JOB_BAD_COMMAND;
    outcome.error = {ERRORKIND_LIBRARY, JOB_BAD_COMMAND};
    return outcome;
}

bool IsRunnable(const CreateRequest& r) {
    // A request needs an archive path, a source, a valid cipher combination and at least one key:
    // a password, a holder or both.
    return !r.archivePath.empty() && !r.sources.empty() &&
           IsValidCipherCombination(r.cipher.algorithm, r.cipher.chainMode, r.cipher.keyLength, r.cipher.blockLength) &&
           (!r.password.empty() || !r.passwordLessHolders.empty());
}

// Catches what escapes a job's own mapping (running out of memory while the
// job is set up), so that the typed calls never throw.
template <class Job>
JobOutcome Guarded(Job&& job) {
    try {
        return job();
    } catch (...) {
        JobOutcome outcome;
        outcome.result = JOB_SYSTEM_ERROR;
        outcome.error = {ERRORKIND_LIBRARY, JOB_SYSTEM_ERROR};
        return outcome;
    }
}

}  // namespace

JobOutcome CreateArchive(const CreateRequest& request, IProgressSink* sink) {
    if (!IsRunnable(request)) return BadRequest();
    return Guarded([&] {
        CProgressThrottle throttle;
        CNotifySender sender(sink, throttle);
        return RunCreation(request, sender);
    });
}

JobOutcome ExtractArchive(const ExtractRequest& request, IProgressSink* sink) {
    // Extraction checks only its two paths; a test checks nothing before it runs.
    if (request.archivePath.empty() || request.destination.empty()) return BadRequest();
    return Guarded([&] {
        CProgressThrottle throttle;
        CNotifySender sender(sink, throttle);
        return RunExtraction(request, false, sender);
    });
}

JobOutcome TestArchive(const TestRequest& request, IProgressSink* sink) {
    return Guarded([&] {
        ExtractRequest extract;
        extract.archivePath = request.archivePath;
        extract.password = request.password.Clone();
        extract.usePasswordLess = request.usePasswordLess;
        extract.settings = request.settings;
        CProgressThrottle throttle;
        CNotifySender sender(sink, throttle);
        return RunExtraction(extract, true, sender);
    });
}

}  // namespace TOLMLibV2

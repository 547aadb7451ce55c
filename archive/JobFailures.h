// Failure values thrown inside the archive jobs.
#pragma once

#include <string>

namespace TOLMLibV2 {

enum JobError : int {
    ERROR_CANCEL = 1,
    ERROR_COMPRESSION = 0x1000,
    ERROR_FORMAT = 0x2000,
};

// Job results of ExecuteCommandW.
enum JobResult : int {
    JOB_SUCCESS = 0,
    JOB_BUSY = 4,
    JOB_BAD_COMMAND = 5,
    JOB_FAILED = 10,
    JOB_CANCELLED = 12,
    JOB_SYSTEM_ERROR = -1,
};

}  // namespace TOLMLibV2

namespace TOLMLibV2 {

// A failure that carries no system error number, such as reading or writing
// past the last part of an archive. Jobs report it as {1, -1} (or the current
// system error when one is set).
struct CNoErrorNumberFailure {};

}  // namespace TOLMLibV2

namespace TOLMLibV2 {

// A damaged item: its data does not decode, or its content digest does not
// match. The job reports it like a rejected archive ({1, 10}), with the
// item's path as the error text.
struct CDamagedItemError {
    std::wstring path;
};

}  // namespace TOLMLibV2

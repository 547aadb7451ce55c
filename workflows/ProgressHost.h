// What a workflow shows and asks, and the interface of the window (or
// terminal) that shows it: the one part of the workflows a front end
// implements.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace KOVA {

// Private messages of the progress model (their values as a window would see them).
inline constexpr unsigned WM_PROGRESS_END = 0x8001;
inline constexpr unsigned WM_PROGRESS_STEP = 0x8002;
inline constexpr unsigned WM_ARCHIVE_NOTIFY = 0x8003;

// Step codes every workflow shares.
inline constexpr int32_t STEP_START = 1;
inline constexpr int32_t STEP_ERROR_REPORT = 2;
inline constexpr int32_t STEP_COMPLETION = 200;

// System error codes the workflows treat specially (errno values).
inline constexpr int32_t kErrorDiskFull = 28;   // ENOSPC: the no-space messages
inline constexpr int32_t kErrorBusy = 16;       // EBUSY: a folder in use
inline constexpr int32_t kErrorNotFound = 2;    // ENOENT
inline constexpr int32_t kErrorNotFolder = 20;  // ENOTDIR: a path component is no folder

inline constexpr unsigned REFRESH_TIMER_ID = 1000;
inline constexpr std::chrono::milliseconds kRefreshInterval{500};
// The archive job's per-item events (item begin, progress, item end) reach the
// host at most this often; the others are always delivered.
inline constexpr std::chrono::milliseconds kItemEventInterval{100};

// String table ids the framework and the workflows refer to (texts in core/Messages.h).
namespace WorkflowText {
enum : int32_t {
    IDS_CAPTION = 102,  // "KOVA×AES"
    IDS_IN_USE = 118,   // folder in use (%d = error code)
    IDS_LOCATION_USB = 2002,
    IDS_LOCATION_DESKTOP = 2003,
    IDS_CAPTION_ENCRYPT = 3000,
    IDS_CAPTION_DECRYPT = 3001,
    IDS_ENCRYPT_FAILED = 3011,
    IDS_FILE_ACCESS_ERROR = 3012,  // with the system text (%s)
    IDS_FILE_ACCESS_ERROR_PLAIN = 3013,
    IDS_DECRYPT_FAILED = 3014,
    IDS_NO_SPACE_USB = 3015,
    IDS_NO_SPACE = 3016,
    IDS_CAPTION_CHANGE = 3017,
    IDS_PREPARING = 3020,
    IDS_ENCRYPTING_DESKTOP = 3021,
    IDS_ENCRYPTING_USB = 3022,
    IDS_DECRYPTING_DESKTOP = 3023,
    IDS_DECRYPTING_USB = 3024,
    IDS_SEARCHING_DESKTOP = 3025,
    IDS_SEARCHING_USB = 3026,
    IDS_COPYING_USB_DESKTOP = 3027,
    IDS_COPYING_DESKTOP_USB = 3028,
    IDS_DELETING_COPIED_DESKTOP = 3029,
    IDS_DELETING_COPIED_USB = 3030,
    IDS_DELETING_ENC_DESKTOP = 3031,
    IDS_DELETING_ENC_USB = 3032,
    IDS_DELETING_DEC_USB = 3033,
    IDS_DELETING_TEMP_DESKTOP = 3034,
    IDS_DELETING_TEMP_USB = 3035,
    IDS_VERIFYING = 3036,          // "verifying the archive" (the lock's verification step)
    IDS_SUCCESS_ENC = 3040,        // %s place, %s folder name
    IDS_SUCCESS_DEC = 3041,        // %s place, %s folder name
    IDS_IN_USE_BY = 4220,          // lock: %s program, %d process id, %s file, %s what to do
    IDS_MOVE_IN_USE_BY = 4221,     // relocation: the same
    IDS_IN_USE_RETRY_HIDE = 4222,  // what to do before hiding again
    IDS_IN_USE_RETRY_MOVE = 4223,  // what to do before moving again
};
}  // namespace WorkflowText

enum class ProgressMode { Marquee, Percentage };

// What the progress window shows.
struct ProgressView {
    int32_t captionId = 0;   // window caption
    int32_t stepTextId = 0;  // control 1005: the step text
    std::string detailText;  // control 1006: the item being worked on, or empty
    ProgressMode mode = ProgressMode::Marquee;
    int32_t position = 0;  // 0..100 in percentage mode
    bool cancelEnabled = true;
    bool refreshTimer = false;  // the 500 ms refresh timer runs
};

enum class MessageIcon { Information, Error, Warning, Question };
enum class MessageAnswer : int32_t { Ok = 1, Yes = 6, No = 7 };

// One value for a %s or %d of a message text, in order.
struct MessageArgument {
    int32_t stringId = 0;  // non-zero: the text of this string of the table
    std::string text;      // otherwise this text (numbers already in decimal)
    friend bool operator==(const MessageArgument&, const MessageArgument&) = default;
};

// A message box. The shown text is: when `leadingPath` is not empty, that
// path and a line feed; then string `stringId` formatted with `arguments`.
struct MessageRequest {
    int32_t stringId = 0;
    std::vector<MessageArgument> arguments;
    std::string leadingPath;
    int32_t errorCode = 0;  // the system error behind a file-access text, else 0
    MessageIcon icon = MessageIcon::Information;
    bool yesNo = false;      // false: OK only
    bool defaultNo = false;  // a yes/no box whose default button is No
    int32_t captionId = WorkflowText::IDS_CAPTION;
};

// The window side of a workflow. Every call comes on the thread that runs
// RunModal / Wait.
class IProgressHost {
public:
    virtual ~IProgressHost() = default;
    // WM_PROGRESS_STEP after the workflow's step table has handled `code`.
    virtual void OnStep(int32_t code, const ProgressView& view) = 0;
    // WM_ARCHIVE_NOTIFY after the event table has updated the view and before
    // the reply is computed; the host may call RequestCancel here. `record` is
    // the library's record (TOLMLibV2::CreateProgressInfo, ...), valid only
    // during the call.
    virtual void OnArchiveEvent(unsigned event, const void* record, const ProgressView& view) = 0;
    // How often per-item archive events are handed over. Handing every item
    // to the window thread and waiting for it costs a thread switch per file,
    // which dominates a job of many small files; in between the worker only
    // answers the cancel request. A host that must see every event (a test
    // that cancels at the n-th one) returns 0.
    virtual std::chrono::milliseconds ItemEventInterval() const { return kItemEventInterval; }
    // A tick of the refresh timer (every 500 ms while it runs).
    virtual void OnRefresh(const ProgressView& view) = 0;
    // A message box; the answer matters only for yes/no boxes.
    virtual MessageAnswer OnMessageBox(const MessageRequest& request) = 0;
    // WM_PROGRESS_END: the workflow has ended with the dialog result.
    virtual void OnEnd(int32_t result) = 0;
};

}  // namespace KOVA

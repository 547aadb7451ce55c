/*
 * Builds what the workflows hand to the host: file-access messages carrying the system's error
 * text, the in-use message naming a process picked from a scan, and the progress-bar position for
 * bytes done.
 */
#include "workflows/ProgressMessages.h"

#include <unistd.h>

#include "platform/FileSystem.h"

namespace KOVA {

MessageRequest FormatFileAccessError(int32_t code, const std::string& path, MessageIcon icon) {
    std::string system = kova::platform::ErrorText(code);
    while (!system.empty() && (system.back() == '\r' || system.back() == '\n')) system.pop_back();
    MessageRequest request;
    if (!system.empty()) {
        request.stringId = WorkflowText::IDS_FILE_ACCESS_ERROR;
        request.arguments.push_back({0, system});
    } else {
        request.stringId = WorkflowText::IDS_FILE_ACCESS_ERROR_PLAIN;
    }
    request.leadingPath = path;
    request.errorCode = code;
    request.icon = icon;
    return request;
}

FolderUser ChooseFolderUser(const std::vector<kova::platform::PathUser>& users) {
    const int self = static_cast<int>(::getpid());
    // Falls back to the first entry when every user is this process; front() needs a non-empty
    // list.
    const kova::platform::PathUser* chosen = &users.front();
    for (const kova::platform::PathUser& user : users) {
        if (user.pid != self) {
            chosen = &user;
            break;
        }
    }
    return {chosen->pid, chosen->image, chosen->path};
}

MessageRequest FormatFolderInUse(const FolderUser& user, bool lock) {
    MessageRequest request;
    request.stringId = lock ? WorkflowText::IDS_IN_USE_BY : WorkflowText::IDS_MOVE_IN_USE_BY;
    request.arguments.push_back({0, user.image});
    request.arguments.push_back({0, std::to_string(user.pid)});
    request.arguments.push_back({0, user.path});
    // This argument is a string-table id, so its text is looked up rather than given.
    request.arguments.push_back({lock ? WorkflowText::IDS_IN_USE_RETRY_HIDE : WorkflowText::IDS_IN_USE_RETRY_MOVE, {}});
    request.errorCode = kErrorBusy;
    request.icon = MessageIcon::Error;
    return request;
}

int32_t PercentageOf(uint64_t totalBytes, uint64_t doneBytes) {
    int64_t total = static_cast<int64_t>(totalBytes);
    int64_t done = static_cast<int64_t>(doneBytes);
    // An empty job, or one whose done count has reached the total, shows as complete.
    if (total == 0 || done >= total) return 100;
    // Small totals are scaled so the step is not 0: total 40, done 10 become 4000 and 1000, step
    // 40, result 25.
    if (total < 100) {
        total *= 100;
        done *= 100;
    }
    const int64_t step = total / 100;
    return step == 0 ? 0 : static_cast<int32_t>(done / step);
}

}  // namespace KOVA

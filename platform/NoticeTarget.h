// A receiver of posted notices, in place of a window and its message queue:
// background threads (the device monitor, the folder watch, the instance
// channel) post a message number with two parameters and go on; the receiver
// handles the notice later on its own thread.
//
// Senders hold receivers as std::weak_ptr: a receiver that has been destroyed
// is "a window that no longer exists" and is dropped from their listener
// tables at the next opportunity.
#pragma once

#include <cstdint>

namespace kova::platform {

class INoticeTarget {
public:
    virtual ~INoticeTarget() = default;
    // Queues the notice and returns at once; never calls back into the sender.
    // False when the receiver no longer takes notices (it is closing).
    virtual bool PostNotice(uint32_t message, intptr_t first, intptr_t second) = 0;
};

}  // namespace kova::platform

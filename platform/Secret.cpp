/*
 * Zeroes bytes through a volatile pointer so the stores are not optimized away; a null buffer is
 * ignored.
 */
#include "platform/Secret.h"

namespace kova::platform {

void WipeMemory(void* data, size_t length) noexcept {
    if (data == nullptr) return;
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) p[i] = 0;
}

}  // namespace kova::platform

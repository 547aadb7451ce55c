// The single-instance mutex name, kept pure so that it is checked on every system.
#include "platform/InstanceLock.h"

namespace kova::platform {

std::string InstanceMutexName(const std::string& drive) {
    if (drive.empty()) return {};
    const char letter = drive.front();
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return {};
    std::string name = std::string(1, letter) + "{7094F44E-E990-4924-8F22-84BB234A575D}";
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '\\') c = '#';
    }
    return name;
}

}  // namespace kova::platform

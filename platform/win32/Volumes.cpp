// Drives: the one the running program lies on, and the removable ones.
#include "platform/Volumes.h"

#include <cstdio>

#include "platform/win32/WindowsApi.h"

namespace kova::platform {

namespace {

// "E:/" of a path beginning with a drive letter; empty for any other path
// (a network share has no drive type of its own here).
std::string DriveRootOf(std::string_view path) {
    // Only a letter followed by ':' yields a root, so "//server/share/x" gives empty;
    // "e:/tools/kova.exe" gives "E:/", the letter raised to upper case ('e' - 'a' + 'A').
    if (path.size() < 2 || path[1] != ':') return {};
    const char letter = path[0];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return {};
    std::string root = "X:/";
    root[0] = static_cast<char>(letter >= 'a' ? letter - 'a' + 'A' : letter);
    return root;
}

bool IsRemovableRoot(const std::string& root) {
    // GetDriveTypeW takes the root with a backslash, so "E:/" is rebuilt as L"E:\" from its first
    // character; `root` must not be empty.
    const wchar_t native[4] = {static_cast<wchar_t>(root[0]), L':', L'\\', L'\0'};
    return ::GetDriveTypeW(native) == DRIVE_REMOVABLE;
}

std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    // The buffer starts at MAX_PATH units and doubles after each cut result, for at most eight
    // tries (260 up to 33280); failure, or a path still cut after the last try, gives empty.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.assign(path.size() * 2, L'\0');  // cut: the buffer was too small
    }
    return {};
}

}  // namespace

std::optional<std::string> ProgramDriveRoot() {
    // PortablePath drops the "\\?\" prefix, so a long module path still starts with its letter; an
    // empty module path gives no root.
    std::string root = DriveRootOf(win32::PortablePath(ModulePath()));
    if (root.empty()) return std::nullopt;
    return root;
}

std::optional<std::string> RemovableProgramMount() {
    auto root = ProgramDriveRoot();
    if (!root || !IsRemovableRoot(*root)) return std::nullopt;
    return root;
}

std::vector<std::string> RemovableMounts() {
    std::vector<std::string> roots;
    const DWORD drives = ::GetLogicalDrives();
    // Bit i of the mask stands for drive 'A' + i: bit 4 set gives "E:/".
    for (int i = 0; i < 26; ++i) {
        if ((drives & (1u << i)) == 0) continue;
        std::string root = "X:/";
        root[0] = static_cast<char>('A' + i);
        if (IsRemovableRoot(root)) roots.push_back(root);
    }
    return roots;
}

}  // namespace kova::platform

namespace kova::platform {

std::string VolumeSerial(const std::string& mountPoint) {
    const std::string root = DriveRootOf(mountPoint);
    if (root.empty()) return {};
    const wchar_t native[4] = {static_cast<wchar_t>(root[0]), L':', L'\\', L'\0'};
    DWORD serial = 0;
    // A serial of 0 counts as none; otherwise it is written high half first, so 0x1A2B3C4D gives
    // "1A2B-3C4D".
    if (!::GetVolumeInformationW(native, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) || serial == 0) {
        return {};
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04lX-%04lX", static_cast<unsigned long>(serial >> 16),
                  static_cast<unsigned long>(serial & 0xFFFF));
    return text;
}

std::string VolumeUuidOfDevice(const std::string&, unsigned long long) { return {}; }

}  // namespace kova::platform

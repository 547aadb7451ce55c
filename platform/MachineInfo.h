// Facts about this machine and user that identify a PC.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::platform {

// The inputs of the Linux machine identity; a field that could not be read
// is empty.
struct MachineIdentityInputs {
    std::optional<std::string> osPrettyName;   // PRETTY_NAME of /etc/os-release
    std::optional<std::string> machineId;      // /etc/machine-id, trimmed
    std::optional<std::string> userName;       // login name
    std::optional<int64_t> userId;
    std::optional<std::array<uint8_t, 6>> macSum;  // bytewise sum mod 256 of physical interfaces
};

MachineIdentityInputs ReadMachineIdentityInputs();
// The same with the files read below `root` ("/etc/os-release",
// "/etc/machine-id", "/sys/class/net/..."); the user comes from the system.
MachineIdentityInputs ReadMachineIdentityInputsFrom(const std::string& root);

// The unquoted PRETTY_NAME value of os-release text, if present and not empty.
std::optional<std::string> PrettyNameFromOsRelease(std::string_view content);
// "aa:bb:cc:dd:ee:ff" (either case, surrounding blanks ignored) to 6 bytes.
std::optional<std::array<uint8_t, 6>> ParseMacAddress(std::string_view text);

// The PRETTY_NAME of /etc/os-release, or "Linux" when it cannot be read.
std::string OsDisplayName();
std::string HostName();

}  // namespace kova::platform

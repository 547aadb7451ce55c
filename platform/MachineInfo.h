// Facts about this machine and user that identify a PC.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform {

// The inputs of the Linux machine identity; a field that could not be read
// is empty.
struct MachineIdentityInputs {
    std::optional<std::string> osPrettyName;  // PRETTY_NAME of /etc/os-release
    std::optional<std::string> machineId;     // /etc/machine-id, trimmed
    std::optional<std::string> userName;      // login name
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

// The PRETTY_NAME of /etc/os-release, or "Linux" when it cannot be read;
// on Windows "Windows <major>.<minor> (build <n>)" of the true version.
std::string OsDisplayName();
// The computer's name: its host name; on Windows the computer name
// (GetComputerNameW). Empty when unknown.
std::string HostName();

// --- Windows -------------------------------------------------------------------

// The facts of a Windows PC, user and installation that identify it, as the
// system gives them. Texts are the bytes of the system's ANSI code page
// (what the narrow functions of the system return), so that a digest over
// them does not depend on how this program keeps text.
struct WindowsIdentityFacts {
    // The true version (not the one the system reports to a program
    // without a compatibility manifest).
    uint32_t platformId = 0;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    uint8_t productType = 0;              // 1: workstation
    std::string servicePack;              // the service-pack text
    std::string productId;                // registry "ProductId" (a REG_SZ); empty when unread
    uint32_t systemVolumeSerial = 0;      // of the Windows folder's drive root; 0 when unread
    std::optional<std::string> userName;  // absent when the user name could not be had
    std::optional<std::string> sidText;   // the user's SID as text; absent when the look-up failed
    std::string computerName;
    enum class Adapters { NotSized, FetchFailed, Fetched };
    Adapters adapterState = Adapters::NotSized;
    std::vector<std::array<uint8_t, 6>> adapterAddresses;  // the first six bytes of each, in list order
};

// Reads the facts anew (nothing is cached). Windows only.
WindowsIdentityFacts ReadWindowsIdentityFacts();

}  // namespace kova::platform

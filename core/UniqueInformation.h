// The identity of a PC for password-less use (the KOVA ID: an MD5 digest of
// machine facts as 32 upper-case hexadecimal characters) and the OS display
// name stored with a registered PC.
//
// On Linux the KOVA ID is the archive library's machine digest; on Windows
// it is the Windows recipe over the facts the system gives (the archive
// library's digest there is the same recipe with the true version). The
// Windows and macOS editions' recipes are here too, as functions over a
// record of their inputs, so that their IDs can be computed and checked
// anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/Hash.h"
#include "platform/MachineInfo.h"

namespace KOVA {

class CKOVAUniqueInformation {
public:
    virtual ~CKOVAUniqueInformation() = default;
    // This PC's KOVA ID. Returns true (every input that cannot be read is
    // left out, so a digest always results).
    bool GetKovaID(std::string& kovaId) const;
    // The KOVA ID for given Linux inputs.
    static std::string KovaIDFromInputs(const kova::platform::MachineIdentityInputs& inputs);
    // The OS name stored with a registered PC: PRETTY_NAME of os-release;
    // on Windows the name of the version table without "Microsoft ".
    static std::string GetOsDisplayName();
};

// --- Windows -------------------------------------------------------------------

enum : uint32_t {
    VER_PLATFORM_WIN32s = 0,
    VER_PLATFORM_WIN32_WINDOWS = 1,  // Windows 95, 98, Me
    VER_PLATFORM_WIN32_NT = 2,
};
enum : uint8_t { VER_NT_WORKSTATION = 1 };

// The extended OS version record of a Windows system.
class COSVersion {
public:
    COSVersion() = default;
    COSVersion(uint32_t platformId, uint32_t major, uint32_t minor, uint8_t productType = VER_NT_WORKSTATION,
               std::string servicePack = {})
        : dwMajorVersion(major),
          dwMinorVersion(minor),
          dwPlatformId(platformId),
          szCSDVersion(std::move(servicePack)),
          wProductType(productType) {}
    virtual ~COSVersion() = default;
    COSVersion(const COSVersion&) = default;
    COSVersion& operator=(const COSVersion&) = default;

    // "Windows 10", "Windows Server 2008 R2", ... ; with the vendor prefix
    // "Microsoft " in front of every name but "Unknown OS".
    std::string GetDisplayName(bool withVendorPrefix) const;

    uint32_t dwOSVersionInfoSize = 156;
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformId = 0;
    std::string szCSDVersion;  // service-pack text
    uint16_t wServicePackMajor = 0;
    uint16_t wServicePackMinor = 0;
    uint16_t wSuiteMask = 0;
    uint8_t wProductType = 0;
};

// A security identifier as the account look-up returns it.
struct WindowsSid {
    std::array<uint8_t, 6> identifierAuthority{};  // big-endian 48-bit value
    std::vector<uint32_t> subAuthorities;
};

// The standard text of a SID built by hand: "S-1-", the identifier authority
// ("0x%04x%08x" when its top two bytes are not zero, else decimal), then
// "-%lu" for each sub-authority.
std::string FormatSidText(const WindowsSid& sid);

enum class AdapterListState {
    NotSized,     // the size query reported 0: no text at all
    FetchFailed,  // sized but not fetched: six zero accumulators
    Fetched,
};

// Everything the Windows recipe reads from the system; what could not be
// read is empty, zero or absent as noted.
struct WindowsIdentityInputs {
    COSVersion version;                        // platform id, major and minor version
    std::string productId;                     // registry "ProductId"; empty when unread
    uint32_t systemVolumeSerial = 0;           // 0 when unread
    std::optional<std::string> userName;       // absent: GetUserNameA failed
    std::optional<WindowsSid> userSid;         // absent: the account look-up failed
    std::optional<std::string> systemSidText;  // ConvertSidToStringSidA's text; absent when that function is missing
    std::string computerName;
    AdapterListState adapterState = AdapterListState::NotSized;
    std::vector<std::array<uint8_t, 6>> adapterAddresses;
};

// The user identity text: the SID text, else computer name "|" user name;
// empty when the user name could not be had.
std::string WindowsUserIdentity(const WindowsIdentityInputs& inputs);
// The bytewise sum (mod 256) of the adapter addresses as
// "%02X %02X %02X %02X %02X %02X"; empty when the list could not be sized.
std::string WindowsAdapterText(const WindowsIdentityInputs& inputs);

enum class WindowsDigestVariant {
    KovaId,          // version 6.3 is hashed as 6.2
    ArchiveLibrary,  // the true minor version
};
TOLMLibV2::CMd5::Digest ComputeWindowsDigest(const WindowsIdentityInputs& inputs, WindowsDigestVariant variant);
std::string WindowsKovaID(const WindowsIdentityInputs& inputs);

// --- macOS ------------------------------------------------------------------------

struct MacIdentityInputs {
    std::optional<std::string> productName;            // "ProductName" of SystemVersion.plist
    std::optional<std::string> serialNumber;           // "IOPlatformSerialNumber"
    std::optional<std::string> consoleUser;            // the console user's name ...
    int32_t consoleUserId = 0;                         // ... and user id
    std::optional<std::array<uint8_t, 6>> macAddress;  // the primary Ethernet interface
};

// MD5 over the Shift-JIS (CP932) bytes of each input that was read, in
// order: product name, serial number, console user followed by "(%d)" with
// the user id, MAC address as "%02X %02X %02X %02X %02X %02X". An input
// without a Shift-JIS form counts as unread.
TOLMLibV2::CMd5::Digest ComputeMacDigest(const MacIdentityInputs& inputs);
std::string MacKovaID(const MacIdentityInputs& inputs);

}  // namespace KOVA

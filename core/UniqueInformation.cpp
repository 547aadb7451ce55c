/*
 * Computes a machine's KOVA ID, the upper-case hex of an MD5 digest, and the OS name shown for a
 * registered PC. Windows inputs pass through FactsOf into the platform's WindowsIdentityFacts,
 * which TOLMLibV2 functions turn into identity text, adapter text or the digest. The macOS recipe
 * hashes its inputs here directly, after converting each one to stored text. For the running
 * system, GetKovaID and GetOsDisplayName choose between reading Windows facts and reading the
 * Linux machine inputs according to _WIN32. COSVersion::GetDisplayName and FormatSidText only
 * format the records they are given.
 */
#include "core/UniqueInformation.h"

#include <cstdio>

#include "archive/MachineKey.h"
#include "core/MultiCharCode.h"

namespace KOVA {

namespace {

std::string Hex(const TOLMLibV2::CMd5::Digest& digest) { return TOLMLibV2::ToHexUpper(digest.data(), digest.size()); }

void HashText(TOLMLibV2::CMd5& md5, const std::string& text) {
    // Empty text makes no Update call, so an empty input and an unread input feed nothing to the
    // digest.
    if (!text.empty()) md5.Update(text.data(), text.size());
}

// The facts of the Windows recipe for given inputs.
kova::platform::WindowsIdentityFacts FactsOf(const WindowsIdentityInputs& inputs) {
    kova::platform::WindowsIdentityFacts facts;
    facts.platformId = inputs.version.dwPlatformId;
    facts.majorVersion = inputs.version.dwMajorVersion;
    facts.minorVersion = inputs.version.dwMinorVersion;
    facts.productId = inputs.productId;
    facts.systemVolumeSerial = inputs.systemVolumeSerial;
    facts.userName = inputs.userName;
    // sidText stays empty when the account look-up failed, even if systemSidText is present.
    // Otherwise the system's own SID text wins, and FormatSidText is the fallback.
    if (inputs.userSid) facts.sidText = inputs.systemSidText ? *inputs.systemSidText : FormatSidText(*inputs.userSid);
    facts.computerName = inputs.computerName;
    using Adapters = kova::platform::WindowsIdentityFacts::Adapters;
    // Any state other than Fetched or FetchFailed maps to NotSized.
    facts.adapterState = inputs.adapterState == AdapterListState::Fetched       ? Adapters::Fetched
                         : inputs.adapterState == AdapterListState::FetchFailed ? Adapters::FetchFailed
                                                                                : Adapters::NotSized;
    facts.adapterAddresses = inputs.adapterAddresses;
    return facts;
}

}  // namespace

bool CKOVAUniqueInformation::GetKovaID(std::string& kovaId) const {
#ifdef _WIN32
    // Passing true selects the KOVA ID variant, the same flag that ComputeWindowsDigest passes for
    // WindowsDigestVariant::KovaId.
    kovaId = Hex(TOLMLibV2::ComputeWindowsMachineDigest(kova::platform::ReadWindowsIdentityFacts(), true));
#else
    kovaId = KovaIDFromInputs(kova::platform::ReadMachineIdentityInputs());
#endif
    // Every branch yields a digest, so the result is always true.
    return true;
}

std::string CKOVAUniqueInformation::KovaIDFromInputs(const kova::platform::MachineIdentityInputs& inputs) {
    return Hex(TOLMLibV2::ComputeMachineDigest(inputs));
}

std::string CKOVAUniqueInformation::GetOsDisplayName() {
#ifdef _WIN32
    const auto facts = kova::platform::ReadWindowsIdentityFacts();
    // The product type and service pack decide between workstation and server names and add the
    // 95/98 suffixes; false leaves off "Microsoft ".
    return COSVersion(facts.platformId, facts.majorVersion, facts.minorVersion, facts.productType, facts.servicePack)
        .GetDisplayName(false);
#else
    return kova::platform::OsDisplayName();
#endif
}

// --- Windows -------------------------------------------------------------------

std::string COSVersion::GetDisplayName(bool withVendorPrefix) const {
    std::string name;
    const uint32_t major = dwMajorVersion;
    const uint32_t minor = dwMinorVersion;
    const bool workstation = wProductType == VER_NT_WORKSTATION;
    if (dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        // On the 9x platform only major 4 gets a specific name: minor 0-9 is 95, 10-89 is 98, and
        // 90 and up is Me.
        if (major != 4) {
            name = "Windows";
        } else if (minor >= 90) {
            name = "Windows Millennium Edition";
        } else if (minor < 10) {
            name = "Windows 95";
            // The service-pack text must match exactly, including the surrounding spaces.
            if (szCSDVersion == " B " || szCSDVersion == " C ") name += " OEM Service Release 2";
        } else {
            name = "Windows 98";
            if (szCSDVersion == " A ") name += " Second Edition";
        }
    } else if (dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (major == 4) {
            name = "Windows NT 4.0";
        } else if (major == 5 && minor == 0) {
            name = "Windows 2000";
        } else if (major == 5 && minor == 1) {
            name = "Windows XP";
        } else if (major == 5 && minor == 2) {
            name = "Windows Server 2003 family";
        } else if (major == 6 && minor == 0) {
            name = workstation ? "Windows Vista" : "Windows Server 2008";
        } else if (major == 6 && minor == 1) {
            name = workstation ? "Windows 7" : "Windows Server 2008 R2";
        } else if (major == 6 && minor == 2) {
            name = workstation ? "Windows 8" : "Windows Server 2012";
        } else if (major == 6 && minor == 3) {
            name = workstation ? "Windows 8.1" : "Windows Server 2012 R2";
        } else if (major == 10 && minor == 0 && workstation) {
            name = "Windows 10";
        } else {
            name = "Windows NT";
        }
    } else {
        // Returning here keeps "Unknown OS" free of the vendor prefix.
        return "Unknown OS";
    }
    return withVendorPrefix ? "Microsoft " + name : name;
}

std::string FormatSidText(const WindowsSid& sid) {
    const auto& a = sid.identifierAuthority;
    const uint32_t low =
        static_cast<uint32_t>(a[2]) << 24 | static_cast<uint32_t>(a[3]) << 16 | static_cast<uint32_t>(a[4]) << 8 | a[5];
    char buffer[64];
    // With nonzero top bytes the whole value is printed in hex: 00 01 00 00 00 00 gives
    // "S-1-0x000100000000". The revision is always printed as 1.
    if (a[0] != 0 || a[1] != 0) {
        const unsigned high = static_cast<unsigned>(a[0]) << 8 | a[1];
        std::snprintf(buffer, sizeof buffer, "S-%lu-0x%04x%08x", 1ul, high, static_cast<unsigned>(low));
    } else {
        std::snprintf(buffer, sizeof buffer, "S-%lu-%lu", 1ul, static_cast<unsigned long>(low));
    }
    std::string text = buffer;
    for (uint32_t sub : sid.subAuthorities) {
        text += '-';
        text += std::to_string(sub);
    }
    return text;
}

std::string WindowsUserIdentity(const WindowsIdentityInputs& inputs) {
    return TOLMLibV2::WindowsUserIdentityText(FactsOf(inputs));
}

std::string WindowsAdapterText(const WindowsIdentityInputs& inputs) {
    return TOLMLibV2::WindowsAdapterSumText(FactsOf(inputs));
}

TOLMLibV2::CMd5::Digest ComputeWindowsDigest(const WindowsIdentityInputs& inputs, WindowsDigestVariant variant) {
    // Only the KovaId variant passes true; ArchiveLibrary passes false.
    return TOLMLibV2::ComputeWindowsMachineDigest(FactsOf(inputs), variant == WindowsDigestVariant::KovaId);
}

std::string WindowsKovaID(const WindowsIdentityInputs& inputs) {
    return Hex(ComputeWindowsDigest(inputs, WindowsDigestVariant::KovaId));
}

// --- macOS ------------------------------------------------------------------------

TOLMLibV2::CMd5::Digest ComputeMacDigest(const MacIdentityInputs& inputs) {
    TOLMLibV2::CMd5 md5;
    auto hashShiftJis = [&](const std::string& utf8) {
        std::string sjis;
        // A conversion that returns nonzero leaves the input out of the digest, just like an
        // unread input.
        if (MultiCharCode::ToStoredText(utf8, sjis) == 0) HashText(md5, sjis);
    };
    if (inputs.productName) hashShiftJis(*inputs.productName);
    if (inputs.serialNumber) hashShiftJis(*inputs.serialNumber);
    // The name and the id are hashed as one text, for example "user(501)"; the id is not hashed
    // without a name.
    if (inputs.consoleUser) hashShiftJis(*inputs.consoleUser + "(" + std::to_string(inputs.consoleUserId) + ")");
    if (inputs.macAddress) hashShiftJis(TOLMLibV2::FormatMacSum(*inputs.macAddress));
    return md5.Final();
}

std::string MacKovaID(const MacIdentityInputs& inputs) { return Hex(ComputeMacDigest(inputs)); }

}  // namespace KOVA

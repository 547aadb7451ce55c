#include "core/UniqueInformation.h"

#include <cstdio>

#include "archive/UniqueInformation.h"
#include "core/MultiCharCode.h"

namespace KOVA {

namespace {

std::string Hex(const TOLMLibV2::CMd5::Digest& digest) {
    return TOLMLibV2::ToHexUpper(digest.data(), digest.size());
}

void HashLe32(TOLMLibV2::CMd5& md5, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    md5.Update(bytes, sizeof bytes);
}

void HashText(TOLMLibV2::CMd5& md5, const std::string& text) {
    if (!text.empty()) md5.Update(text.data(), text.size());
}

}  // namespace

bool CKOVAUniqueInformation::GetKovaID(std::string& kovaId) const {
    kovaId = KovaIDFromInputs(kova::platform::ReadMachineIdentityInputs());
    return true;
}

std::string CKOVAUniqueInformation::KovaIDFromInputs(const kova::platform::MachineIdentityInputs& inputs) {
    return Hex(TOLMLibV2::ComputeMachineDigest(inputs));
}

std::string CKOVAUniqueInformation::GetOsDisplayName() {
    return kova::platform::OsDisplayName();
}

// --- Windows -------------------------------------------------------------------

std::string COSVersion::GetDisplayName(bool withVendorPrefix) const {
    std::string name;
    const uint32_t major = dwMajorVersion;
    const uint32_t minor = dwMinorVersion;
    const bool workstation = wProductType == VER_NT_WORKSTATION;
    if (dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (major != 4) {
            name = "Windows";
        } else if (minor >= 90) {
            name = "Windows Millennium Edition";
        } else if (minor < 10) {
            name = "Windows 95";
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
        return "Unknown OS";
    }
    return withVendorPrefix ? "Microsoft " + name : name;
}

std::string FormatSidText(const WindowsSid& sid) {
    const auto& a = sid.identifierAuthority;
    const uint32_t low = static_cast<uint32_t>(a[2]) << 24 | static_cast<uint32_t>(a[3]) << 16 |
                         static_cast<uint32_t>(a[4]) << 8 | a[5];
    char buffer[64];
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
    if (!inputs.userName) return {};
    std::string sidText;
    if (inputs.userSid) {
        sidText = inputs.systemSidText ? *inputs.systemSidText : FormatSidText(*inputs.userSid);
    }
    if (!sidText.empty()) return sidText;
    return inputs.computerName + "|" + *inputs.userName;
}

std::string WindowsAdapterText(const WindowsIdentityInputs& inputs) {
    if (inputs.adapterState == AdapterListState::NotSized) return {};
    std::array<uint8_t, 6> sum{};
    if (inputs.adapterState == AdapterListState::Fetched) {
        for (const auto& address : inputs.adapterAddresses) {
            for (size_t i = 0; i < sum.size(); ++i) sum[i] = static_cast<uint8_t>(sum[i] + address[i]);
        }
    }
    return TOLMLibV2::FormatMacSum(sum);
}

TOLMLibV2::CMd5::Digest ComputeWindowsDigest(const WindowsIdentityInputs& inputs, WindowsDigestVariant variant) {
    const COSVersion& v = inputs.version;
    uint32_t minor = v.dwMinorVersion;
    if (variant == WindowsDigestVariant::KovaId && v.dwMajorVersion == 6 && minor == 3) minor = 2;
    TOLMLibV2::CMd5 md5;
    HashLe32(md5, v.dwPlatformId);
    HashLe32(md5, v.dwMajorVersion);
    HashLe32(md5, minor);
    HashText(md5, inputs.productId);
    HashLe32(md5, inputs.systemVolumeSerial);
    HashText(md5, WindowsUserIdentity(inputs));
    HashText(md5, WindowsAdapterText(inputs));
    return md5.Final();
}

std::string WindowsKovaID(const WindowsIdentityInputs& inputs) {
    return Hex(ComputeWindowsDigest(inputs, WindowsDigestVariant::KovaId));
}

// --- macOS ------------------------------------------------------------------------

TOLMLibV2::CMd5::Digest ComputeMacDigest(const MacIdentityInputs& inputs) {
    TOLMLibV2::CMd5 md5;
    auto hashShiftJis = [&](const std::string& utf8) {
        std::string sjis;
        if (MultiCharCode::ToStoredText(utf8, sjis) == 0) HashText(md5, sjis);
    };
    if (inputs.productName) hashShiftJis(*inputs.productName);
    if (inputs.serialNumber) hashShiftJis(*inputs.serialNumber);
    if (inputs.consoleUser) hashShiftJis(*inputs.consoleUser + "(" + std::to_string(inputs.consoleUserId) + ")");
    if (inputs.macAddress) hashShiftJis(TOLMLibV2::FormatMacSum(*inputs.macAddress));
    return md5.Final();
}

std::string MacKovaID(const MacIdentityInputs& inputs) {
    return Hex(ComputeMacDigest(inputs));
}

}  // namespace KOVA

/*
 * Derives a machine digest by feeding identity facts into MD5 in a fixed order: elsewhere than
 * Windows the OS name, machine id, user text and adapter sum text; on Windows the platform and
 * version numbers, product id, volume serial, user identity text and adapter sum text.
 * GetMachineDigest picks the variant at compile time and reports any std::exception as false.
 */
#include "archive/MachineKey.h"

#include <cstdio>
#include <exception>

namespace TOLMLibV2 {

std::string FormatMacSum(const std::array<uint8_t, 6>& sum) {
    // Seventeen characters plus the terminator: six uppercase two-digit hex bytes split by single
    // spaces, such as "0A FF 00 12 34 56".
    char text[18];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", sum[0], sum[1], sum[2], sum[3], sum[4], sum[5]);
    return text;
}

CMd5::Digest ComputeMachineDigest(const kova::platform::MachineIdentityInputs& inputs) {
    CMd5 md5;
    auto hashText = [&md5](const std::string& text) { md5.Update(text.data(), text.size()); };
    if (inputs.osPrettyName) {
        hashText(*inputs.osPrettyName);
    }
    if (inputs.machineId) {
        hashText(*inputs.machineId);
    }
    // The user text is hashed even when empty; a name with id 1000 becomes "name(1000)", an id
    // alone "(1000)".
    std::string user = inputs.userName.value_or(std::string());
    if (inputs.userId) {
        user += "(" + std::to_string(*inputs.userId) + ")";
    }
    hashText(user);
    if (inputs.macSum) {
        hashText(FormatMacSum(*inputs.macSum));
    }
    return md5.Final();
}

namespace {

void HashLe32(CMd5& md5, uint32_t value) {
    // Fixes the byte order, so 0x0601 is hashed as 01 06 00 00 on any host.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    md5.Update(bytes, sizeof bytes);
}

void HashText(CMd5& md5, const std::string& text) {
    if (!text.empty()) md5.Update(text.data(), text.size());
}

}  // namespace

std::string WindowsUserIdentityText(const kova::platform::WindowsIdentityFacts& facts) {
    if (!facts.userName) return {};
    // A non-empty SID wins; otherwise computer and user name are joined by '|'; without a user
    // name nothing is hashed.
    if (facts.sidText && !facts.sidText->empty()) return *facts.sidText;
    return facts.computerName + "|" + *facts.userName;
}

std::string WindowsAdapterSumText(const kova::platform::WindowsIdentityFacts& facts) {
    using Adapters = kova::platform::WindowsIdentityFacts::Adapters;
    // Not sized gives no text; fetched sums each byte modulo 256 over all addresses; any other
    // state yields the text of six zero bytes.
    if (facts.adapterState == Adapters::NotSized) return {};
    std::array<uint8_t, 6> sum{};
    if (facts.adapterState == Adapters::Fetched) {
        for (const auto& address : facts.adapterAddresses) {
            for (size_t i = 0; i < sum.size(); ++i) sum[i] = static_cast<uint8_t>(sum[i] + address[i]);
        }
    }
    return FormatMacSum(sum);
}

CMd5::Digest ComputeWindowsMachineDigest(const kova::platform::WindowsIdentityFacts& facts, bool kovaIdVersion) {
    uint32_t minor = facts.minorVersion;
    if (kovaIdVersion && facts.majorVersion == 6 && minor == 3) minor = 2;
    CMd5 md5;
    HashLe32(md5, facts.platformId);
    HashLe32(md5, facts.majorVersion);
    HashLe32(md5, minor);
    HashText(md5, facts.productId);
    HashLe32(md5, facts.systemVolumeSerial);
    HashText(md5, WindowsUserIdentityText(facts));
    HashText(md5, WindowsAdapterSumText(facts));
    return md5.Final();
}

bool CUniqueInformation::GetMachineDigest(CMd5::Digest& digest) const {
    try {
#ifdef _WIN32
        digest = ComputeWindowsMachineDigest(kova::platform::ReadWindowsIdentityFacts(), false);
#else
        digest = ComputeMachineDigest(kova::platform::ReadMachineIdentityInputs());
#endif
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace TOLMLibV2

/*
 * Hashes whichever machine identity inputs were read, in a fixed order, into one MD5 digest.
 * GetMachineDigest runs that computation and turns any std::exception into a false result.
 */
#include "archive/UniqueInformation.h"

#include <cstdio>
#include <exception>

namespace TOLMLibV2 {

std::string FormatMacSum(const std::array<uint8_t, 6>& sum) {
    // Six two-digit pairs and five spaces make 17 characters, plus the terminator.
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
    // A name "u" with id 1000 is hashed as "u(1000)", and an id alone as "(1000)".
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

bool CUniqueInformation::GetMachineDigest(CMd5::Digest& digest) const {
    try {
        digest = ComputeMachineDigest(kova::platform::ReadMachineIdentityInputs());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace TOLMLibV2

// This PC's identity as the archive library uses it: the key material of
// password-less key blocks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "archive/Hash.h"
#include "platform/MachineInfo.h"

namespace TOLMLibV2 {

// MD5 over the inputs in this order, each as its UTF-8 bytes without
// terminator and only when it was read: the OS pretty name; the machine id;
// the user name followed by the user id as "(%d)" (either part alone when only
// it was read); the MAC address sum as "%02X %02X %02X %02X %02X %02X".
CMd5::Digest ComputeMachineDigest(const kova::platform::MachineIdentityInputs& inputs);

// "%02X %02X %02X %02X %02X %02X".
std::string FormatMacSum(const std::array<uint8_t, 6>& sum);

class CUniqueInformation {
public:
    virtual ~CUniqueInformation() = default;
    // The 16 raw digest bytes of this PC (no hexadecimal form). Returns false
    // only when the digest cannot be computed at all.
    bool GetMachineDigest(CMd5::Digest& digest) const;
};

}  // namespace TOLMLibV2

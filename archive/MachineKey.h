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

// The Windows recipe over the facts of a Windows PC, in hashing order: the
// platform id, the major and the minor version (each 4 bytes little-endian;
// with `kovaIdVersion` version 6.3 is hashed as 6.2), the product id text,
// the system volume serial (4 bytes little-endian), the user identity text
// and the adapter sum text; an empty text adds nothing.
CMd5::Digest ComputeWindowsMachineDigest(const kova::platform::WindowsIdentityFacts& facts, bool kovaIdVersion);
// The user identity text: the SID text, else the computer name, "|" and
// the user name; empty when the user name could not be had.
std::string WindowsUserIdentityText(const kova::platform::WindowsIdentityFacts& facts);
// The adapter addresses summed bytewise (mod 256) as FormatMacSum gives
// them (six zero bytes when the list was sized but not fetched); empty
// when the list could not be sized.
std::string WindowsAdapterSumText(const kova::platform::WindowsIdentityFacts& facts);

class CUniqueInformation {
public:
    virtual ~CUniqueInformation() = default;
    // The 16 raw digest bytes of this PC (no hexadecimal form; on Windows
    // the Windows recipe with the true version). Returns false
    // only when the digest cannot be computed at all.
    bool GetMachineDigest(CMd5::Digest& digest) const;
};

}  // namespace TOLMLibV2

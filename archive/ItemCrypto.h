// The per-worker cipher and digest state for item data: keyed once per job
// and restarted for every item, so that many small items do not pay for
// setting up the cipher and the digest each time.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/Cipher.h"
#include "archive/ContentDigest.h"
#include "archive/Format.h"

namespace TOLMLibV2 {

class CItemCrypto {
public:
    CItemCrypto(const ArchiveCipher& cipher, std::span<const uint8_t> digestKey);
    CItemCrypto(const CItemCrypto&) = delete;
    CItemCrypto& operator=(const CItemCrypto&) = delete;

    // Restarts the CBC stream with the item's vector and the digest.
    void Begin(uint64_t itemId);
    // Whole blocks, in place allowed.
    void Encrypt(uint8_t* data, size_t length);
    void Decrypt(uint8_t* data, size_t length);
    void Digest(const void* data, size_t length) { m_digest.Update(data, length); }
    ContentDigestValue DigestValue() { return m_digest.Value(); }
    uint32_t BlockLength() const { return m_blockLength; }

private:
    CEnDecrypt m_engine;
    CContentDigest m_digest;
    uint32_t m_blockLength;
    std::vector<uint8_t> m_vector;
};

}  // namespace TOLMLibV2

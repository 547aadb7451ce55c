/*
 * Keys one cipher once at construction, and for each item only resets its CBC vector from the item
 * identifier and restarts the digest, so Begin must come before each item's data. Encrypt and
 * Decrypt work in place and turn a non-zero engine result into the ENDEC failure codes.
 */
#include "archive/ItemCrypto.h"

#include "archive/JobFailures.h"

namespace TOLMLibV2 {

CItemCrypto::CItemCrypto(const ArchiveCipher& cipher, std::span<const uint8_t> digestKey)
    : m_digest(digestKey), m_blockLength(cipher.blockLength) {
    SetUpCipher(m_engine, cipher, nullptr, 0);
}

void CItemCrypto::Begin(uint64_t itemId) {
    m_vector = ItemDataVector(itemId, m_blockLength);
    m_engine.SetIV(m_vector.data(), static_cast<int>(m_vector.size()));
    m_digest.Reset();
}

void CItemCrypto::Encrypt(uint8_t* data, size_t length) {
    if (m_engine.Encrypt(data, data, length) != 0) throw ENDEC_ENCRYPT_FAILED;
}

void CItemCrypto::Decrypt(uint8_t* data, size_t length) {
    if (m_engine.Decrypt(data, data, length) != 0) throw ENDEC_DECRYPT_FAILED;
}

}  // namespace TOLMLibV2

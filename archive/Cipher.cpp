/*
 * Implements the archive's block ciphers and chaining modes on top of BlockCore. CreateCipher
 * gives a CEnDecrypt one cipher (AES, Camellia or Blowfish) and one chain mode (ECB or CBC).
 * SetKey then validates the lengths and builds a keyed core. Encrypt and Decrypt check block
 * alignment and hand the work to the chain mode, which calls the cipher's whole-buffer ECB or CBC
 * operations. CBC keeps a working vector across calls, so that successive calls form one chain.
 * Blowfish reorders each 32-bit half around every core call.
 */
#include "archive/Cipher.h"

#include "archive/BlockCore.h"

#include <cstring>
#include <functional>
#include <new>

namespace TOLMLibV2 {

namespace {

using detail::BlockCipherKind;
using detail::BlockCoreStatus;

// Calls `run(in, out)`, first copying the input aside when the two buffers
// overlap without being the same (the cores handle exact in-place work).
template <class Run>
int WithSafeBuffers(const uint8_t* in, uint8_t* out, size_t length, Run&& run) {
    // std::less gives a total order even for unrelated pointers; the two ranges overlap when each
    // one starts before the other ends.
    const std::less<const uint8_t*> before;
    const bool overlaps = in != out && length != 0 && before(in, out + length) && before(out, in + length);
    if (!overlaps) {
        return run(in, out);
    }
    // With out one block past in, encrypting block 0 would overwrite block 1's input, so the input
    // is copied and the core sees separate buffers.
    std::vector<uint8_t> copy(in, in + length);
    return run(copy.data(), out);
}

// Reverses the bytes of every 32-bit group: converts Blowfish blocks between
// this format's little-endian halves and the cores' big-endian halves. Works
// in place.
void SwapHalves(const uint8_t* in, uint8_t* out, size_t length) {
    // All four bytes are read before any is written, which lets in and out be one buffer; a tail
    // shorter than four bytes is not copied.
    for (size_t i = 0; i + 4 <= length; i += 4) {
        const uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2], b3 = in[i + 3];
        out[i] = b3;
        out[i + 1] = b2;
        out[i + 2] = b1;
        out[i + 3] = b0;
    }
}

constexpr size_t kMaxBlock = 16;

}  // namespace

// ---- CEnDecryptImp: block-by-block fallbacks ----

int CEnDecryptImp::EncryptEcb(const uint8_t* in, uint8_t* out, size_t length) {
    // A non-positive block length counts as zero: an empty request succeeds and any other fails.
    const size_t block = static_cast<size_t>(m_nBlockLength > 0 ? m_nBlockLength : 0);
    if (block == 0) {
        return length == 0 ? 0 : ENDEC_ENCRYPT_FAILED;
    }
    // Only whole blocks are processed; any partial tail is left untouched.
    for (size_t i = 0; i + block <= length; i += block) {
        if (const int rc = EncryptBlock(in + i, out + i); rc != 0) {
            return rc;
        }
    }
    return 0;
}

int CEnDecryptImp::DecryptEcb(const uint8_t* in, uint8_t* out, size_t length) {
    const size_t block = static_cast<size_t>(m_nBlockLength > 0 ? m_nBlockLength : 0);
    if (block == 0) {
        return length == 0 ? 0 : ENDEC_DECRYPT_FAILED;
    }
    for (size_t i = 0; i + block <= length; i += block) {
        if (const int rc = DecryptBlock(in + i, out + i); rc != 0) {
            return rc;
        }
    }
    return 0;
}

int CEnDecryptImp::EncryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    const size_t block = static_cast<size_t>(m_nBlockLength > 0 ? m_nBlockLength : 0);
    if (block == 0) {
        return length == 0 ? 0 : ENDEC_ENCRYPT_FAILED;
    }
    // Each plain block is XORed into iv, which is then encrypted into out and replaced by that
    // ciphertext, so on return iv holds the last ciphertext block, as the cores' CBC does.
    for (size_t i = 0; i + block <= length; i += block) {
        for (size_t j = 0; j < block; ++j) {
            iv[j] ^= in[i + j];
        }
        if (const int rc = EncryptBlock(iv, out + i); rc != 0) {
            return rc;
        }
        std::memcpy(iv, out + i, block);
    }
    return 0;
}

int CEnDecryptImp::DecryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    const size_t block = static_cast<size_t>(m_nBlockLength > 0 ? m_nBlockLength : 0);
    if (block == 0) {
        return length == 0 ? 0 : ENDEC_DECRYPT_FAILED;
    }
    // Each ciphertext block is saved before decrypting, since out may equal in and the saved block
    // becomes the next vector.
    std::vector<uint8_t> saved(block);
    std::vector<uint8_t> plain(block);
    for (size_t i = 0; i + block <= length; i += block) {
        std::memcpy(saved.data(), in + i, block);
        if (const int rc = DecryptBlock(saved.data(), plain.data()); rc != 0) {
            return rc;
        }
        for (size_t j = 0; j < block; ++j) {
            out[i + j] = static_cast<uint8_t>(plain[j] ^ iv[j]);
        }
        std::memcpy(iv, saved.data(), block);
    }
    return 0;
}

// ---- CEnDecryptCoreImp ----

CEnDecryptCoreImp::CEnDecryptCoreImp() = default;
CEnDecryptCoreImp::~CEnDecryptCoreImp() = default;

// Turns the core's outcome into thrown codes: allocation failure, refused length, or
// ENDEC_KEY_SETUP_FAILED for anything else. The kind int is cast straight to BlockCipherKind.
void CEnDecryptCoreImp::BuildCore(int kind, const uint8_t* key, int keyLength) {
    detail::BlockCoreResult result;
    try {
        result = detail::MakeBlockCore(static_cast<BlockCipherKind>(kind), key, static_cast<size_t>(keyLength));
    } catch (const std::bad_alloc&) {
        throw ENDEC_NO_MEMORY;
    }
    switch (result.status) {
    case BlockCoreStatus::Ok:
        m_pCore = std::move(result.core);
        return;
    case BlockCoreStatus::BadKeyLength:
        throw ENDEC_BAD_KEY_LENGTH;
    case BlockCoreStatus::Failed:
        break;
    }
    throw ENDEC_KEY_SETUP_FAILED;
}

// Without a core, meaning no SetKey has succeeded, every operation below returns a failure code
// instead of calling one.
int CEnDecryptCoreImp::EncryptBlock(const uint8_t* in, uint8_t* out) {
    return m_pCore && m_pCore->EncryptEcb(in, out, m_pCore->BlockLength()) ? 0 : ENDEC_ENCRYPT_FAILED;
}

int CEnDecryptCoreImp::DecryptBlock(const uint8_t* in, uint8_t* out) {
    return m_pCore && m_pCore->DecryptEcb(in, out, m_pCore->BlockLength()) ? 0 : ENDEC_DECRYPT_FAILED;
}

int CEnDecryptCoreImp::EncryptEcb(const uint8_t* in, uint8_t* out, size_t length) {
    return m_pCore && m_pCore->EncryptEcb(in, out, length) ? 0 : ENDEC_ENCRYPT_FAILED;
}

int CEnDecryptCoreImp::DecryptEcb(const uint8_t* in, uint8_t* out, size_t length) {
    return m_pCore && m_pCore->DecryptEcb(in, out, length) ? 0 : ENDEC_DECRYPT_FAILED;
}

int CEnDecryptCoreImp::EncryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    return m_pCore && m_pCore->EncryptCbc(iv, in, out, length) ? 0 : ENDEC_ENCRYPT_FAILED;
}

int CEnDecryptCoreImp::DecryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    return m_pCore && m_pCore->DecryptCbc(iv, in, out, length) ? 0 : ENDEC_DECRYPT_FAILED;
}

// ---- the three ciphers ----

int CEnDecryptCoreImp::SetKeyChecked(int kind, const uint8_t* key, int keyLength, int blockLength, bool keyLengthValid,
                                     int requiredBlockLength) {
    // The lengths are stored and the old core is dropped before validation, so a failed SetKey
    // leaves no core from an earlier key.
    m_nKeyLength = keyLength;
    m_nBlockLength = blockLength;
    m_pCore.reset();
    if (!keyLengthValid) throw ENDEC_BAD_KEY_LENGTH;
    // The block length must be the cipher's own: AES given block length 8 throws here, even with a
    // valid 16-byte key.
    if (blockLength != requiredBlockLength) throw ENDEC_BAD_BLOCK_LENGTH;
    BuildCore(kind, key, keyLength);
    return 0;
}

int CEnDecryptAESImp::SetKey(const uint8_t* key, int keyLength, int blockLength) {
    return SetKeyChecked(static_cast<int>(BlockCipherKind::Aes), key, keyLength, blockLength,
                         keyLength == 16 || keyLength == 24 || keyLength == 32, 16);
}

int CEnDecryptCamelliaImp::SetKey(const uint8_t* key, int keyLength, int blockLength) {
    return SetKeyChecked(static_cast<int>(BlockCipherKind::Camellia), key, keyLength, blockLength,
                         keyLength == 16 || keyLength == 24 || keyLength == 32, 16);
}

// Blowfish keys may be from 8 to 56 bytes long.
int CEnDecryptBlowFishImp::SetKey(const uint8_t* key, int keyLength, int blockLength) {
    return SetKeyChecked(static_cast<int>(BlockCipherKind::Blowfish), key, keyLength, blockLength,
                         keyLength >= 8 && keyLength <= 56, 8);
}

// Blowfish works in the cores' word order: swap into `out`, run the core in
// place there, swap back. XOR commutes with the swap, so CBC runs entirely in
// the swapped domain with a swapped vector.

int CEnDecryptBlowFishImp::EncryptBlock(const uint8_t* in, uint8_t* out) { return EncryptEcb(in, out, 8); }

int CEnDecryptBlowFishImp::DecryptBlock(const uint8_t* in, uint8_t* out) { return DecryptEcb(in, out, 8); }

int CEnDecryptBlowFishImp::EncryptEcb(const uint8_t* in, uint8_t* out, size_t length) {
    if (!m_pCore) {
        return ENDEC_ENCRYPT_FAILED;
    }
    // The swap writes into out, so the core works in place there and the second swap restores the
    // archive's order; in changes only when it is out.
    SwapHalves(in, out, length);
    const bool ok = m_pCore->EncryptEcb(out, out, length);
    SwapHalves(out, out, length);
    return ok ? 0 : ENDEC_ENCRYPT_FAILED;
}

int CEnDecryptBlowFishImp::DecryptEcb(const uint8_t* in, uint8_t* out, size_t length) {
    if (!m_pCore) {
        return ENDEC_DECRYPT_FAILED;
    }
    SwapHalves(in, out, length);
    const bool ok = m_pCore->DecryptEcb(out, out, length);
    SwapHalves(out, out, length);
    return ok ? 0 : ENDEC_DECRYPT_FAILED;
}

int CEnDecryptBlowFishImp::EncryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    if (!m_pCore) {
        return ENDEC_ENCRYPT_FAILED;
    }
    uint8_t vector[8];
    // The vector is swapped into a local copy and written back only on success, so a failed call
    // leaves the caller's iv unchanged.
    SwapHalves(iv, vector, sizeof vector);
    SwapHalves(in, out, length);
    const bool ok = m_pCore->EncryptCbc(vector, out, out, length);
    SwapHalves(out, out, length);
    if (ok) {
        SwapHalves(vector, iv, sizeof vector);
    }
    return ok ? 0 : ENDEC_ENCRYPT_FAILED;
}

int CEnDecryptBlowFishImp::DecryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    if (!m_pCore) {
        return ENDEC_DECRYPT_FAILED;
    }
    uint8_t vector[8];
    SwapHalves(iv, vector, sizeof vector);
    SwapHalves(in, out, length);
    const bool ok = m_pCore->DecryptCbc(vector, out, out, length);
    SwapHalves(out, out, length);
    if (ok) {
        SwapHalves(vector, iv, sizeof vector);
    }
    return ok ? 0 : ENDEC_DECRYPT_FAILED;
}

// ---- chaining modes ----

void CChainModeImp::SetIV(CEnDecryptImp& cipher, const uint8_t* iv, int length) {
    // An IV longer than a block is refused; a shorter or null one is zero-padded, so a 4-byte IV
    // for 16-byte blocks leaves 12 zero bytes.
    const int block = cipher.BlockLength() > 0 ? cipher.BlockLength() : 0;
    if (length < 0 || length > block) {
        throw ENDEC_BAD_IV_LENGTH;
    }
    m_initialVector.assign(static_cast<size_t>(block), 0);
    if (iv != nullptr && length > 0) {
        std::memcpy(m_initialVector.data(), iv, static_cast<size_t>(length));
    }
    m_workingVector = m_initialVector;
}

void CChainModeImp::Reset(CEnDecryptImp&) { m_workingVector = m_initialVector; }

int CChainModeECBImp::Encrypt(CEnDecryptImp& cipher, const uint8_t* in, uint8_t* out, size_t length) {
    return WithSafeBuffers(in, out, length,
                           [&](const uint8_t* src, uint8_t* dst) { return cipher.EncryptEcb(src, dst, length); });
}

int CChainModeECBImp::Decrypt(CEnDecryptImp& cipher, const uint8_t* in, uint8_t* out, size_t length) {
    return WithSafeBuffers(in, out, length,
                           [&](const uint8_t* src, uint8_t* dst) { return cipher.DecryptEcb(src, dst, length); });
}

void CChainModeCBCImp::EnsureVector(const CEnDecryptImp& cipher) {
    const int block = cipher.BlockLength();
    // If no IV was set, or one was set for a different block length, the vector becomes a zero
    // block of the cipher's length.
    if (block > 0 && static_cast<size_t>(block) <= kMaxBlock && m_workingVector.size() != static_cast<size_t>(block)) {
        m_initialVector.assign(static_cast<size_t>(block), 0);
        m_workingVector = m_initialVector;
    }
}

int CChainModeCBCImp::Encrypt(CEnDecryptImp& cipher, const uint8_t* in, uint8_t* out, size_t length) {
    EnsureVector(cipher);
    const int rc = WithSafeBuffers(in, out, length, [&](const uint8_t* src, uint8_t* dst) {
        return cipher.EncryptCbc(m_workingVector.data(), src, dst, length);
    });
    // On failure the chain restarts from the initial vector, since a partial run may have changed
    // the working one.
    if (rc != 0) {
        Reset(cipher);
    }
    return rc;
}

int CChainModeCBCImp::Decrypt(CEnDecryptImp& cipher, const uint8_t* in, uint8_t* out, size_t length) {
    EnsureVector(cipher);
    const int rc = WithSafeBuffers(in, out, length, [&](const uint8_t* src, uint8_t* dst) {
        return cipher.DecryptCbc(m_workingVector.data(), src, dst, length);
    });
    if (rc != 0) {
        Reset(cipher);
    }
    return rc;
}

// ---- CEnDecrypt ----

int CEnDecrypt::Encrypt(const uint8_t* in, uint8_t* out, size_t length) {
    if (!m_pCipher || !m_pChainMode) {
        throw ENDEC_BAD_ALGORITHM;
    }
    const int block = m_pCipher->BlockLength();
    // Lengths must be whole blocks: with 16-byte blocks, 40 bytes throws, while 48 or 0 passes.
    if (block <= 0 || length % static_cast<size_t>(block) != 0) {
        throw ENDEC_BAD_BLOCK_LENGTH;
    }
    return m_pChainMode->Encrypt(*m_pCipher, in, out, length);
}

int CEnDecrypt::Decrypt(const uint8_t* in, uint8_t* out, size_t length) {
    if (!m_pCipher || !m_pChainMode) {
        throw ENDEC_BAD_ALGORITHM;
    }
    const int block = m_pCipher->BlockLength();
    if (block <= 0 || length % static_cast<size_t>(block) != 0) {
        throw ENDEC_BAD_BLOCK_LENGTH;
    }
    return m_pChainMode->Decrypt(*m_pCipher, in, out, length);
}

// Both members are cleared first and the new pair is installed only after both are built, so a
// throw leaves the target with neither.
void CreateCipher(int algorithm, int chainMode, CEnDecrypt& target) {
    target.m_pChainMode.reset();
    target.m_pCipher.reset();
    std::unique_ptr<CEnDecryptImp> cipher;
    std::unique_ptr<CChainModeImp> chain;
    try {
        switch (algorithm) {
        case ALGORITHM_AES:
            cipher = std::make_unique<CEnDecryptAESImp>();
            break;
        case ALGORITHM_BLOWFISH:
            cipher = std::make_unique<CEnDecryptBlowFishImp>();
            break;
        case ALGORITHM_CAMELLIA:
            cipher = std::make_unique<CEnDecryptCamelliaImp>();
            break;
        default:
            throw ENDEC_BAD_ALGORITHM;
        }
        switch (chainMode) {
        case CHAIN_ECB:
            chain = std::make_unique<CChainModeECBImp>();
            break;
        case CHAIN_CBC:
            chain = std::make_unique<CChainModeCBCImp>();
            break;
        default:
            throw ENDEC_BAD_CHAIN_MODE;
        }
    } catch (const std::bad_alloc&) {
        throw ENDEC_NO_MEMORY;
    }
    target.m_pCipher = std::move(cipher);
    target.m_pChainMode = std::move(chain);
}

}  // namespace TOLMLibV2

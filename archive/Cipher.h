// The block cipher engine: a cipher (AES, Blowfish, Camellia) combined with a
// chaining mode (ECB, CBC). No padding, no framing: callers pass whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace TOLMLibV2 {

// Every engine failure is thrown as one of these values.
enum _tagENDECRYPTERROR : int {
    ENDEC_BAD_ALGORITHM = 1,
    ENDEC_BAD_CHAIN_MODE = 2,
    ENDEC_BAD_KEY_LENGTH = 3,
    ENDEC_BAD_BLOCK_LENGTH = 4,
    ENDEC_BAD_IV_LENGTH = 5,
    ENDEC_ENCRYPT_FAILED = 256,
    ENDEC_DECRYPT_FAILED = 257,
    ENDEC_KEY_SETUP_FAILED = 258,
    ENDEC_NO_MEMORY = 0x10003,
};

enum CipherAlgorithm : int { ALGORITHM_AES = 2, ALGORITHM_BLOWFISH = 4, ALGORITHM_CAMELLIA = 6 };
enum ChainMode : int { CHAIN_ECB = 1, CHAIN_CBC = 2 };

class CEnDecryptImp {
public:
    virtual ~CEnDecryptImp() = default;
    // Stores and checks both lengths (key length first), then computes the
    // key schedule. Returns 0 or throws.
    virtual int SetKey(const uint8_t* key, int keyLength, int blockLength) = 0;
    // One block of BlockLength() bytes; returns 0 or a failure code.
    virtual int EncryptBlock(const uint8_t* in, uint8_t* out) = 0;
    virtual int DecryptBlock(const uint8_t* in, uint8_t* out) = 0;
    // Whole-buffer fast paths; the default loops over the blocks.
    virtual int EncryptEcb(const uint8_t* in, uint8_t* out, size_t length);
    virtual int DecryptEcb(const uint8_t* in, uint8_t* out, size_t length);
    // CBC over `length` bytes continuing from `iv` (updated to the last
    // ciphertext block).
    virtual int EncryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length);
    virtual int DecryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length);
    int BlockLength() const { return m_nBlockLength; }
    int KeyLength() const { return m_nKeyLength; }

protected:
    int m_nBlockLength = 0;
    int m_nKeyLength = 0;
};

namespace detail {
class BlockCore;
}

// Shared body of the three ciphers: the key schedule lives in a block core of
// the crypto backend, and the whole-buffer paths go straight to it.
class CEnDecryptCoreImp : public CEnDecryptImp {
public:
    CEnDecryptCoreImp();
    ~CEnDecryptCoreImp() override;
    int EncryptBlock(const uint8_t* in, uint8_t* out) override;
    int DecryptBlock(const uint8_t* in, uint8_t* out) override;
    int EncryptEcb(const uint8_t* in, uint8_t* out, size_t length) override;
    int DecryptEcb(const uint8_t* in, uint8_t* out, size_t length) override;
    int EncryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) override;
    int DecryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) override;

protected:
    // Builds the core for `kind` (a detail::BlockCipherKind value) after the
    // lengths were checked; throws ENDEC_KEY_SETUP_FAILED (or
    // ENDEC_BAD_KEY_LENGTH when the backend refuses the length).
    void BuildCore(int kind, const uint8_t* key, int keyLength);
    // Stores both lengths, checks the key length, then the block length,
    // then builds the core.
    int SetKeyChecked(int kind, const uint8_t* key, int keyLength, int blockLength, bool keyLengthValid,
                      int requiredBlockLength);
    std::unique_ptr<detail::BlockCore> m_pCore;
};

// AES (FIPS-197): keys of 16, 24 or 32 bytes, 16-byte blocks.
class CEnDecryptAESImp : public CEnDecryptCoreImp {
public:
    int SetKey(const uint8_t* key, int keyLength, int blockLength) override;
};

// Camellia (RFC 3713): keys of 16, 24 or 32 bytes, 16-byte blocks.
class CEnDecryptCamelliaImp : public CEnDecryptCoreImp {
public:
    int SetKey(const uint8_t* key, int keyLength, int blockLength) override;
};

// Blowfish: keys of 8 to 56 bytes, 8-byte blocks. Each block is two 32-bit
// halves stored little-endian (byte 0 is the low byte of the left half).
class CEnDecryptBlowFishImp : public CEnDecryptCoreImp {
public:
    int SetKey(const uint8_t* key, int keyLength, int blockLength) override;
    int EncryptBlock(const uint8_t* in, uint8_t* out) override;
    int DecryptBlock(const uint8_t* in, uint8_t* out) override;
    int EncryptEcb(const uint8_t* in, uint8_t* out, size_t length) override;
    int DecryptEcb(const uint8_t* in, uint8_t* out, size_t length) override;
    int EncryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) override;
    int DecryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) override;
};

class CChainModeImp {
public:
    virtual ~CChainModeImp() = default;
    // Vector longer than the block: ENDEC_BAD_IV_LENGTH. A null vector with
    // length 0 gives all zeros; a shorter one is zero-extended.
    virtual void SetIV(CEnDecryptImp& cipher, const uint8_t* iv, int length);
    virtual void Reset(CEnDecryptImp& cipher);
    // `length` must be a whole number of blocks; input and output may be the
    // same buffer. Returns 0 or the first block failure.
    virtual int Encrypt(CEnDecryptImp& cipher, const uint8_t* in, uint8_t* out, size_t length) = 0;
    virtual int Decrypt(CEnDecryptImp& cipher, const uint8_t* in, uint8_t* out, size_t length) = 0;
    // Both vectors are empty before the first SetIV.
    const std::vector<uint8_t>& InitialVector() const { return m_initialVector; }
    const std::vector<uint8_t>& WorkingVector() const { return m_workingVector; }

protected:
    std::vector<uint8_t> m_initialVector;
    std::vector<uint8_t> m_workingVector;
};

// Each block on its own.
class CChainModeECBImp : public CChainModeImp {
public:
    int Encrypt(CEnDecryptImp& cipher, const uint8_t* in, uint8_t* out, size_t length) override;
    int Decrypt(CEnDecryptImp& cipher, const uint8_t* in, uint8_t* out, size_t length) override;
};

// Cipher block chaining; the working vector carries the chain from one call
// to the next until SetIV or Reset restarts it. Without a SetIV the chain
// starts from an all-zero vector.
class CChainModeCBCImp : public CChainModeImp {
public:
    int Encrypt(CEnDecryptImp& cipher, const uint8_t* in, uint8_t* out, size_t length) override;
    int Decrypt(CEnDecryptImp& cipher, const uint8_t* in, uint8_t* out, size_t length) override;

private:
    void EnsureVector(const CEnDecryptImp& cipher);
};

// Owns one cipher and one chaining object.
class CEnDecrypt {
public:
    CEnDecrypt() = default;
    virtual ~CEnDecrypt() = default;
    CEnDecrypt(CEnDecrypt&&) noexcept = default;
    CEnDecrypt& operator=(CEnDecrypt&&) noexcept = default;
    std::unique_ptr<CEnDecryptImp> m_pCipher;
    std::unique_ptr<CChainModeImp> m_pChainMode;

    // Conveniences over the two objects.
    int SetKey(const uint8_t* key, int keyLength, int blockLength) {
        return m_pCipher->SetKey(key, keyLength, blockLength);
    }
    void SetIV(const uint8_t* iv, int length) { m_pChainMode->SetIV(*m_pCipher, iv, length); }
    void Reset() { m_pChainMode->Reset(*m_pCipher); }
    // Throw ENDEC_BAD_BLOCK_LENGTH when length is not a whole number of blocks.
    int Encrypt(const uint8_t* in, uint8_t* out, size_t length);
    int Decrypt(const uint8_t* in, uint8_t* out, size_t length);
    int BlockLength() const { return m_pCipher->BlockLength(); }
};

// Builds the cipher and chaining objects into `target`; on failure `target`
// is left empty and the error value is thrown.
void CreateCipher(int algorithm, int chainMode, CEnDecrypt& target);

}  // namespace TOLMLibV2

// The cipher of the settings file: AES-128 in ECB mode over the archive
// library's engine, and a file whose contents pass through it block by block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "archive/Cipher.h"
#include "core/MultiCharCode.h"

namespace KOVA {

// The key of the settings file. Every edition has the same built-in value
// (Default()); a program may be configured with another one.
struct SettingsKey {
    std::array<uint8_t, 16> bytes{};

    static SettingsKey Default();
    // 32 hexadecimal digits (either letter case); nothing for anything else.
    static std::optional<SettingsKey> FromHex(std::string_view hex);
    friend bool operator==(const SettingsKey&, const SettingsKey&) = default;
};

// AES-128-ECB only. Failures are thrown as TOLMLibV2::_tagENDECRYPTERROR
// values; a length that is not a whole number of blocks throws
// ENDEC_BAD_BLOCK_LENGTH.
class CEnDecrypt {
public:
    static constexpr size_t kBlockLength = 16;

    explicit CEnDecrypt(const SettingsKey& key);
    virtual ~CEnDecrypt() = default;
    CEnDecrypt(const CEnDecrypt&) = delete;
    CEnDecrypt& operator=(const CEnDecrypt&) = delete;

    void Reset();
    void Encrypt(const uint8_t* in, uint8_t* out, size_t length);
    void Decrypt(const uint8_t* in, uint8_t* out, size_t length);

private:
    TOLMLibV2::CEnDecrypt m_engine;
};

}  // namespace KOVA

namespace MultiCharCode {

// A file whose bytes are the ECB encryption of what is read and written
// through it. A partial block at the end is zero-filled before encryption.
class CEnDecryptMFile : public CMFile {
public:
    static constexpr size_t kBlockLength = KOVA::CEnDecrypt::kBlockLength;

    explicit CEnDecryptMFile(KOVA::CEnDecrypt& cipher) : m_cipher(cipher) {}

    // Decrypts the covering blocks and delivers up to `count` plain bytes
    // from the current position.
    size_t Read(void* buffer, size_t count) override;
    // Encrypts `count` bytes at the current position; the leading bytes of a
    // block that the position falls into are kept.
    void Write(const void* buffer, size_t count) override;
    // The file length without the zero padding: the length before the last
    // block plus the bytes of the decrypted last block before its first zero.
    // A non-empty file shorter than one block raises a file error (EINVAL).
    uint64_t GetPlainLength();

private:
    KOVA::CEnDecrypt& m_cipher;
};

}  // namespace MultiCharCode

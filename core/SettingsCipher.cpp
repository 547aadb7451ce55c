/*
 * Wraps a TOLMLibV2 AES engine as a 16-byte-block ECB cipher keyed by a SettingsKey, and puts a
 * CMFile subclass on top of it so that reads and writes at any byte position go through whole
 * encrypted blocks. Read and Write both step back to the start of the block that holds the
 * position. They work on a zero-filled buffer rounded up to whole blocks, then seek to the plain
 * position plus the bytes handled. GetPlainLength gets the unpadded length back from the decrypted
 * last block. Each file operation resets the shared CEnDecrypt before use, and that object must
 * outlive the file that references it.
 */
#include "core/SettingsCipher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Secret.h"

namespace KOVA {

using TOLMLibV2::_tagENDECRYPTERROR;

SettingsKey SettingsKey::Default() {
    return SettingsKey{
        {0x3C, 0x5E, 0x7A, 0x91, 0xB2, 0xD4, 0xF6, 0x18, 0x2A, 0x4C, 0x6E, 0x80, 0xB3, 0xC5, 0xE7, 0x09}};
}

std::optional<SettingsKey> SettingsKey::FromHex(std::string_view hex) {
    // Two digits make one key byte, so 16 bytes need exactly 32 digits; any other length, empty
    // included, gives nothing.
    if (hex.size() != 32) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    SettingsKey key;
    for (size_t i = 0; i < key.bytes.size(); ++i) {
        const int high = nibble(hex[2 * i]);
        const int low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The even-indexed digit is the high nibble: "a7" gives 10 << 4 | 7 = 0xA7.
        key.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return key;
}

CEnDecrypt::CEnDecrypt(const SettingsKey& key) {
    TOLMLibV2::CreateCipher(TOLMLibV2::ALGORITHM_AES, TOLMLibV2::CHAIN_ECB, m_engine);
    // Both the key length and the block length are 16; a nonzero engine result becomes an
    // exception, so a constructed object always has its key set.
    if (m_engine.SetKey(key.bytes.data(), static_cast<int>(key.bytes.size()), static_cast<int>(kBlockLength)) != 0) {
        throw TOLMLibV2::ENDEC_KEY_SETUP_FAILED;
    }
    m_engine.SetIV(nullptr, 0);
}

void CEnDecrypt::Reset() { m_engine.Reset(); }

void CEnDecrypt::Encrypt(const uint8_t* in, uint8_t* out, size_t length) {
    // The length check comes before the engine call, so a partial block is never handed to the
    // engine.
    if (length % kBlockLength != 0) throw TOLMLibV2::ENDEC_BAD_BLOCK_LENGTH;
    if (m_engine.Encrypt(in, out, length) != 0) throw TOLMLibV2::ENDEC_ENCRYPT_FAILED;
}

void CEnDecrypt::Decrypt(const uint8_t* in, uint8_t* out, size_t length) {
    if (length % kBlockLength != 0) throw TOLMLibV2::ENDEC_BAD_BLOCK_LENGTH;
    if (m_engine.Decrypt(in, out, length) != 0) throw TOLMLibV2::ENDEC_DECRYPT_FAILED;
}

}  // namespace KOVA

namespace MultiCharCode {

namespace {

// Example: (17 + 15) / 16 * 16 = 32; a length of 0 stays 0.
size_t RoundUp(size_t length, size_t block) { return (length + block - 1) / block * block; }

// Clears a buffer that held plain settings text when it goes.
struct WipedBuffer {
    explicit WipedBuffer(size_t size) : bytes(size, 0) {}
    ~WipedBuffer() { kova::platform::ClearSecret(bytes); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    std::vector<uint8_t> bytes;
};

}  // namespace

// ECB blocks decrypt on their own, so a read from mid-block steps back r bytes, decrypts the
// covering blocks and skips the first r plain bytes. Example: position 20, count 10 gives r 4, a
// seek to 16, a 16-byte buffer, and bytes 4..13 delivered.
size_t CEnDecryptMFile::Read(void* buffer, size_t count) {
    const uint64_t position = GetPosition();
    const size_t r = static_cast<size_t>(position % kBlockLength);
    if (r > 0) Seek(-static_cast<int64_t>(r), current);
    WipedBuffer work(RoundUp(r + count, kBlockLength));
    const size_t got = CMFile::Read(work.bytes.data(), work.bytes.size());
    m_cipher.Reset();
    m_cipher.Decrypt(work.bytes.data(), work.bytes.data(), work.bytes.size());
    // A short read at end of file can end inside the r skipped bytes, and then nothing is
    // delivered.
    const size_t delivered = got > r ? std::min(count, got - r) : 0;
    if (delivered > 0) std::memcpy(buffer, work.bytes.data() + r, delivered);
    // The position moves by the plain bytes delivered, not by the ciphertext read, so the next
    // call starts where the caller expects.
    Seek(static_cast<int64_t>(position + delivered), begin);
    return delivered;
}

void CEnDecryptMFile::Write(const void* buffer, size_t count) {
    const uint64_t position = GetPosition();
    const size_t r = static_cast<size_t>(position % kBlockLength);
    WipedBuffer work(RoundUp(r + count, kBlockLength));
    if (r > 0) {
        // Keep the leading bytes of the block the position falls into.
        Seek(-static_cast<int64_t>(r), current);
        uint8_t block[kBlockLength] = {};
        CMFile::Read(block, kBlockLength);
        m_cipher.Reset();
        m_cipher.Decrypt(block, work.bytes.data(), kBlockLength);
        // The tail of the kept block is cleared, so that block bytes past position + count become
        // zero padding. Example: position 20, count 4 keeps 16..19, writes 20..23 and zeroes
        // 24..31.
        std::memset(work.bytes.data() + r, 0, kBlockLength - r);
        Seek(static_cast<int64_t>(position - r), begin);
    }
    if (count > 0) std::memcpy(work.bytes.data() + r, buffer, count);
    m_cipher.Reset();
    m_cipher.Encrypt(work.bytes.data(), work.bytes.data(), work.bytes.size());
    CMFile::Write(work.bytes.data(), work.bytes.size());
    Seek(static_cast<int64_t>(position + count), begin);
}

uint64_t CEnDecryptMFile::GetPlainLength() {
    const uint64_t length = GetLength();
    if (length == 0) return 0;
    if (length < kBlockLength) Throw(EINVAL, "read the last block of");
    // This seek leaves the file positioned after the last block.
    Seek(static_cast<int64_t>(length - kBlockLength), begin);
    uint8_t block[kBlockLength];
    if (CMFile::Read(block, kBlockLength) != kBlockLength) Throw(EIO, "read the last block of");
    m_cipher.Reset();
    m_cipher.Decrypt(block, block, kBlockLength);
    size_t text = 0;
    while (text < kBlockLength && block[text] != 0) ++text;
    // Writes through volatile cannot be dropped as dead stores, so the decrypted bytes do not stay
    // on the stack.
    volatile uint8_t* p = block;
    for (size_t i = 0; i < kBlockLength; ++i) p[i] = 0;
    return length - kBlockLength + text;
}

}  // namespace MultiCharCode

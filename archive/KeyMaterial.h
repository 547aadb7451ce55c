// Key material, data keys and key blocks: how one random data key is wrapped
// for every party that may open an archive, and how creation and extraction
// choose among the key blocks of an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "archive/IndexEntry.h"

namespace TOLMLibV2 {

namespace detail {
void SecureClear(void* data, size_t length);
}

// An allocator that overwrites its memory with zeros before giving it back,
// so secrets do not outlive their containers (reallocations included).
template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        detail::SecureClear(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

// Data keys and key material.
using SecretBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;

// The wrapped data key of one key block.
class CEncKeyData {
public:
    CEncKeyData() = default;
    CEncKeyData(const CEncKeyData&) = default;
    CEncKeyData& operator=(const CEncKeyData&) = default;
    CEncKeyData(CEncKeyData&&) noexcept = default;
    CEncKeyData& operator=(CEncKeyData&&) noexcept = default;
    virtual ~CEncKeyData() = default;

    // Fills `out` with `length` new data-key bytes from the strong random
    // generator; every byte is in 0..254 (255 is drawn again, never folded).
    virtual void GenerateKey(uint8_t* out, size_t length) const;

    std::vector<uint8_t> m_wrappedKey;
};

// The parameters that travel with a wrapped key: how the archive data is
// encrypted with the data key.
class CEncodeInfoData {
public:
    uint32_t m_nBlockLength = 16;
    uint32_t m_nKeyLength = 32;
    uint32_t m_nAlgorithm = 2;  // CipherAlgorithm
    uint32_t m_nChainMode = 2;  // ChainMode
    CEncKeyData m_encKeyData;

    // The key block payload: key length, block length, algorithm, chain mode
    // (u32 little-endian each), then the wrapped key.
    std::vector<uint8_t> Serialize() const;
    // Throws ERROR_FORMAT unless the payload is longer than 16 bytes and the
    // wrapped key length is a multiple of 16.
    static CEncodeInfoData Parse(std::span<const uint8_t> payload);

    bool IsValidCombination() const;
};

// The cipher combinations an archive may use: AES or Camellia with 16- or
// 32-byte keys and 16-byte blocks, Blowfish with 16-, 32- or 56-byte keys and
// 8-byte blocks; CBC only.
bool IsValidCipherCombination(int algorithm, int chainMode, int keyLength, int blockLength);

// `length` new data-key bytes (see CEncKeyData::GenerateKey).
SecretBytes GenerateDataKey(size_t length);

// Wraps a data key under `material` (16, 24 or 32 bytes) into
// `parameters.m_encKeyData`: AES-ECB over the key, its MD5 and zero padding
// to 16 bytes. Without `existingKey` a new key of the parameters' key length
// is generated first. Returns false on any failure (the wrapped key is then
// left empty).
bool WrapDataKey(std::span<const uint8_t> material, CEncodeInfoData& parameters,
                 const SecretBytes* existingKey = nullptr);

// The data key of `keyLength` bytes, or an empty result when the wrapped key
// is malformed, the material does not fit, or the MD5 check fails.
SecretBytes UnwrapDataKey(std::span<const uint8_t> wrappedKey, std::span<const uint8_t> material, size_t keyLength);

// MD5 of the password's UTF-16LE bytes (no terminator, no byte-order mark).
SecretBytes PasswordMaterial(std::wstring_view password);

// One key block of a new archive: type 16 (password) or 21 (password-less).
struct KeyBlock {
    uint16_t type = 0;
    CEncodeInfoData info;
    IndexEntry ToIndexEntry() const { return IndexEntry{type, info.Serialize()}; }
};

struct CreatedKeyBlocks {
    SecretBytes dataKey;
    std::vector<KeyBlock> blocks;  // password block first, then one per holder in order
};

// Chooses the data key of a new archive and wraps it for every holder: for a
// non-empty password one password key block, then one password-less key
// block per holder (each holder's bytes are its key material). All blocks
// carry `parameters` (its wrapped key is ignored). Throws ERROR_FORMAT when
// no data key results or any wrap fails.
CreatedKeyBlocks CreateKeyBlocks(std::wstring_view password, const std::vector<std::vector<uint8_t>>& holders,
                                 const CEncodeInfoData& parameters);

struct OpenedArchiveKey {
    SecretBytes dataKey;
    CEncodeInfoData parameters;  // of the key block that opened
    size_t keyBlockIndex = 0;    // that block's position in the entries
    IndexEntry archiveBlock;     // the last archive block entry (type 18 or 20)
    bool compressed = false;     // archiveBlock is of type 20
};

// Walks the index entries in file order. A password key block is read only
// when `password` is not empty, a password-less one only when
// `usePasswordLess` is set (opened with `machineMaterial`, which may be
// empty); neither is read once a key was found. A block with an invalid
// cipher combination is skipped; a malformed block that is read throws
// ERROR_FORMAT. Throws ERROR_FORMAT when no block opens or the index holds
// no archive block.
OpenedArchiveKey OpenKeyBlocks(std::span<const IndexEntry> entries, std::wstring_view password, bool usePasswordLess,
                               std::span<const uint8_t> machineMaterial);

}  // namespace TOLMLibV2

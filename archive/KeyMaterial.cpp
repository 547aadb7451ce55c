/*
 * Produces and recovers an archive's data key. A key is wrapped with AES-ECB under key material
 * (the MD5 of the password, or a holder's material for password-less blocks), with an MD5 of the
 * key placed beside it. The result is stored in a key block with the cipher parameters.
 * CreateKeyBlocks lets the first block generate the key and makes later blocks wrap that same key.
 * OpenKeyBlocks walks the index entries, keeps the first key block that unwraps, and records the
 * encrypted archive block. Failures to wrap, parse or find a key throw ERROR_FORMAT, while an
 * unwrap failure alone yields an empty key.
 */
#include "archive/KeyMaterial.h"

#include "archive/BlockCore.h"
#include "archive/Cipher.h"
#include "archive/JobFailures.h"
#include "archive/Hash.h"
#include "archive/WideText.h"

#include <algorithm>
#include <cstring>

namespace TOLMLibV2 {

namespace {

constexpr uint16_t kPasswordKeyBlock = 0x10;
constexpr uint16_t kEncArchiveBlock = 0x12;
constexpr uint16_t kEncComprArchiveBlock = 0x14;
constexpr uint16_t kPasswordLessKeyBlock = 0x15;
// The payload starts with four little-endian 32-bit fields: key length, block length, algorithm,
// chain mode.
constexpr size_t kKeyBlockHeader = 16;
// Wrapping works in whole AES blocks, so a wrapped key is always a multiple of 16 bytes.
constexpr size_t kWrapBlock = 16;

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Least significant byte first; e.g. 0x01020304 appends 04 03 02 01.
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// AES-ECB under `material` over whole 16-byte blocks. Engine errors (a
// material length that is no AES key length included) come back as false.
bool AesEcb(bool encrypt, std::span<const uint8_t> material, const uint8_t* in, uint8_t* out, size_t length) {
    try {
        CEnDecrypt engine;
        CreateCipher(ALGORITHM_AES, CHAIN_ECB, engine);
        if (engine.SetKey(material.data(), static_cast<int>(material.size()), static_cast<int>(kWrapBlock)) != 0) {
            return false;
        }
        // ECB uses no IV.
        engine.SetIV(nullptr, 0);
        const int rc = encrypt ? engine.Encrypt(in, out, length) : engine.Decrypt(in, out, length);
        return rc == 0;
    } catch (_tagENDECRYPTERROR) {
        return false;
    }
}

SecretBytes TryUnwrap(const CEncodeInfoData& info, std::span<const uint8_t> material) {
    return UnwrapDataKey(info.m_encKeyData.m_wrappedKey, material, info.m_nKeyLength);
}

}  // namespace

// ---- data key generation ----

void CEncKeyData::GenerateKey(uint8_t* out, size_t length) const {
    // Rejection sampling keeps the bytes uniform over 0..254.
    uint8_t pool[64];
    size_t filled = 0;
    // Each 0xFF byte is dropped and the pool refilled until length bytes are kept, so filling may
    // take several rounds of 64 random bytes.
    while (filled < length) {
        detail::StrongRandomBytes(pool, sizeof pool);
        for (size_t i = 0; i < sizeof pool && filled < length; ++i) {
            if (pool[i] != 0xFF) {
                out[filled++] = pool[i];
            }
        }
    }
    // Wiped because bytes left in the pool are unused random key bytes.
    detail::SecureClear(pool, sizeof pool);
}

SecretBytes GenerateDataKey(size_t length) {
    SecretBytes key(length);
    CEncKeyData().GenerateKey(key.data(), key.size());
    return key;
}

// ---- key block payload ----

std::vector<uint8_t> CEncodeInfoData::Serialize() const {
    std::vector<uint8_t> out;
    // 16 header bytes, then the wrapped key; e.g. a 32-byte key wraps to 48 bytes, giving a
    // 64-byte payload.
    out.reserve(kKeyBlockHeader + m_encKeyData.m_wrappedKey.size());
    PutU32(out, m_nKeyLength);
    PutU32(out, m_nBlockLength);
    PutU32(out, m_nAlgorithm);
    PutU32(out, m_nChainMode);
    out.insert(out.end(), m_encKeyData.m_wrappedKey.begin(), m_encKeyData.m_wrappedKey.end());
    return out;
}

CEncodeInfoData CEncodeInfoData::Parse(std::span<const uint8_t> payload) {
    // A payload of at most 16 bytes (no wrapped key), or with a tail that is not whole 16-byte
    // blocks, is rejected; e.g. 64 passes, while 16 and 40 throw.
    if (payload.size() <= kKeyBlockHeader || (payload.size() - kKeyBlockHeader) % kWrapBlock != 0) {
        throw ERROR_FORMAT;
    }
    CEncodeInfoData info;
    info.m_nKeyLength = GetU32(payload.data());
    info.m_nBlockLength = GetU32(payload.data() + 4);
    info.m_nAlgorithm = GetU32(payload.data() + 8);
    info.m_nChainMode = GetU32(payload.data() + 12);
    info.m_encKeyData.m_wrappedKey.assign(payload.begin() + kKeyBlockHeader, payload.end());
    return info;
}

bool CEncodeInfoData::IsValidCombination() const {
    // Values beyond int range are invalid in any case.
    constexpr uint32_t kLimit = 0x7FFFFFFF;
    if (m_nAlgorithm > kLimit || m_nChainMode > kLimit || m_nKeyLength > kLimit || m_nBlockLength > kLimit) {
        return false;
    }
    return IsValidCipherCombination(static_cast<int>(m_nAlgorithm), static_cast<int>(m_nChainMode),
                                    static_cast<int>(m_nKeyLength), static_cast<int>(m_nBlockLength));
}

bool IsValidCipherCombination(int algorithm, int chainMode, int keyLength, int blockLength) {
    // Only CBC passes. AES and Camellia take 16- or 32-byte keys with 16-byte blocks, and Blowfish
    // takes 16, 32 or 56 with 8-byte blocks.
    if (chainMode != CHAIN_CBC) {
        return false;
    }
    switch (algorithm) {
    case ALGORITHM_AES:
    case ALGORITHM_CAMELLIA:
        return (keyLength == 16 || keyLength == 32) && blockLength == 16;
    case ALGORITHM_BLOWFISH:
        return (keyLength == 16 || keyLength == 32 || keyLength == 56) && blockLength == 8;
    default:
        return false;
    }
}

// ---- wrap and unwrap ----

bool WrapDataKey(std::span<const uint8_t> material, CEncodeInfoData& parameters, const SecretBytes* existingKey) {
    // Cleared first, so a failed wrap leaves no stale wrapped key in parameters.
    parameters.m_encKeyData.m_wrappedKey.clear();
    SecretBytes generated;
    if (existingKey == nullptr) {
        // A new key must be 1 to 65535 bytes long; when existingKey is given, its size is used and
        // m_nKeyLength is not checked against it.
        if (parameters.m_nKeyLength == 0 || parameters.m_nKeyLength > 0xFFFF) {
            return false;
        }
        generated.resize(parameters.m_nKeyLength);
        parameters.m_encKeyData.GenerateKey(generated.data(), generated.size());
    }
    const SecretBytes& key = existingKey != nullptr ? *existingKey : generated;

    // P = key, MD5(key), zeros up to a multiple of 16.
    const size_t plainLength = (key.size() + CMd5::kDigestLength + kWrapBlock - 1) / kWrapBlock * kWrapBlock;
    SecretBytes plain(plainLength, 0);
    std::copy(key.begin(), key.end(), plain.begin());
    auto check = Md5::Compute(key.data(), key.size());
    std::copy(check.begin(), check.end(), plain.begin() + static_cast<std::ptrdiff_t>(key.size()));
    detail::SecureClear(check.data(), check.size());

    std::vector<uint8_t> wrapped(plainLength);
    // On failure parameters keep the cleared wrapped key and nothing else is changed.
    if (!AesEcb(true, material, plain.data(), wrapped.data(), plainLength)) {
        return false;
    }
    parameters.m_encKeyData.m_wrappedKey = std::move(wrapped);
    return true;
}

SecretBytes UnwrapDataKey(std::span<const uint8_t> wrappedKey, std::span<const uint8_t> material, size_t keyLength) {
    // An empty result is the only failure signal, and callers test empty().
    if (wrappedKey.empty() || wrappedKey.size() % kWrapBlock != 0 || keyLength == 0) {
        return {};
    }
    SecretBytes plain(wrappedKey.size());
    if (!AesEcb(false, material, wrappedKey.data(), plain.data(), plain.size())) {
        return {};
    }
    // The decrypted length must leave room for the key and its digest; e.g. a 32-byte key needs at
    // least 48 bytes.
    if (plain.size() < keyLength + CMd5::kDigestLength) {
        return {};
    }
    // Material that does not match decrypts to bytes whose MD5 fails to match, which is how a
    // wrong password or holder is told apart from the right one.
    auto check = Md5::Compute(plain.data(), keyLength);
    const bool matches = std::equal(check.begin(), check.end(), plain.begin() + static_cast<std::ptrdiff_t>(keyLength));
    detail::SecureClear(check.data(), check.size());
    if (!matches) {
        return {};
    }
    return SecretBytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(keyLength));
}

SecretBytes PasswordMaterial(std::wstring_view password) {
    // Hashed as UTF-16LE bytes, so the 16-byte MD5 serves as an AES-128 key for the wrap.
    std::vector<uint8_t> text = ToUtf16Le(password);
    auto digest = Md5::Compute(text.data(), text.size());
    detail::SecureClear(text.data(), text.size());
    SecretBytes material(digest.begin(), digest.end());
    detail::SecureClear(digest.data(), digest.size());
    return material;
}

// ---- choosing key blocks ----

CreatedKeyBlocks CreateKeyBlocks(std::wstring_view password, const std::vector<std::vector<uint8_t>>& holders,
                                 const CEncodeInfoData& parameters) {
    CreatedKeyBlocks result;
    CEncodeInfoData base = parameters;
    // Copied without a wrapped key, so every block starts from the same cipher fields.
    base.m_encKeyData.m_wrappedKey.clear();

    // The password block comes first and, when present, generates the key.
    if (!password.empty()) {
        KeyBlock block{kPasswordKeyBlock, base};
        if (!WrapDataKey(PasswordMaterial(password), block.info)) {
            throw ERROR_FORMAT;
        }
        // The archive uses what the stored block yields, recomputed from the
        // password, so a block that would not open is never written.
        result.dataKey = TryUnwrap(block.info, PasswordMaterial(password));
        if (result.dataKey.empty()) {
            throw ERROR_FORMAT;
        }
        result.blocks.push_back(std::move(block));
    }

    for (const auto& holder : holders) {
        KeyBlock block{kPasswordLessKeyBlock, base};
        // Without a password block, the first holder's block generates the key and is checked by
        // unwrapping; later holders wrap that same key.
        if (result.dataKey.empty()) {
            if (!WrapDataKey(holder, block.info)) {
                throw ERROR_FORMAT;
            }
            result.dataKey = TryUnwrap(block.info, holder);
            if (result.dataKey.empty()) {
                throw ERROR_FORMAT;
            }
        } else if (!WrapDataKey(holder, block.info, &result.dataKey)) {
            throw ERROR_FORMAT;
        }
        result.blocks.push_back(std::move(block));
    }

    // No password and no holders leave no key, which is refused.
    if (result.dataKey.empty()) {
        throw ERROR_FORMAT;
    }
    return result;
}

OpenedArchiveKey OpenKeyBlocks(std::span<const IndexEntry> entries, std::wstring_view password, bool usePasswordLess,
                               std::span<const uint8_t> machineMaterial) {
    OpenedArchiveKey result;
    bool found = false;
    bool haveArchiveBlock = false;
    SecretBytes passwordMaterial;
    // Computed once, for every password block tried below.
    if (!password.empty()) {
        passwordMaterial = PasswordMaterial(password);
    }

    for (size_t i = 0; i < entries.size(); ++i) {
        const IndexEntry& entry = entries[i];
        switch (entry.type) {
        case kPasswordKeyBlock:
        case kPasswordLessKeyBlock: {
            const bool isPassword = entry.type == kPasswordKeyBlock;
            // Once a key is found, or when the caller offers no secret for this block type, the
            // block is skipped unparsed; so a malformed block after the found one does not fail
            // the open.
            if (found || (isPassword ? password.empty() : !usePasswordLess)) {
                break;
            }
            // Parse throws ERROR_FORMAT for a malformed block that is tried, which fails the whole
            // open.
            CEncodeInfoData info = CEncodeInfoData::Parse(entry.payload);
            // A block with unsupported cipher parameters is passed over rather than failing the
            // open.
            if (!info.IsValidCombination()) {
                break;
            }
            SecretBytes key =
                TryUnwrap(info, isPassword ? std::span<const uint8_t>(passwordMaterial) : machineMaterial);
            if (!key.empty()) {
                result.dataKey = std::move(key);
                result.parameters = std::move(info);
                result.keyBlockIndex = i;
                found = true;
            }
            break;
        }
        case kEncArchiveBlock:
        case kEncComprArchiveBlock:
            // When several archive blocks appear, the last one seen is kept.
            result.archiveBlock = entry;
            result.compressed = entry.type == kEncComprArchiveBlock;
            haveArchiveBlock = true;
            break;
        default:
            break;
        }
    }

    // Both a working key and an encrypted archive block are required; a wrong password yields the
    // same ERROR_FORMAT as a damaged index.
    if (!found || !haveArchiveBlock) {
        throw ERROR_FORMAT;
    }
    return result;
}

}  // namespace TOLMLibV2

/*
 * Computes a keyed SHA-256 message authentication tag over archive content. DeriveContentDigestKey
 * builds the digest key by hashing a fixed label followed by the data key. CContentDigest holds
 * one HMAC handle: it is fed through Update and finished by Final, after which the handle is gone.
 */
#include "archive/ContentDigest.h"

#include <string_view>

#include "archive/BlockCore.h"

namespace TOLMLibV2 {

SecretBytes DeriveContentDigestKey(std::span<const uint8_t> dataKey) {
    constexpr std::string_view kLabel = "KOVA content digest";
    // The digest key is SHA-256 over the label bytes followed by the data key bytes.
    SecretBytes input(kLabel.begin(), kLabel.end());
    input.insert(input.end(), dataKey.begin(), dataKey.end());
    SecretBytes key(detail::kSha256Length);
    detail::Sha256(input.data(), input.size(), key.data());
    return key;
}

CContentDigest::CContentDigest(std::span<const uint8_t> digestKey)
    : m_handle(detail::HmacSha256Open(digestKey.data(), digestKey.size())) {}

CContentDigest::~CContentDigest() {
    if (m_handle != nullptr) detail::HmacSha256Close(m_handle);
}

void CContentDigest::Update(const void* data, size_t length) {
    // An update with zero length makes no backend call.
    if (length != 0) detail::HmacSha256Write(m_handle, data, length);
}

ContentDigestValue CContentDigest::Final() {
    ContentDigestValue tag{};
    detail::HmacSha256FinishAndClose(m_handle, tag.data());
    // The handle is cleared so the destructor does not close it a second time.
    m_handle = nullptr;
    return tag;
}

ContentDigestValue CContentDigest::Value() {
    ContentDigestValue tag{};
    detail::HmacSha256Read(m_handle, tag.data());
    return tag;
}

void CContentDigest::Reset() { detail::HmacSha256Reset(m_handle); }

ContentDigestValue ComputeContentDigest(std::span<const uint8_t> digestKey, const void* data, size_t length) {
    CContentDigest digest(digestKey);
    digest.Update(data, length);
    return digest.Final();
}

}  // namespace TOLMLibV2

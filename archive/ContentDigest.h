// The content digest of an item: HMAC-SHA-256 of its plain data under a key
// derived from the archive's data key. It lets a reader detect damaged or
// altered item data, which CBC alone cannot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/KeyMaterial.h"

namespace TOLMLibV2 {

using ContentDigestValue = std::array<uint8_t, 32>;

// SHA-256 of the ASCII text "KOVA content digest" followed by the data key.
SecretBytes DeriveContentDigestKey(std::span<const uint8_t> dataKey);

class CContentDigest {
public:
    explicit CContentDigest(std::span<const uint8_t> digestKey);
    ~CContentDigest();
    CContentDigest(const CContentDigest&) = delete;
    CContentDigest& operator=(const CContentDigest&) = delete;
    void Update(const void* data, size_t length);
    // May be called once.
    ContentDigestValue Final();
    // The digest of what was fed since the start or the last Reset; the
    // object stays usable.
    ContentDigestValue Value();
    // Starts a new message under the same key.
    void Reset();

private:
    void* m_handle;
};

ContentDigestValue ComputeContentDigest(std::span<const uint8_t> digestKey, const void* data, size_t length);

}  // namespace TOLMLibV2

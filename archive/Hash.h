// MD5 (RFC 1321), the only hash of the archive format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace TOLMLibV2 {

class CMd5 {
public:
    static constexpr size_t kDigestLength = 16;
    using Digest = std::array<uint8_t, kDigestLength>;
    CMd5();
    ~CMd5();
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;
    void Update(const void* data, size_t length);
    Digest Final();  // the object may not be updated afterwards

private:
    void* m_handle = nullptr;
};

template <class Algorithm>
class CHash {
public:
    using Digest = typename Algorithm::Digest;
    static Digest Compute(const void* data, size_t length) {
        Algorithm a;
        a.Update(data, length);
        return a.Final();
    }
    static Digest Compute(std::string_view text) { return Compute(text.data(), text.size()); }
};

using Md5 = CHash<CMd5>;

// 32 upper-case hexadecimal characters.
std::string ToHexUpper(const uint8_t* data, size_t length);

}  // namespace TOLMLibV2

/*
 * Drives an MD5 handle opened at construction: Update writes to it, and Final finishes and closes
 * it, then clears the handle so neither the destructor nor a later call touches it again. With a
 * null handle, Final returns all zeros.
 */
#include "archive/Hash.h"

#include "archive/BlockCore.h"

namespace TOLMLibV2 {

CMd5::CMd5() : m_handle(detail::Md5Open()) {}

CMd5::~CMd5() {
    if (m_handle != nullptr) {
        detail::Md5Close(m_handle);
    }
}

void CMd5::Update(const void* data, size_t length) {
    if (m_handle != nullptr) {
        detail::Md5Write(m_handle, data, length);
    }
}

CMd5::Digest CMd5::Final() {
    Digest digest{};
    if (m_handle != nullptr) {
        detail::Md5FinishAndClose(m_handle, digest.data());
        m_handle = nullptr;
    }
    return digest;
}

std::string ToHexUpper(const uint8_t* data, size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High nibble first, so byte 0x3C becomes "3C".
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

}  // namespace TOLMLibV2

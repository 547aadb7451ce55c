// SHA-256 and HMAC-SHA-256 from libgcrypt.
#include <gcrypt.h>

#include <stdexcept>

#include "archive/BlockCore.h"

namespace TOLMLibV2::detail {

void Sha256(const void* data, size_t length, uint8_t* digest) {
    EnsureCryptoBackend();
    // One-shot hash of the whole buffer; digest must hold kSha256Length bytes.
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data, length);
}

void* HmacSha256Open(const uint8_t* key, size_t keyLength) {
    EnsureCryptoBackend();
    gcry_md_hd_t handle = nullptr;
    // An open failure is reported as bad_alloc; a key that setkey refuses closes the handle before
    // throwing.
    if (gcry_md_open(&handle, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) != 0) throw std::bad_alloc();
    if (gcry_md_setkey(handle, key, keyLength) != 0) {
        gcry_md_close(handle);
        throw std::runtime_error("HMAC key rejected");
    }
    return handle;
}

void HmacSha256Write(void* handle, const void* data, size_t length) {
    gcry_md_write(static_cast<gcry_md_hd_t>(handle), data, length);
}

void HmacSha256FinishAndClose(void* handle, uint8_t* tag) {
    auto h = static_cast<gcry_md_hd_t>(handle);
    const unsigned char* result = gcry_md_read(h, GCRY_MD_SHA256);
    // The tag buffer belongs to the handle, so its 32 bytes are copied before the close releases
    // it.
    for (size_t i = 0; i < kSha256Length; ++i) tag[i] = result[i];
    gcry_md_close(h);
}

void HmacSha256Close(void* handle) { gcry_md_close(static_cast<gcry_md_hd_t>(handle)); }

void HmacSha256Read(void* handle, uint8_t* tag) {
    auto h = static_cast<gcry_md_hd_t>(handle);
    // Reading finalises the message; the tag is taken and the handle kept.
    const unsigned char* result = gcry_md_read(h, GCRY_MD_SHA256);
    for (size_t i = 0; i < kSha256Length; ++i) tag[i] = result[i];
}

void HmacSha256Reset(void* handle) { gcry_md_reset(static_cast<gcry_md_hd_t>(handle)); }

}  // namespace TOLMLibV2::detail

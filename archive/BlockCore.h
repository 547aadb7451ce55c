// The one seam between the cipher engine and the crypto library that supplies
// the block cores, the MD5 and the random bytes. Everything in the archive
// library that needs a primitive goes through here, so the backend can be
// swapped by replacing BlockCoreGcrypt.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace TOLMLibV2::detail {

// Initialises the crypto backend once per process (thread-safe; later calls
// return at once). Every user of the backend calls this first.
void EnsureCryptoBackend();

enum class BlockCipherKind { Aes, Blowfish, Camellia };

// A keyed block cipher with whole-buffer ECB and CBC operations. Blocks are
// in the backend's standard byte order (Blowfish: big-endian halves); the
// engine converts to the archive's order itself. `in` and `out` may be the
// same buffer. Lengths are whole numbers of blocks. Every operation returns
// false when the backend reports a failure.
class BlockCore {
public:
    virtual ~BlockCore() = default;
    virtual size_t BlockLength() const = 0;
    virtual bool EncryptEcb(const uint8_t* in, uint8_t* out, size_t length) = 0;
    virtual bool DecryptEcb(const uint8_t* in, uint8_t* out, size_t length) = 0;
    // CBC continuing from `iv` (BlockLength() bytes); on success `iv` holds the
    // last ciphertext block.
    virtual bool EncryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) = 0;
    virtual bool DecryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) = 0;
};

// Outcome of keying a core: the core, or why it could not be built.
enum class BlockCoreStatus { Ok, BadKeyLength, Failed };

struct BlockCoreResult {
    std::unique_ptr<BlockCore> core;
    BlockCoreStatus status = BlockCoreStatus::Failed;
};

// Builds a keyed core. The caller has checked the key length against the
// archive's rules already; the backend may still refuse it (BadKeyLength).
BlockCoreResult MakeBlockCore(BlockCipherKind kind, const uint8_t* key, size_t keyLength);

// Fills `out` with bytes from the backend's strong random generator.
void StrongRandomBytes(uint8_t* out, size_t length);

// MD5 through the backend; the handle is opaque to callers.
void* Md5Open();
void Md5Write(void* handle, const void* data, size_t length);
// Copies the 16-byte digest to `digest` and releases the handle.
void Md5FinishAndClose(void* handle, uint8_t* digest);
void Md5Close(void* handle);

// Overwrites `length` bytes with zeros in a way the compiler does not drop.
void SecureClear(void* data, size_t length);

// HMAC-SHA-256 and SHA-256 through the backend (BlockCoreGcryptDigest.cpp).
inline constexpr size_t kSha256Length = 32;
void Sha256(const void* data, size_t length, uint8_t* digest);
void* HmacSha256Open(const uint8_t* key, size_t keyLength);
void HmacSha256Write(void* handle, const void* data, size_t length);
// Copies the 32-byte tag to `tag` and releases the handle.
void HmacSha256FinishAndClose(void* handle, uint8_t* tag);
void HmacSha256Close(void* handle);
// Copies the tag of what was written so far; the handle stays open.
void HmacSha256Read(void* handle, uint8_t* tag);
// Starts a new message under the same key.
void HmacSha256Reset(void* handle);

}  // namespace TOLMLibV2::detail

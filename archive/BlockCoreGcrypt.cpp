// libgcrypt behind the BlockCore seam.
#include "archive/BlockCore.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace TOLMLibV2::detail {

namespace {

// libgcrypt's notes (on Windows its entropy gatherer says once that disk
// statistics are off) are not the program's output: only warnings and
// errors reach standard error.
void LogHandler(void*, int level, const char* format, va_list arguments) {
    // Per thread, this remembers whether the current record began at info or debug level, so that
    // its GCRY_LOG_CONT continuation lines are dropped with it; a record at any other level is
    // printed.
    static thread_local bool dropping = false;
    if (level != GCRY_LOG_CONT) dropping = level == GCRY_LOG_INFO || level == GCRY_LOG_DEBUG;
    if (dropping) return;
    std::vfprintf(stderr, format, arguments);
}

}  // namespace

// A function-local once_flag makes concurrent first callers wait until a single initialisation has
// finished.
void EnsureCryptoBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            return;  // the program set the library up itself
        }
        gcry_set_log_handler(&LogHandler, nullptr);
        // The check initialises the library; an older runtime than the
        // headers still works for the few long-standing calls used here.
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
            gcry_check_version(nullptr);
        }
        // Nothing here allocates secure memory: key buffers are cleared by
        // their owners instead. Disabling it avoids the locked-memory warnings.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

namespace {

// Closes its handle on destruction, so an Init that returns after opening only the ECB handle
// leaves nothing open.
class GcryptCipherHandle {
public:
    GcryptCipherHandle() = default;
    ~GcryptCipherHandle() {
        if (m_handle != nullptr) {
            gcry_cipher_close(m_handle);
        }
    }
    GcryptCipherHandle(const GcryptCipherHandle&) = delete;
    GcryptCipherHandle& operator=(const GcryptCipherHandle&) = delete;

    gcry_error_t Open(int algorithm, int mode) { return gcry_cipher_open(&m_handle, algorithm, mode, 0); }
    gcry_cipher_hd_t get() const { return m_handle; }

private:
    gcry_cipher_hd_t m_handle = nullptr;
};

// Holds two handles keyed alike, one in ECB and one in CBC, so neither mode's state disturbs the
// other's.
class GcryptBlockCore final : public BlockCore {
public:
    explicit GcryptBlockCore(size_t blockLength) : m_blockLength(blockLength) {}

    // Opens and keys the ECB handle, then the CBC handle; any failure returns at once, and
    // MakeBlockCore then discards the core.
    BlockCoreStatus Init(int algorithm, bool allowWeakKey, const uint8_t* key, size_t keyLength) {
        for (auto* handle : {&m_ecb, &m_cbc}) {
            const int mode = handle == &m_ecb ? GCRY_CIPHER_MODE_ECB : GCRY_CIPHER_MODE_CBC;
            if (handle->Open(algorithm, mode) != 0) {
                return BlockCoreStatus::Failed;
            }
            if (allowWeakKey) {
                // A key whose schedule happens to repeat an S-box entry is a
                // valid key of the algorithm; it must not be refused.
                gcry_cipher_ctl(handle->get(), GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
            }
            const gcry_error_t err = gcry_cipher_setkey(handle->get(), key, keyLength);
            const gcry_err_code_t code = gcry_err_code(err);
            // A bad key length is reported apart from other failures, so the caller can throw a
            // key-length error.
            if (code == GPG_ERR_INV_KEYLEN) {
                return BlockCoreStatus::BadKeyLength;
            }
            // A weak-key report is accepted only when weak keys were allowed, which MakeBlockCore
            // does only for Blowfish.
            if (code != GPG_ERR_NO_ERROR && !(allowWeakKey && code == GPG_ERR_WEAK_KEY)) {
                return BlockCoreStatus::Failed;
            }
        }
        return BlockCoreStatus::Ok;
    }

    size_t BlockLength() const override { return m_blockLength; }

    bool EncryptEcb(const uint8_t* in, uint8_t* out, size_t length) override {
        return Run(m_ecb.get(), true, in, out, length);
    }
    bool DecryptEcb(const uint8_t* in, uint8_t* out, size_t length) override {
        return Run(m_ecb.get(), false, in, out, length);
    }

    bool EncryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) override {
        // Zero length leaves iv unchanged; the copy below would otherwise read before out.
        if (length == 0) {
            return true;
        }
        if (gcry_cipher_setiv(m_cbc.get(), iv, m_blockLength) != 0 || !Run(m_cbc.get(), true, in, out, length)) {
            return false;
        }
        // The last ciphertext block becomes the next vector, so consecutive calls continue one CBC
        // chain.
        std::memcpy(iv, out + length - m_blockLength, m_blockLength);
        return true;
    }

    bool DecryptCbc(uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) override {
        if (length == 0) {
            return true;
        }
        // The last ciphertext block is saved first because in and out may be one buffer that
        // in-place decryption overwrites.
        uint8_t last[16];  // the largest block of the supported ciphers
        std::memcpy(last, in + length - m_blockLength, m_blockLength);
        if (gcry_cipher_setiv(m_cbc.get(), iv, m_blockLength) != 0 || !Run(m_cbc.get(), false, in, out, length)) {
            return false;
        }
        std::memcpy(iv, last, m_blockLength);
        return true;
    }

private:
    // When in equals out, libgcrypt's in-place form is used, with a null input of length zero.
    static bool Run(gcry_cipher_hd_t handle, bool encrypt, const uint8_t* in, uint8_t* out, size_t length) {
        if (length == 0) {
            return true;
        }
        gcry_error_t err;
        if (in == out) {
            err = encrypt ? gcry_cipher_encrypt(handle, out, length, nullptr, 0)
                          : gcry_cipher_decrypt(handle, out, length, nullptr, 0);
        } else {
            err = encrypt ? gcry_cipher_encrypt(handle, out, length, in, length)
                          : gcry_cipher_decrypt(handle, out, length, in, length);
        }
        return err == 0;
    }

    size_t m_blockLength;
    GcryptCipherHandle m_ecb;
    GcryptCipherHandle m_cbc;
};

// AES and Camellia accept only 16, 24 or 32 bytes, and 0 marks any other length, such as a 20-byte
// AES key; Blowfish takes any length here and leaves the range to its caller and the backend.
int GcryptAlgorithm(BlockCipherKind kind, size_t keyLength) {
    switch (kind) {
    case BlockCipherKind::Aes:
        return keyLength == 16   ? GCRY_CIPHER_AES128
               : keyLength == 24 ? GCRY_CIPHER_AES192
               : keyLength == 32 ? GCRY_CIPHER_AES256
                                 : 0;
    case BlockCipherKind::Camellia:
        return keyLength == 16   ? GCRY_CIPHER_CAMELLIA128
               : keyLength == 24 ? GCRY_CIPHER_CAMELLIA192
               : keyLength == 32 ? GCRY_CIPHER_CAMELLIA256
                                 : 0;
    case BlockCipherKind::Blowfish:
        return GCRY_CIPHER_BLOWFISH;
    }
    return 0;
}

}  // namespace

BlockCoreResult MakeBlockCore(BlockCipherKind kind, const uint8_t* key, size_t keyLength) {
    EnsureCryptoBackend();
    BlockCoreResult result;
    const int algorithm = GcryptAlgorithm(kind, keyLength);
    if (algorithm == 0) {
        result.status = BlockCoreStatus::BadKeyLength;
        return result;
    }
    // Blowfish has 8-byte blocks; AES and Camellia have 16.
    const size_t blockLength = kind == BlockCipherKind::Blowfish ? 8 : 16;
    auto core = std::make_unique<GcryptBlockCore>(blockLength);
    result.status = core->Init(algorithm, kind == BlockCipherKind::Blowfish, key, keyLength);
    if (result.status == BlockCoreStatus::Ok) {
        result.core = std::move(core);
    }
    return result;
}

void StrongRandomBytes(uint8_t* out, size_t length) {
    EnsureCryptoBackend();
    gcry_randomize(out, length, GCRY_STRONG_RANDOM);
}

void* Md5Open() {
    EnsureCryptoBackend();
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, GCRY_MD_MD5, 0) != 0 || handle == nullptr) {
        throw std::runtime_error("MD5 is not available from the crypto backend");
    }
    return handle;
}

void Md5Write(void* handle, const void* data, size_t length) {
    if (length != 0) {
        gcry_md_write(static_cast<gcry_md_hd_t>(handle), data, length);
    }
}

void Md5FinishAndClose(void* handle, uint8_t* digest) {
    auto* md = static_cast<gcry_md_hd_t>(handle);
    // The digest buffer belongs to the handle, so its 16 bytes are copied out before closing
    // releases it.
    std::memcpy(digest, gcry_md_read(md, GCRY_MD_MD5), 16);
    gcry_md_close(md);
}

void Md5Close(void* handle) { gcry_md_close(static_cast<gcry_md_hd_t>(handle)); }

void SecureClear(void* data, size_t length) {
    // Writing through a volatile pointer keeps every store, even when the buffer is never read
    // again.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        p[i] = 0;
    }
}

}  // namespace TOLMLibV2::detail

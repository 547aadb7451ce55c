// UTF-8 <-> CP932 through glibc's iconv.
#include "platform/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <utility>

#include "platform/Secret.h"

namespace kova::platform {
namespace {

class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid()) iconv_close(handle_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

// Strict conversion: no transliteration, no skipping.
int Convert(const char* to, const char* from, std::string_view in, std::string& out, size_t* failedAt) {
    out.clear();
    IconvHandle cd(to, from);
    if (!cd.valid()) return errno != 0 ? errno : EINVAL;
    if (in.empty()) return 0;

    std::string result;
    // One CP932 byte becomes at most 3 UTF-8 bytes, two CP932 bytes at most 3;
    // a UTF-8 character never becomes more CP932 bytes than it has. So 3x is
    // always enough (the buffer is grown anyway should that ever fail).
    result.resize(in.size() * 3 + 16);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    size_t used = 0;
    for (;;) {
        char* outPtr = result.data() + used;
        size_t outLeft = result.size() - used;
        errno = 0;
        size_t rc = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        used = result.size() - outLeft;
        if (rc != static_cast<size_t>(-1)) {
            if (rc > 0) {
                // iconv counts irreversible conversions; the callers look
                // for the character.
                ClearSecret(result);
                if (failedAt != nullptr) *failedAt = in.size();
                return EILSEQ;
            }
            break;
        }
        int error = errno;
        if (error == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
        ClearSecret(result);
        if (failedAt != nullptr) *failedAt = static_cast<size_t>(inPtr - in.data());
        // An incomplete sequence at the end of the input is as invalid as a
        // wrong one.
        return error == EINVAL ? EILSEQ : error;
    }
    // Flush any shift state (none for these encodings, but harmless).
    for (;;) {
        char* outPtr = result.data() + used;
        size_t outLeft = result.size() - used;
        size_t rc = iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
        used = result.size() - outLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) return errno;
        result.resize(result.size() * 2);
    }
    result.resize(used);
    out = std::move(result);
    return 0;
}

// The offset of the first UTF-8 character that does not come back as itself
// from CP932 (valid UTF-8 assumed; the end when every one does).
size_t FirstNotRoundTripping(std::string_view utf8) {
    size_t offset = 0;
    while (offset < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[offset]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, utf8.size() - offset);
        const std::string_view character = utf8.substr(offset, length);
        std::string cp932;
        std::string back;
        const bool same = Convert("CP932", "UTF-8", character, cp932, nullptr) == 0 &&
                          Convert("UTF-8", "CP932", cp932, back, nullptr) == 0 && back == character;
        ClearSecret(cp932);
        ClearSecret(back);
        if (!same) return offset;
        offset += length;
    }
    return utf8.size();
}

}  // namespace

// Besides characters without any CP932 form, iconv maps some characters to
// the code of a look-alike (YEN SIGN to the backslash byte, WAVE DASH to the
// code of FULLWIDTH TILDE); such a text would not read back as written, so it
// is refused too.
int ConvertUtf8ToCp932(std::string_view in, std::string& out, size_t* failedAt) {
    size_t at = 0;
    int rc = Convert("CP932", "UTF-8", in, out, &at);
    if (rc == 0) {
        std::string back;
        const bool same = Convert("UTF-8", "CP932", out, back, nullptr) == 0 && back == in;
        ClearSecret(back);
        if (same) return 0;
        ClearSecret(out);
        rc = EILSEQ;
        at = in.size();
    }
    if (rc == EILSEQ && at == in.size()) at = FirstNotRoundTripping(in);
    if (failedAt != nullptr) *failedAt = at;
    return rc;
}

int ConvertCp932ToUtf8(std::string_view in, std::string& out, size_t* failedAt) {
    return Convert("UTF-8", "CP932", in, out, failedAt);
}

}  // namespace kova::platform

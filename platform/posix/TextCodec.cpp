// UTF-8 <-> CP932 through glibc's iconv.
#include "platform/TextCodec.h"

#include <cerrno>
#include <iconv.h>
#include <utility>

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

// The offset of the first character that converts only irreversibly: each
// character is converted on its own (a character is the shortest prefix of
// at most 4 bytes that iconv takes whole).
size_t FirstIrreversible(const char* to, const char* from, std::string_view in) {
    size_t offset = 0;
    while (offset < in.size()) {
        size_t length = 1;
        bool irreversible = false;
        for (; length <= 4 && offset + length <= in.size(); ++length) {
            IconvHandle cd(to, from);
            if (!cd.valid()) return offset;
            char* inPtr = const_cast<char*>(in.data() + offset);
            size_t inLeft = length;
            char buffer[16];
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
            if (rc != static_cast<size_t>(-1)) {
                irreversible = rc > 0;
                break;
            }
            if (errno != EINVAL) return offset;  // not convertible at all
        }
        if (irreversible || length > 4) return offset;
        offset += length;
    }
    return in.size();
}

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
                // iconv counts irreversible conversions (a look-alike, such
                // as YEN SIGN stored as the backslash byte); refuse them.
                if (failedAt != nullptr) *failedAt = FirstIrreversible(to, from, in);
                return EILSEQ;
            }
            break;
        }
        int error = errno;
        if (error == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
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

}  // namespace

int ConvertUtf8ToCp932(std::string_view in, std::string& out, size_t* failedAt) {
    return Convert("CP932", "UTF-8", in, out, failedAt);
}

int ConvertCp932ToUtf8(std::string_view in, std::string& out, size_t* failedAt) {
    return Convert("UTF-8", "CP932", in, out, failedAt);
}

}  // namespace kova::platform

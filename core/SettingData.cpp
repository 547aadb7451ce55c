/*
 * Turns passwords into the stored MD5 hash, checks a typed password against it, and keeps the list
 * of PCs registered for password-less use. The stored hash is taken over the CP932 form when there
 * is one and over the UTF-8 bytes otherwise, and CheckPassword tries both forms so a hash made
 * either way matches. Buffers holding password bytes or their digest are cleared once the hash
 * text is made.
 */
#include "core/SettingData.h"

#include <algorithm>

#include "archive/Hash.h"
#include "core/MultiCharCode.h"
#include "platform/Secret.h"

namespace KOVA {

std::string MakePasswordHash(std::string_view passwordBytes) {
    auto digest = TOLMLibV2::Md5::Compute(passwordBytes);
    std::string text = TOLMLibV2::ToHexUpper(digest.data(), digest.size());
    // Writing through a volatile pointer keeps the compiler from dropping these stores to a buffer
    // that dies right after.
    volatile uint8_t* p = digest.data();
    for (size_t i = 0; i < digest.size(); ++i) p[i] = 0;
    return text;
}

std::string MakeStoredPasswordHash(std::string_view utf8Password) {
    std::string cp932;
    // A zero result means the whole password has a CP932 form.
    if (MultiCharCode::ToStoredText(utf8Password, cp932) == 0) {
        std::string hash = MakePasswordHash(cp932);
        kova::platform::ClearSecret(cp932);
        return hash;
    }
    return MakePasswordHash(utf8Password);
}

void SetPassword(CKOVASettingData& data, std::string_view utf8Password, std::string_view hint) {
    data.m_strPasswordHash = MakeStoredPasswordHash(utf8Password);
    data.m_strPasswordComment.assign(hint);
}

bool CheckPassword(const CKOVASettingData& data, std::string_view typedUtf8Password) {
    if (data.m_strPasswordHash.empty()) return false;
    // The UTF-8 form is tried first; for an ASCII password both forms are the same bytes, so the
    // second try hashes the same bytes again.
    if (MakePasswordHash(typedUtf8Password) == data.m_strPasswordHash) return true;
    std::string cp932;
    bool match = false;
    if (MultiCharCode::ToStoredText(typedUtf8Password, cp932) == 0) {
        match = MakePasswordHash(cp932) == data.m_strPasswordHash;
    }
    kova::platform::ClearSecret(cp932);
    return match;
}

namespace {

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Bytes of multibyte UTF-8 characters are all >= 0x80 and never folded.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

}  // namespace

bool IsPasswordLessPC(const CKOVASettingData& data, std::string_view kovaId) {
    return std::any_of(
        data.m_PasswordLess.begin(), data.m_PasswordLess.end(),
        [&](const CKOVASettingPasswordLessData& e) { return EqualIgnoringAsciiCase(e.m_strKovaID, kovaId); });
}

int PasswordLessRefusal(const std::vector<CKOVASettingPasswordLessData>& entries, std::string_view kovaId) {
    // Compared byte for byte, unlike IsPasswordLessPC, so an ID differing only in letter case
    // counts as a new PC here.
    const bool registered = std::any_of(entries.begin(), entries.end(),
                                        [&](const CKOVASettingPasswordLessData& e) { return e.m_strKovaID == kovaId; });
    if (registered) return IDS_PASSWORDLESS_REGISTERED;
    // With kMaxPasswordLess at 3, a list of three entries refuses a fourth.
    if (entries.size() >= kMaxPasswordLess) return IDS_PASSWORDLESS_LIMIT;
    return 0;
}

int AddPasswordLess(CKOVASettingData& data, const CKOVASettingPasswordLessData& entry) {
    if (const int refusal = PasswordLessRefusal(data.m_PasswordLess, entry.m_strKovaID); refusal != 0) return refusal;
    data.m_PasswordLess.push_back(entry);
    return 0;
}

}  // namespace KOVA

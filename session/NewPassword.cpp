/*
 * Checks a new password and its confirmation, returning 0 or the refusing string number. A
 * password shorter than kShortPasswordLength characters is asked about once through the view. The
 * agreed short password is kept, so that checking it again does not ask, and is cleared on
 * replacement and on destruction.
 */
#include "session/NewPassword.h"

#include "core/Messages.h"
#include "platform/Terminal.h"
#include "session/SessionView.h"

namespace KOVA {

size_t PasswordLength(const std::string& password) {
    size_t count = 0;
    // Every byte that does not continue a sequence starts a character.
    for (const char c : password) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted. Example: "é" is the two bytes C3
        // A9, and only C3 counts, giving 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

bool IsShortPassword(const std::string& password) { return PasswordLength(password) < kShortPasswordLength; }

int32_t CheckTypedPassword(const std::string& password) { return password.empty() ? IDS_PASSWORD_REQUIRED : 0; }

int32_t CheckPasswordPair(const std::string& password, const std::string& confirmation) {
    if (const int32_t refusal = CheckTypedPassword(password); refusal != 0) return refusal;
    return confirmation == password ? 0 : IDS_PASSWORD_MISMATCH;
}

CNewPasswordCheck::~CNewPasswordCheck() { kova::platform::ClearSecret(m_strAgreed); }

int32_t CNewPasswordCheck::Check(const std::string& password, const std::string& confirmation, ShortPassword shortOne) {
    if (const int32_t refusal = CheckPasswordPair(password, confirmation); refusal != 0) return refusal;
    return shortOne == ShortPassword::Ask ? ConfirmShort(password) : 0;
}

int32_t CNewPasswordCheck::ConfirmShort(const std::string& password) {
    // There is no question when the password is long enough, or when it is the short one already
    // agreed to.
    if (!IsShortPassword(password) || (!m_strAgreed.empty() && m_strAgreed == password)) return 0;
    MessageRequest request;
    request.stringId = IDS_PASSWORD_SHORT;
    request.arguments.push_back({0, std::to_string(kShortPasswordLength)});
    request.icon = MessageIcon::Warning;
    request.yesNo = true;
    // Any answer but Yes refuses, and the agreed password stays as it was.
    if (m_view.ShowMessage(request) != MessageAnswer::Yes) return kRefusedByAnswer;
    kova::platform::ClearSecret(m_strAgreed);
    m_strAgreed = password;
    return 0;
}

}  // namespace KOVA

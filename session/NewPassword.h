// The rules of a new password, the same wherever one is set (the first-run
// set-up, the settings sheet, kova-cli's settings --new-password): an empty
// password is refused as soon as it is typed, before its confirmation is
// asked for; a confirmation that differs is refused; a password of fewer
// than kShortPasswordLength characters is allowed only after the user
// answered yes to a warning. The stored form (the settings file's hash) is
// fixed, so the warning is all that can be done for a short one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KOVA {

class ISessionView;

inline constexpr size_t kShortPasswordLength = 8;

// A check's answer that refuses without a box of its own: the user answered
// a question no (the view asks again, or ends when the question could not
// be asked).
inline constexpr int32_t kRefusedByAnswer = -1;

// The number of characters of a UTF-8 text (its code points).
size_t PasswordLength(const std::string& password);
bool IsShortPassword(const std::string& password);

// The check of a password just typed: 103 for an empty one, else 0.
int32_t CheckTypedPassword(const std::string& password);
// The password and its confirmation: 103 for an empty password, 105 when
// the confirmation differs, else 0.
int32_t CheckPasswordPair(const std::string& password, const std::string& confirmation);

// Whether a short password is asked about. The password of data already
// locked is no choice: it is taken as it is.
enum class ShortPassword { Ask, Take };

// The whole check of a new password, wherever one is set: asks about a short
// password once per password typed (a yes is remembered, so that a check
// repeated for other answers of the same form does not ask again).
class CNewPasswordCheck {
public:
    explicit CNewPasswordCheck(ISessionView& view) : m_view(view) {}
    ~CNewPasswordCheck();
    CNewPasswordCheck(const CNewPasswordCheck&) = delete;
    CNewPasswordCheck& operator=(const CNewPasswordCheck&) = delete;

    // 0 when the password may be set; 103 or 105 (a box to show before
    // asking again); kRefusedByAnswer when the user did not want the short
    // password.
    int32_t Check(const std::string& password, const std::string& confirmation,
                  ShortPassword shortOne = ShortPassword::Ask);

private:
    int32_t ConfirmShort(const std::string& password);

    ISessionView& m_view;
    std::string m_strAgreed;  // the short password the user said yes to
};

}  // namespace KOVA

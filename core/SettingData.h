// The settings of one USB memory as a plain value, and how a password becomes
// the stored hash.
//
// All strings are UTF-8 in memory; the settings file converts the texts
// shared with the other editions (hint, OS name, PC name) on its way in and
// out (core/SettingFile.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KOVA {

// Where the KOVA folder is shown while unlocked (`m_pfl`).
enum : int32_t { PFL_USBMEMORY = 1, PFL_DESKTOP = 2 };

// String table ids of the refusals of AddPasswordLess.
enum : int {
    IDS_PASSWORDLESS_LIMIT = 121,       // at most kMaxPasswordLess PCs can be registered
    IDS_PASSWORDLESS_REGISTERED = 122,  // this PC is already registered
};

inline constexpr size_t kMaxPasswordLess = 3;

// One PC registered for password-less use.
class CKOVASettingPasswordLessData {
public:
    CKOVASettingPasswordLessData() = default;
    CKOVASettingPasswordLessData(std::string kovaId, std::string osName, std::string computerName)
        : m_strKovaID(std::move(kovaId)), m_strOsName(std::move(osName)), m_strComputerName(std::move(computerName)) {}
    virtual ~CKOVASettingPasswordLessData() = default;
    CKOVASettingPasswordLessData(const CKOVASettingPasswordLessData&) = default;
    CKOVASettingPasswordLessData& operator=(const CKOVASettingPasswordLessData&) = default;
    CKOVASettingPasswordLessData(CKOVASettingPasswordLessData&&) = default;
    CKOVASettingPasswordLessData& operator=(CKOVASettingPasswordLessData&&) = default;
    friend bool operator==(const CKOVASettingPasswordLessData&, const CKOVASettingPasswordLessData&) = default;

    std::string m_strKovaID;        // 32 upper-case hexadecimal characters
    std::string m_strOsName;        // OS display name at registration
    std::string m_strComputerName;  // the name the user gave the PC
};

class CKOVASettingData {
public:
    CKOVASettingData() = default;
    virtual ~CKOVASettingData() = default;
    CKOVASettingData(const CKOVASettingData&) = default;
    CKOVASettingData& operator=(const CKOVASettingData&) = default;
    CKOVASettingData(CKOVASettingData&&) = default;
    CKOVASettingData& operator=(CKOVASettingData&&) = default;
    friend bool operator==(const CKOVASettingData&, const CKOVASettingData&) = default;

    std::string m_strPasswordHash;     // MakePasswordHash of the password; empty before the first one
    std::string m_strPasswordComment;  // the password hint
    std::vector<CKOVASettingPasswordLessData> m_PasswordLess;  // at most kMaxPasswordLess
    int32_t m_bStartupOpenWindow = 0;                          // non-zero: open the main window at start
    int32_t m_bUseFillDelete = 0;                              // non-zero: overwrite plain files before deleting them

    // Stored texts (hint, OS and PC names) that the settings file read but
    // could not give back by converting the text again (bytes that are not
    // CP932, or a character with two CP932 forms): the text in memory and the
    // bytes it was read from. While a text is unchanged, a save writes its
    // bytes back as they were. Filled by the settings file's reader only.
    std::vector<std::pair<std::string, std::string>> m_StoredAsRead;
};

class CKOVASettingDataV2 : public CKOVASettingData {
public:
    CKOVASettingDataV2() = default;
    ~CKOVASettingDataV2() override = default;
    CKOVASettingDataV2(const CKOVASettingDataV2&) = default;
    CKOVASettingDataV2& operator=(const CKOVASettingDataV2&) = default;
    CKOVASettingDataV2(CKOVASettingDataV2&&) = default;
    CKOVASettingDataV2& operator=(CKOVASettingDataV2&&) = default;
    friend bool operator==(const CKOVASettingDataV2&, const CKOVASettingDataV2&) = default;

    int32_t m_pfl = 0;  // PFL_USBMEMORY or PFL_DESKTOP
};

// MD5 over exactly the given bytes, as 32 upper-case hexadecimal characters.
std::string MakePasswordHash(std::string_view passwordBytes);

// The hash stored for a password typed as UTF-8 text: taken over the
// password's CP932 bytes when it has a CP932 form (what the Windows edition
// hashes on Japanese systems), else over its UTF-8 bytes (what the macOS
// edition hashes). ASCII passwords give the same hash either way.
std::string MakeStoredPasswordHash(std::string_view utf8Password);

// Sets the hash of a new password and the hint as typed; the password itself
// is not kept.
void SetPassword(CKOVASettingData& data, std::string_view utf8Password, std::string_view hint);

// True when the CP932 bytes or the UTF-8 bytes of the typed password hash to
// the stored hash (compared byte for byte, so letter case matters). An empty
// stored hash never matches.
bool CheckPassword(const CKOVASettingData& data, std::string_view typedUtf8Password);

// True when a registered entry has this KOVA ID, compared without regard to
// the letter case of ASCII letters (multibyte characters are compared as
// they are). This is the start-up recognition of a password-less PC.
bool IsPasswordLessPC(const CKOVASettingData& data, std::string_view kovaId);

// Whether the PC of `kovaId` may be added to `entries`: 0;
// IDS_PASSWORDLESS_REGISTERED when an entry has the same KOVA ID byte for
// byte (checked first); IDS_PASSWORDLESS_LIMIT when kMaxPasswordLess entries
// exist.
int PasswordLessRefusal(const std::vector<CKOVASettingPasswordLessData>& entries, std::string_view kovaId);

// Registers a PC unless PasswordLessRefusal refuses it (its answer). A
// refusal changes nothing.
int AddPasswordLess(CKOVASettingData& data, const CKOVASettingPasswordLessData& entry);

}  // namespace KOVA

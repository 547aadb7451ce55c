/*
 * Reads and writes the encrypted settings file. Write turns the data into INI text with
 * FormatText, puts the magic before it, and encrypts the result into a temporary file that is
 * flushed, hidden and renamed over the old one before the folder is flushed. Read decrypts, checks
 * the magic and hands the text after it to ApplyText on a copy, so a failure leaves the caller's
 * data as it was. Texts shared with other editions pass through CP932, and bytes that would not
 * survive that round trip are remembered by the reader in m_StoredAsRead and written back
 * unchanged.
 */
#include "core/SettingFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "core/IniData.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"
#include "platform/Secret.h"

namespace KOVA {

namespace kp = kova::platform;
using MultiCharCode::CEnDecryptMFile;
using MultiCharCode::CMFile;
using MultiCharCode::CMFileException;

namespace {

constexpr char kWhole[] = "Whole";
constexpr char kPassword[] = "Password";
constexpr char kStartupOpenWindow[] = "StartupOpenWindow";
constexpr char kUseFillDelete[] = "UseFillDelete";
constexpr char kFolderLocation[] = "FolderLocation";
constexpr char kHash[] = "Hash";
constexpr char kComment[] = "Comment";
constexpr char kKovaId[] = "KOVAID";
constexpr char kOsName[] = "OsName";
constexpr char kComputerName[] = "ComputerName";
// The DOS hidden bit, ORed into the temporary file's attributes before the rename.
constexpr uint32_t kHiddenAttribute = 0x02;
// The file is a few hundred bytes; anything far larger is not a settings file.
constexpr uint64_t kMaxPlainLength = 1 << 20;

// Sections count from 0: the first entry is in PasswordLess-0, while messages name it registered
// PC 1.
std::string PasswordLessSection(size_t n) { return "PasswordLess-" + std::to_string(n); }

// The leading decimal number of a text as the C library's atoi reads it
// (blanks skipped, optional sign), held to the range of int.
int32_t ReadNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping just above INT_MAX keeps the 64-bit value from overflowing on a long digit
        // string, and allowing INT_MAX + 1 lets "-2147483648" reach INT_MIN exactly; "99999999999"
        // stops at 9999999999 and is held to INT_MAX.
        if (value > static_cast<int64_t>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(value);
}

// Stored CP932 text to UTF-8; text that is not CP932 is kept as its bytes.
// When converting the text back would not give the same bytes, the bytes are
// remembered in `data` so that a save writes them unchanged.
std::string DecodeStored(std::string_view stored, CKOVASettingDataV2& data) {
    std::string utf8;
    if (MultiCharCode::FromStoredText(stored, utf8) != 0) utf8.assign(stored);
    std::string again;
    // The round trip is tried on the decoded text: when it fails or gives other bytes, a plain
    // conversion at save time would change the file, so the read bytes are kept.
    if (MultiCharCode::ToStoredText(utf8, again) != 0 || again != stored) {
        auto& memo = data.m_StoredAsRead;
        // Only the first bytes seen for a text are kept; a second field with the same text but
        // other bytes is written back with the first field's bytes.
        const bool known = std::any_of(memo.begin(), memo.end(), [&](const auto& m) { return m.first == utf8; });
        if (!known) memo.emplace_back(utf8, std::string(stored));
    }
    kova::platform::ClearSecret(again);
    return utf8;
}

// The bytes a text was read from, when the reader remembered them.
const std::string* StoredAsRead(const CKOVASettingDataV2& data, std::string_view text) {
    // An exact match of the whole text: once the user edits a field, its text differs and the
    // field is converted afresh.
    for (const auto& [memoText, bytes] : data.m_StoredAsRead) {
        if (memoText == text) return &bytes;
    }
    return nullptr;
}

SettingsFileResult BadText(const std::string& what, const std::string& detail) {
    SettingsFileResult result;
    result.error = SettingsFileError::BadText;
    result.code = EILSEQ;
    result.message = what + " " + detail + ", which the settings file cannot store";
    return result;
}

// Checks a value for the bytes that would break its INI line and, when
// `convert` is set, converts it to CP932. `what` names the field for the
// message (never its content when it is the hash).
SettingsFileResult PrepareValue(std::string_view value, bool convert, const std::string& what, std::string& out,
                                const CKOVASettingDataV2* data = nullptr) {
    // Only converted fields with the data given look up the memo; an unchanged text then skips the
    // checks below and goes out as its original bytes.
    if (convert && data != nullptr) {
        if (const std::string* bytes = StoredAsRead(*data, value)) {
            out = *bytes;  // as read: no CR, LF or NUL can be in it
            return {};
        }
    }
    // A CR or LF would split the value across INI lines, and a zero byte would end the text early,
    // since Read takes the plaintext only up to its first zero.
    for (char c : value) {
        if (c == '\r' || c == '\n') return BadText(what, "contains a line break");
        if (c == '\0') return BadText(what, "contains a zero byte");
    }
    if (!convert) {
        out.assign(value);
        return {};
    }
    std::string bad;
    if (MultiCharCode::ToStoredText(value, out, &bad) != 0) {
        return BadText(what, "contains " + bad + ", a character with no Japanese (CP932) form");
    }
    return {};
}

SettingsFileResult FileFailure(const CMFileException& e) {
    SettingsFileResult result;
    result.error = SettingsFileError::File;
    result.code = e.m_lOsError;
    result.path = e.m_strFileName;
    result.message = "cannot " + e.Message();
    return result;
}

SettingsFileResult FileFailure(int code, const std::string& path, const std::string& operation) {
    return FileFailure(CMFileException(code, path, operation));
}

SettingsFileResult CipherFailure(TOLMLibV2::_tagENDECRYPTERROR e, const std::string& path) {
    SettingsFileResult result;
    result.error = SettingsFileError::Cipher;
    result.code = static_cast<int>(e);
    result.path = path;
    result.message = "settings cipher failure " + std::to_string(result.code) + " on " + path;
    return result;
}

std::string FolderOf(const std::string& path) { return kova::platform::ParentPath(path); }

// Makes a rename within `folder` durable. File systems that cannot flush a
// folder (EINVAL, ENOTSUP) keep the rename anyway.
int SyncFolder(const std::string& folder) {
    kp::NativeHandle handle = kp::kInvalidHandle;
    // The folder is opened as a directory handle only to flush its entries; nothing is read from
    // it.
    int rc = kp::Open(folder, kp::kOpenRead | kp::kOpenDirectory, 0, handle);
    if (rc != 0) return rc;
    rc = kp::Sync(handle);
    const int closeRc = kp::Close(handle);
    // EINVAL and ENOTSUP count as success, and a flush error wins over a close error; the handle
    // is closed either way.
    if (rc == EINVAL || rc == ENOTSUP) rc = 0;
    return rc != 0 ? rc : closeRc;
}

// Removes the temporary file of a write that did not finish.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : m_path(std::move(path)) {}
    // Armed only after this write created the file exclusively, so a file it did not create is
    // never removed; disarmed once the rename has moved the file away.
    ~TempFileGuard() {
        if (m_armed) (void)kp::RemoveFile(m_path);
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Arm() { m_armed = true; }
    void Disarm() { m_armed = false; }

private:
    std::string m_path;
    bool m_armed = false;
};

}  // namespace

SettingsFileResult CKOVASettingFileV2::FormatText(const CKOVASettingDataV2& data, std::string& iniText) {
    iniText.clear();
    CIniData ini;
    std::string value;
    ini.SetNumber(kWhole, kStartupOpenWindow, static_cast<uint32_t>(data.m_bStartupOpenWindow));
    ini.SetNumber(kWhole, kUseFillDelete, static_cast<uint32_t>(data.m_bUseFillDelete));
    if (auto r = PrepareValue(data.m_strPasswordHash, false, "the password hash", value); !r) return r;
    ini.SetValue(kPassword, kHash, value);
    if (auto r = PrepareValue(data.m_strPasswordComment, true, "the password hint", value, &data); !r) return r;
    ini.SetValue(kPassword, kComment, value);
    // Every entry is written, while ApplyText reads at most kMaxPasswordLess sections back.
    for (size_t n = 0; n < data.m_PasswordLess.size(); ++n) {
        const auto& entry = data.m_PasswordLess[n];
        const std::string section = PasswordLessSection(n);
        const std::string pc = "registered PC " + std::to_string(n + 1);
        if (auto r = PrepareValue(entry.m_strKovaID, false, "the KOVA ID of " + pc, value); !r) return r;
        ini.SetValue(section, kKovaId, value);
        if (auto r = PrepareValue(entry.m_strOsName, true, "the OS name of " + pc, value, &data); !r) return r;
        ini.SetValue(section, kOsName, value);
        if (auto r = PrepareValue(entry.m_strComputerName, true, "the PC name of " + pc, value, &data); !r) return r;
        ini.SetValue(section, kComputerName, value);
    }
    ini.SetNumber(kWhole, kFolderLocation, static_cast<uint32_t>(data.m_pfl));
    iniText = ini.Format();
    return {};
}

void CKOVASettingFileV2::ApplyText(std::string_view iniText, CKOVASettingDataV2& data) {
    CIniData ini;
    ini.Parse(iniText);
    // The memo is rebuilt from this text alone, so bytes remembered from an earlier read cannot
    // carry into the next save.
    data.m_StoredAsRead.clear();
    if (auto v = ini.FindValue(kWhole, kStartupOpenWindow)) data.m_bStartupOpenWindow = ReadNumber(*v);
    if (auto v = ini.FindValue(kWhole, kUseFillDelete)) data.m_bUseFillDelete = ReadNumber(*v);
    if (auto v = ini.FindValue(kPassword, kHash)) data.m_strPasswordHash.assign(*v);
    if (auto v = ini.FindValue(kPassword, kComment)) data.m_strPasswordComment = DecodeStored(*v, data);
    data.m_PasswordLess.clear();
    // Reading stops at the first section without a non-empty KOVAID: with sections 0 and 2
    // present, only the entry of section 0 is read.
    for (size_t n = 0; n < kMaxPasswordLess; ++n) {
        const std::string section = PasswordLessSection(n);
        auto id = ini.FindValue(section, kKovaId);
        if (!id || id->empty()) break;
        CKOVASettingPasswordLessData entry;
        entry.m_strKovaID.assign(*id);
        if (auto v = ini.FindValue(section, kOsName)) entry.m_strOsName = DecodeStored(*v, data);
        if (auto v = ini.FindValue(section, kComputerName)) entry.m_strComputerName = DecodeStored(*v, data);
        data.m_PasswordLess.push_back(std::move(entry));
    }
    // Unlike the other keys, the folder location is always reset: an absent key or any value other
    // than PFL_USBMEMORY or PFL_DESKTOP ends as PFL_USBMEMORY; "2" gives PFL_DESKTOP, "7" gives
    // PFL_USBMEMORY.
    data.m_pfl = 0;
    if (auto v = ini.FindValue(kWhole, kFolderLocation)) {
        const int32_t location = ReadNumber(*v);
        if (location == PFL_USBMEMORY || location == PFL_DESKTOP) data.m_pfl = location;
    }
    if (data.m_pfl == 0) data.m_pfl = PFL_USBMEMORY;
}

SettingsFileResult CKOVASettingFileV2::Read(CKOVASettingDataV2& data) const {
    std::vector<uint8_t> plain;
    try {
        CEnDecrypt cipher(m_key);
        CEnDecryptMFile file(cipher);
        if (!file.Open(m_strPath, CMFile::modeRead | CMFile::shareDenyWrite)) {
            return FileFailure(file.LastOpenError(), m_strPath, "open");
        }
        const uint64_t length = file.GetPlainLength();
        // The cap refuses a huge length before the buffer is allocated; EFBIG is reported as a
        // file failure.
        if (length > kMaxPlainLength) return FileFailure(EFBIG, m_strPath, "read");
        // One byte more than the text holds a zero terminator, so the strlen below stays inside
        // the buffer even when the plaintext has no zero.
        plain.assign(static_cast<size_t>(length) + 1, 0);
        file.Seek(0, CMFile::begin);
        const size_t got = file.Read(plain.data(), static_cast<size_t>(length));
        plain.resize(got + 1);
        plain[got] = 0;
        file.Close();
    } catch (const CMFileException& e) {
        kova::platform::ClearSecret(plain);
        return FileFailure(e);
    } catch (TOLMLibV2::_tagENDECRYPTERROR e) {
        kova::platform::ClearSecret(plain);
        return CipherFailure(e, m_strPath);
    } catch (const std::bad_alloc&) {
        kova::platform::ClearSecret(plain);
        return FileFailure(ENOMEM, m_strPath, "read");
    }

    const size_t magic = kSettingsMagic.size();
    // At least the magic plus the terminator is needed, so a plaintext shorter than the magic is
    // rejected like a wrong one.
    if (plain.size() < magic + 1 || std::memcmp(plain.data(), kSettingsMagic.data(), magic) != 0) {
        kova::platform::ClearSecret(plain);
        SettingsFileResult result;
        result.error = SettingsFileError::BadMagic;
        result.code = -1;
        result.path = m_strPath;
        result.message = m_strPath + " is not a settings file of this program (wrong key or foreign file)";
        return result;
    }
    const char* text = reinterpret_cast<const char*>(plain.data()) + magic;
    // strlen stops at the first zero, which drops the block padding after the text.
    std::string_view iniText(text, std::strlen(text));  // the buffer ends with a zero byte
    // ApplyText works on a copy of the caller's data, so keys absent from the file keep the
    // caller's values and the caller's data changes only after the buffer is wiped.
    CKOVASettingDataV2 copy = data;
    ApplyText(iniText, copy);
    kova::platform::ClearSecret(plain);
    data = std::move(copy);
    return {};
}

SettingsFileResult CKOVASettingFileV2::Write(const CKOVASettingDataV2& data) const {
    std::string iniText;
    // The texts are checked here, before the temporary file exists, so a BadText failure touches
    // nothing on disk.
    if (auto r = FormatText(data, iniText); !r) {
        r.path = m_strPath;
        return r;
    }
    std::string plain;
    plain.reserve(kSettingsMagic.size() + iniText.size());
    plain.append(kSettingsMagic);
    plain.append(iniText);
    // The INI text holds the hash and the hint, so it is wiped once copied into `plain`.
    kova::platform::ClearSecret(iniText);

    const std::string tempPath = m_strPath + std::string(kSettingsTempSuffix);
    TempFileGuard guard(tempPath);
    SettingsFileResult result;
    try {
        CEnDecrypt cipher(m_key);
        // A leftover of an interrupted write goes first; the new file is
        // created exclusively so that nothing planted in its place is used.
        if (const int rc = kp::RemoveFile(tempPath); rc != 0 && rc != ENOENT) {
            throw CMFileException(rc, tempPath, "remove");
        }
        CEnDecryptMFile file(cipher);
        if (!file.Open(tempPath,
                       CMFile::modeWrite | CMFile::shareDenyWrite | CMFile::modeCreate | CMFile::modeCreateNew, 0600)) {
            throw CMFileException(file.LastOpenError(), tempPath, "create");
        }
        guard.Arm();
        // Rounded up to whole cipher blocks: with a block length of 16, a 215-byte plaintext gives
        // 224.
        const size_t padded =
            (plain.size() + CEnDecrypt::kBlockLength - 1) / CEnDecrypt::kBlockLength * CEnDecrypt::kBlockLength;
        file.SetLength(padded);
        file.Seek(0, CMFile::begin);
        file.Write(plain.data(), plain.size());
        file.Flush();
        file.Close();

        // The current attributes are read first so that setting the hidden bit keeps the others.
        uint32_t attributes = 0;
        if (const int rc = kp::GetDosAttributes(tempPath, attributes); rc != 0) {
            throw CMFileException(rc, tempPath, "read the attributes of");
        }
        if (const int rc = kp::SetDosAttributes(tempPath, attributes | kHiddenAttribute); rc != 0) {
            throw CMFileException(rc, tempPath, "hide");
        }
        if (const int rc = kp::Rename(tempPath, m_strPath, false); rc != 0) {
            throw CMFileException(rc, m_strPath, "replace");
        }
        // Disarmed right after the rename because the temporary path no longer names this write's
        // file; a later folder-flush failure is still reported though the new file is in place.
        guard.Disarm();
        const std::string folder = FolderOf(m_strPath);
        if (const int rc = SyncFolder(folder); rc != 0) throw CMFileException(rc, folder, "flush the folder");
    } catch (const CMFileException& e) {
        result = FileFailure(e);
    } catch (TOLMLibV2::_tagENDECRYPTERROR e) {
        result = CipherFailure(e, m_strPath);
    } catch (const std::bad_alloc&) {
        result = FileFailure(ENOMEM, m_strPath, "write");
    }
    // The plaintext is wiped on success and on every caught failure alike.
    kova::platform::ClearSecret(plain);
    return result;
}

}  // namespace KOVA

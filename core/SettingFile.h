// The encrypted settings file "KOVA.dat": the 15-byte magic "KOVASETTINGFILE"
// followed by INI text, zero-padded to whole blocks and encrypted with
// AES-128-ECB under the settings key.
//
// The hint, the OS names and the PC names are stored as CP932 (what the
// Windows edition writes on Japanese systems) and are UTF-8 in memory. A
// stored text that is not CP932 is kept as its bytes.
#pragma once

#include <string>
#include <string_view>

#include "core/SettingData.h"
#include "core/SettingsCipher.h"

namespace KOVA {

inline constexpr std::string_view kSettingsFileName = "KOVA.dat";
inline constexpr std::string_view kSettingsMagic = "KOVASETTINGFILE";
// Written beside the settings file and renamed over it.
inline constexpr std::string_view kSettingsTempSuffix = ".tmp";
// An unreadable settings file is renamed to its name, this, the time (UTC,
// YYYYMMDDTHHMMSSZ) and, when that name is taken, "-1", "-2", ...
inline constexpr std::string_view kSettingsInvalidSuffix = ".invalid-";

enum class SettingsFileError {
    None = 0,
    File,      // a file operation failed: code = errno, path = the file
    Cipher,    // code = TOLMLibV2::_tagENDECRYPTERROR value
    BadMagic,  // the plaintext does not begin with the magic; code = -1
    BadText,   // a text cannot be stored (no CP932 form, or a CR, LF or NUL)
};

struct [[nodiscard]] SettingsFileResult {
    SettingsFileError error = SettingsFileError::None;
    int code = 0;
    std::string path;
    std::string message;  // for a person; never holds a password or a hash
    std::string keptAs;   // LoadSettings: where the unreadable file was set aside

    bool ok() const { return error == SettingsFileError::None; }
    explicit operator bool() const { return ok(); }
};

class CKOVASettingFile {
public:
    // `path` is the full path of the file (the data folder's "KOVA.dat").
    explicit CKOVASettingFile(std::string path, SettingsKey key = SettingsKey::Default())
        : m_strPath(std::move(path)), m_key(key) {}
    virtual ~CKOVASettingFile() = default;
    CKOVASettingFile(const CKOVASettingFile&) = default;
    CKOVASettingFile& operator=(const CKOVASettingFile&) = default;

    const std::string& GetPath() const { return m_strPath; }
    const SettingsKey& GetKey() const { return m_key; }

protected:
    std::string m_strPath;
    SettingsKey m_key;
};

class CKOVASettingFileV2 : public CKOVASettingFile {
public:
    using CKOVASettingFile::CKOVASettingFile;

    // Fills `data` from the file. Keys that are absent leave their fields as
    // they were; the password-less list is replaced. On failure `data` is
    // unchanged.
    SettingsFileResult Read(CKOVASettingDataV2& data) const;

    // Writes the file whole: a temporary file beside it (owner-only) is
    // written, flushed, given the hidden attribute and renamed over the old
    // file, and the folder is flushed, so a reader sees either the old or the
    // new file. Texts are checked before anything is touched.
    SettingsFileResult Write(const CKOVASettingDataV2& data) const;

    // The INI text the file holds for `data` (texts already converted for
    // storage), or a BadText result.
    static SettingsFileResult FormatText(const CKOVASettingDataV2& data, std::string& iniText);
    // Moves the values of an INI text into `data` (the last read step).
    static void ApplyText(std::string_view iniText, CKOVASettingDataV2& data);
};

}  // namespace KOVA

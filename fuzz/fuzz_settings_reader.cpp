// Feeds arbitrary bytes to the settings file reader, twice: as the file
// itself, and as the INI text of a correctly encrypted file (so that the
// parser and the value rules are reached). A read may fail but never crash;
// what it accepts must hold the read rules and survive writing and reading
// again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/Cipher.h"
#include "core/SettingFile.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process, made for each input and removed after it, so
// that nothing is left behind however the run ends.
const fs::path& WorkFolder() {
    static const fs::path folder = [] {
        std::random_device random;
        // A memory file system where there is one: every write is flushed.
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        return base / ("kova-fuzz-settings-" + std::to_string(random()));
    }();
    return folder;
}

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<uint8_t> EncryptWithMagic(const uint8_t* data, size_t size) {
    std::vector<uint8_t> plain(KOVA::kSettingsMagic.begin(), KOVA::kSettingsMagic.end());
    plain.insert(plain.end(), data, data + size);
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    TOLMLibV2::CEnDecrypt engine;
    TOLMLibV2::CreateCipher(TOLMLibV2::ALGORITHM_AES, TOLMLibV2::CHAIN_ECB, engine);
    const auto key = KOVA::SettingsKey::Default();
    engine.SetKey(key.bytes.data(), 16, 16);
    engine.SetIV(nullptr, 0);
    if (engine.Encrypt(plain.data(), plain.data(), plain.size()) != 0) __builtin_trap();
    return plain;
}

bool SameSettings(const KOVA::CKOVASettingDataV2& a, const KOVA::CKOVASettingDataV2& b) {
    // Flags are written unsigned and read back as numbers: only on/off must agree.
    return (a.m_bStartupOpenWindow != 0) == (b.m_bStartupOpenWindow != 0) &&
           (a.m_bUseFillDelete != 0) == (b.m_bUseFillDelete != 0) && a.m_pfl == b.m_pfl &&
           a.m_strPasswordHash == b.m_strPasswordHash && a.m_strPasswordComment == b.m_strPasswordComment &&
           a.m_PasswordLess == b.m_PasswordLess;
}

void ReadAndCheck(const fs::path& path) {
    KOVA::CKOVASettingDataV2 data;
    const auto r = KOVA::CKOVASettingFileV2(path.string()).Read(data);
    if (!r.ok()) {
        if (r.message.empty()) __builtin_trap();
        return;
    }
    if (data.m_pfl != KOVA::PFL_USBMEMORY && data.m_pfl != KOVA::PFL_DESKTOP) __builtin_trap();
    if (data.m_PasswordLess.size() > KOVA::kMaxPasswordLess) __builtin_trap();
    for (const auto& pc : data.m_PasswordLess) {
        if (pc.m_strKovaID.empty()) __builtin_trap();
    }

    const fs::path again = WorkFolder() / "again.dat";
    const auto w = KOVA::CKOVASettingFileV2(again.string()).Write(data);
    if (!w.ok()) {
        // Only a text kept as foreign bytes may be refused.
        if (w.error != KOVA::SettingsFileError::BadText) __builtin_trap();
        return;
    }
    KOVA::CKOVASettingDataV2 back;
    if (!KOVA::CKOVASettingFileV2(again.string()).Read(back).ok()) __builtin_trap();
    if (!SameSettings(data, back)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fs::create_directories(WorkFolder());
    const fs::path file = WorkFolder() / "KOVA.dat";
    WriteFile(file, data, size);
    ReadAndCheck(file);
    const auto encrypted = EncryptWithMagic(data, size);
    WriteFile(file, encrypted.data(), encrypted.size());
    ReadAndCheck(file);
    std::error_code ec;
    fs::remove_all(WorkFolder(), ec);
    return 0;
}

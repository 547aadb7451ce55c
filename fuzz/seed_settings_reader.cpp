// Writes the seed corpus of fuzz_settings_reader into the folder given as
// argv[1]: settings files as this program writes them, and their INI texts.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/SettingFile.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // No error_code is passed here, so a failure throws; an existing folder is fine.
    std::filesystem::create_directories(folder);

    // Each sample builds on the previous one: d is changed and pushed again, so sample 1 keeps
    // sample 0's flags and sample 2 keeps sample 1's hash and comment.
    std::vector<KOVA::CKOVASettingDataV2> samples;
    KOVA::CKOVASettingDataV2 d;
    d.m_bStartupOpenWindow = 1;
    d.m_bUseFillDelete = 1;
    d.m_pfl = KOVA::PFL_USBMEMORY;
    samples.push_back(d);
    d.m_strPasswordHash = KOVA::MakePasswordHash("abc");
    d.m_strPasswordComment = "ヒントは=です";
    samples.push_back(d);
    d.m_pfl = KOVA::PFL_DESKTOP;
    d.m_bStartupOpenWindow = 0;
    // Three password-less entries with upper- and lower-case IDs and names that are non-ASCII or
    // long.
    d.m_PasswordLess.emplace_back("00112233445566778899AABBCCDDEEFF", "Windows 10", "事務所のPC");
    d.m_PasswordLess.emplace_back("0123456789abcdef0123456789abcdef", "Debian GNU/Linux 12 (bookworm)", "laptop");
    d.m_PasswordLess.emplace_back("FFEEDDCCBBAA99887766554433221100", "macOS", "Mac");
    samples.push_back(d);

    int n = 0;
    for (const auto& sample : samples) {
        // Each sample gives seed-N.dat from the settings file writer and seed-N.ini from
        // FormatText.
        const std::string base = (folder / ("seed-" + std::to_string(n++))).string();
        // A failing Write or FormatText ends the program with status 1; seeds already written
        // stay.
        if (!KOVA::CKOVASettingFileV2(base + ".dat").Write(sample).ok()) return 1;
        std::string text;
        if (!KOVA::CKOVASettingFileV2::FormatText(sample, text).ok()) return 1;
        std::ofstream(base + ".ini", std::ios::binary) << text;
    }
    // Texts the writer never produces.
    std::ofstream(folder / "odd-0.ini", std::ios::binary)
        << "[[Whole]]\nFolderLocation=3\r[]\r\n[A][B]\r\n=x\r\nStartupOpenWindow= -7z\r\n"
           "[PasswordLess-0]\r\nKOVAID=a\r\n[PasswordLess-1]\r\nOsName=o\r\n[PasswordLess-2]\r\nKOVAID=c\r\n";
    // Besides the texts above, this one has a lone 0x81 byte, which is not valid UTF-8, a Hash
    // value of "=", and a PasswordLess-3 section with no sections 0 to 2.
    std::ofstream(folder / "odd-1.ini", std::ios::binary)
        << "[Password]\r\nComment=\x81\r\nHash==\r\n[PasswordLess-3]\r\nKOVAID=d\r\n";
    return 0;
}

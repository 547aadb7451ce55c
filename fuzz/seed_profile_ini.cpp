// Writes a seed corpus of "desktop.ini" files (as the program and Windows
// write them) into the folder given as the first argument.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: seed_profile_ini FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    // The error_code form makes a failure print a message and exit with 1 instead of throwing.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::cerr << "seed_profile_ini: cannot create " << folder << ": " << ec.message() << "\n";
        return 1;
    }
    // The seeds cover a plain [KOVA] section, one after a Windows section, a lower-case section
    // with spaces, quotes and stray line endings, UTF-16LE with a byte order mark, and a UTF-8
    // byte order mark with a negative Type. The UTF-16 seed takes an explicit length because it
    // holds NUL bytes; 30 keeps the bytes up to the "1" and its zero byte, so that file ends
    // without a line break.
    const std::string seeds[] = {
        "[KOVA]\r\nType=1\r\nID=1700000000\r\n",
        "[.ShellClassInfo]\r\nCLSID={645FF040-5081-101B-9F08-00AA002F954E}\r\n[KOVA]\r\nType=2\r\n",
        "; comment\r\n[kova]\r\n type = \"3\" \r\n\r\n[Other]\nKey\n=value\r[x\r\n",
        std::string("\xFF\xFE[\0K\0O\0V\0A\0]\0\r\0\n\0T\0y\0p\0e\0=\0\x31\0\r\0\n\0", 30),
        "\xEF\xBB\xBF[KOVA]\r\nType=-5\r\n",
    };
    int n = 0;
    for (const auto& seed : seeds) {
        std::ofstream out(folder / ("seed" + std::to_string(n++)), std::ios::binary);
        // Binary mode keeps every byte as given, including the "\r" and "\n" pairs.
        out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
        // A failed write stops at once with status 1, and the seeds already written stay in the
        // folder.
        if (!out) {
            std::cerr << "seed_profile_ini: cannot write into " << folder << "\n";
            return 1;
        }
    }
    return 0;
}

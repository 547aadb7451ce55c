// Writes a seed corpus of typical archive command lines (UTF-8) into the
// folder given as the first argument.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: seed_command_parser FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::cerr << "seed_command_parser: cannot create " << folder << ": " << ec.message() << "\n";
        return 1;
    }
    // The seeds cover create and extract, an uppercase command letter, doubled quotes inside
    // quoted text, an unterminated quote, extra spaces, a key length past the 32-bit range (2^32 +
    // 16), raw UTF-8 bytes and empty quoted strings.
    const char* const seeds[] = {
        ("a -etAES -ekl32 -ebl16 -ecmCBC -p\"0123456789ABCDEF0123456789ABCDEF\" \"/media/usb/KOVA/data.arc\" "
         "\"/media/usb/KOVA/a.txt\" \"/media/usb/KOVA/sub dir\""),
        "e -p\"0123456789ABCDEF0123456789ABCDEF\" -edir\"/media/usb/KOVA\" -ao1 -edo0 \"/media/usb/KOVA/data.arc\"",
        "a -etblowfish -ekl56 -ebl8 -ecomp -c\"a comment\" -u00112233445566778899aabbccddeeff arc item",
        "a -etCamellia -ekl16 -ebl16 -pk -u0a0b -U0C0D arc \"it\"\"em\" \"x y\"",
        "e -edir0 -edo2 -ao2 -u arc",
        "E -p\"pa\"\"ss w\" -edir\"d\" \"arc\"\"\"",
        "a -p\"unterminated arc item",
        "e -edird arc -p\"ab\"c\"",
        "a   -pk    arc    item   ",
        "a -ekl4294967312 -pk arc item",
        "a -p\xE6\x97\xA5\xE6\x9C\xAC arc \xE6\x96\x87\xE6\x9B\xB8.txt",
        "e -p\"\" -edir\"\"\"\" \"\"\"\"\"\"\"\"",
    };
    int index = 0;
    for (const char* seed : seeds) {
        // Files are named seed-0, seed-1 and so on, in the order of the array.
        const auto path = folder / ("seed-" + std::to_string(index++));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The text is written without a terminating NUL or a newline, so each file holds exactly
        // one command line.
        out << seed;
        out.close();
        if (!out) {
            std::cerr << "seed_command_parser: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}

// Writes the seed corpus of fuzz_ini_parser into the folder given as argv[1].
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // No error_code is passed here, so a failure throws; an existing folder is fine.
    std::filesystem::create_directories(folder);
    // The texts are a well-formed settings file, password-less entries, broken section and key
    // lines with mixed line endings, and repeated sections with a key placed before any section.
    const char* texts[] = {
        "[Whole]\r\nStartupOpenWindow=1\r\nUseFillDelete=1\r\nFolderLocation=1\r\n\r\n"
        "[Password]\r\nHash=900150983CD24FB0D6963F7D28E17F72\r\nComment=a=b\r\n\r\n",
        "[PasswordLess-0]\r\nKOVAID=00112233445566778899AABBCCDDEEFF\r\nOsName=Windows 10\r\nComputerName=PC\r\n\r\n"
        "[PasswordLess-1]\r\nKOVAID=0123456789abcdef0123456789abcdef\r\n\r\n",
        "[[Whole]]\n[]\r[A][B]\r\nkey==\r\n=x\r\n k = v \r\nno equals\r\n[x=y]\r\n[=]\r\n",
        "before=section\r\n[S]\r\na=1\r\n[T]\r\nb=2\r\n[S]\r\na=3\r\n",
    };
    int n = 0;
    for (const char* text : texts)
        std::ofstream(folder / ("seed-" + std::to_string(n++) + ".ini"), std::ios::binary) << text;
    return 0;
}

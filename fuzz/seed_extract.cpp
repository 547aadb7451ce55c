// Writes a seed corpus for the extraction fuzzer into the folder given as
// the first argument: small real archives made by the library itself
// (uncompressed, compressed, Blowfish, Camellia) of a tree with a folder,
// files of a few sizes, an empty file and a symbolic link.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "archive/ArchiveJob.h"
#include "archive/WideText.h"

namespace {

namespace fs = std::filesystem;

// The password the fuzzer extracts with (fuzz/fuzz_extract.cpp).
constexpr const wchar_t* kPassword = L"fuzz password";

// Any earlier file is truncated. The stream state after the write is the result, so a failed write
// makes MakeTree fail.
bool WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out);
}

// Builds folder/text.txt (40 lines), folder/seven (7 bytes), an empty folder/inner/empty, a
// 16-byte block16.bin and a relative link named link to folder/text.txt. It returns false on the
// first error.
bool MakeTree(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root / "folder" / "inner", ec);
    if (ec) return false;
    std::string repeated;
    // i % 7 makes the same seven lines repeat, so the text has repeats for the compressed seeds.
    for (int i = 0; i < 40; ++i) repeated += "kova " + std::to_string(i % 7) + "\n";
    // The link is made before its target file exists, which a symbolic link allows.
    fs::create_symlink("folder/text.txt", root / "link", ec);
    // The link's error is tested first, and the files are written only when the link was made.
    return !ec && WriteFile(root / "folder" / "text.txt", repeated) &&
           WriteFile(root / "folder" / "seven", "7 bytes") && WriteFile(root / "folder" / "inner" / "empty", "") &&
           WriteFile(root / "block16.bin", "0123456789abcdef");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: seed_extract FOLDER\n";
        return 2;
    }
    const fs::path folder = argv[1];
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::cerr << "seed_extract: cannot create " << folder << ": " << ec.message() << "\n";
        return 1;
    }
    const fs::path source = fs::temp_directory_path() / ("kova-seed-extract-" + std::to_string(std::random_device{}()));
    // create_directory returns false when the name already exists, so an existing folder is
    // refused rather than reused.
    if (!fs::create_directory(source, ec) || !MakeTree(source / "tree")) {
        std::cerr << "seed_extract: cannot make the source tree in " << source << "\n";
        fs::remove_all(source, ec);
        return 1;
    }

    // Each archive pairs a file name with a cipher choice and a compress flag; the four numbers of
    // the choice are passed to the library as they stand.
    struct Seed {
        const char* name;
        TOLMLibV2::CipherChoice cipher;
        bool compress;
    };
    const std::vector<Seed> seeds = {
        {"seed-plain.kova", {2, 2, 32, 16}, false},
        {"seed-compressed.kova", {2, 2, 32, 16}, true},
        {"seed-blowfish.kova", {4, 2, 16, 8}, false},
        {"seed-camellia-compressed.kova", {6, 2, 16, 16}, true},
    };
    // A failed archive sets status 1, but the loop goes on and still writes the other seeds.
    int status = 0;
    for (const Seed& seed : seeds) {
        const fs::path archive = folder / seed.name;
        TOLMLibV2::CreateRequest request;
        request.archivePath = TOLMLibV2::FromUtf8(archive.string());
        request.sources = {TOLMLibV2::FromUtf8((source / "tree").string())};
        // The fuzzer extracts with this same password, so the encrypted seeds open there.
        request.password.Assign(kPassword);
        request.cipher = seed.cipher;
        request.compress = seed.compress;
        if (const int result = TOLMLibV2::CreateArchive(request, nullptr).result; result != 0) {
            std::cerr << "seed_extract: creating " << archive << " failed with " << result << "\n";
            status = 1;
        }
    }
    // The temporary source tree is removed whatever the outcome, and errors from the removal are
    // ignored.
    fs::remove_all(source, ec);
    return status;
}

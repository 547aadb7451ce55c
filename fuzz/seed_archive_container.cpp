// Writes a seed corpus for the container fuzzer into the folder given as the
// first argument: an archive header with its index, and plain directories.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "archive/DirectoryDigest.h"
#include "archive/Format.h"
#include "archive/ItemRecord.h"

using namespace TOLMLibV2;

namespace {

// Builds a minimal record. A folder gets the directory attribute and a file the archive attribute,
// the same attributes are copied into the Windows data, and the size is cut to 32 bits there. Its
// timestamps are fixed so the seeds come out byte-identical on every run.
CItemRecord Item(uint64_t id, uint64_t parent, std::wstring name, bool folder, uint64_t size) {
    CItemRecord r;
    r.id = id;
    r.parentId = parent;
    r.general.name = std::move(name);
    r.general.attributes = folder ? FILE_ATTRIBUTE_DIRECTORY_ : FILE_ATTRIBUTE_ARCHIVE_;
    r.general.size = size;
    r.general.lastWrite = {22694, 14597};
    r.win = CWinFileAttributeData{
        r.general.attributes,       133594528900000000ull, 133594528900000000ull, 133594528900000000ull, 0,
        static_cast<uint32_t>(size)};
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with 2 for a wrong argument count and with 1 for any file system failure.
    if (argc != 2) {
        std::cerr << "usage: seed_archive_container FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::cerr << "seed_archive_container: cannot create " << folder << ": " << ec.message() << "\n";
        return 1;
    }
    std::vector<std::vector<uint8_t>> seeds;

    // Each index seed is the header followed by entries and ends in INDEX_END, which FuzzIndex
    // requires of every index that is read. Payloads are constant filler, so only their lengths
    // matter.
    const auto header = BuildHeader();
    std::vector<uint8_t> index(header.begin(), header.end());
    AppendIndexEntry(index, INDEX_PASSWORD_KEY_BLOCK, std::vector<uint8_t>(64, 0x11));
    AppendIndexEntry(index, INDEX_ENC_ARCHIVE_BLOCK, std::vector<uint8_t>(48, 0x22));
    AppendIndexEntry(index, INDEX_END, {});
    seeds.push_back(index);

    // Our own archives add the directory digest after the archive block.
    index.assign(header.begin(), header.end());
    AppendIndexEntry(index, INDEX_PASSWORD_KEY_BLOCK, std::vector<uint8_t>(64, 0x11));
    AppendIndexEntry(index, INDEX_ENC_ARCHIVE_BLOCK, std::vector<uint8_t>(48, 0x22));
    ContentDigestValue tag{};
    tag.fill(0x5A);
    // Building the digest entry through BuildDirectoryDigestEntry gives it exactly the form that
    // ParseDirectoryDigestEntry accepts.
    const IndexEntry digest = BuildDirectoryDigestEntry(tag);
    AppendIndexEntry(index, digest.type, digest.payload);
    AppendIndexEntry(index, INDEX_END, {});
    seeds.push_back(index);

    // Folder "A" (id 1, parent 0) holds file "b.txt" (id 2, parent 1).
    std::vector<CItemRecord> items = {Item(1, 0, L"A", true, 0), Item(2, 1, L"b.txt", false, 100)};
    // Data offsets are filled in before the records are serialized.
    AssignDataOffsets(items, 150, 16, false);
    std::vector<uint8_t> directory;
    for (const auto& item : items) AppendItemRecord(directory, item);
    seeds.push_back(directory);

    // Reaches the optional fields: a non-ASCII name, a compressed length, POSIX attributes and a
    // content digest. Its parent is item 1, so folder "A" is written first in this directory.
    CItemRecord rich = Item(3, 1, L"\u30D5\u30A9\u30EB\u30C0", false, 5000);
    rich.compressedLength = 77;
    rich.posix = CPosixFileAttributeData{0100600, 1000, 1000, 1700000000, 5, 1700000001, 6, 0};
    rich.digest.emplace();
    rich.digest->fill(0xAB);
    directory.clear();
    AppendItemRecord(directory, items[0]);
    AppendItemRecord(directory, rich);
    seeds.push_back(directory);

    int n = 0;
    for (const auto& seed : seeds) {
        const auto path = folder / ("seed-" + std::to_string(n++));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        out.close();
        // Checking after close also catches a failure that only shows when the stream is flushed.
        if (!out) {
            std::cerr << "seed_archive_container: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}

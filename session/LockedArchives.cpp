/*
 * Finds a locked folder by markers alone, walking from the drive root to data folders, then to
 * their containers, then to every folder in a container, each level listed by List. The archives
 * or plain entries found there are collected. It also gathers archives left in work folders in the
 * root, maps an archive back to its data folder, and tests a password hash by listing an archive
 * with it.
 */
#include "session/LockedArchives.h"

#include "archive/JobEntry.h"
#include "archive/WideText.h"
#include "core/Path.h"
#include "platform/FileSystem.h"
#include "workflows/LockOutcome.h"

namespace KOVA {

namespace pf = kova::platform;

namespace {

// Entries of a folder of one kind, as full paths, in listing order.
std::vector<std::string> List(const std::string& folder, pf::FileType type) {
    std::vector<std::string> paths;
    pf::DirectoryStream stream;
    // A folder that cannot be opened gives no entries, and a read error ends the listing with what
    // was found so far.
    if (stream.Open(folder) != 0) return paths;
    pf::DirEntry entry;
    bool end = false;
    while (stream.Next(entry, end) == 0 && !end) {
        if (entry.type == type) paths.push_back(Path::Combine(folder, entry.name));
    }
    return paths;
}

}  // namespace

namespace {

void AddArchivesOf(const std::string& folder, std::vector<std::string>& archives) {
    for (const std::string& file : List(folder, pf::FileType::Regular)) {
        // desktop.ini is skipped before the archive test.
        if (Path::FileName(file) == Path::kDesktopIniName) continue;
        // Only a result of 1 counts as an archive.
        if (TOLMLibV2::IsArchiveFileW(TOLMLibV2::FromUtf8(file).c_str()) == 1) archives.push_back(file);
    }
}

}  // namespace

std::vector<std::string> FindLockedArchives(const std::string& drive) {
    std::vector<std::string> archives;
    for (const std::string& data : List(drive, pf::FileType::Directory)) {
        if (!Path::IsFolderOfType(data, Path::TYPE_DATAFOLDER)) continue;
        for (const std::string& container : List(data, pf::FileType::Directory)) {
            if (!Path::IsFolderOfType(container, Path::TYPE_CONTAINER)) continue;
            // The folders of a container are taken without checking for a marker.
            for (const std::string& folder : List(container, pf::FileType::Directory)) AddArchivesOf(folder, archives);
        }
    }
    return archives;
}

std::vector<std::string> FindPlainLeftOvers(const std::string& drive) {
    std::vector<std::string> plain;
    for (const std::string& data : List(drive, pf::FileType::Directory)) {
        if (!Path::IsFolderOfType(data, Path::TYPE_DATAFOLDER)) continue;
        for (const std::string& container : List(data, pf::FileType::Directory)) {
            if (!Path::IsFolderOfType(container, Path::TYPE_CONTAINER)) continue;
            for (const std::string& folder : List(container, pf::FileType::Directory)) {
                // `own` marks the folder's own entries, which are not left-overs.
                // ListPlainLeftOvers gives relative paths, which are joined to the folder here.
                const auto own = [&folder](const std::string& name) {
                    return KOVA::IsLockedFolderOwnEntry(folder, name);
                };
                for (const std::string& relative : KOVA::ListPlainLeftOvers(folder, own)) {
                    plain.push_back(Path::Combine(folder, relative));
                }
            }
        }
    }
    return plain;
}

std::vector<std::string> FindInterruptedArchives(const std::string& drive) {
    std::vector<std::string> archives;
    for (const std::string& folder : List(drive, pf::FileType::Directory)) {
        // rfind from position 0 matches only a name that begins with the prefix.
        if (Path::FileName(folder).rfind(Path::kTempFolderPrefix, 0) == 0) AddArchivesOf(folder, archives);
    }
    return archives;
}

std::string DataFolderOfArchive(const std::string& archivePath) {
    std::string path = archivePath;
    // Example: "/m/E/D/C/K/a" cuts back to "/m/E/D/C/K", then "/m/E/D/C", then "/m/E/D".
    for (int level = 0; level < 3; ++level) {
        const size_t slash = path.rfind('/');
        // A path with fewer than three separators, or one cut back to the root slash, gives an
        // empty result.
        if (slash == std::string::npos || slash == 0) return {};
        path.resize(slash);
    }
    return path;
}

bool ArchiveOpensWith(const std::string& archivePath, const std::string& passwordHash) {
    std::vector<TOLMLibV2::CItemRecord> items;
    std::wstring password = TOLMLibV2::FromUtf8(passwordHash);
    const int result =
        TOLMLibV2::ListArchiveW(TOLMLibV2::FromUtf8(archivePath).c_str(), password.c_str(), false, items);
    // The wide copy of the hash is overwritten once the listing is done.
    password.assign(password.size(), L'\0');
    // Any non-zero listing result counts as not opening.
    return result == 0;
}

}  // namespace KOVA

/*
 * Name and content tests the recovery runs before it removes anything. Most are plain string
 * checks for random, temporary, wipe, marker and archive-part names. HasZeroHead and IsMarkerText
 * take a short look through a handle opened without following a link. IsUnfinishedArchive joins
 * both kinds: the name must be eight random characters, alone or with a numeric suffix; the path
 * must be a regular file; an unsuffixed file must not already read as an archive; and its first
 * bytes must be zero. Every open, stat or read failure gives false, so an entry that cannot be
 * examined is never taken for one of these kinds.
 */
#include "workflows/RecoveryNames.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

#include "archive/JobEntry.h"
#include "archive/WideText.h"
#include "core/Path.h"
#include "platform/FileSystem.h"
#include "workflows/Recovery.h"

namespace KOVA {

namespace fs = kova::platform;

namespace recovery {

namespace {

// Only ASCII digits and capitals pass, so "kova1234" is not a temporary folder name.
bool IsUpperAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// An empty string is not digits, so "name." does not count as a numbered part.
bool IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the first bytes of the open regular file of `size` bytes are all zero.
bool HeadIsZero(fs::NativeHandle h, uint64_t size) {
    // At most 64 bytes are checked; for a 10-byte file only those 10 are read.
    uint8_t head[64];
    size_t got = 0;
    // A failed read, or one that returns nothing, counts as not zero, so the caller keeps the
    // file.
    if (fs::Read(h, head, std::min<uint64_t>(sizeof head, size), got) != 0 || got == 0) return false;
    return std::all_of(head, head + got, [](uint8_t b) { return b == 0; });
}

}  // namespace

bool IsRandomName(const std::string& name, size_t length) {
    // The length must match exactly: with length 8, "AB12CD34" passes and "AB12CD3" fails.
    return name.size() == length && std::all_of(name.begin(), name.end(), IsUpperAlnum);
}

bool IsTempFolderName(const std::string& name) {
    // Exactly eight characters: "KOVA" and then four capitals or digits, as in "KOVA1Z9Q".
    return name.size() == 8 && name.compare(0, 4, "KOVA") == 0 &&
           std::all_of(name.begin() + 4, name.end(), IsUpperAlnum);
}

bool IsWipeName(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // A '+' is accepted only at position 0: "+A.B" passes, "A+B" fails.
        if ((c >= 'A' && c <= 'Z') || c == '.' || (c == '+' && i == 0)) continue;
        return false;
    }
    // A name made only of dots, such as "." or "..", is rejected, so a folder's own and parent
    // entries are never taken for wipe names.
    return name.find_first_not_of('.') != std::string::npos;
}

bool IsDesktopIni(const std::string& name) {
    // Only the candidate is lowered, so a match needs Path::kDesktopIniName to hold lower case.
    if (name.size() != Path::kDesktopIniName.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != Path::kDesktopIniName[i]) return false;
    }
    return true;
}

bool IsPartOf(const std::string& file, const std::string& name) {
    if (file == name) return true;
    // The file must be longer than the name plus a dot, start with the name, and have '.' right
    // after it: "data" matches "data.3" but not "data." or "database.3".
    if (file.size() <= name.size() + 1 || file.compare(0, name.size(), name) != 0 || file[name.size()] != '.')
        return false;
    return IsDigits(std::string_view(file).substr(name.size() + 1));
}

bool IsMarkerTempName(const std::string& name) {
    constexpr std::string_view kHead = ".desktop.ini.";
    constexpr std::string_view kTail = ".tmp";
    // The exact length is 13 + 8 + 4 = 25 characters; anything else is refused before any
    // comparison.
    if (name.size() != kHead.size() + 8 + kTail.size()) return false;
    if (name.compare(0, kHead.size(), kHead) != 0 || name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0)
        return false;
    return IsRandomName(name.substr(kHead.size(), 8), 8);
}

bool HasZeroHead(const std::string& path) {
    fs::NativeHandle h = fs::kInvalidHandle;
    // NoFollow keeps a link in the last component from being read. NonBlock keeps the open from
    // waiting on a special file, which the stat below then rejects.
    if (fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, h) != 0) return false;
    fs::FileStatus st;
    bool result = false;
    // An empty regular file counts as a zero head; anything that is not a regular file gives
    // false.
    if (fs::StatHandle(h, st) == 0 && st.type == fs::FileType::Regular) result = st.size == 0 || HeadIsZero(h, st.size);
    fs::Close(h);
    return result;
}

bool IsMarkerText(const std::string& path) {
    fs::NativeHandle h = fs::kInvalidHandle;
    if (fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, h) != 0) return false;
    fs::FileStatus st;
    bool marker = false;
    // Only files of up to 4096 bytes qualify; a larger file is not marker text even if it begins
    // with '['.
    if (fs::StatHandle(h, st) == 0 && st.type == fs::FileType::Regular && st.size <= 4096) {
        char first = 0;
        size_t got = 0;
        // An empty file counts, since the write may have stopped before its first byte.
        marker = st.size == 0 || (fs::Read(h, &first, 1, got) == 0 && got == 1 && first == '[');
    }
    fs::Close(h);
    return marker;
}

int ArchiveKind(const std::string& path) {
    int part = -1;
    // The library must return 1 and set the part. Part 0 is the archive itself and gives 1, any
    // other part gives 2, and anything else gives 0.
    if (TOLMLibV2::FindArchivePartW(TOLMLibV2::FromUtf8(path).c_str(), &part) != 1) return 0;
    return part == 0 ? 1 : 2;
}

}  // namespace recovery

// The cheap name test runs first: "AB12CD34" and "AB12CD34.2" pass on to the file checks,
// "AB12CD34.x" does not.
bool IsUnfinishedArchive(const std::string& path) {
    const std::string name = Path::FileName(path);
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
        if (!recovery::IsRandomName(name, 8)) return false;
    } else if (!recovery::IsRandomName(name.substr(0, dot), 8) || !recovery::IsDigits(name.substr(dot + 1))) {
        return false;
    }
    fs::FileStatus st;
    if (fs::Stat(path, st) != 0 || st.type != fs::FileType::Regular) return false;
    // An unsuffixed file that the archive library already reads as a whole archive is kept;
    // numbered parts skip this test.
    if (dot == std::string::npos && TOLMLibV2::IsArchiveFileW(TOLMLibV2::FromUtf8(path).c_str()) == 1) return false;
    // An empty file counts as unfinished, because its creation wrote nothing.
    if (st.size == 0) return true;
    fs::NativeHandle h = fs::kInvalidHandle;
    // Opened without following a link; if the open fails, the file is not taken as unfinished.
    if (fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, h) != 0) return false;
    // The header and the index, written last in one piece, take more than
    // these bytes; while they are zero the creation has not finished.
    const bool zero = recovery::HeadIsZero(h, st.size);
    fs::Close(h);
    return zero;
}

}  // namespace KOVA

/*
 * Stores one small text record per drive ID in a folder, as a file named "drive-" followed by the
 * ID. FormatDriveRecord writes a header line and key=value lines with the text fields
 * percent-encoded; ParseDriveRecord reads them back. It requires RunID, Place, Folder, Device and
 * Inode, and it accepts DriveID, Volume and unknown keys. Save writes through an exclusive
 * temporary file that is synced and renamed, then syncs the folder. Load reads with a size cap,
 * and All lists the folder and loads each record file.
 */
#include "core/DriveRecord.h"

#include <cerrno>
#include <charconv>

#include "core/Path.h"
#include "platform/FileSystem.h"
#include "platform/UserDirs.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

constexpr std::string_view kHeader = "KOVA drive record 1";
constexpr std::string_view kPrefix = "drive-";
// 64 KiB, that is 65536 bytes, for one record file.
constexpr uint64_t kRecordLimit = 64 * 1024;

// Escapes '%', control bytes and bytes from 0x7F up as "%XX" in upper-case hex, so no value can
// hold the newline that ends its line: a tab gives "%09" and "50%" gives "50%25". An '=' stays as
// it is, since parsing splits at the first '='.
std::string Encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '%' || byte < 0x20 || byte >= 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Any character other than '%' is copied as it is; hex digits of either case are accepted.
bool Decode(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' needs two more characters, so a trailing "%4" is rejected rather than read past
        // the end.
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

template <class T>
bool Number(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

int ReadSmallFile(const std::string& path, std::string& text) {
    fs::FileStatus status;
    // The file is checked by stat first, so a directory or an oversized file is rejected before it
    // is opened.
    if (const int rc = fs::Stat(path, status); rc != 0) return rc;
    if (status.type != fs::FileType::Regular || status.size > kRecordLimit) return EINVAL;
    fs::NativeHandle handle = fs::kInvalidHandle;
    if (const int rc = fs::Open(path, fs::kOpenRead | fs::kOpenRegularOnly, 0, handle); rc != 0) return rc;
    // One byte over the limit catches a file that grew between the stat and the read.
    text.resize(kRecordLimit + 1);
    size_t got = 0;
    const int rc = fs::Read(handle, text.data(), text.size(), got);
    fs::Close(handle);
    text.resize(got);
    if (rc != 0) return rc;
    return got > kRecordLimit ? EINVAL : 0;
}

}  // namespace

std::string FormatDriveRecord(const DriveRecord& record) {
    // Numbers are written in decimal; DriveID and Volume are left out when empty, and the text
    // ends with a newline.
    std::string text(kHeader);
    text += "\nRunID=" + std::to_string(record.runId);
    text += "\nPlace=" + std::to_string(record.place);
    text += "\nFolder=" + Encode(record.folder);
    text += "\nDevice=" + std::to_string(record.device);
    text += "\nInode=" + std::to_string(record.inode);
    if (!record.driveId.empty()) text += "\nDriveID=" + Encode(record.driveId);
    if (!record.volume.empty()) text += "\nVolume=" + Encode(record.volume);
    text += '\n';
    return text;
}

bool ParseDriveRecord(std::string_view text, DriveRecord& record) {
    DriveRecord parsed;
    // Each required key sets one bit, 1 to 16; 31 means all five were seen. A repeated key keeps
    // its last value.
    unsigned seen = 0;
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (first) {
            // The first line must equal the header exactly; a header ending in "\r" fails.
            if (line != kHeader) return false;
            first = false;
            continue;
        }
        // Blank lines in the middle are skipped.
        if (line.empty()) continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        bool ok = false;
        if (key == "RunID") {
            ok = Number(value, parsed.runId);
            seen |= 1;
        } else if (key == "Place") {
            ok = Number(value, parsed.place);
            seen |= 2;
        } else if (key == "Folder") {
            // Folder must decode to a non-empty path.
            ok = Decode(value, parsed.folder) && !parsed.folder.empty();
            seen |= 4;
        } else if (key == "Device") {
            ok = Number(value, parsed.device);
            seen |= 8;
        } else if (key == "Inode") {
            ok = Number(value, parsed.inode);
            seen |= 16;
        } else if (key == "DriveID") {
            ok = Decode(value, parsed.driveId);
        } else if (key == "Volume") {
            ok = Decode(value, parsed.volume);
        } else {
            ok = true;  // a later version's key
        }
        if (!ok) return false;
    }
    // `first` still true means the text was empty.
    if (first || seen != 31) return false;
    // The caller's record changes only on success.
    record = parsed;
    return true;
}

std::string CDriveRecords::PathOf(const std::string& driveId) const {
    return Path::Combine(m_strFolder, std::string(kPrefix) + driveId);
}

int CDriveRecords::Load(const std::string& driveId, DriveRecord& record) const {
    // A missing folder or ID is reported as if there were no record.
    if (m_strFolder.empty() || driveId.empty()) return ENOENT;
    std::string text;
    if (const int rc = ReadSmallFile(PathOf(driveId), text); rc != 0) return rc;
    return ParseDriveRecord(text, record) ? 0 : EINVAL;
}

int CDriveRecords::Save(const std::string& driveId, const DriveRecord& record) const {
    if (m_strFolder.empty() || driveId.empty()) return ENOENT;
    if (const int rc = fs::PrepareOwnFolder(m_strFolder); rc != 0) return rc;
    const std::string path = PathOf(driveId);
    // The prefix ends in '.', so the temporary name always holds a dot, and All skips such names.
    const std::string temporary = Path::MakeRandomName(m_strFolder, std::string(kPrefix) + driveId + ".", 8, ".tmp");
    if (temporary.empty()) return Path::LastFailure().code != 0 ? Path::LastFailure().code : EEXIST;
    const std::string text = FormatDriveRecord(record);
    fs::NativeHandle handle = fs::kInvalidHandle;
    const unsigned flags = fs::kOpenWrite | fs::kOpenCreate | fs::kOpenExclusive | fs::kOpenNoFollow;
    if (const int rc = fs::Open(temporary, flags, 0600, handle); rc != 0) return rc;
    int rc = fs::SetHandleMode(handle, 0600);
    if (rc == 0) rc = fs::Write(handle, text.data(), text.size());
    if (rc == 0) rc = fs::Sync(handle);
    fs::Close(handle);
    if (rc == 0) rc = fs::Rename(temporary, path, false);
    // Any failure after the temporary file exists removes it.
    if (rc != 0) {
        fs::RemoveFile(temporary);
        return rc;
    }
    // The folder is synced so the rename itself reaches the device. A failure here is ignored,
    // because the record already stands under its name.
    fs::NativeHandle folder = fs::kInvalidHandle;
    if (fs::Open(m_strFolder, fs::kOpenRead | fs::kOpenDirectory, 0, folder) == 0) {
        fs::Sync(folder);
        fs::Close(folder);
    }
    return 0;
}

int CDriveRecords::Remove(const std::string& driveId) const {
    // A missing folder, an empty ID or an absent file all count as removed.
    if (m_strFolder.empty() || driveId.empty()) return 0;
    const int rc = fs::RemoveFile(PathOf(driveId));
    return rc == ENOENT ? 0 : rc;
}

std::vector<std::pair<std::string, DriveRecord>> CDriveRecords::All() const {
    std::vector<std::pair<std::string, DriveRecord>> records;
    fs::DirectoryStream stream;
    // An unreadable folder gives an empty list, and an error while listing ends it with what was
    // gathered.
    if (m_strFolder.empty() || stream.Open(m_strFolder) != 0) return records;
    for (;;) {
        fs::DirEntry entry;
        bool end = false;
        if (stream.Next(entry, end) != 0 || end) break;
        if (entry.type != fs::FileType::Regular || entry.name.rfind(kPrefix, 0) != 0) continue;
        if (entry.name.find('.') != std::string::npos) continue;  // a temporary file
        const std::string id = entry.name.substr(kPrefix.size());
        DriveRecord record;
        // Records that fail to read or parse are left out without notice.
        if (Load(id, record) == 0) records.emplace_back(id, record);
    }
    return records;
}

}  // namespace KOVA

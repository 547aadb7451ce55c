/*
 * Gives each stick a random drive ID, kept in a small text file in its data folder, and pairs it
 * with the serial or UUID the system reports for the volume. ReadDriveIdentity fills the volume
 * first and then reads the ID file strictly through ParseDriveId. EnsureDriveIdentity calls it
 * and, only on ENOENT, draws a new ID with NewId and writes it through a flushed temporary file.
 * FormatDriveId and ParseDriveId are the two directions of the same file text; SameDrive compares
 * two identities and Text names one to the user.
 */
#include "core/DriveIdentity.h"

#include <cerrno>

#include "archive/BlockCore.h"
#include "core/Path.h"
#include "platform/FileSystem.h"
#include "platform/Volumes.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

constexpr std::string_view kHeader = "KOVA drive ID 1";
// Two hexadecimal digits per byte, so NewId draws 16 random bytes, which is 128 bits.
constexpr size_t kIdDigits = 32;
// A valid file needs at most 15 header characters, a newline, 32 digits and "\r\n", which is 50
// bytes, so anything near this limit is already not an ID file.
constexpr size_t kFileLimit = 256;

// Only lower-case digits pass, so an ID written with "A"–"F" is read as no ID at all.
bool IsIdText(std::string_view text) {
    if (text.size() != kIdDigits) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string NewId() {
    uint8_t bytes[kIdDigits / 2];
    TOLMLibV2::detail::StrongRandomBytes(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (uint8_t byte : bytes) {
        // High half of the byte first: the byte 0x3c becomes "3c".
        id += kHex[byte >> 4];
        id += kHex[byte & 0xF];
    }
    return id;
}

// The ID file of `dataFolder`: read without following a link, a regular
// file of at most kFileLimit bytes.
int ReadIdFile(const std::string& path, std::string& id) {
    fs::NativeHandle handle = fs::kInvalidHandle;
    // A link (ELOOP) or something other than a regular file turns into EINVAL, so callers can tell
    // a bad ID file from a system error.
    if (const int rc = fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenRegularOnly, 0, handle); rc != 0) {
        return rc == ELOOP || rc == fs::kErrorNotRegularFile ? EINVAL : rc;
    }
    // One byte more than the limit, so an oversized file shows itself by a read longer than
    // kFileLimit, which the check below rejects.
    std::string text(kFileLimit + 1, '\0');
    size_t got = 0;
    const int rc = fs::Read(handle, text.data(), text.size(), got);
    fs::Close(handle);
    if (rc != 0) return rc;
    text.resize(got);
    return got <= kFileLimit && ParseDriveId(text, id) ? 0 : EINVAL;
}

// Writes a new ID file under a temporary name, flushed, and renames it into
// place without replacing one that another program wrote meanwhile.
int WriteIdFile(const std::string& dataFolder, const std::string& path, const std::string& id) {
    // When no name can be made, the code falls back to EEXIST if no failure code was recorded, and
    // EnsureDriveIdentity treats EEXIST by reading the existing file.
    const std::string temporary = Path::MakeRandomName(dataFolder, "KOVA.id.", 8, ".tmp");
    if (temporary.empty()) return Path::LastFailure().code != 0 ? Path::LastFailure().code : EEXIST;
    const std::string text = FormatDriveId(id);
    fs::NativeHandle handle = fs::kInvalidHandle;
    const unsigned flags = fs::kOpenWrite | fs::kOpenCreate | fs::kOpenExclusive | fs::kOpenNoFollow;
    // The exclusive, no-follow create fails instead of reusing a name or writing through a link.
    if (const int rc = fs::Open(temporary, flags, 0600, handle); rc != 0) return rc;
    int rc = fs::Write(handle, text.data(), text.size());
    // The content is synced before the rename, so the file under its final name is never seen
    // empty.
    if (rc == 0) rc = fs::Sync(handle);
    fs::Close(handle);
    if (rc == 0) rc = fs::Rename(temporary, path, true);
    // Every failure after the open, the rename included, removes the temporary file.
    if (rc != 0) fs::RemoveFile(temporary);
    return rc;
}

}  // namespace

std::string DriveIdentity::Text() const {
    // Only the first 8 digits are shown, or "-" when the stick carries no ID.
    std::string text = "ID " + (id.empty() ? std::string("-") : id.substr(0, 8) + "…");
    if (!volume.empty()) text += " (volume " + volume + ")";
    return text;
}

bool SameDrive(const DriveIdentity& recorded, const DriveIdentity& current) {
    // An empty recorded ID never matches, not even another empty one. The volume counts only when
    // one was recorded.
    if (!recorded.Known() || recorded.id != current.id) return false;
    return recorded.volume.empty() || recorded.volume == current.volume;
}

std::string FormatDriveId(const std::string& id) { return std::string(kHeader) + "\n" + id + "\n"; }

bool ParseDriveId(std::string_view text, std::string& id) {
    // substr clamps, so a short text fails the header comparison; the size check then keeps the
    // index of the newline in range.
    const std::string_view header = text.substr(0, kHeader.size());
    if (header != kHeader || text.size() < kHeader.size() + 1 || text[kHeader.size()] != '\n') return false;
    std::string_view rest = text.substr(kHeader.size() + 1);
    // One line, its line end optional (a hand-edited file may lack it, or carry "\r\n").
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    // At most one "\n" and one "\r" are stripped; blank lines or spaces after the ID make it
    // longer than 32 and fail.
    if (!IsIdText(rest)) return false;
    id = rest;
    return true;
}

int ReadDriveIdentity(const std::string& drive, DriveIdentity& out) {
    // The volume is read before the data folder is looked up, so it is filled even when ENOENT
    // follows.
    out = {};
    out.volume = fs::VolumeSerial(drive);
    std::string dataFolder;
    if (!Path::FindDataFolder(drive, dataFolder)) return ENOENT;
    return ReadIdFile(Path::Combine(dataFolder, kDriveIdFileName), out.id);
}

int EnsureDriveIdentity(const std::string& drive, DriveIdentity& out, bool& created) {
    created = false;
    const int rc = ReadDriveIdentity(drive, out);
    // Every other result, EINVAL for a malformed file included, is returned as it is, so an
    // existing bad ID file is never replaced here.
    if (rc != ENOENT) return rc;
    std::string dataFolder;
    // ENOENT from the read may mean no data folder; in that case ENOENT is returned without
    // writing anything.
    if (!Path::FindDataFolder(drive, dataFolder)) return ENOENT;
    const std::string path = Path::Combine(dataFolder, kDriveIdFileName);
    const std::string id = NewId();
    if (const int write = WriteIdFile(dataFolder, path, id); write != 0) {
        // Another program of ours made one at the same moment: that one counts.
        if (write == EEXIST) return ReadIdFile(path, out.id);
        return write;
    }
    // out.volume keeps what ReadDriveIdentity found.
    out.id = id;
    created = true;
    return 0;
}

}  // namespace KOVA

/*
 * Keeps a small line-based text journal of how far a lock, unlock or relocate run got, stored in
 * the data folder and, when it names desktop places, also as a copy on this PC. FormatJournal
 * writes a header, kind and stage, then optional "key=value" lines; ParseJournal rebuilds a
 * CJournal strictly, refusing any unknown, repeated, malformed or unclean line. Paths are stored
 * relative to the drive root or the desktop, with device:inode ids and each archive's size and
 * head MD5. Files are written under a temporary name, flushed, renamed into place and their folder
 * flushed. CJournalWriter holds the current journal: Bind sets the folders, Write records a stage,
 * and Remove deletes both copies.
 */
#include "workflows/Journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <map>

#include "archive/Hash.h"
#include "core/Path.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"
#include "platform/UserDirs.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

// First line of every journal; ParseJournal refuses any text whose first line differs from it.
constexpr std::string_view kHeaderLine = "kova-journal=1";

// The names written after "kind=". A kind missing here would be written as an empty value, which
// ValueOf can never match, so such a journal fails to parse.
constexpr std::array<std::pair<JournalKind, std::string_view>, 5> kKinds{{
    {JournalKind::LockUsb, "lock-usb"},
    {JournalKind::LockDesktop, "lock-desktop"},
    {JournalKind::UnlockUsb, "unlock-usb"},
    {JournalKind::UnlockDesktop, "unlock-desktop"},
    {JournalKind::Relocate, "relocate"},
}};

// The names written after "stage="; JournalStageOrder gives their order within each kind.
constexpr std::array<std::pair<JournalStage, std::string_view>, 11> kStages{{
    {JournalStage::InUse, "in-use"},
    {JournalStage::Prepare, "prepare"},
    {JournalStage::Encrypt, "encrypt"},
    {JournalStage::Delete, "delete"},
    {JournalStage::BringOut, "bring-out"},
    {JournalStage::MakeFolder, "make-folder"},
    {JournalStage::Extract, "extract"},
    {JournalStage::DeleteArchive, "delete-archive"},
    {JournalStage::Copy, "copy"},
    {JournalStage::Save, "save"},
    {JournalStage::DeleteOld, "delete-old"},
}};

// Linear search; returns an empty view when the value is not in the table.
template <class Table, class Value>
std::string_view NameOf(const Table& table, Value value) {
    for (const auto& [v, name] : table)
        if (v == value) return name;
    return {};
}

// Leaves `out` unchanged when no name matches.
template <class Table, class Value>
bool ValueOf(const Table& table, std::string_view name, Value& out) {
    for (const auto& [v, n] : table) {
        if (n == name) {
            out = v;
            return true;
        }
    }
    return false;
}

// Strict UTF-8 (no overlong forms, no surrogates) without control characters.
bool IsCleanText(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // Rejects ASCII controls and DEL, including tab, CR and LF, so no value can break the
            // one-line-per-key format.
            if (c < 0x20 || c == 0x7f) return false;
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        // The lead byte gives the sequence length and its payload bits; stray continuation bytes
        // (10xxxxxx) and leads of five or more bytes fall to the final else.
        if ((c & 0xe0) == 0xc0) {
            length = 2;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails.
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            code = (code << 6) | (d & 0x3f);
        }
        // Smallest code point each length may encode, indexed by length. For example, C0 80
        // decodes to 0, which is below 0x80, so this overlong form is rejected.
        static constexpr uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kMinimum[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        // U+0080..U+009F arrive as C2 80..C2 9F and pass the checks above, so they are refused
        // here.
        if (code >= 0x80 && code < 0xa0) return false;  // C1 controls
        i += length;
    }
    return true;
}

// One path component: 1 to 255 bytes, not "." or "..", and no "/". A backslash is not rejected
// here.
bool IsCleanName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && IsCleanText(name);
}

// Splits on "/" and checks each component, so a leading or trailing slash, "a//b", "." or ".." all
// fail. For "a//b" the second component is empty.
bool IsCleanRelative(std::string_view relative) {
    if (relative.empty() || relative.size() > 4096) return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const std::string_view component =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!IsCleanName(component)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Written as "drive:" or "desktop:" followed by the relative path.
std::string FormatPlace(const JournalPlace& place) {
    return std::string(place.base == JournalPlace::Base::Drive ? "drive:" : "desktop:") + place.relative;
}

// The prefix chooses the base; the rest must be a clean relative path, so "drive:" with nothing
// after it fails.
bool ParsePlace(std::string_view value, JournalPlace& out) {
    std::string_view rest;
    if (value.substr(0, 6) == "drive:") {
        out.base = JournalPlace::Base::Drive;
        rest = value.substr(6);
    } else if (value.substr(0, 8) == "desktop:") {
        out.base = JournalPlace::Base::Desktop;
        rest = value.substr(8);
    } else {
        return false;
    }
    if (!IsCleanRelative(rest)) return false;
    out.relative = std::string(rest);
    return true;
}

// Digits only: no sign, no leading zero except "0" itself, at most 20 digits. from_chars reports
// values above 2^64−1 as out of range, so "99999999999999999999" fails.
bool ParseDecimal(std::string_view text, uint64_t& out) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Accepts exactly what std::to_string writes for an int32_t. "-2147483648" has magnitude 2^31,
// which equals the negative limit.
bool ParseRunId(std::string_view text, int32_t& out) {
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    if (!ParseDecimal(negative ? text.substr(1) : text, magnitude)) return false;
    if (negative && magnitude == 0) return false;  // "-0" is not written
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (magnitude > limit) return false;
    // The negation is done in int64_t because 2^31 itself does not fit in int32_t.
    out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

// "device:inode". A second colon leaves ":" inside the inode text, where from_chars stops early,
// so the end check fails.
bool ParseId(std::string_view value, JournalId& out) {
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos) return false;
    if (!ParseDecimal(value.substr(0, colon), out.device) || !ParseDecimal(value.substr(colon + 1), out.inode))
        return false;
    out.known = true;
    return true;
}

// Only upper-case hex, as ToHexUpper produces. It is true for an empty string, so callers also
// check for 32 characters.
bool IsUpperHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// "size md5 name", split at the first two spaces only, so the name may itself contain spaces. For
// example, "1048576 <32 hex> part 1" gives size 1048576 and name "part 1".
bool ParseArchive(std::string_view value, JournalArchive& out) {
    const size_t first = value.find(' ');
    if (first == std::string_view::npos) return false;
    const size_t second = value.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view size = value.substr(0, first);
    const std::string_view md5 = value.substr(first + 1, second - first - 1);
    const std::string_view name = value.substr(second + 1);
    if (!IsCleanName(name)) return false;
    out.name = std::string(name);
    // Only "- -" marks an archive as unidentified. A single "-" reaches ParseDecimal and fails.
    if (size == "-" && md5 == "-") {
        out.identified = false;
        return true;
    }
    if (!ParseDecimal(size, out.size) || md5.size() != 32 || !IsUpperHex(md5)) return false;
    out.headMd5 = std::string(md5);
    out.identified = true;
    return true;
}

std::string FormatId(const JournalId& id) { return std::to_string(id.device) + ":" + std::to_string(id.inode); }

// Below `base` (a folder path without a final "/"): the rest after "base/".
bool Below(const std::string& path, const std::string& base, std::string& relative) {
    // An empty base never matches. The rest must be a clean relative path, so a path that is
    // exactly the base yields an empty rest and fails.
    if (base.empty()) return false;
    std::string rest;
    if (!fs::IsBelow(path, Path::RemoveTrailingSeparator(base), &rest)) return false;
    relative = Path::RemoveTrailingSeparator(rest);
    return IsCleanRelative(relative);
}

// Opens the folder without following a link and flushes it, so renames and removals inside it
// reach the device. Returns the platform error code, or 0 on success.
int SyncFolder(const std::string& folder) {
    fs::NativeHandle h = fs::kInvalidHandle;
    if (const int rc = fs::Open(folder, fs::kOpenRead | fs::kOpenDirectory | fs::kOpenNoFollow, 0, h); rc != 0)
        return rc;
    const int rc = fs::Sync(h);
    fs::Close(h);
    return rc;
}

}  // namespace

std::string FormatJournal(const CJournal& j) {
    std::string out;
    out += kHeaderLine;
    out += "\nkind=";
    out += NameOf(kKinds, j.kind);
    out += "\nstage=";
    out += NameOf(kStages, j.stage);
    out += '\n';
    const std::pair<std::string_view, const JournalPlace*> places[] = {
        {"folder", &j.folder}, {"temp", &j.temp}, {"work", &j.work}, {"hidden", &j.hidden}, {"target", &j.target}};
    for (const auto& [key, place] : places) {
        // A place that is not given is left out entirely rather than written empty.
        if (!place->Given()) continue;
        if (!IsCleanRelative(place->relative)) return {};
        out += std::string(key) + "=" + FormatPlace(*place) + "\n";
    }
    const std::pair<std::string_view, const JournalId*> ids[] = {
        {"folder-id", &j.folderId}, {"work-id", &j.workId}, {"hidden-id", &j.hiddenId}, {"target-id", &j.targetId}};
    for (const auto& [key, id] : ids) {
        if (id->known) out += std::string(key) + "=" + FormatId(*id) + "\n";
    }
    if (!j.name.empty()) {
        if (!IsCleanName(j.name)) return {};
        out += "name=" + j.name + "\n";
    }
    // Always written, unlike the optional keys.
    out += j.wipe ? "wipe=1\n" : "wipe=0\n";
    // Omitted until a run id is known; CJournalWriter::Write sets one before its first write.
    if (j.runKnown) out += "run=" + std::to_string(j.runId) + "\n";
    if (j.archives.size() > kJournalMaxArchives) return {};
    for (const auto& a : j.archives) {
        if (!IsCleanName(a.name)) return {};
        if (a.identified) {
            if (a.headMd5.size() != 32 || !IsUpperHex(a.headMd5)) return {};
            out += "archive=" + std::to_string(a.size) + " " + a.headMd5 + " " + a.name + "\n";
        } else {
            out += "archive=- - " + a.name + "\n";
        }
    }
    // Checked on the whole text, so many long names can exceed the limit even within the archive
    // count.
    if (out.size() > kJournalMaxBytes) return {};
    return out;
}

// Resets `out` first, then fills it line by line; on failure `out` may be partly filled and
// `reason` names the line concerned.
bool ParseJournal(std::string_view text, CJournal& out, std::string& reason) {
    out = CJournal{};
    if (text.size() > kJournalMaxBytes) {
        reason = "too large";
        return false;
    }
    // With the final line break required, every find below locates a "\n", so `end` is never npos.
    if (text.empty() || text.back() != '\n') {
        reason = "not ended by a line break";
        return false;
    }
    // Counts per key. The string_view keys point into `text`, which outlives the loop.
    std::map<std::string_view, int> seen;
    size_t lineNumber = 0;
    size_t start = 0;
    bool haveKind = false;
    bool haveStage = false;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber);
        if (lineNumber == 1) {
            if (line != kHeaderLine) {
                reason = where + ": not a journal of this program";
                return false;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            reason = where + ": no key";
            return false;
        }
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key != "archive" && seen[key]++ > 0) {
            reason = where + ": repeated key";
            return false;
        }
        bool ok = true;
        if (lineNumber == 2) {
            ok = key == "kind" && ValueOf(kKinds, value, out.kind);
            haveKind = ok;
        } else if (lineNumber == 3) {
            ok = key == "stage" && ValueOf(kStages, value, out.stage);
            haveStage = ok;
        } else if (key == "folder") {
            ok = ParsePlace(value, out.folder);
        } else if (key == "temp") {
            ok = ParsePlace(value, out.temp);
        } else if (key == "work") {
            ok = ParsePlace(value, out.work);
        } else if (key == "hidden") {
            ok = ParsePlace(value, out.hidden);
        } else if (key == "target") {
            ok = ParsePlace(value, out.target);
        } else if (key == "folder-id") {
            ok = ParseId(value, out.folderId);
        } else if (key == "work-id") {
            ok = ParseId(value, out.workId);
        } else if (key == "hidden-id") {
            ok = ParseId(value, out.hiddenId);
        } else if (key == "target-id") {
            ok = ParseId(value, out.targetId);
        } else if (key == "name") {
            ok = IsCleanName(value);
            if (ok) out.name = std::string(value);
        } else if (key == "wipe") {
            ok = value == "0" || value == "1";
            out.wipe = value == "1";
        } else if (key == "run") {
            ok = ParseRunId(value, out.runId);
            out.runKnown = ok;
        } else if (key == "archive") {
            JournalArchive archive;
            // Stops at kJournalMaxArchives entries, the same cap FormatJournal enforces.
            ok = out.archives.size() < kJournalMaxArchives && ParseArchive(value, archive);
            if (ok) out.archives.push_back(std::move(archive));
        } else {
            reason = where + ": unknown key";
            return false;
        }
        if (!ok) {
            reason = where + ": bad value";
            return false;
        }
    }
    // A text holding only the header line ends the loop without these and fails here.
    if (!haveKind || !haveStage) {
        reason = "kind or stage missing";
        return false;
    }
    return true;
}

bool MakeJournalPlace(const std::string& path, const std::string& driveRoot, const std::string& desktop,
                      JournalPlace& out) {
    std::string relative;
    // The desktop may lie below the drive root (tests) or the other way round;
    // the longer base wins.
    const std::string drive = Path::RemoveTrailingSeparator(driveRoot);
    const std::string desk = Path::RemoveTrailingSeparator(desktop);
    const bool deskFirst = desk.size() > drive.size();
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 uses the desktop only when it is the longer base. With equal lengths the drive
        // goes first. For example, drive "/m/u" with desktop "/m/u/Desk" turns "/m/u/Desk/KOVA"
        // into desktop:KOVA, not drive:Desk/KOVA.
        const bool useDesktop = (pass == 0) == deskFirst;
        if (Below(Path::RemoveTrailingSeparator(path), useDesktop ? desk : drive, relative)) {
            out.base = useDesktop ? JournalPlace::Base::Desktop : JournalPlace::Base::Drive;
            out.relative = relative;
            return true;
        }
    }
    // Below neither base, or below one but with an unclean rest.
    return false;
}

// The inverse of MakeJournalPlace; empty when the base is unknown or the place is not given.
std::string ResolveJournalPlace(const JournalPlace& place, const std::string& driveRoot, const std::string& desktop) {
    const std::string& base = place.base == JournalPlace::Base::Drive ? driveRoot : desktop;
    if (base.empty() || !place.Given()) return {};
    return Path::Combine(Path::RemoveTrailingSeparator(base), place.relative);
}

JournalId JournalIdOf(const std::string& path) {
    JournalId id;
    fs::FileStatus st;
    // If the status cannot be read, the id stays unknown, and FormatJournal then writes no line
    // for it.
    if (fs::Stat(path, st) != 0) return id;
    id.device = st.device;
    id.inode = st.inode;
    id.known = true;
    return id;
}

// Records the name, the size from the handle's status, and the MD5 of at most kJournalHeadBytes
// from the start. `error` carries the platform code, or EINVAL for anything other than a regular
// file.
bool IdentifyArchive(const std::string& path, JournalArchive& out, int& error) {
    fs::NativeHandle h = fs::kInvalidHandle;
    error = fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, h);
    if (error != 0) return false;
    fs::FileStatus st;
    error = fs::StatHandle(h, st);
    if (error == 0 && st.type != fs::FileType::Regular) error = EINVAL;
    std::string head;
    if (error == 0) {
        head.resize(static_cast<size_t>(std::min<uint64_t>(st.size, kJournalHeadBytes)));
        size_t got = 0;
        error = fs::Read(h, head.data(), head.size(), got);
        // The hash covers only the bytes actually read, which may be fewer than requested.
        head.resize(got);
    }
    fs::Close(h);
    if (error != 0) return false;
    const auto digest = TOLMLibV2::Md5::Compute(head);
    out.name = Path::FileName(path);
    out.size = st.size;
    out.headMd5 = TOLMLibV2::ToHexUpper(digest.data(), digest.size());
    out.identified = true;
    return true;
}

namespace {

// Writes `journal` to folder/name: under `tempName`, flushed, renamed into
// place, the folder flushed.
int WriteJournalFile(const std::string& folder, std::string_view name, std::string_view tempName,
                     const CJournal& journal) {
    // An empty text means FormatJournal refused the journal; nothing is touched on disk.
    const std::string text = FormatJournal(journal);
    if (text.empty()) return EINVAL;
    const std::string temp = Path::Combine(folder, tempName);
    const std::string final = Path::Combine(folder, name);
    // A temporary journal of an earlier write that stopped is ours; whatever
    // stands under that name goes (a link itself, never its target).
    if (fs::Exists(temp)) {
        if (const int rc = fs::RemoveFile(temp); rc != 0) return rc;
    }
    fs::NativeHandle h = fs::kInvalidHandle;
    // Exclusive creation fails if something appeared under the temporary name after the removal
    // above.
    if (const int rc =
            fs::Open(temp, fs::kOpenWrite | fs::kOpenCreate | fs::kOpenExclusive | fs::kOpenNoFollow, 0600, h);
        rc != 0)
        return rc;
    int rc = fs::Write(h, text.data(), text.size());
    // Flushed before the rename, so the name only ever points at complete contents.
    if (rc == 0) rc = fs::Sync(h);
    const int closed = fs::Close(h);
    // A close error counts only when the write and the flush both succeeded.
    if (rc == 0) rc = closed;
    if (rc == 0) rc = fs::Rename(temp, final, false);
    // On any failure the temporary file is removed; the final journal keeps its earlier contents.
    if (rc != 0) {
        (void)fs::RemoveFile(temp);
        return rc;
    }
    // Flushing the folder makes the rename itself persistent on the device.
    return SyncFolder(folder);
}

int ReadJournalFile(const std::string& path, CJournal& out, bool& present, std::string& reason) {
    // `present` stays false only for ENOENT, which returns 0 and leaves `out` as it was passed in.
    present = false;
    reason.clear();
    fs::NativeHandle h = fs::kInvalidHandle;
    if (const int rc = fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, h); rc != 0) {
        if (rc == ENOENT) return 0;
        present = true;
        // The no-follow open reports a link as ELOOP; it is turned into EINVAL with a reason.
        if (rc == ELOOP) {
            reason = "a symbolic link";
            return EINVAL;
        }
        return rc;
    }
    present = true;
    fs::FileStatus st;
    int rc = fs::StatHandle(h, st);
    std::string text;
    if (rc == 0 && st.type != fs::FileType::Regular) {
        reason = "not a regular file";
        rc = EINVAL;
    } else if (rc == 0 && st.size > kJournalMaxBytes) {
        reason = "too large";
        rc = EINVAL;
    } else if (rc == 0) {
        // One byte more than allowed tells a file that grew meanwhile.
        text.resize(kJournalMaxBytes + 1);
        size_t got = 0;
        rc = fs::Read(h, text.data(), text.size(), got);
        text.resize(got);
    }
    fs::Close(h);
    if (rc != 0) return rc;
    if (!ParseJournal(text, out, reason)) return EINVAL;
    return 0;
}

// Removes folder/name and folder/tempName, then flushes the folder.
int RemoveJournalFiles(const std::string& folder, std::string_view name, std::string_view tempName) {
    int first = 0;
    // Both names are tried even after one fails. ENOENT (removed meanwhile) is ignored, and the
    // first other error is returned without flushing the folder.
    for (const std::string_view each : {name, tempName}) {
        const std::string path = Path::Combine(folder, each);
        if (!fs::Exists(path)) continue;
        const int rc = fs::RemoveFile(path);
        if (rc != 0 && rc != ENOENT && first == 0) first = rc;
    }
    if (first != 0) return first;
    return SyncFolder(folder);
}

// The local temporary sits beside the local journal; for example, "x/run.jnl" gets "run.jnl.tmp".
std::string LocalTempName(const std::string& path) { return Path::FileName(path) + ".tmp"; }

}  // namespace

int WriteJournal(const std::string& dataFolder, const CJournal& journal) {
    return WriteJournalFile(dataFolder, kJournalFileName, kJournalTempName, journal);
}

int ReadJournal(const std::string& dataFolder, CJournal& out, bool& present, std::string& reason) {
    return ReadJournalFile(Path::Combine(dataFolder, kJournalFileName), out, present, reason);
}

int RemoveJournal(const std::string& dataFolder) {
    return RemoveJournalFiles(dataFolder, kJournalFileName, kJournalTempName);
}

// A leftover temporary file also counts as a journal being present.
bool JournalPresent(const std::string& dataFolder) {
    return fs::Exists(Path::Combine(dataFolder, kJournalFileName)) ||
           fs::Exists(Path::Combine(dataFolder, kJournalTempName));
}

int WriteLocalJournal(const std::string& path, const CJournal& journal) {
    const std::string folder = fs::ParentPath(path);
    if (folder.empty() || Path::FileName(path).empty()) return EINVAL;
    // The folder for this PC's record is prepared first; its error stops the write.
    if (const int rc = fs::PrepareOwnFolder(folder); rc != 0) return rc;
    return WriteJournalFile(folder, Path::FileName(path), LocalTempName(path), journal);
}

int ReadLocalJournal(const std::string& path, CJournal& out, bool& present, std::string& reason) {
    return ReadJournalFile(path, out, present, reason);
}

int RemoveLocalJournal(const std::string& path) {
    const std::string folder = fs::ParentPath(path);
    if (folder.empty() || Path::FileName(path).empty()) return EINVAL;
    // With neither file present, returns 0 without flushing the folder.
    if (!fs::Exists(path) && !fs::Exists(Path::Combine(folder, LocalTempName(path)))) return 0;
    return RemoveJournalFiles(folder, Path::FileName(path), LocalTempName(path));
}

// Decides whether CJournalWriter::Write also keeps this PC's copy.
bool HasDesktopPlace(const CJournal& j) {
    for (const JournalPlace* place : {&j.folder, &j.temp, &j.work, &j.hidden, &j.target}) {
        if (place->Given() && place->base == JournalPlace::Base::Desktop) return true;
    }
    return false;
}

// Gives a stage's position in the sequence for its kind, or −1 if the stage is not part of it.
// Both lock kinds use kLock. For example, UnlockDesktop with Extract gives 2, and a lock with
// Extract gives −1.
int JournalStageOrder(JournalKind kind, JournalStage stage) {
    using S = JournalStage;
    static const std::vector<S> kLock{S::InUse, S::Prepare, S::Encrypt, S::Delete};
    static const std::vector<S> kUnlockUsb{S::BringOut, S::Extract, S::DeleteArchive};
    static const std::vector<S> kUnlockDesktop{S::BringOut, S::MakeFolder, S::Extract, S::DeleteArchive};
    static const std::vector<S> kRelocate{S::InUse, S::MakeFolder, S::Copy, S::Save, S::DeleteOld};
    const std::vector<S>* order = &kLock;
    if (kind == JournalKind::UnlockUsb) order = &kUnlockUsb;
    if (kind == JournalKind::UnlockDesktop) order = &kUnlockDesktop;
    if (kind == JournalKind::Relocate) order = &kRelocate;
    const auto it = std::find(order->begin(), order->end(), stage);
    return it == order->end() ? -1 : static_cast<int>(it - order->begin());
}

// The local copy must come from the same run with the same kind, name and wipe flag, and its stage
// must not be behind the drive's. Every place and id the drive gives must match; the local copy
// may hold more. For example, drive at Encrypt (1) and local at Delete (3) agree, but the reverse
// does not.
bool LocalJournalAgrees(const CJournal& drive, const CJournal& local) {
    if (drive.kind != local.kind || !drive.runKnown || !local.runKnown || drive.runId != local.runId ||
        drive.name != local.name || drive.wipe != local.wipe)
        return false;
    const int driveStage = JournalStageOrder(drive.kind, drive.stage);
    if (driveStage < 0 || JournalStageOrder(local.kind, local.stage) < driveStage) return false;
    const std::pair<const JournalPlace*, const JournalPlace*> places[] = {{&drive.folder, &local.folder},
                                                                          {&drive.temp, &local.temp},
                                                                          {&drive.work, &local.work},
                                                                          {&drive.hidden, &local.hidden},
                                                                          {&drive.target, &local.target}};
    for (const auto& [d, l] : places) {
        if (d->Given() && (d->base != l->base || d->relative != l->relative)) return false;
    }
    const std::pair<const JournalId*, const JournalId*> ids[] = {{&drive.folderId, &local.folderId},
                                                                 {&drive.workId, &local.workId},
                                                                 {&drive.hiddenId, &local.hiddenId},
                                                                 {&drive.targetId, &local.targetId}};
    for (const auto& [d, l] : ids) {
        if (d->known && (!l->known || d->device != l->device || d->inode != l->inode)) return false;
    }
    return true;
}

// An empty desktop stays empty, so Below never matches it and no desktop place can be made.
void CJournalWriter::Bind(std::string dataFolder, std::string driveRoot, std::string desktop) {
    m_strDataFolder = Path::RemoveTrailingSeparator(dataFolder);
    m_strDrive = Path::RemoveTrailingSeparator(driveRoot);
    m_strDesktop = desktop.empty() ? desktop : Path::RemoveTrailingSeparator(desktop);
}

bool CJournalWriter::Place(const std::string& path, JournalPlace& out) const {
    return MakeJournalPlace(path, m_strDrive, m_strDesktop, out);
}

std::string CJournalWriter::JournalPath() const { return Path::Combine(m_strDataFolder, kJournalFileName); }

int CJournalWriter::Write(JournalStage stage) {
    // Set first so that every failure, including ENOENT and EEXIST, names the journal path.
    m_strFailed = JournalPath();
    if (m_strDataFolder.empty()) return ENOENT;
    // A writer that has not yet written refuses to overwrite a journal that is already there, for
    // example one left by an earlier run.
    if (!m_bActive && fs::Exists(JournalPath())) return EEXIST;
    m_Journal.stage = stage;
    if (!m_Journal.runKnown) {
        m_Journal.runId = Path::GetRunID();
        m_Journal.runKnown = true;
    }
    // This PC's own record first: a stop between the two writes leaves it
    // ahead of the drive's journal, never behind.
    if (!m_strLocal.empty() && HasDesktopPlace(m_Journal)) {
        // Set before the write so that Remove also clears a local copy whose write failed
        // part-way.
        m_bLocalWritten = true;
        if (const int rc = WriteLocalJournal(m_strLocal, m_Journal); rc != 0) {
            m_strFailed = m_strLocal;
            return rc;
        }
    }
    const int rc = WriteJournal(m_strDataFolder, m_Journal);
    // The writer becomes active only once the drive's journal is written; Remove relies on this
    // flag.
    if (rc == 0) m_bActive = true;
    return rc;
}

// Removes the drive's journal before the local copy, the reverse of Write. If the drive removal
// fails, it returns early and the local copy stays, so the local copy is never behind. Flags stay
// set on failure so a later call tries again.
int CJournalWriter::Remove() {
    if (m_bActive) {
        if (const int rc = RemoveJournal(m_strDataFolder); rc != 0) {
            m_strFailed = JournalPath();
            return rc;
        }
        m_bActive = false;
    }
    if (m_bLocalWritten) {
        if (const int rc = RemoveLocalJournal(m_strLocal); rc != 0) {
            m_strFailed = m_strLocal;
            return rc;
        }
        m_bLocalWritten = false;
    }
    return 0;
}

}  // namespace KOVA

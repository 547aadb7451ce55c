/*
 * Converts item attributes between what the disk reports, the Windows record, DOS date/time pairs
 * and the POSIX record, and applies stored times and attributes back to extracted items. Every
 * time conversion goes through seconds since 1970: file times by dividing the 100 ns ticks by 10^7
 * and subtracting the epoch offset, and DOS pairs through the civil-date helpers. Reading calls
 * Stat and then GetDosAttributes, and ItemAttributesFromStatus builds both records from the
 * results. Applying takes times from the POSIX record first, then the Windows record, then the DOS
 * pairs. Attributes are set in a fixed order: DOS bits, then owner, then mode. Failures throw
 * CFileExceptionW carrying the path.
 */
#include "archive/FileAttributes.h"

#include <cerrno>
#include <limits>

#include "archive/MFCEx/Exceptions.h"
#include "archive/MFCEx/FileW.h"
#include "archive/WideText.h"

namespace pf = kova::platform;

namespace TOLMLibV2 {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr int64_t kSecondsPerDay = 86400;
// 116444736000000000 / 10^7 gives 11644473600 seconds, subtracted to move a file time to Unix
// seconds.
constexpr int64_t kUnixEpochSeconds = static_cast<int64_t>(kUnixEpochAsFileTime / kTicksPerSecond);

// File type bits of st_mode; their values are the same on every POSIX system.
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeDirectory = 0040000;
constexpr uint32_t kModeRegular = 0100000;
constexpr uint32_t kModeSymlink = 0120000;
constexpr uint32_t kModeWriteBits = 0222;
constexpr uint32_t kModeOwnerWrite = 0200;
constexpr uint32_t kModePermissionMask = 07777;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counting the year from March puts the leap day last. Worked: 1970-01-01 gives y 1969, era 4,
    // yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    // Integer division truncates toward zero, so negative years are shifted by 399 first to get a
    // floor division into 400-year eras.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: z = 0 yields 1970-01-01, and the March-based year is moved back at
// the end for January and February.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2 ? 1 : 0;
}

// Expects month 1..12; DosDateTimeToFileTime checks the range before calling, since other values
// would index outside kDays.
unsigned DaysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return kDays[month - 1];
}

// The last path component, ignoring trailing slashes.
std::wstring BaseName(const std::wstring& path) {
    // Trailing slashes are stripped but one character is always kept. Worked: "/a/b/" stops at end
    // 4, finds the slash at 2 and returns "b"; "/" and "" both return an empty name.
    size_t end = path.size();
    while (end > 1 && path[end - 1] == L'/') --end;
    const size_t slash = path.rfind(L'/', end - 1);
    const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    return path.substr(start, end - start);
}

using TimesToApply = CItemTimes;

TimesToApply TimesFromPosix(const CPosixFileAttributeData& posix) {
    return TimesToApply{pf::Timespec{posix.accessSeconds, static_cast<int32_t>(posix.accessNanoseconds)},
                        pf::Timespec{posix.writeSeconds, static_cast<int32_t>(posix.writeNanoseconds)}};
}

// A Windows time of 0 means "leave unchanged", so that optional stays empty.
TimesToApply TimesFromWin(const CWinFileAttributeData& win, const CPosixFileAttributeData* posix) {
    if (posix != nullptr) return TimesFromPosix(*posix);
    TimesToApply t;
    if (win.lastAccess != 0) t.access = FileTimeToTimespec(win.lastAccess);
    if (win.lastWrite != 0) t.write = FileTimeToTimespec(win.lastWrite);
    return t;
}

// A DOS pair that decodes to no time likewise leaves that time unset.
TimesToApply TimesFromGeneral(const CGeneralFileAttributeData& general, const CPosixFileAttributeData* posix) {
    if (posix != nullptr) return TimesFromPosix(*posix);
    TimesToApply t;
    if (const auto access = DosDateTimeToFileTime(general.lastAccess)) t.access = FileTimeToTimespec(*access);
    if (const auto write = DosDateTimeToFileTime(general.lastWrite)) t.write = FileTimeToTimespec(*write);
    return t;
}

void ApplyTimes(MFCEx::CFileW& file, const TimesToApply& t) {
    // Nothing to set, so the file is not touched at all.
    if (!t.access && !t.write) return;
    file.SetTimes(t.access ? &*t.access : nullptr, t.write ? &*t.write : nullptr);
}

void ApplyTimes(const std::wstring& path, const TimesToApply& t) {
    if (!t.access && !t.write) return;
    const int code = pf::SetPathTimes(ToUtf8(path), t.access ? &*t.access : nullptr, t.write ? &*t.write : nullptr);
    if (code != 0) throw MFCEx::CFileExceptionW(code, path);
}

// Errors that mean "this file system cannot hold that", not a fault.
bool IsUnsupportedOnFileSystem(int code) { return code == EPERM || code == EOPNOTSUPP || code == ENOSYS; }

}  // namespace

DosDateTime FileTimeToDosDateTime(FileTime time) {
    const int64_t seconds = static_cast<int64_t>(time / kTicksPerSecond) - kUnixEpochSeconds;
    // Remainder and quotient are fixed up for times before 1970. Worked: seconds -1 gives days -1
    // and rest 86399, which is 23:59:59 on 1969-12-31.
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    // The year field holds 7 bits, so only 1980 + 0..127 fits; anything else becomes the "no time"
    // pair.
    if (year < 1980 || year > 2107) return DosDateTime{};
    const auto hour = static_cast<unsigned>(rest / 3600);
    const auto minute = static_cast<unsigned>((rest % 3600) / 60);
    const auto second = static_cast<unsigned>(rest % 60);
    DosDateTime out;
    // Worked: 2000-03-15 10:30:45 gives date (20<<9)|(3<<5)|15 = 10351 and time
    // (10<<11)|(30<<5)|22 = 21462; the seconds are stored halved, so they read back as 44.
    out.date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    out.time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return out;
}

std::optional<FileTime> DosDateTimeToFileTime(DosDateTime value) {
    if (value.date == 0) return std::nullopt;
    const int64_t year = 1980 + (value.date >> 9);
    const unsigned month = (value.date >> 5) & 0x0F;
    const unsigned day = value.date & 0x1F;
    const unsigned hour = value.time >> 11;
    const unsigned minute = (value.time >> 5) & 0x3F;
    // The 5-bit field allows up to 62 seconds and the hour field up to 31, so the range checks
    // below reject what no clock shows.
    const unsigned second = (value.time & 0x1F) * 2u;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const int64_t seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return static_cast<FileTime>(seconds + kUnixEpochSeconds) * kTicksPerSecond;
}

FileTime TimespecToFileTime(const pf::Timespec& time) {
    // The largest seconds value whose ticks, plus a sub-second part, still fit in 64 bits.
    constexpr int64_t kMaxSeconds =
        static_cast<int64_t>(std::numeric_limits<FileTime>::max() / kTicksPerSecond) - kUnixEpochSeconds - 1;
    if (time.sec < -kUnixEpochSeconds) return 0;
    if (time.sec > kMaxSeconds) return std::numeric_limits<FileTime>::max();
    // Nanoseconds are clamped to 0..999999999 and then truncated to ticks, e.g. 123456789 ns
    // becomes 1234567 ticks.
    const int64_t nsec = time.nsec < 0 ? 0 : (time.nsec > 999999999 ? 999999999 : time.nsec);
    return static_cast<FileTime>(time.sec + kUnixEpochSeconds) * kTicksPerSecond + static_cast<FileTime>(nsec / 100);
}

pf::Timespec FileTimeToTimespec(FileTime time) {
    pf::Timespec out;
    // File time 0 maps to -11644473600 seconds, i.e. 1601 expressed in Unix seconds.
    out.sec = static_cast<int64_t>(time / kTicksPerSecond) - kUnixEpochSeconds;
    out.nsec = static_cast<int32_t>((time % kTicksPerSecond) * 100);
    return out;
}

CGeneralFileAttributeData GeneralAttributesFromWin(std::wstring name, const CWinFileAttributeData& win) {
    CGeneralFileAttributeData g;
    g.name = std::move(name);
    g.attributes = win.attributes & kGeneralAttributeMask;
    // Folders always get size 0, whatever the size words say.
    g.size = g.IsFolder() ? 0 : (static_cast<uint64_t>(win.sizeHigh) << 32) | win.sizeLow;
    g.creation = FileTimeToDosDateTime(win.creation);
    g.lastAccess = FileTimeToDosDateTime(win.lastAccess);
    g.lastWrite = FileTimeToDosDateTime(win.lastWrite);
    g.reserved = 0;
    return g;
}

CWinFileAttributeData WinRecordFromGeneral(const CGeneralFileAttributeData& general) {
    CWinFileAttributeData w;
    w.attributes = general.attributes & kGeneralAttributeMask;
    // A pair that decodes to no time becomes file time 0, which the apply functions treat as
    // "leave unchanged".
    w.creation = DosDateTimeToFileTime(general.creation).value_or(0);
    w.lastAccess = DosDateTimeToFileTime(general.lastAccess).value_or(0);
    w.lastWrite = DosDateTimeToFileTime(general.lastWrite).value_or(0);
    w.sizeHigh = static_cast<uint32_t>(general.size >> 32);
    w.sizeLow = static_cast<uint32_t>(general.size);
    return w;
}

CPosixFileAttributeData PosixRecordFromStatus(const pf::FileStatus& status) {
    CPosixFileAttributeData r;
    r.mode = status.mode;
    r.uid = status.uid;
    r.gid = status.gid;
    r.accessSeconds = status.access.sec;
    r.accessNanoseconds = static_cast<uint32_t>(status.access.nsec);
    r.writeSeconds = status.modify.sec;
    r.writeNanoseconds = static_cast<uint32_t>(status.modify.nsec);
    // The link flag comes only from the file type; the mode is copied as it stands.
    r.flags = status.type == pf::FileType::Symlink ? CPosixFileAttributeData::kFlagSymlink : 0;
    return r;
}

pf::FileStatus StatusFromPosixRecord(const CPosixFileAttributeData& record) {
    pf::FileStatus s;
    s.mode = record.mode;
    // Only the regular, directory and link type bits are recognised; any other type bits fall to
    // the default branch.
    switch (record.mode & kModeTypeMask) {
    case kModeRegular:
        s.type = pf::FileType::Regular;
        break;
    case kModeDirectory:
        s.type = pf::FileType::Directory;
        break;
    case kModeSymlink:
        s.type = pf::FileType::Symlink;
        break;
    default:
        // With unrecognised type bits, the stored link flag still marks a link, e.g. a record
        // whose mode is 0 but whose flag is set.
        s.type = record.IsSymlink() ? pf::FileType::Symlink : pf::FileType::Other;
        break;
    }
    s.uid = record.uid;
    s.gid = record.gid;
    s.access = pf::Timespec{record.accessSeconds, static_cast<int32_t>(record.accessNanoseconds)};
    s.modify = pf::Timespec{record.writeSeconds, static_cast<int32_t>(record.writeNanoseconds)};
    return s;
}

CItemAttributes ReadItemAttributes(const std::wstring& path) {
    pf::FileStatus status;
    if (const int code = pf::Stat(ToUtf8(path), status); code != 0) throw MFCEx::CFileExceptionW(code, path);
    return ReadItemAttributes(path, status);
}

CItemAttributes ReadItemAttributes(const std::wstring& path, const kova::platform::FileStatus& status) {
    uint32_t dos = 0;
    // DOS attributes are read separately because the status carries no hidden or system bits.
    if (const int code = pf::GetDosAttributes(ToUtf8(path), dos); code != 0) throw MFCEx::CFileExceptionW(code, path);
    return ItemAttributesFromStatus(BaseName(path), status, dos);
}

CItemAttributes ItemAttributesFromStatus(const std::wstring& name, const kova::platform::FileStatus& status,
                                         uint32_t dos) {
    CItemAttributes item;
    item.type = status.type;
    const bool folder = status.type == pf::FileType::Directory;
    uint32_t attributes = folder ? FILE_ATTRIBUTE_DIRECTORY_ : FILE_ATTRIBUTE_ARCHIVE_;
    // Read-only is derived from the owner write bit alone; links never get it, whatever their mode
    // shows.
    if ((status.mode & kModeOwnerWrite) == 0 && status.type != pf::FileType::Symlink) {
        attributes |= FILE_ATTRIBUTE_READONLY_;
    }
#ifdef _WIN32
    // Windows hides what the file system marks hidden, not names with a leading dot.
    (void)name;
    const bool dotName = false;
#else
    // On other systems a leading dot means hidden, but "." and ".." are excluded.
    const bool dotName = !name.empty() && name[0] == L'.' && name != L"." && name != L"..";
#endif
    if (dotName || (dos & FILE_ATTRIBUTE_HIDDEN_) != 0) {
        attributes |= FILE_ATTRIBUTE_HIDDEN_;
    }
    if ((dos & FILE_ATTRIBUTE_SYSTEM_) != 0) attributes |= FILE_ATTRIBUTE_SYSTEM_;

    item.win.attributes = attributes;
    // Without a birth time, the change time stands in as the creation time.
    item.win.creation = TimespecToFileTime(status.hasBirth ? status.birth : status.change);
    item.win.lastAccess = TimespecToFileTime(status.access);
    item.win.lastWrite = TimespecToFileTime(status.modify);
    // Folders store size 0; the 64-bit size is split into high and low words.
    const uint64_t size = folder ? 0 : status.size;
    item.win.sizeHigh = static_cast<uint32_t>(size >> 32);
    item.win.sizeLow = static_cast<uint32_t>(size);
    item.posix = PosixRecordFromStatus(status);
    return item;
}

void ApplyItemTimes(MFCEx::CFileW& file, const CWinFileAttributeData& win, const CPosixFileAttributeData* posix) {
    ApplyTimes(file, TimesFromWin(win, posix));
}

void ApplyItemTimes(MFCEx::CFileW& file, const CGeneralFileAttributeData& general,
                    const CPosixFileAttributeData* posix) {
    ApplyTimes(file, TimesFromGeneral(general, posix));
}

CItemTimes ItemTimesFrom(const CWinFileAttributeData& win, const CPosixFileAttributeData* posix) {
    return TimesFromWin(win, posix);
}

CItemTimes ItemTimesFrom(const CGeneralFileAttributeData& general, const CPosixFileAttributeData* posix) {
    return TimesFromGeneral(general, posix);
}

void ApplyItemTimes(const std::wstring& path, const CWinFileAttributeData& win, const CPosixFileAttributeData* posix) {
    ApplyTimes(path, TimesFromWin(win, posix));
}

void ApplyItemTimes(const std::wstring& path, const CGeneralFileAttributeData& general,
                    const CPosixFileAttributeData* posix) {
    ApplyTimes(path, TimesFromGeneral(general, posix));
}

void ApplyItemAttributes(const std::wstring& path, uint32_t attributes, const CPosixFileAttributeData* posix) {
    const std::string native = ToUtf8(path);
    pf::FileStatus status;
    // Stat reads the entry at the path itself, so a link is handled as a link below.
    if (const int code = pf::Stat(native, status); code != 0) throw MFCEx::CFileExceptionW(code, path);
    if (status.type == pf::FileType::Symlink) {
        // A link has no attributes or permissions of its own here; only its owner.
        if (posix != nullptr && pf::IsPrivilegedUser()) {
            const int code = pf::SetPathOwner(native, posix->uid, posix->gid);
            // EINVAL is tolerated along with the unsupported codes; any other failure throws.
            if (code != 0 && !IsUnsupportedOnFileSystem(code) && code != EINVAL) {
                throw MFCEx::CFileExceptionW(code, path);
            }
        }
        return;
    }

    // DOS bits first: user attributes need write permission, which the mode
    // change below may take away.
    const uint32_t dos = attributes & (FILE_ATTRIBUTE_HIDDEN_ | FILE_ATTRIBUTE_SYSTEM_);
    if (const int code = pf::SetDosAttributes(native, dos); code != 0) throw MFCEx::CFileExceptionW(code, path);

    if (posix != nullptr) {
        // The owner is changed only by a privileged process, and only when it differs, so an
        // unprivileged run keeps the running user as owner.
        if (pf::IsPrivilegedUser() && (posix->uid != status.uid || posix->gid != status.gid)) {
            const int code = pf::SetPathOwner(native, posix->uid, posix->gid);
            if (code != 0 && !IsUnsupportedOnFileSystem(code) && code != EINVAL) {
                throw MFCEx::CFileExceptionW(code, path);
            }
        }
        // After the owner: changing the owner clears set-user-id bits.
        const int code = pf::SetPathMode(native, posix->mode & kExtractedPermissionMask);
        if (code != 0 && !IsUnsupportedOnFileSystem(code)) throw MFCEx::CFileExceptionW(code, path);
        // With a POSIX record, the read-only fallback below is not used.
        return;
    }

    if ((attributes & FILE_ATTRIBUTE_READONLY_) != 0 && status.type != pf::FileType::Directory) {
        // Worked: mode 0644 becomes 0444, while 0444 is already unchanged, so no call is made.
        const uint32_t mode = status.mode & kModePermissionMask & ~kModeWriteBits;
        if (mode != (status.mode & kModePermissionMask)) {
            const int code = pf::SetPathMode(native, mode);
            if (code != 0 && !IsUnsupportedOnFileSystem(code)) throw MFCEx::CFileExceptionW(code, path);
        }
    }
}

void ApplyItemAttributes(const std::wstring& path, const CWinFileAttributeData& win,
                         const CPosixFileAttributeData* posix) {
    // The Windows attributes are passed as stored; only hidden, system and read-only are acted on.
    ApplyItemAttributes(path, win.attributes, posix);
}

void ApplyItemAttributes(const std::wstring& path, const CGeneralFileAttributeData& general,
                         const CPosixFileAttributeData* posix) {
    // General attributes are masked to the bits a general record may carry.
    ApplyItemAttributes(path, general.attributes & kGeneralAttributeMask, posix);
}

}  // namespace TOLMLibV2

// Item attributes as the archive stores them: the general attributes every
// reader understands, the Windows attribute record, and the POSIX record this
// edition adds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace TOLMLibV2 {

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY_ = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN_ = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM_ = 0x04;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY_ = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE_ = 0x20;
inline constexpr uint32_t kGeneralAttributeMask = 0x37;

// The permission bits an extracted item takes from its stored mode: those a
// copy keeps (read, write and execute of owner, group and others), never a
// set-user-ID, set-group-ID or sticky bit, and never writable by every user.
// A drive is untrusted input; such bits would hand the files to other users.
inline constexpr uint32_t kExtractedPermissionMask = 0775;

// 64-bit count of 100 ns intervals since 1601-01-01 UTC.
using FileTime = uint64_t;

struct DosDateTime {
    uint16_t date = 0;  // 0: no time
    uint16_t time = 0;
    friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// The Windows attribute record (36 bytes in the archive).
struct CWinFileAttributeData {
    uint32_t attributes = 0;
    FileTime creation = 0;
    FileTime lastAccess = 0;
    FileTime lastWrite = 0;
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = 0;
    friend bool operator==(const CWinFileAttributeData&, const CWinFileAttributeData&) = default;
};

// Per-item general attributes. The name is the item's own name, no folder part.
struct CGeneralFileAttributeData {
    std::wstring name;
    uint64_t size = 0;
    DosDateTime creation;
    DosDateTime lastAccess;
    DosDateTime lastWrite;
    uint32_t attributes = 0;  // only bits of kGeneralAttributeMask
    uint32_t reserved = 0;
    bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY_) != 0; }
    friend bool operator==(const CGeneralFileAttributeData&, const CGeneralFileAttributeData&) = default;
};

// POSIX attributes this edition stores beside the Windows record.
struct CPosixFileAttributeData {
    static constexpr uint32_t kFlagSymlink = 0x1;
    uint32_t mode = 0;  // st_mode: type and permission bits
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t accessSeconds = 0;
    uint32_t accessNanoseconds = 0;
    int64_t writeSeconds = 0;
    uint32_t writeNanoseconds = 0;
    uint32_t flags = 0;
    bool IsSymlink() const { return (flags & kFlagSymlink) != 0; }
    friend bool operator==(const CPosixFileAttributeData&, const CPosixFileAttributeData&) = default;
};

// ---------------------------------------------------------------- conversions

// 100 ns ticks between 1601-01-01 and 1970-01-01.
inline constexpr FileTime kUnixEpochAsFileTime = 116444736000000000ull;

// UTC, no local-time adjustment. Seconds are rounded down to an even number;
// a time before 1980-01-01 or after 2107-12-31 gives {0, 0} (no time).
DosDateTime FileTimeToDosDateTime(FileTime time);
// The inverse, read as UTC. A date of 0 or an invalid pair gives no time.
std::optional<FileTime> DosDateTimeToFileTime(DosDateTime value);

// 100 ns precision; times before 1601 become 0, far future ones saturate.
FileTime TimespecToFileTime(const kova::platform::Timespec& time);
kova::platform::Timespec FileTimeToTimespec(FileTime time);

// General attributes of an item from its name and Windows record: size from
// the size words (0 for folders), DOS pairs from the file times, attributes
// masked with kGeneralAttributeMask, reserved 0.
CGeneralFileAttributeData GeneralAttributesFromWin(std::wstring name, const CWinFileAttributeData& win);
// A Windows record for an item stored without one. A DOS pair that gives no
// time becomes file time 0 ("leave unchanged").
CWinFileAttributeData WinRecordFromGeneral(const CGeneralFileAttributeData& general);

// POSIX record <-> file status (mode, owner, access and write times; the
// link flag from the file type).
CPosixFileAttributeData PosixRecordFromStatus(const kova::platform::FileStatus& status);
kova::platform::FileStatus StatusFromPosixRecord(const CPosixFileAttributeData& record);

// The access and write times to give an extracted item: from the POSIX
// record (nanoseconds) when given, else from the Windows record (file time 0
// leaves that time), else from the DOS pairs (no time leaves it).
struct CItemTimes {
    std::optional<kova::platform::Timespec> access;
    std::optional<kova::platform::Timespec> write;
};
CItemTimes ItemTimesFrom(const CWinFileAttributeData& win, const CPosixFileAttributeData* posix);
CItemTimes ItemTimesFrom(const CGeneralFileAttributeData& general, const CPosixFileAttributeData* posix);

// ---------------------------------------------------------------- items on disk

struct CItemAttributes {
    CWinFileAttributeData win;
    CPosixFileAttributeData posix;
    kova::platform::FileType type = kova::platform::FileType::Other;
};

// Attributes of the entry at `path` (a symbolic link is read as itself):
// 0x10 for folders, 0x20 otherwise; 0x01 when the owner may not write; 0x02
// when the name begins with a dot or the file carries the DOS hidden bit;
// 0x04 for the DOS system bit. Creation = birth time when known, else the
// change time. Folder sizes are 0. Throws MFCEx::CFileExceptionW.
CItemAttributes ReadItemAttributes(const std::wstring& path);
// The same from a status of the entry the caller has just read.
CItemAttributes ReadItemAttributes(const std::wstring& path, const kova::platform::FileStatus& status);
// The same from the entry's own name, status and DOS attributes, all read by
// the caller (for entries reached through a folder handle).
CItemAttributes ItemAttributesFromStatus(const std::wstring& name, const kova::platform::FileStatus& status,
                                         uint32_t dosAttributes);

namespace MFCEx {
class CFileW;
}

// Times of an extracted item: access and write times, from the POSIX record
// (nanoseconds) when given, else from the Windows record (file time 0 leaves
// that time), else from the DOS pairs (no time leaves it). The creation time
// cannot be set on Linux. Throws MFCEx::CFileExceptionW with the path.
void ApplyItemTimes(MFCEx::CFileW& file, const CWinFileAttributeData& win,
                    const CPosixFileAttributeData* posix = nullptr);
void ApplyItemTimes(MFCEx::CFileW& file, const CGeneralFileAttributeData& general,
                    const CPosixFileAttributeData* posix = nullptr);
// Same on a path (folders, links: the link itself).
void ApplyItemTimes(const std::wstring& path, const CWinFileAttributeData& win,
                    const CPosixFileAttributeData* posix = nullptr);
void ApplyItemTimes(const std::wstring& path, const CGeneralFileAttributeData& general,
                    const CPosixFileAttributeData* posix = nullptr);

// Attributes of an extracted item, applied after its data and times (and for
// a folder after its contents). Hidden and system go to the DOS attributes;
// with a POSIX record its permission bits within kExtractedPermissionMask are
// restored (and the owner when the process may change owners), otherwise read-only clears the write bits
// of a file (a folder's read-only bit is a Windows shell marker and is not
// applied). What the file system cannot hold is skipped. Throws
// MFCEx::CFileExceptionW with the path.
void ApplyItemAttributes(const std::wstring& path, uint32_t attributes, const CPosixFileAttributeData* posix = nullptr);
void ApplyItemAttributes(const std::wstring& path, const CWinFileAttributeData& win,
                         const CPosixFileAttributeData* posix = nullptr);
void ApplyItemAttributes(const std::wstring& path, const CGeneralFileAttributeData& general,
                         const CPosixFileAttributeData* posix = nullptr);

}  // namespace TOLMLibV2

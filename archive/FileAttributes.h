// Item attributes as the archive stores them: the general attributes every
// reader understands, the Windows attribute record, and the POSIX record this
// edition adds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TOLMLibV2 {

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY_ = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN_ = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM_ = 0x04;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY_ = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE_ = 0x20;
inline constexpr uint32_t kGeneralAttributeMask = 0x37;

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

}  // namespace TOLMLibV2

// The small file layer the archive library is written against: an open file
// with MFC-style mode flags and a folder enumerator. Paths are wide strings;
// a failed call throws CFileExceptionW by value with the system error and the
// path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/FileAttributes.h"
#include "archive/MFCEx/Exceptions.h"
#include "platform/FileSystem.h"

namespace TOLMLibV2::MFCEx {

class CFileW {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFileW() = default;
    // Opens at once; throws on failure.
    CFileW(const std::wstring& path, unsigned flags);
    // Closes an open file; a close error is swallowed here (call Close() to see it).
    virtual ~CFileW();
    CFileW(const CFileW&) = delete;
    CFileW& operator=(const CFileW&) = delete;
    CFileW(CFileW&& other) noexcept;
    CFileW& operator=(CFileW&& other) noexcept;

    virtual uint64_t GetPosition() const;
    virtual void SeekToBegin();
    // Opens `path`; throws CFileExceptionW on failure. Anything open is closed first.
    virtual void Open(const std::wstring& path, unsigned flags);
    // Same, but a failure returns false and fills `error` when given.
    virtual bool Open(const std::wstring& path, unsigned flags, CFileExceptionW* error);
    virtual bool IsOpen() const { return m_hFile != kova::platform::kInvalidHandle; }
    // origin: begin, current or end; returns the new position.
    virtual uint64_t Seek(int64_t offset, int origin);
    virtual void SetLength(uint64_t length);
    virtual uint64_t GetLength() const;
    // Each time is optional. A creation time cannot be set on Linux and is
    // ignored; a zero file time leaves that time unchanged.
    virtual void SetFileTime(const FileTime* creation, const FileTime* lastAccess, const FileTime* lastWrite);
    // Access and write times at nanosecond precision; null leaves a time unchanged.
    virtual void SetTimes(const kova::platform::Timespec* access, const kova::platform::Timespec* write);
    // Reads up to `count` bytes from the position; fewer only at the end of the file.
    virtual size_t Read(void* buffer, size_t count);
    // Writes all `count` bytes at the position.
    virtual void Write(const void* buffer, size_t count);
    // Positional transfers that neither use nor move the position (safe from
    // several threads at once).
    virtual size_t ReadAt(void* buffer, size_t count, uint64_t offset) const;
    virtual void WriteAt(const void* buffer, size_t count, uint64_t offset);
    // Reserves space on disk and sets the length.
    virtual void Preallocate(uint64_t length);
    virtual void Flush();
    virtual void Close();

    kova::platform::FileStatus GetStatus() const;
    const std::wstring& GetFilePath() const { return m_strFileName; }
    kova::platform::NativeHandle GetHandle() const { return m_hFile; }

private:
    [[noreturn]] void Fail(int code) const;
    void RequireOpen() const;

    kova::platform::NativeHandle m_hFile = kova::platform::kInvalidHandle;
    bool m_bCloseOnDelete = false;
    std::wstring m_strFileName;
};

// Lists one folder. Usage as in MFC:
//   bool more = find.FindFile(L"dir/*");
//   while (more) { more = find.FindNextFile(); ... GetFileName() ... }
// FindNextFile returns false when the entry it has just made current is the
// last one. After the enumeration GetLastError() tells a clean end (0) from a
// failure (the system error).
class CFileFindW {
public:
    CFileFindW() = default;
    ~CFileFindW() = default;
    CFileFindW(const CFileFindW&) = delete;
    CFileFindW& operator=(const CFileFindW&) = delete;

    // `pattern` is a folder path, '/', and a name pattern with * and ?
    // ("*" and "*.*" match every name). Returns whether any entry matched.
    bool FindFile(const std::wstring& pattern = L"*");
    bool FindNextFile();
    void Close();

    std::wstring GetFileName() const { return m_current.name; }
    std::wstring GetFilePath() const;
    std::wstring GetRoot() const { return m_root; }
    bool IsDirectory() const { return m_current.type == kova::platform::FileType::Directory; }
    bool IsSymlink() const { return m_current.type == kova::platform::FileType::Symlink; }
    kova::platform::FileType GetFileType() const { return m_current.type; }
    // The listing never yields "." and ".."; kept for callers written for systems that do.
    bool IsDots() const { return m_current.name == L"." || m_current.name == L".."; }
    int GetLastError() const { return m_lastError; }

private:
    struct Entry {
        std::wstring name;
        kova::platform::FileType type = kova::platform::FileType::Other;
    };
    // Fetches the next matching entry into m_next; false at the end or on failure.
    bool FetchNext();

    kova::platform::DirectoryStream m_stream;
    std::wstring m_root;
    std::wstring m_pattern;
    Entry m_current;
    Entry m_next;
    bool m_hasNext = false;
    int m_lastError = 0;
};

// Wildcard match of a whole name: '*' any run, '?' one code point.
bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern);

}  // namespace TOLMLibV2::MFCEx

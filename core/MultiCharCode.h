// Text and file wrappers of the applications. On Linux a path or a text has
// one form, UTF-8; what remains here is a file object with framework-style
// open flags that reports every failure with the system error and the path,
// and the conversion of the texts that the settings file shares with the
// other editions (stored as CP932).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace MultiCharCode {

// One text; on this system the narrow and the wide form are the same UTF-8.
using CMString = std::string;

// A failed file operation: the system error code and the path.
class CMFileException {
public:
    CMFileException(int osError, CMString path, std::string operation)
        : m_lOsError(osError), m_strFileName(std::move(path)), m_strOperation(std::move(operation)) {}
    virtual ~CMFileException() = default;
    CMFileException(const CMFileException&) = default;
    CMFileException& operator=(const CMFileException&) = default;

    int m_lOsError;  // errno
    CMString m_strFileName;
    std::string m_strOperation;  // what failed ("open", "read", ...)

    // "<operation> <path>: <system text>"
    std::string Message() const;
};

// A file handle with framework-style open flags. Every failing call except
// Open raises CMFileException; Open returns false and keeps the error.
class CMFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,  // sharing modes have no counterpart here
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,   // descriptors are never inherited anyway
        modeCreate = 0x1000,      // a new empty file (an existing one is cut to 0)
        modeNoTruncate = 0x2000,  // with modeCreate: open or create, keep contents
        // Not a framework flag: with modeCreate, fail when the file exists.
        modeCreateNew = 0x10000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CMFile() = default;
    virtual ~CMFile();  // closes an owned handle, ignoring errors
    CMFile(const CMFile&) = delete;
    CMFile& operator=(const CMFile&) = delete;

    // Opening for writing never follows a symbolic link. New files get
    // `createMode` (narrowed by the process mask).
    virtual bool Open(const CMString& path, unsigned flags, unsigned createMode = 0666);
    int LastOpenError() const { return m_nOpenError; }
    virtual uint64_t Seek(int64_t offset, SeekPosition origin);
    virtual void SetLength(uint64_t length);
    virtual uint64_t GetLength() const;
    virtual uint64_t GetPosition() const;
    // Returns the bytes read; fewer than `count` only at the end of the file.
    virtual size_t Read(void* buffer, size_t count);
    virtual void Write(const void* buffer, size_t count);
    virtual void Flush();  // data and metadata reach the disk
    virtual void Close();  // raises when the close fails
    virtual void Abort();  // closes, ignoring errors
    bool IsOpen() const { return m_hFile != kova::platform::kInvalidHandle; }
    const CMString& GetFilePath() const { return m_strFileName; }

protected:
    [[noreturn]] void Throw(int osError, const char* operation) const;

    kova::platform::NativeHandle m_hFile = kova::platform::kInvalidHandle;
    CMString m_strFileName;
    int m_nOpenError = 0;
};

// Folder listing: FindFile opens a folder, each FindNextFile moves to the
// next entry ("." and ".." are never listed) and returns false at the end or
// on a failure (LastError tells which: 0 at the end).
class CMFileFind {
public:
    CMFileFind() = default;
    virtual ~CMFileFind() = default;
    CMFileFind(const CMFileFind&) = delete;
    CMFileFind& operator=(const CMFileFind&) = delete;

    virtual bool FindFile(const CMString& folder);
    virtual bool FindNextFile();
    virtual void Close();
    int LastError() const { return m_nLastError; }

    // The current entry.
    const CMString& GetFileName() const { return m_entry.name; }
    CMString GetFilePath() const;  // the folder, a "/" and the name
    bool IsDirectory() const { return m_entry.type == kova::platform::FileType::Directory; }
    bool IsSymbolicLink() const { return m_entry.type == kova::platform::FileType::Symlink; }
    bool IsDots() const { return m_entry.name == "." || m_entry.name == ".."; }

private:
    kova::platform::DirectoryStream m_stream;
    kova::platform::DirEntry m_entry;
    CMString m_strRoot;
    int m_nLastError = 0;
};

// Texts that the settings file stores in CP932 (hint, OS name, PC name).
// Returns 0 or EILSEQ; on failure `badCharacter` (when given) receives the
// first character that could not be converted, as UTF-8 (or the offending
// bytes in hexadecimal when they were not text at all).
int ToStoredText(std::string_view utf8, std::string& cp932, std::string* badCharacter = nullptr);
int FromStoredText(std::string_view cp932, std::string& utf8, std::string* badCharacter = nullptr);

// A text that came from the drive (a hint, a PC or OS name, a file name) made
// safe to print on a terminal: the C0 controls, DEL and bytes that are not
// UTF-8 become \xNN; the C1 controls, the line and paragraph separators
// (U+2028, U+2029) and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) become \u{NNNN}; a backslash becomes
// two, so that an escape cannot be faked. Everything else stays as it is.
std::string EscapeControls(std::string_view text);

}  // namespace MultiCharCode

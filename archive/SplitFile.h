// An archive as one logical byte stream stored in numbered part files:
// P, P.1, P.2, ... of at most `partSize` bytes each.
#pragma once

#include <cstdint>
#include <string>

namespace TOLMLibV2 {

inline constexpr uint32_t kDefaultPartSize = 0x80000000u;

// Sequential reader of an archive stream. Failures throw
// MFCEx::CFileExceptionW (with the part's path and the system error) or
// CNoErrorNumberFailure (reading past the last part).
class IQVFileReader {
public:
    virtual ~IQVFileReader() = default;
    virtual void Open(const std::wstring& path) = 0;
    virtual void Close() = 0;
    // Reads up to `length` bytes; `length` receives the count read. Asking for
    // bytes beyond the last part throws CNoErrorNumberFailure.
    virtual void Read(void* buffer, uint32_t& length) = 0;
    virtual void SeekToBegin() = 0;
    // origin: 0 from the start, 1 from the current position.
    virtual void Seek(int64_t offset, int origin) = 0;
    virtual bool IsOpen() const = 0;
    virtual std::wstring GetPath() const = 0;
};

// Writer of an archive stream created at its final length.
class IQVFileWriter {
public:
    virtual ~IQVFileWriter() = default;
    virtual void Create(const std::wstring& path, uint64_t totalLength) = 0;
    virtual void Close() = 0;
    virtual void Write(const void* buffer, uint32_t length) = 0;
    virtual void Seek(int64_t offset, int origin) = 0;
    virtual void SetLength(uint64_t length) = 0;
};

}  // namespace TOLMLibV2

// An archive as one logical byte stream stored in numbered part files:
// P, P.1, P.2, ... of at most `partSize` bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/MFCEx/FileW.h"
#include "platform/Directory.h"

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

// The path of part `index`: the archive path itself for 0, else path + ".N".
std::wstring SplitPartPath(const std::wstring& path, size_t index);

// Maps offsets of the logical stream onto the part files. Every part except
// the last is `partSize` bytes long; transfers never grow a part, so running
// past the last part throws CNoErrorNumberFailure.
class CSplitFile {
public:
    static constexpr unsigned kReadMode = MFCEx::CFileW::modeRead | MFCEx::CFileW::shareDenyWrite;  // 0x20
    static constexpr unsigned kWriteMode =
        MFCEx::CFileW::modeReadWrite | MFCEx::CFileW::shareDenyWrite | MFCEx::CFileW::modeCreate;  // 0x1022

    explicit CSplitFile(uint32_t partSize = kDefaultPartSize);
    ~CSplitFile();  // closes; errors are swallowed here (call Close() to see them)
    CSplitFile(const CSplitFile&) = delete;
    CSplitFile& operator=(const CSplitFile&) = delete;

    // Creates ceil(total / partSize) parts, each at its final length (space
    // reserved on disk), replacing existing files. total = 0 creates none. On
    // failure every part this call created is deleted again and the failure
    // (CFileExceptionW with the part's path) is passed on.
    void Create(const std::wstring& path, uint64_t totalLength, unsigned mode = kWriteMode);
    // Opens P, P.1, ... up to the first one that is missing or a folder. A
    // missing (or folder) part 0 throws CFileExceptionW (ENOENT or EISDIR)
    // with its path, so the caller learns which file it was.
    void Open(const std::wstring& path, unsigned mode = kReadMode);
    void Close();
    bool IsOpen() const { return !m_parts.empty(); }

    // Transfers exactly `length` bytes from the current position onwards,
    // across parts; throws CNoErrorNumberFailure when the parts end first
    // (the bytes up to there are transferred and the position is at the end).
    size_t Read(void* buffer, size_t length);
    void Write(const void* buffer, size_t length);
    // origin 0: from the start, 1: from the current position. The end of the
    // last part is a valid target; beyond it throws CNoErrorNumberFailure.
    void Seek(int64_t offset, int origin);
    uint64_t GetPosition() const;
    // Shortens (or, within the last part's room, lengthens) the stream. Parts
    // after the new end are deleted so that the stream reopens at this length.
    void SetLength(uint64_t length);
    // Reads at a stream offset without using or moving the current position;
    // safe from several threads at once. Throws like Read.
    void ReadAt(void* buffer, size_t length, uint64_t offset) const;
    // Writes at a stream offset without using or moving the current
    // position; safe from several threads at once for disjoint ranges. Never
    // grows a part: writing past the last part throws CNoErrorNumberFailure.
    void WriteAt(const void* buffer, size_t length, uint64_t offset);

    uint32_t GetPartSize() const { return m_partSize; }
    size_t GetPartCount() const { return m_parts.size(); }
    uint64_t GetPartLength(size_t index) const { return m_lengths.at(index); }
    uint64_t GetTotalLength() const;
    const std::wstring& GetPath() const { return m_strBasePath; }

private:
    struct Place {
        size_t part;
        uint64_t offset;
    };
    // The part and offset of a stream position; the end of the stream maps
    // to the end of the last part.
    bool Locate(uint64_t position, Place& place) const;
    // Calls `f` for each piece of [offset, offset + length) that lies in one
    // part; running past the last part throws CNoErrorNumberFailure.
    void ForEachRange(uint64_t offset, size_t length,
                      const std::function<void(size_t part, uint64_t inPart, size_t chunk, size_t done)>& f) const;

    std::wstring m_strBasePath;
    unsigned m_mode = 0;
    uint32_t m_partSize;
    std::vector<std::unique_ptr<MFCEx::CFileW>> m_parts;
    std::vector<uint64_t> m_lengths;
    int m_current = -1;
    uint64_t m_offsetInPart = 0;
};

// Reads an archive stream stored in parts.
class CQVFileSplitReader : public IQVFileReader {
public:
    explicit CQVFileSplitReader(uint32_t partSize = kDefaultPartSize) : m_file(partSize) {}
    void Open(const std::wstring& path) override { m_file.Open(path, CSplitFile::kReadMode); }
    void Close() override { m_file.Close(); }
    void Read(void* buffer, uint32_t& length) override { length = static_cast<uint32_t>(m_file.Read(buffer, length)); }
    void SeekToBegin() override { m_file.Seek(0, 0); }
    void Seek(int64_t offset, int origin) override { m_file.Seek(offset, origin); }
    bool IsOpen() const override { return m_file.IsOpen(); }
    std::wstring GetPath() const override { return m_file.GetPath(); }

    uint64_t GetPosition() const { return m_file.GetPosition(); }
    uint64_t GetTotalLength() const { return m_file.GetTotalLength(); }
    void ReadAt(void* buffer, size_t length, uint64_t offset) const { m_file.ReadAt(buffer, length, offset); }
    const CSplitFile& GetSplitFile() const { return m_file; }

private:
    CSplitFile m_file;
};

// Writes an archive stream into parts created at their final length.
class CQVFileSplitWriter : public IQVFileWriter {
public:
    explicit CQVFileSplitWriter(uint32_t partSize = kDefaultPartSize) : m_file(partSize) {}
    void Create(const std::wstring& path, uint64_t totalLength) override {
        m_file.Create(path, totalLength, CSplitFile::kWriteMode);
    }
    void Close() override { m_file.Close(); }
    void Write(const void* buffer, uint32_t length) override { m_file.Write(buffer, length); }
    void Seek(int64_t offset, int origin) override { m_file.Seek(offset, origin); }
    void SetLength(uint64_t length) override { m_file.SetLength(length); }

    uint64_t GetPosition() const { return m_file.GetPosition(); }
    const CSplitFile& GetSplitFile() const { return m_file; }
    CSplitFile& GetSplitFile() { return m_file; }

private:
    CSplitFile m_file;
};

// Deletes the parts of an archive: P, then P.1, P.2 ... while they exist,
// stopping after a part whose length is not exactly `partSize` (that was the
// last one). The folder holding P is opened once (its last component is not
// followed) and every part is removed through that handle, so a folder
// swapped meanwhile cannot redirect the deletion. Only regular files are
// parts: P in any other form (a link, a folder, a pipe) is left and fails
// with ELOOP, EISDIR or EINVAL; a later number that is not a regular file is
// not a part of this archive and stays. Returns 0 or the system error of the
// first failure (nothing missing counts as a failure); `deleted` receives
// the number of parts removed.
int DeleteSplitFileParts(const std::wstring& path, uint32_t partSize = kDefaultPartSize, size_t* deleted = nullptr);
// The same for the archive `name` inside an open folder.
int DeleteSplitFilePartsAt(const kova::platform::Directory& folder, const std::string& name,
                           uint32_t partSize = kDefaultPartSize, size_t* deleted = nullptr);

}  // namespace TOLMLibV2

/*
 * Wraps a platform file handle and a folder stream in MFC-style classes. Each CFileW operation
 * first checks that a handle is open, then calls the platform layer and turns a non-zero error
 * code into a thrown CFileExceptionW carrying the stored path. The handle is owned only while
 * m_bCloseOnDelete is set, so moves and Close pass that ownership on or drop it once. CFileFindW
 * reads one matching entry ahead: FetchNext fills m_next, and FindNextFile makes it current before
 * fetching again.
 */
#include "archive/MFCEx/FileW.h"

#include <cerrno>
#include <utility>

#include "archive/WideText.h"

namespace pf = kova::platform;

namespace TOLMLibV2::MFCEx {

// ---------------------------------------------------------------- CFileW

CFileW::CFileW(const std::wstring& path, unsigned flags) { Open(path, flags); }

CFileW::~CFileW() {
    if (IsOpen() && m_bCloseOnDelete) {
        // Destructors must not throw; a caller that cares calls Close() first.
        (void)pf::Close(m_hFile);
    }
}

// The source is left with no handle and no ownership, so its destructor and Close do nothing.
CFileW::CFileW(CFileW&& other) noexcept
    : m_hFile(std::exchange(other.m_hFile, pf::kInvalidHandle)),
      m_bCloseOnDelete(std::exchange(other.m_bCloseOnDelete, false)),
      m_strFileName(std::move(other.m_strFileName)) {}

CFileW& CFileW::operator=(CFileW&& other) noexcept {
    if (this != &other) {
        // The handle held here is closed before being replaced; a close error is dropped because
        // the operator is noexcept.
        if (IsOpen() && m_bCloseOnDelete) (void)pf::Close(m_hFile);
        m_hFile = std::exchange(other.m_hFile, pf::kInvalidHandle);
        m_bCloseOnDelete = std::exchange(other.m_bCloseOnDelete, false);
        m_strFileName = std::move(other.m_strFileName);
    }
    return *this;
}

void CFileW::Fail(int code) const { throw CFileExceptionW(code, m_strFileName); }

void CFileW::RequireOpen() const {
    // EBADF maps to the invalidFile cause.
    if (!IsOpen()) Fail(EBADF);
}

void CFileW::Open(const std::wstring& path, unsigned flags) {
    CFileExceptionW error;
    if (!Open(path, flags, &error)) throw error;
}

bool CFileW::Open(const std::wstring& path, unsigned flags, CFileExceptionW* error) {
    if (IsOpen()) {
        try {
            // A failing close of the previous file ends the call with that error, which names the
            // previous path.
            Close();
        } catch (const CFileExceptionW& e) {
            if (error != nullptr) *error = e;
            return false;
        }
    }
    auto failWith = [&](int code) {
        if (error != nullptr) *error = CFileExceptionW(code, path);
        return false;
    };

    const unsigned access = flags & 0x3u;
    // Both access bits set (modeWrite | modeReadWrite) has no meaning and is refused as EINVAL.
    if (access == 0x3u) return failWith(EINVAL);
    // Sharing modes (flags & 0x70) are advisory on Linux and not enforced.
    // Descriptors are never inherited by child processes (0x80 or not).
    unsigned pflags = access == modeWrite       ? pf::kOpenWrite
                      : access == modeReadWrite ? pf::kOpenReadWrite
                                                : pf::kOpenRead;
    if ((flags & modeCreate) != 0) {
        pflags |= pf::kOpenCreate;
        // modeNoTruncate matters only together with modeCreate; without modeCreate a missing file
        // is not created and an existing one is not truncated.
        if ((flags & modeNoTruncate) == 0) pflags |= pf::kOpenTruncate;
    }
    // Archives and their parts lie on a drive that another person may have
    // prepared: no symbolic link is followed (writing must not change what a
    // link points at), and a FIFO or device node in place of a file is
    // refused at once instead of holding the job up.
    pflags |= pf::kOpenNoFollow | pf::kOpenRegularOnly;

    // No length limit of our own: the 260-character limit of Windows paths
    // does not exist here, and the system reports ENAMETOOLONG itself.
    const std::string native = ToUtf8(path);
    pf::NativeHandle handle = pf::kInvalidHandle;
    if (const int code = pf::Open(native, pflags, 0666, handle); code != 0) return failWith(code);

    // State changes only after the open succeeded, so a failed open leaves the object closed.
    m_hFile = handle;
    m_bCloseOnDelete = true;
    m_strFileName = path;
    return true;
}

uint64_t CFileW::GetPosition() const {
    RequireOpen();
    uint64_t position = 0;
    // Seeking by 0 from the current position (origin 1) reads the position without moving it.
    if (const int code = pf::Seek(m_hFile, 0, 1, position); code != 0) Fail(code);
    return position;
}

void CFileW::SeekToBegin() { (void)Seek(0, begin); }

uint64_t CFileW::Seek(int64_t offset, int origin) {
    RequireOpen();
    uint64_t position = 0;
    if (const int code = pf::Seek(m_hFile, offset, origin, position); code != 0) Fail(code);
    return position;
}

void CFileW::SetLength(uint64_t length) {
    RequireOpen();
    if (const int code = pf::SetLength(m_hFile, length); code != 0) Fail(code);
}

uint64_t CFileW::GetLength() const { return GetStatus().size; }

pf::FileStatus CFileW::GetStatus() const {
    RequireOpen();
    pf::FileStatus status;
    if (const int code = pf::StatHandle(m_hFile, status); code != 0) Fail(code);
    return status;
}

void CFileW::SetFileTime(const FileTime* /*creation: not settable here*/, const FileTime* lastAccess,
                         const FileTime* lastWrite) {
    pf::Timespec access;
    pf::Timespec write;
    // A null or zero time means keep the current one; the times are converted before the open
    // check, and a closed file throws even when nothing would be set.
    const bool hasAccess = lastAccess != nullptr && *lastAccess != 0;
    const bool hasWrite = lastWrite != nullptr && *lastWrite != 0;
    if (hasAccess) access = FileTimeToTimespec(*lastAccess);
    if (hasWrite) write = FileTimeToTimespec(*lastWrite);
    RequireOpen();
    if (!hasAccess && !hasWrite) return;
    SetTimes(hasAccess ? &access : nullptr, hasWrite ? &write : nullptr);
}

void CFileW::SetTimes(const pf::Timespec* access, const pf::Timespec* write) {
    RequireOpen();
    if (const int code = pf::SetHandleTimes(m_hFile, access, write); code != 0) Fail(code);
}

size_t CFileW::Read(void* buffer, size_t count) {
    RequireOpen();
    size_t got = 0;
    if (const int code = pf::Read(m_hFile, buffer, count, got); code != 0) Fail(code);
    return got;
}

void CFileW::Write(const void* buffer, size_t count) {
    RequireOpen();
    if (const int code = pf::Write(m_hFile, buffer, count); code != 0) Fail(code);
}

size_t CFileW::ReadAt(void* buffer, size_t count, uint64_t offset) const {
    RequireOpen();
    size_t got = 0;
    if (const int code = pf::ReadAt(m_hFile, buffer, count, offset, got); code != 0) Fail(code);
    return got;
}

void CFileW::WriteAt(const void* buffer, size_t count, uint64_t offset) {
    RequireOpen();
    if (const int code = pf::WriteAt(m_hFile, buffer, count, offset); code != 0) Fail(code);
}

void CFileW::Preallocate(uint64_t length) {
    RequireOpen();
    if (const int code = pf::Preallocate(m_hFile, length); code != 0) Fail(code);
}

void CFileW::Flush() {
    RequireOpen();
    if (const int code = pf::Sync(m_hFile); code != 0) Fail(code);
}

void CFileW::Close() {
    if (!IsOpen()) return;
    // Handle and ownership are cleared before the close call, so a failing close still leaves the
    // object closed and the destructor never closes the handle twice; a handle not owned is only
    // detached.
    const pf::NativeHandle handle = std::exchange(m_hFile, pf::kInvalidHandle);
    const bool owned = std::exchange(m_bCloseOnDelete, false);
    if (owned) {
        if (const int code = pf::Close(handle); code != 0) Fail(code);
    }
}

// ---------------------------------------------------------------- CFileFindW

bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern) {
    // Iterative match with one backtrack point for the last '*'.
    size_t n = 0;
    size_t p = 0;
    // starP is the pattern index of the last '*' and starN the name index it has absorbed up to;
    // on a mismatch the star takes one more character. Example: "abc" against "a*c": 'a' matches,
    // '*' sets starP 1, starN 1; 'c' fails on 'b', so n becomes 2 and 'c' matches. Characters
    // compare exactly, so case matters.
    size_t starP = std::wstring_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool CFileFindW::FindFile(const std::wstring& pattern) {
    Close();
    const size_t slash = pattern.rfind(L'/');
    if (slash == std::wstring::npos) {
        m_root.clear();
        m_pattern = pattern;
    } else {
        m_root = slash == 0 ? std::wstring(L"/") : pattern.substr(0, slash);
        m_pattern = pattern.substr(slash + 1);
    }
    // A plain "*" lets FetchNext skip matching altogether.
    if (m_pattern.empty() || m_pattern == L"*.*") m_pattern = L"*";
    const std::wstring folder = m_root.empty() ? std::wstring(L".") : m_root;
    if (const int code = m_stream.Open(ToUtf8(folder)); code != 0) {
        // Close above reset the error, so GetLastError reports only this failure.
        m_lastError = code;
        return false;
    }
    return FetchNext();
}

bool CFileFindW::FetchNext() {
    m_hasNext = false;
    for (;;) {
        pf::DirEntry entry;
        bool end = false;
        if (const int code = m_stream.Next(entry, end); code != 0) {
            m_lastError = code;
            m_stream.Close();
            return false;
        }
        // At the end the stream is closed and m_lastError stays 0, telling a clean end from a
        // failure.
        if (end) {
            m_stream.Close();
            return false;
        }
        std::wstring name = FromUtf8(entry.name);
        if (m_pattern != L"*" && !MatchesWildcard(name, m_pattern)) continue;
        m_next = Entry{std::move(name), entry.type};
        m_hasNext = true;
        return true;
    }
}

bool CFileFindW::FindNextFile() {
    if (!m_hasNext) return false;
    // Returns whether a further entry was fetched, so it is false while the last entry is current.
    m_current = std::move(m_next);
    return FetchNext();
}

std::wstring CFileFindW::GetFilePath() const {
    // Without a root the bare name is returned, matching the relative listing of the current
    // folder.
    if (m_root.empty()) return m_current.name;
    if (m_root == L"/") return L"/" + m_current.name;
    return m_root + L"/" + m_current.name;
}

void CFileFindW::Close() {
    m_stream.Close();
    m_root.clear();
    m_pattern.clear();
    m_current = Entry{};
    m_next = Entry{};
    m_hasNext = false;
    m_lastError = 0;
}

}  // namespace TOLMLibV2::MFCEx
